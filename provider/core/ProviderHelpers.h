#pragma once
// Small services of the provider that several of its parts use.
#include <string>

#include "platform/base/Types.h"
#include "provider/foundation/AddressText.h"

class CQuenfelTSP;

// One entry in the system's event log under the source "Halvo TSP"; the
// formatted text is cut at 1023 characters. Fails silently.
void WriteEventLogEntry(CQuenfelTSP* provider, WORD type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The event id that an entry of this type is reported with.
DWORD EventLogIdForType(WORD type);
class CRegistry;
// Writes a value of the open key only when it differs from what is stored:
// every registry write is a synced transaction, and these values are written
// at every connect while they rarely change. Return the write's result (0 when
// nothing had to be written).
int SetDWORDIfChanged(CRegistry& reg, const char* name, DWORD value);
int SetStringIfChanged(CRegistry& reg, const char* name, const char* text);
// key, opened on path (as CRegistry::OpenSubkey opens) unless it is open
// already: several reads of one snapshot share one open of a key, and a
// read that finds it closed tries the open again as it would on its own.
CRegistry& OpenedKey(CRegistry& key, const char* path);
// The event-log text of a provider-open failure reason.
const char* ProviderOpenFailureText(DWORD reason);

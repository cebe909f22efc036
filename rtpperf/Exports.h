#pragma once
// What the counter library exports, in the form a collector loads:
// - OpenPerfMon, CollectPerfMon, ClosePerfMon: a collection session.
//   CollectPerfMon writes the instances, in the text exposition format, at
//   *data, advances *data past them, and sets *totalBytes to their size and
//   *objectTypes to 1 (the category); when the buffer of *totalBytes bytes is
//   too small it writes nothing, sets both to 0 and returns ERROR_MORE_DATA.
//   valueName null, "Global", or a list of indexes that holds the category's
//   name index asks for the category; anything else gets nothing (success).
//   With "Disable Performance Counters" set, collection reports nothing.
// - DllRegisterServer, DllUnregisterServer: the category's registration.
// - DllGetClassObject: the module offers no class objects.
// - DllCanUnloadNow: 0 while no collection session is open, else 1.
#include "platform/base/Types.h"

#define HALVO_RTPMON_EXPORT __attribute__((visibility("default")))

extern "C" {
HALVO_RTPMON_EXPORT DWORD OpenPerfMon(const char16_t* deviceNames);
HALVO_RTPMON_EXPORT DWORD CollectPerfMon(const char16_t* valueName, void** data, DWORD* totalBytes,
                                         DWORD* objectTypes);
HALVO_RTPMON_EXPORT DWORD ClosePerfMon();
HALVO_RTPMON_EXPORT HRESULT DllRegisterServer();
HALVO_RTPMON_EXPORT HRESULT DllUnregisterServer();
HALVO_RTPMON_EXPORT HRESULT DllGetClassObject(const void* classId, const void* interfaceId, void** object);
HALVO_RTPMON_EXPORT HRESULT DllCanUnloadNow();
}

// The state of the last collection, for a program to tell a person why it
// shows nothing ("ok" when instances were read).
HALVO_RTPMON_EXPORT const char* RtpMonLastCollectionState();

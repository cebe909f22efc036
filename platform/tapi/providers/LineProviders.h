#pragma once
// The TAPI calls that read and change the provider list (see ProviderList.h).
#include "platform/base/Types.h"
#include "platform/tapi/providers/ProviderListStructs.h"

// Fills list (dwTotalSize set by the caller, at least 24 bytes) with the
// installed providers; when it is too small, only dwNeededSize tells how
// much is needed. dwAPIVersion must be 0x00010004 or later.
LONG lineGetProviderListA(DWORD dwAPIVersion, LINEPROVIDERLIST* lpProviderList);
// Adds a provider by file name; its permanent id goes to lpdwPermanentProviderID.
LONG lineAddProviderA(const char* lpszProviderFilename, HWND hwndOwner, DWORD* lpdwPermanentProviderID);
LONG lineRemoveProvider(DWORD dwPermanentProviderID, HWND hwndOwner);

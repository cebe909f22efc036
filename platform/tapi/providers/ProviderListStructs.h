#pragma once
// The provider list as TAPI hands it out: a variable-size structure whose
// entries name each installed provider by its permanent id and file name.
#include <cstddef>

#include "platform/base/Types.h"

struct LINEPROVIDERLIST {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumProviders;
  DWORD dwProviderListSize;    // bytes of the LINEPROVIDERENTRY array
  DWORD dwProviderListOffset;  // from the start of the structure
};
static_assert(sizeof(LINEPROVIDERLIST) == 24);
static_assert(offsetof(LINEPROVIDERLIST, dwProviderListOffset) == 20);

struct LINEPROVIDERENTRY {
  DWORD dwPermanentProviderID;
  DWORD dwProviderFilenameSize;    // bytes, terminating zero included
  DWORD dwProviderFilenameOffset;  // from the start of the LINEPROVIDERLIST
};
static_assert(sizeof(LINEPROVIDERENTRY) == 12);

struct HWND__;
using HWND = HWND__*;

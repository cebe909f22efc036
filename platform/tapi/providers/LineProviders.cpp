/*
 * Checks the caller's arguments, then passes list changes on to halvo::tapi, and packs the list
 * read from there into the caller's flat buffer as header, entry array and names. Errors up to and
 * including the list read return before anything is written to that buffer.
 */
#include "platform/tapi/providers/LineProviders.h"

#include <cstring>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/providers/ProviderList.h"

namespace {
constexpr DWORD kLowestApiVersion = 0x00010004;
}

LONG lineGetProviderListA(DWORD dwAPIVersion, LINEPROVIDERLIST* lpProviderList) {
  if (lpProviderList == nullptr) return LINEERR_INVALPOINTER;
  if (dwAPIVersion < kLowestApiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  const DWORD total = lpProviderList->dwTotalSize;
  if (total < sizeof(LINEPROVIDERLIST)) return LINEERR_STRUCTURETOOSMALL;
  std::vector<halvo::tapi::ProviderEntry> list;
  if (LONG r = halvo::tapi::ReadProviderList(&list); r != 0) return r;

  // The entries follow the fixed part; the names follow the entries.
  const size_t entriesSize = list.size() * sizeof(LINEPROVIDERENTRY);
  // One provider named "HalvoTSP001.tsp" needs 24 + 12 + 16 = 52 bytes, the 16 counting the
  // terminating zero.
  size_t needed = sizeof(LINEPROVIDERLIST) + entriesSize;
  for (const auto& e : list) needed += e.fileName.size() + 1;
  auto* bytes = reinterpret_cast<unsigned char*>(lpProviderList);
  // Skips the first four bytes, which hold the caller's dwTotalSize. Zeroing the rest makes the
  // count, size and offset read 0 when the buffer turns out too small.
  std::memset(bytes + 4, 0, sizeof(LINEPROVIDERLIST) - 4);
  lpProviderList->dwNeededSize = static_cast<DWORD>(needed);
  // This still returns 0, so callers must compare dwNeededSize with dwTotalSize to notice it.
  if (needed > total) {
    lpProviderList->dwUsedSize = sizeof(LINEPROVIDERLIST);
    return 0;
  }
  lpProviderList->dwNumProviders = static_cast<DWORD>(list.size());
  lpProviderList->dwProviderListSize = static_cast<DWORD>(entriesSize);
  lpProviderList->dwProviderListOffset = sizeof(LINEPROVIDERLIST);
  // Offsets count from the start of the structure: with two entries the first name lands at 24 +
  // 24 = 48.
  size_t nameOffset = sizeof(LINEPROVIDERLIST) + entriesSize;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& name = list[i].fileName;
    LINEPROVIDERENTRY entry{list[i].permanentId, static_cast<DWORD>(name.size() + 1),
                            static_cast<DWORD>(nameOffset)};
    std::memcpy(bytes + sizeof(LINEPROVIDERLIST) + i * sizeof entry, &entry, sizeof entry);
    std::memcpy(bytes + nameOffset, name.c_str(), name.size() + 1);
    nameOffset += name.size() + 1;
  }
  lpProviderList->dwUsedSize = static_cast<DWORD>(needed);
  return 0;
}

LONG lineAddProviderA(const char* lpszProviderFilename, HWND, DWORD* lpdwPermanentProviderID) {
  if (lpszProviderFilename == nullptr || lpdwPermanentProviderID == nullptr) return LINEERR_INVALPOINTER;
  return halvo::tapi::AddProvider(lpszProviderFilename, lpdwPermanentProviderID);
}

LONG lineRemoveProvider(DWORD dwPermanentProviderID, HWND) {
  return halvo::tapi::RemoveProvider(dwPermanentProviderID);
}

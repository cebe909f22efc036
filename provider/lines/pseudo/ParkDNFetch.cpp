/*
 * Reads the server's call park numbers through one enumeration and turns its records into
 * ParkDNInfo entries. Opening yields a handle, batches are fetched with it until the more flag
 * comes back as 0, and then the handle is closed. CTI error codes leave as kResultServerFailed,
 * while other failures pass through unchanged. The caller's list is replaced only once open, fetch
 * and close have all succeeded.
 */
#include "provider/lines/pseudo/ParkDNFetch.h"

#include <cstring>

#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/lines/LineTrace.h"

namespace halvo::pseudo {

namespace {

constexpr DWORD kMonitoredCallParkDNs = 0;
constexpr DWORD kFetchBatch = 100;

DWORD AsServerFailure(DWORD result) { return halvo::cti::IsCtiErrorCode(result) ? kResultServerFailed : result; }

// A record's texts end inside the fields of ParkDNInfo, cut to their bounds.
template <size_t N, size_t M>
void CopyBounded(char (&to)[N], const char (&from)[M]) {
  // Reads at most M characters, or N - 1 when the source is at least as large, so to[n] stays
  // inside: 28 into 28 copies up to 27.
  const size_t n = strnlen(from, M < N ? M : N - 1);
  std::memcpy(to, from, n);
  to[n] = 0;
}

}  // namespace

DWORD FetchParkDNs(ICtiSynchronousRequests* cti, std::vector<ParkDNInfo>* parkDNs) {
  OVQScope scope("CQuenfelTSP::FetchParkDNs()", kCategoryGeneral);
  if (cti == nullptr) {
    scope.Error("CtiInterface object does not exist");
    return DWORD(-1);
  }
  DWORD handle = 0;
  DWORD result = cti->SendProviderGetMonitorDNInfoRequest(kMonitoredCallParkDNs, &handle);
  if (result != 0) {
    scope.Error("SendProviderGetMonitorDNInfoRequest failed = 0x%08X, TSP will reconnect", result);
    return AsServerFailure(result);
  }
  std::vector<ParkDNRecord> records;
  BYTE more = 1;
  while (more != 0) {
    result = cti->SendGetMonitorDNFetchRequest(handle, kFetchBatch, &records, &more);
    if (result != 0) {
      scope.Error("SendGetMonitorDNFetchRequest failed = 0x%08X, TSP will reconnect", result);
      result = AsServerFailure(result);
      break;
    }
    scope.Trace(kLevelDetailed, "moreDevices=%d", int(more));
  }
  // A failed close overwrites the fetch result, so even a complete fetch then returns an error.
  if (result != kResultNoEnumeration) {
    const DWORD closed = cti->SendGetMonitorDNCloseRequest(handle);
    if (closed != 0) {
      scope.Error("SendGetMonitorDNCloseRequest failed");
      result = AsServerFailure(closed);
    }
  }
  if (result != 0) return result;
  parkDNs->clear();
  parkDNs->reserve(records.size());
  for (const ParkDNRecord& r : records) {
    ParkDNInfo info;
    CopyBounded(info.ParkDN, r.ParkDN);
    info.dwPermanentLineID = r.dwPermanentLineID;
    CopyBounded(info.ParkDnPartition, r.ParkDnPartition);
    parkDNs->push_back(info);
  }
  return 0;
}

}  // namespace halvo::pseudo

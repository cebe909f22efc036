/*
 * Takes several device lists through open, fetch and close in lockstep: each phase begins the
 * request of every list taking part, then collects the answers in the same order. A Run holds, per
 * list, the server handle and the exchange in flight between those two loops, while records and
 * the outcome go to the caller's DeviceEnumeration. A failure is kept in that list's code, which
 * takes it out of later fetch rounds while the other lists go on.
 */
#include "provider/devices/DeviceEnumerations.h"

#include <vector>

#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace halvo::devices {

DWORD ToReconnect(DWORD code) { return CJYRHelperBase::IsCTIError(code) ? kResultReconnect : code; }

namespace {

// One list on its way: its server handle, and the request whose answer is due.
struct Run {
  explicit Run(DeviceEnumeration* l) : list(l) {}
  DeviceEnumeration* list;
  DWORD handle = 0;
  DWORD lastIndex = 0;
  DWORD fetches = 0;
  // Stays true after a failed fetch, so the closing loop still knows there is a handle to give
  // back.
  bool opened = false;
  // Set only when a Begin call was made in the current round, so that End is not called on an
  // exchange left over from an earlier one.
  bool due = false;
  CtiPendingExchange sent;
};

}  // namespace

void FetchDeviceEnumerations(ICtiSynchronousRequests& cti, std::span<DeviceEnumeration> lists,
                             EnumerationBounds bounds) {
  OVQScope scope("CQuenfelTSPDeviceList::FetchDeviceList()", kCategoryGeneral);
  std::vector<Run> runs;
  runs.reserve(lists.size());
  for (DeviceEnumeration& list : lists) runs.emplace_back(&list);

  for (Run& run : runs) run.sent = cti.BeginGetDeviceInfo(run.list->listType);
  for (Run& run : runs) {
    const DWORD r = cti.EndGetDeviceInfo(run.sent, &run.handle);
    if (r != 0) {
      scope.Error("m_DeviceList->OpenDeviceList failed = 0x%08X", r);
      run.list->code = ToReconnect(r);
      continue;
    }
    run.opened = true;
    // Seeds the fetch loop: no answer has set this flag yet, and with 0 the list would be skipped
    // before its first fetch.
    run.list->result->more = 1;
    run.list->result->count = 0;
  }

  // A round of fetches: one for each list that has more, then their answers.
  for (;;) {
    bool any = false;
    for (Run& run : runs) {
      DeviceInfoFetchResult& result = *run.list->result;
      run.due = false;
      if (!run.opened || run.list->code != 0 || result.more == 0) continue;
      // Counted before the request leaves: with maxFetches 3, three fetches go out and a fourth
      // round ends the list instead. The record bound is tested only before a further fetch, so
      // one batch may carry the list past it.
      if (++run.fetches > bounds.maxFetches || result.devices.size() > bounds.maxRecords) {
        scope.Error("Device enumeration exceeds %u fetches or %u records", bounds.maxFetches,
                    unsigned(bounds.maxRecords));
        run.list->code = kResultOutOfMemory;
        continue;
      }
      run.sent = cti.BeginGetDeviceInfoFetch(run.handle);
      run.due = any = true;
    }
    if (!any) break;
    for (Run& run : runs) {
      if (!run.due) continue;
      DeviceInfoFetchResult& result = *run.list->result;
      const DWORD r = cti.EndGetDeviceInfoFetch(run.sent, &result, &run.lastIndex);
      if (r != 0) {
        scope.Error("SendGetDeviceInfoFetchRequest failed = 0x%08X, NumDevices = %d. TSP will reconnect", r,
                    int(result.count));
        run.list->code = ToReconnect(r);
        continue;
      }
      scope.Trace(kLevelDetailed, "number of devices=%d, moreDevices=%d", int(result.count), int(result.more != 0));
    }
  }

  for (Run& run : runs) {
    run.due = false;
    if (!run.opened) continue;
    if (run.list->code != 0) {
      // A list broken off in the middle is no list.
      run.list->result->count = 0;
      run.list->result->devices.clear();
    }
    if (run.list->code == kResultSendFailed) continue;
    run.sent = cti.BeginGetDeviceInfoClose(run.handle);
    run.due = true;
  }
  for (Run& run : runs) {
    if (!run.due) continue;
    const DWORD c = cti.EndGetDeviceInfoClose(run.sent);
    if (c != 0) {
      scope.Error("CleanUpDeviceList failed = 0x%08X, TSP will reconnect", c);
      // A failed close replaces the code even of a list whose fetches all succeeded.
      run.list->code = ToReconnect(c);
    }
  }
  for (const Run& run : runs) scope.Trace(kLevelDetailed, "Return Value = 0x%08X", run.list->code);
}

}  // namespace halvo::devices

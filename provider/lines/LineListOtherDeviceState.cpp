// The lines that carry notices about other TAPI lines: with the memory
// optimisation for extension mobility a line of a device that logs out is
// kept as inactive under its TAPI id, and applications that asked for it hear
// of that line becoming inactive, active again or changing its capabilities
// through one of their own open lines.
#include <algorithm>

#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {
// These values are handed to the notifying line as the state of the notice.
constexpr DWORD kOtherDeviceInactive = 1;
constexpr DWORD kOtherDeviceActive = 2;
constexpr DWORD kOtherDeviceCapsChange = 3;
}  // namespace

// The list holds permanent ids, not line objects, so an entry neither keeps a line alive nor
// dangles when the line goes. A repeated id keeps its first place, which matters because the
// lookup takes the earliest usable entry.
void CQuenfelTSPLineList::AddOtherDeviceStateNotifyLine(DWORD permLineId) {
  OVQScope scope("CQuenfelTSPLineList::AddOtherDeviceStateNotifyLine()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_OtherDeviceStateNotifyLock);
  auto& ids = m_OtherDeviceStateNotifyLines;
  if (std::find(ids.begin(), ids.end(), permLineId) != ids.end()) {
    scope.Trace(kLevelDetailed, "Line [0x%08X] is already in the list", permLineId);
    return;
  }
  ids.push_back(permLineId);
  scope.Trace(kLevelDetailed, "size %u", unsigned(ids.size()));
}

void CQuenfelTSPLineList::RemoveOtherDeviceStateNotifyLine(DWORD permLineId) {
  OVQScope scope("CQuenfelTSPLineList::RemoveOtherDeviceStateNotifyLine()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_OtherDeviceStateNotifyLock);
  auto& ids = m_OtherDeviceStateNotifyLines;
  // An id that is not listed changes nothing, so a line may be removed more than once.
  ids.erase(std::remove(ids.begin(), ids.end(), permLineId), ids.end());
  scope.Trace(kLevelDetailed, "size %u", unsigned(ids.size()));
}

// Picks the first usable line in order of registration and prunes dead entries on the way. With
// ids A, B, C, where A has no line and B has the notices disabled, the list shrinks to C and C is
// returned. The out pointer may be null when only the answer is wanted.
bool CQuenfelTSPLineList::GetLineForOtherDeviceStateNotify(LinePtr* line) {
  OVQScope scope("CQuenfelTSPLineList::GetLineForOtherDeviceStateNotify()", kCategoryGeneral);
  // This mutex is not recursive and stays held during the lookup and the enabled test, so neither
  // of them may come back into a function that takes it.
  std::lock_guard<std::mutex> guard(m_OtherDeviceStateNotifyLock);
  auto& ids = m_OtherDeviceStateNotifyLines;
  for (auto it = ids.begin(); it != ids.end();) {
    LinePtr found = FindLineByPermLineId(*it);
    if (!found) {
      scope.Trace(kLevelDetailed, "Line object not found for [0x%08X]. Removing from the list.", *it);
      // The erase yields the next position, so the loop header does not advance; stepping there as
      // well would skip an entry.
      it = ids.erase(it);
      continue;
    }
    if (!found->IsEnabledOtherDeviceStateNotify()) {
      scope.Trace(kLevelDetailed,
                  "Line [0x%08X] is not valid for Other-Device State Notification. Removing form the  list", *it);
      it = ids.erase(it);
      continue;
    }
    if (line) *line = std::move(found);
    return true;
  }
  return false;
}

// The notice goes through one line only, not through each registered one, and is dropped with an
// error when none is usable. The line's own FireOtherDeviceState takes the state first and the
// device id second, the reverse of this one.
void CQuenfelTSPLineList::FireOtherDeviceState(DWORD tapiDeviceId, DWORD state) {
  OVQScope scope("CQuenfelTSPLineList::FireOtherDeviceState()", kCategoryGeneral);
  LinePtr line;
  if (!GetLineForOtherDeviceStateNotify(&line)) {
    scope.Error("Unable to send Other-Device State event for line tapiDeviceID: 0x%08X", tapiDeviceId);
    return;
  }
  scope.Trace(kLevelDetailed, "Using {0x%08X, 0x%08X} line to send Other-Device State event for tapiDeviceID: 0x%08X",
              line->GetPermLineID(), unsigned(reinterpret_cast<uintptr_t>(line->GetHtLine())), tapiDeviceId);
  // The notice leaves without the list's lock: TAPI may call back into it.
  line->FireOtherDeviceState(state, tapiDeviceId);
}

void CQuenfelTSPLineList::FireOtherDeviceInactiveEvent(DWORD tapiDeviceId) {
  OVQScope scope("CQuenfelTSPLineList::FireOtherDeviceInactiveEvent()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "Sending Other-Device State Inactive  for tapiDeviceID: 0x%08X", tapiDeviceId);
  FireOtherDeviceState(tapiDeviceId, kOtherDeviceInactive);
}

void CQuenfelTSPLineList::FireOtherDeviceActiveEvent(DWORD tapiDeviceId) {
  OVQScope scope("CQuenfelTSPLineList::FireOtherDeviceActiveEvent()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "Sending Other-Device State Active for tapiDeviceID: 0x%08X", tapiDeviceId);
  FireOtherDeviceState(tapiDeviceId, kOtherDeviceActive);
}

void CQuenfelTSPLineList::FireOtherDeviceCapsChangeEvent(DWORD tapiDeviceId) {
  OVQScope scope("CQuenfelTSPLineList::FireOtherDeviceCapsChangeEvent()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "Sending Other-Device State Caps Change for tapiDeviceID: 0x%08X", tapiDeviceId);
  FireOtherDeviceState(tapiDeviceId, kOtherDeviceCapsChange);
}

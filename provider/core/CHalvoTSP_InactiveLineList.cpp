#include "provider/core/CHalvoTSP_InactiveLineList.h"

#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

CHalvoTSP_InactiveLineList::CHalvoTSP_InactiveLineList() {
  OVQScope scope("CHalvoTSP_InactiveLineList::CHalvoTSP_InactiveLineList()", kCategoryGeneral);
}

CHalvoTSP_InactiveLineList::~CHalvoTSP_InactiveLineList() {
  OVQScope scope("CHalvoTSP_InactiveLineList::~CHalvoTSP_InactiveLineList()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "inactive lines=%d", int(Count()));
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Lines.clear();
}

void CHalvoTSP_InactiveLineList::TraceCount() {
  OVQScope scope("CHalvoTSP_InactiveLineList", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "inactive lines=%d", int(Count()));
}

size_t CHalvoTSP_InactiveLineList::Count() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Lines.size();
}

void CHalvoTSP_InactiveLineList::Add(DWORD permLineId, const InactiveLineInfo& info) {
  {
    OVQScope scope("CHalvoTSP_InactiveLineList::AddToInactiveLinesMap()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "Adding map entry for permLineId(0x%08X) to line ?", permLineId);
    std::lock_guard<std::mutex> guard(m_Lock);
    auto [it, inserted] = m_Lines.emplace(permLineId, info);
    if (!inserted) {
      scope.Error("Map entry already exists for permLineId (0x%08X)", permLineId);
      it->second = info;
    }
  }
  TraceCount();
}

void CHalvoTSP_InactiveLineList::Remove(DWORD permLineId) {
  {
    OVQScope scope("CHalvoTSP_InactiveLineList::RemoveFromInactiveLinesMap()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "Removing map entry for permLineId(0x%08X)", permLineId);
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Lines.erase(permLineId) == 0) scope.Error("Map entry does not exists for permLineId (0x%08X)", permLineId);
  }
  TraceCount();
}

bool CHalvoTSP_InactiveLineList::Find(DWORD permLineId, InactiveLineInfo* out) {
  bool found = false;
  {
    OVQScope scope("CHalvoTSP_InactiveLineList::FindInInactiveLinesMap()", kCategoryGeneral);
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Lines.find(permLineId);
    if (it != m_Lines.end()) {
      if (out) *out = it->second;
      found = true;
      scope.Trace(kLevelDetailed, "Found mapping for permLineId(0x%08X) to line(?)", permLineId);
    }
  }
  TraceCount();
  return found;
}

bool CHalvoTSP_InactiveLineList::FindByTAPIDeviceId(DWORD tapiDeviceId, InactiveLineInfo* out) {
  InactiveLineInfo found;
  bool any = false;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const auto& [perm, info] : m_Lines) {
      if (info.GetTAPIDeviceId() == tapiDeviceId) {
        found = info;
        any = true;
        break;
      }
    }
  }
  if (out) *out = found;
  if (any) {
    OVQScope scope("CHalvoTSP_InactiveLineList::FindByTAPIDeviceId()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "Found inactive line: TAPI line id %u, permLineId(0x%08X)", found.GetTAPIDeviceId(),
                found.GetPermLineId());
  }
  return any;
}

// The line list's lines that belong to no device: one line per call park
// number the server lets this user watch, and one per pickup group an
// application registered for alerts. None of these walks holds a map lock
// across a round trip to the server: each walks a copy of its map.
#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/LineTrace.h"

namespace {

// A text of a fixed field that may lack its terminator, bounded to the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

// ---- park number lines ----

LineAttributes CQuenfelTSPLineList::ParkDNLineAttributes(const ParkDNInfo& park) {
  LineAttributes a;
  a.dn = park.ParkDN;
  a.partition = park.ParkDnPartition;
  a.permLineId = park.dwPermanentLineID;
  a.isParkDN = true;
  a.maxNumCalls = 1;
  a.busyTrigger = 1;
  a.lineRecordValueB = 1;
  return a;
}

void CQuenfelTSPLineList::CompareAndProcessNewParkDNs(const std::vector<ParkDNInfo>& parkDNs) {
  OVQScope scope("CQuenfelTSPLineList::CompareAndProcessNewParkDNs()", kCategoryGeneral);
  LineIdMap left;
  {
    std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
    left = m_PermLineIdMap;
  }
  scope.Trace(kLevelDetailed, "ParkDN List contains %d entries", int(parkDNs.size()));
  for (const ParkDNInfo& park : parkDNs) {
    const std::string dn = FieldText(park.ParkDN);
    if (FindLineByPermLineId(park.dwPermanentLineID) != nullptr) {
      scope.Trace(kLevelDetailed, "Existing ParkDN [%s] with permLineId (0x%08X)", dn.c_str(), park.dwPermanentLineID);
      left.erase(park.dwPermanentLineID);
      continue;
    }
    scope.Trace(kLevelDetailed, "Adding ParkDN [%s] with permLineId (0x%08X)", dn.c_str(), park.dwPermanentLineID);
    ParkDNInfo bounded = park;
    bounded.ParkDN[sizeof bounded.ParkDN - 1] = 0;
    bounded.ParkDnPartition[sizeof bounded.ParkDnPartition - 1] = 0;
    if (AddLine(nullptr, ParkDNLineAttributes(bounded), true) == nullptr) {
      scope.Error("AddLine() failed for line [%s] with permLineId (0x%08X)", dn.c_str(), park.dwPermanentLineID);
    }
  }
  RemoveParkLines(left);
}

void CQuenfelTSPLineList::RemoveAllParkDNs() {
  OVQScope scope("CQuenfelTSPLineList::RemoveAllParkDNs()", kCategoryGeneral);
  LineIdMap lines;
  {
    std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
    lines = m_PermLineIdMap;
  }
  RemoveParkLines(lines);
}

void CQuenfelTSPLineList::RemoveParkLines(const LineIdMap& lines) {
  OVQScope scope("CQuenfelTSPLineList::RemoveParkLines()", kCategoryGeneral);
  // Ordinary lines among them are not touched.
  for (const auto& [permLineId, line] : lines) {
    if (!line->IsParkDN()) continue;
    scope.Trace(kLevelDetailed, "Removing line [%s] with permLineId (0x%08X)", line->GetDirn(), permLineId);
    RemoveLine(line, true);
  }
}

DWORD CQuenfelTSPLineList::ReOpenParkDNs() {
  OVQScope scope("CQuenfelTSPLineList::ReOpenParkDNs()", kCategoryGeneral);
  // A copy: each re-open is a round trip to the server, and lookups by
  // permanent line id must not wait for all of them.
  LineIdMap lines;
  {
    std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
    lines = m_PermLineIdMap;
  }
  for (const auto& entry : lines) {
    const LinePtr& line = entry.second;
    if (!line->IsParkDN() || !line->IsOpen() || line->IsCtiLineHandleValid()) continue;
    const DWORD result = line->ReOpenLine();
    if (result == 0) continue;
    if (halvo::cti::IsCtiErrorCode(result)) {
      // The server refused this number: the line is closed as if it had
      // closed it, and the others are still opened.
      line->CloseEvent(0);
      continue;
    }
    scope.Error("Exiting from ReOpenDeviceAndLines loop due to Permanent Failure");
    return result;
  }
  return 0;
}

// ---- pickup group lines ----

DWORD CQuenfelTSPLineList::GeneratePickupPermLineId() {
  OVQScope scope("CQuenfelTSPLineList::GeneratePickupPermLineId()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
  const DWORD id = m_PickupIds.Next([this](DWORD candidate) { return m_PickupPermLineIdMap.count(candidate) != 0; });
  if (id != 0) scope.Trace(kLevelDetailed, "New Pickup permLineId(0x%08X) ", id);
  return id;
}

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::FindPickupLine(const char* groupDN, const char* partition) const {
  OVQScope scope("CQuenfelTSPLineList::FindPickupLine()", kCategoryGeneral);
  const char* dn = groupDN != nullptr ? groupDN : "";
  const char* part = partition != nullptr ? partition : "";
  std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
  LinePtr line = FindPickupLineLocked(dn, part);
  if (line != nullptr) scope.Trace(kLevelDetailed, "found the line in the PickupLine List");
  return line;
}

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::FindPickupLineLocked(const char* groupDN,
                                                                       const char* partition) const {
  for (const auto& entry : m_PickupPermLineIdMap) {
    if (std::strcmp(entry.second->GetDirn(), groupDN) == 0 && std::strcmp(entry.second->GetPartition(), partition) == 0) {
      return entry.second;
    }
  }
  return nullptr;
}

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::CreatePickupLine(const char* groupDN, const char* partition,
                                                                   LONG* refusal) {
  OVQScope scope("CQuenfelTSPLineList::CreatePickupLine()", kCategoryGeneral);
  // One lock for the duplicate test, the id and the entry: two registrations
  // of one group cannot both pass the test.
  std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
  if (FindPickupLineLocked(groupDN, partition) != nullptr) {
    scope.Error("Pickup Group is Already Registered - DN - %s Partition - %s", groupDN, partition);
    *refusal = LINEERR_OPERATIONUNAVAIL;
    return nullptr;
  }
  const DWORD permLineId =
      m_PickupIds.Next([this](DWORD candidate) { return m_PickupPermLineIdMap.count(candidate) != 0; });
  if (permLineId == 0) {
    scope.Error("Not able to Generate Pickup Group PermId; Might have reached max Limit");
    *refusal = LINEERR_OPERATIONFAILED;
    return nullptr;
  }
  scope.Trace(kLevelDetailed, "New Pickup permLineId(0x%08X) ", permLineId);
  LineAttributes a;
  a.dn = groupDN;
  a.partition = partition;
  a.permLineId = permLineId;
  a.isPickupLine = true;
  a.maxNumCalls = 1;
  a.busyTrigger = 1;
  a.lineRecordValueB = 1;
  auto line = std::make_shared<CQuenfelTSPLine>(std::weak_ptr<ILineDevice>(), this, m_CtiInterface, a);
  line->GetCallList().SetLineOwner(line);
  // In the handle registry before the request leaves: the answer names the
  // line by this handle.
  line->SetHandle(m_Handles.Add(line));
  m_PickupPermLineIdMap.emplace(permLineId, line);
  scope.Trace(kLevelDetailed, "PickupGroupDN=[%s], permLineID=0x%08X, line=0x%08X", line->GetDirn(), permLineId,
              static_cast<DWORD>(line->GetHandle()));
  *refusal = 0;
  return line;
}

void CQuenfelTSPLineList::PickupAlertEvent(const CtiCallPickupAlertData& event) {
  OVQScope scope("CQuenfelTSPLineList::PickupAlertEvent()", kCategoryGeneral);
  const std::string dn = FieldText(event.CallPickupGroupNumber);
  const std::string partition = FieldText(event.CallPickupGroupPartition);
  const LinePtr line = FindPickupLine(dn.c_str(), partition.c_str());
  if (line == nullptr) {
    scope.Error("Could not find Pickup Line for PickupGroupDN - %s", dn.c_str());
    return;
  }
  if (!line->IsOpen()) {
    scope.Error("Line is not Opened - no need to process ALert event");
    return;
  }
  line->PickupAlertEvent(event);
}

void CQuenfelTSPLineList::PickupRegistrationClosedEvent(const char* groupDN, const char* partition) {
  OVQScope scope("CQuenfelTSPLineList::PickupRegistrationClosedEvent()", kCategoryGeneral);
  const LinePtr line = FindPickupLine(groupDN, partition);
  if (line == nullptr) {
    scope.Error("Could not find Pickup Line for Pickup GroupDN - %s", groupDN);
    return;
  }
  if (line->IsOpen()) line->GetCallList().SendDisconnectIdleForAllCalls();
  scope.Trace(kLevelDetailed, "Removing Pickup Line - Pickup GroupDN - %s PickupGroupPartition - %s", groupDN,
              partition);
  RemovePickupLine(line, true);
}

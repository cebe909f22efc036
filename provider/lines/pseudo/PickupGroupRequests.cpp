// The pickup group registrations: the device-specific requests that register
// a group for alerts (a new pickup line of its own) and remove that
// registration (on the pickup line), the registration sent again for every
// group after a reconnect, and the server's answers to them. Each request
// leaves through the request port with its completion, which names its line
// by the line's live handle: an answer for a line that has gone finds nothing.
#include <memory>
#include <string>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/builders/ProviderRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"

namespace {

// The register record: the group's number and its partition, each ending
// inside its field (the dispatcher checked both before this runs).
using GroupRecord = halvo::features::records::RegisterPickupGroup;
constexpr size_t kPickupDNChars = GroupRecord::DN_WIDTH - 1;
constexpr size_t kPickupPartitionChars = GroupRecord::PARTITION_WIDTH - 1;

using PickupAnswer = void (CQuenfelTSPLineList::*)(TapiRequestToken, halvo::LiveHandle, DWORD);

// The server's answer to a (un)registration, handed to the line list with the
// CTI result: 0 when the server accepted it. A refusal or a request that got
// no answer counts as refused.
class PickupRegistrationCompletion : public ICtiCompletion {
 public:
  PickupRegistrationCompletion(CQuenfelTSPLineList& list, PickupAnswer answer, halvo::LiveHandle line,
                               TapiRequestToken token)
      : m_List(list), m_Answer(answer), m_Line(line), m_Token(std::move(token)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    // The registration answers carry their result in the head.
    const auto* answer = dynamic_cast<const CTapiResponse*>(response.get());
    End(answer != nullptr ? answer->Head().result : 0);
  }
  void Failed(DWORD ctiError) override { End(ctiError != 0 ? ctiError : DWORD(kResultRefused)); }
  void Abandoned(CtiAbandonReason reason) override { End(CtiAbandonResult(reason)); }

 private:
  void End(DWORD ctiResult) { (m_List.*m_Answer)(std::move(m_Token), m_Line, ctiResult); }

  CQuenfelTSPLineList& m_List;
  PickupAnswer m_Answer;
  halvo::LiveHandle m_Line;
  TapiRequestToken m_Token;
};

// The line's group number and partition, within the bounds of a registration.
std::string GroupDN(const CQuenfelTSPLine& line) {
  return std::string(line.GetDirn(), strnlen(line.GetDirn(), kPickupDNChars));
}
std::string GroupPartition(const CQuenfelTSPLine& line) {
  return std::string(line.GetPartition(), strnlen(line.GetPartition(), kPickupPartitionChars));
}

}  // namespace

DWORD CQuenfelTSPLineList::SendPickupRegistration(const LinePtr& line, bool registering, TapiRequestToken request) {
  OVQScope scope("CQuenfelTSPLineList::SendPickupRegistration()", kCategoryGeneral);
  const std::string dn = GroupDN(*line);
  const std::string partition = GroupPartition(*line);
  CtiRequest message;
  const DWORD built =
      registering ? BuildProviderRegisterPickupNotificationRequest(dn.c_str(), DWORD(dn.size()), partition.c_str(),
                                                           DWORD(partition.size()), &message)
          : BuildProviderUnRegisterPickupNotificationRequest(dn.c_str(), DWORD(dn.size()), partition.c_str(),
                                                             DWORD(partition.size()), &message);
  if (built != 0) return built;
  ICtiRequestPort* port = m_Provider != nullptr ? m_Provider->GetRequestPort() : nullptr;
  // Without a port the completion goes unrun: its token withdraws the id.
  if (port == nullptr) return kResultNoLink;
  const PickupAnswer answer = registering ? &CQuenfelTSPLineList::PickupGroupRegisterResponse
                                          : &CQuenfelTSPLineList::PickupGroupUnregisterResponse;
  auto completion =
      std::make_unique<PickupRegistrationCompletion>(*this, answer, line->GetHandle(), std::move(request));
  return port->Send(std::move(message), std::move(completion));
}

LONG CQuenfelTSPLine::DevSpecificPickupGroupRegister(TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificPickupGroupRegister()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "QLDST_CALLPICKUP_GROUP_REGISTER");
  const halvo::features::RecordView record(params, size);
  std::string dn;
  std::string partition;
  if (!record.Text(GroupRecord::pickupGroupDN, GroupRecord::DN_WIDTH, kPickupDNChars, &dn) ||
      !record.Text(GroupRecord::pickupGroupPartition, GroupRecord::PARTITION_WIDTH, kPickupPartitionChars,
                   &partition)) {
    return LINEERR_OPERATIONFAILED;
  }
  if (GetProvider() == nullptr) return LINEERR_OPERATIONFAILED;
  LONG refusal = 0;
  const std::shared_ptr<CQuenfelTSPLine> line = m_LineList->CreatePickupLine(dn.c_str(), partition.c_str(), &refusal);
  if (line == nullptr) return refusal;
  // The pickup line is registered and reachable by its handle before the
  // request leaves: the answer may overtake this thread.
  const DRV_REQUESTID id = request.Id();
  const DWORD sent = m_LineList->SendPickupRegistration(line, true, std::move(request));
  if (sent != 0) {
    // Never announced: it leaves without LINE_REMOVE.
    m_LineList->RemovePickupLine(line, false);
    scope.Error("CtiRegisterPickupGroup() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(id);
}

LONG CQuenfelTSPLine::DevSpecificPickupGroupUnregister(TapiRequestToken& request) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificPickupGroupUnregister()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "QLDST_CALLPICKUP_GROUP_UNREGISTER");
  if (GetProvider() == nullptr) return LINEERR_OPERATIONFAILED;
  const DRV_REQUESTID id = request.Id();
  // The calls of the line end when the server confirms (the line goes then);
  // a refusal leaves the group, its line and its calls as they were.
  const DWORD sent = m_LineList->SendPickupRegistration(shared_from_this(), false, std::move(request));
  if (sent != 0) {
    scope.Error("CtiUnRegisterPickupGroup() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(id);
}

DWORD CQuenfelTSPLineList::ReOpenPickupGroupDNs() {
  OVQScope scope("CQuenfelTSPLineList::ReOpenPickupGroupDNs()", kCategoryGeneral);
  std::map<DWORD, LinePtr> lines;
  {
    std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
    lines = m_PickupPermLineIdMap;
  }
  for (const auto& entry : lines) {
    const LinePtr& line = entry.second;
    // The group is registered again under the number and partition it was
    // registered with at first; no TAPI request waits for it.
    const DWORD sent = SendPickupRegistration(line, true, TapiRequestToken());
    if (sent == 0) continue;
    scope.Error("CtiRegisterPickupGroup() return 0x%08X", sent);
    scope.Error("Remove Line as the Re-Register request failed");
    if (line->IsOpen()) line->GetCallList().SendDisconnectIdleForAllCalls();
    scope.Trace(kLevelDetailed, "Remove Pickup Group as Re-Register Request Failed");
    RemovePickupLine(line, true);
  }
  return 0;
}

void CQuenfelTSPLineList::PickupGroupRegisterResponse(TapiRequestToken request, halvo::LiveHandle lineHandle,
                                                      DWORD ctiResult) {
  OVQScope scope("CQuenfelTSPLineList::PickupGroupRegisterResponse()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "PROVIDER_PICKUP_NOTIFICATION_REGISTER_RESPONSE");
  // A registration sent again after a reconnect carries no TAPI request.
  const bool reRegister = !request.Holds();
  const LinePtr line = FindLineByHandle(lineHandle);
  if (line == nullptr || !line->IsPickupGroupDN()) {
    scope.Trace(kLevelDetailed, "Line Retrieved from SaveData is not Valid");
    // The application's request still ends, once.
    request.Complete(LINEERR_OPERATIONFAILED);
    return;
  }
  LONG completion = 0;
  bool remove = false;
  if (ctiResult != 0) {
    if (line->IsOpen()) line->GetCallList().SendDisconnectIdleForAllCalls();
    completion = MapCtiErrorOr(ctiResult, LINEERR_INVALLINESTATE);
    remove = true;
  } else if (reRegister) {
    line->SetInService(true);
    line->SendInService();
  } else {
    scope.Trace(kLevelDetailed, "Firing LINE_CREATE for Pickup Group");
    AddToPermLineIdtoLineTypeMap(line->GetPermLineID(), kAnnouncedLineTypePickup);
    line->SetLineCreateReported(true);
    FireLineCreateEvent(line->GetPermLineID());
  }
  if (remove) {
    // Gone before the application hears of the refusal: a retry at once is
    // not taken for a second registration of the group.
    scope.Trace(kLevelDetailed, "Remove Pickup Group as Register Request Failed");
    // A line never announced leaves without LINE_REMOVE.
    RemovePickupLine(line, reRegister);
  }
  request.Complete(completion);
}

void CQuenfelTSPLineList::PickupGroupUnregisterResponse(TapiRequestToken request, halvo::LiveHandle lineHandle,
                                                        DWORD ctiResult) {
  OVQScope scope("CQuenfelTSPLineList::PickupGroupUnregisterResponse()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "PROVIDER_PICKUP_NOTIFICATION_UNREGISTER_RESPONSE");
  const LinePtr line = FindLineByHandle(lineHandle);
  if (line == nullptr || !line->IsPickupGroupDN()) {
    scope.Trace(kLevelDetailed, "Line Retrieved from SaveData is not Valid");
    request.Complete(LINEERR_OPERATIONFAILED);
    return;
  }
  if (ctiResult != 0) {
    // The group stays registered: its line and its alerts stay too.
    request.Complete(MapCtiErrorOr(ctiResult, LINEERR_INVALLINESTATE));
    return;
  }
  // The alerts end only now that the server confirmed it; the line is gone
  // before the application hears of it, so it may register the group again.
  if (line->IsOpen()) line->GetCallList().SendDisconnectIdleForAllCalls();
  scope.Trace(kLevelDetailed, "Remove Pickup Group as UnRegister Request is Successful");
  RemovePickupLine(line, true);
  request.Complete(0);
}

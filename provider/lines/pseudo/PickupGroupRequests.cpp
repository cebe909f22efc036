// The device-specific requests that register a pickup group for alerts (a new
// pickup line of its own) and remove that registration (on the pickup line).
// Both complete at the provider when the server answers.
#include <string>

#include "platform/tapi/LineErr.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"
#include "provider/lines/pseudo/PseudoLineContext.h"

namespace {

// The register record: the group's number and its partition, each ending
// inside its field (the dispatcher checked both before this runs).
constexpr size_t kGroupDNOffset = 8;
constexpr size_t kGroupDNWidth = 49;
constexpr size_t kGroupPartitionOffset = 57;
constexpr size_t kGroupPartitionWidth = 64;
constexpr size_t kPickupDNChars = 48;
constexpr size_t kPickupPartitionChars = 63;

}  // namespace

LONG CQuenfelTSPLine::DevSpecificPickupGroupRegister(TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificPickupGroupRegister()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "QLDST_CALLPICKUP_GROUP_REGISTER");
  const halvo::features::RecordView record(params, size);
  std::string dn;
  std::string partition;
  if (!record.Text(kGroupDNOffset, kGroupDNWidth, kPickupDNChars, &dn) ||
      !record.Text(kGroupPartitionOffset, kGroupPartitionWidth, kPickupPartitionChars, &partition)) {
    return LINEERR_OPERATIONFAILED;
  }
  ILineProvider* provider = GetProvider();
  if (provider == nullptr || m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
  LONG refusal = 0;
  const std::shared_ptr<CQuenfelTSPLine> line = m_LineList->CreatePickupLine(dn.c_str(), partition.c_str(), &refusal);
  if (line == nullptr) return refusal;
  // Registered by its token before the request leaves: the answer may
  // overtake this thread.
  const DRV_REQUESTID requestId = request.Id();
  const DWORD sent = m_CtiInterface->CtiRegisterPcikupGroup(static_cast<int32_t>(requestId), dn.c_str(),
                                                            DWORD(dn.size()), partition.c_str(),
                                                            DWORD(partition.size()),
                                                            halvo::pseudo::LineContext(line->GetHandle()));
  if (sent != 0) {
    // Never announced: it leaves without LINE_REMOVE.
    m_LineList->RemovePickupLine(line, false);
    scope.Error("CtiRegisterPickupGroup() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  // The session's answer completes it by id.
  return static_cast<LONG>(request.LeaveRegistered());
}

LONG CQuenfelTSPLine::DevSpecificPickupGroupUnregister(TapiRequestToken& request) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificPickupGroupUnregister()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "QLDST_CALLPICKUP_GROUP_UNREGISTER");
  ILineProvider* provider = GetProvider();
  if (provider == nullptr || m_CtiInterface == nullptr) return LINEERR_OPERATIONFAILED;
  const std::string dn(m_Dirn.c_str(), strnlen(m_Dirn.c_str(), kPickupDNChars));
  const std::string partition(m_LinePartition.c_str(), strnlen(m_LinePartition.c_str(), kPickupPartitionChars));
  const DRV_REQUESTID requestId = request.Id();
  const DWORD sent = m_CtiInterface->CtiUnRegisterPickupGroup(static_cast<int32_t>(requestId), dn.c_str(),
                                                              DWORD(dn.size()), partition.c_str(),
                                                              DWORD(partition.size()),
                                                              halvo::pseudo::LineContext(m_Handle));
  if (sent != 0) {
    scope.Error("CtiUnRegisterPickupGroup() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  // The calls of the line end when the server confirms (the line goes then);
  // a refusal leaves the group, its line and its calls as they were. The
  // session's answer completes it by id.
  return static_cast<LONG>(request.LeaveRegistered());
}

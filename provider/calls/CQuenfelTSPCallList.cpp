#include "provider/calls/CQuenfelTSPCallList.h"

#include "provider/calls/CallEventOutbox.h"
#include "provider/calls/CallHandleIndex.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/ICallLine.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

using namespace halvo::calls;

namespace {
using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;
using Guard = std::lock_guard<std::recursive_mutex>;
}  // namespace

CQuenfelTSPCallList::CQuenfelTSPCallList(ICallLine& line)
    : m_Line(line), m_OwnerId(CallHandleIndex::NewOwnerId()), m_Call(kInitialSlots, kMaxSlots, nullptr, kGrowthStep) {}

CQuenfelTSPCallList::~CQuenfelTSPCallList() {
  // The line is being destroyed: no call may reach it any more. Calls still
  // here leave the registry and are cut off from the line; a user still
  // holding one finds every request refused.
  std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
  {
    Guard lock(m_Lock);
    for (int32_t i = 0; i < m_Call.Count(); ++i) {
      if (m_Call.Peek(i)) calls.push_back(m_Call.Peek(i));
    }
    for (const auto& call : calls) Unregister(*call);
    m_LastNewCallIndex = -1;
  }
  for (const auto& call : calls) call->DetachLine();
}

void CQuenfelTSPCallList::SetLineOwner(std::weak_ptr<ICallLine> owner) {
  Guard lock(m_Lock);
  m_LineOwner = std::move(owner);
}

void CQuenfelTSPCallList::Unregister(const CQuenfelTSPCall& call) {
  UnindexLiveCall(call.GetLiveHandle());
  LiveCallOwners().Erase(call.GetLiveHandle());
  LiveCalls().Remove(call.GetLiveHandle());
}

void CQuenfelTSPCallList::CutOff(const std::shared_ptr<CQuenfelTSPCall>& call) {
  // Its requests complete now, while the line can still take them.
  call->EndOutstandingRequests();
  call->DetachLine();
}

LONG CQuenfelTSPCallList::Init() {
  OVQScope scope("CQuenfelTSPCallList::Init()", kCategory);
  std::vector<std::shared_ptr<CQuenfelTSPCall>> leftover;
  {
    Guard lock(m_Lock);
    for (int32_t i = 0; i < m_Call.Count(); ++i) {
      if (m_Call.Peek(i)) leftover.push_back(m_Call.Peek(i));
    }
    for (const auto& call : leftover) Unregister(*call);
    m_Call.Refill();
    m_LastNewCallIndex = -1;
  }
  // Calls left from before are ended for good, never forgotten alive: a
  // removal still queued for one of them must not hit the call that reuses
  // its slot.
  for (const auto& call : leftover) CutOff(call);
  return 0;
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPCallList::GetNewCall() {
  OVQScope scope("CQuenfelTSPCallList::GetNewCall()", kCategory);
  std::shared_ptr<CQuenfelTSPCall> call;
  try {
    Guard lock(m_Lock);
    int32_t index = -1;
    for (int32_t i = m_LastNewCallIndex + 1; i < m_Call.Count(); ++i) {
      if (!m_Call.Peek(i)) {
        index = i;
        break;
      }
    }
    if (index < 0) {
      for (int32_t i = 0; i < m_LastNewCallIndex; ++i) {
        if (!m_Call.Peek(i)) {
          index = i;
          break;
        }
      }
    }
    if (index < 0) index = m_Call.Count();
    std::shared_ptr<CQuenfelTSPCall>& slot = m_Call[index];  // grows the array or raises 7
    call = std::make_shared<CQuenfelTSPCall>(CallIndex(index), m_Line, m_LineOwner);
    call->SetLiveHandle(LiveCalls().Add(call));
    LiveCallOwners().Insert(call->GetLiveHandle(), m_OwnerId);
    IndexLiveCall(call->GetLiveHandle(), call.get());
    slot = call;
    m_LastNewCallIndex = index;
    scope.Trace(kDetailed, "callIndex=0x%08X permLineId=0x%08X call=0x%08X m_LastNewCallIndex=0x%08X",
                unsigned(index), m_Line.GetPermLineID(), unsigned(call->GetLiveHandle()),
                unsigned(m_LastNewCallIndex));
  } catch (const ArrayException& e) {
    scope.Error("Caught ArrayException! Error ID = %d, Index = %d, Description: %s", e.errorId, e.index,
                e.description);
    if (call) Unregister(*call);
    return nullptr;
  } catch (const std::bad_alloc&) {
    if (call) Unregister(*call);
    return nullptr;
  }
  return call;
}

void CQuenfelTSPCallList::RemoveCall(CallIndex callIndex) {
  OVQScope scope("CQuenfelTSPCallList::RemoveCall()", kCategory);
  std::shared_ptr<CQuenfelTSPCall> call = TakeSlot(int32_t(callIndex));
  // Released outside the lock: the last reference may run the call's destructor.
  call.reset();
}

bool CQuenfelTSPCallList::RemoveCall(const CQuenfelTSPCall& call) {
  std::shared_ptr<CQuenfelTSPCall> removed;
  {
    Guard lock(m_Lock);
    const int32_t index = int32_t(call.GetCallIndex());
    if (index >= m_Call.Count() || m_Call.Peek(index).get() != &call) return false;
    removed = TakeSlot(index);
  }
  return true;
}

void CQuenfelTSPCallList::RemoveCallReference(CallIndex callIndex) {
  std::shared_ptr<CQuenfelTSPCall> call = TakeSlot(int32_t(callIndex));
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPCallList::TakeSlot(int32_t index) {
  // The slot and the registry entry go together, under the list's lock, so
  // a call is in the registry exactly while it holds its slot.
  Guard lock(m_Lock);
  std::shared_ptr<CQuenfelTSPCall>& slot = m_Call[index];
  std::shared_ptr<CQuenfelTSPCall> call = std::move(slot);
  slot = nullptr;
  if (call) Unregister(*call);
  return call;
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPCallList::GetCall(CallIndex callIndex) {
  Guard lock(m_Lock);
  if (callIndex > DWORD(INT32_MAX)) throw ArrayException(7, -1, "access out of bounds");
  return m_Call[int32_t(callIndex)];
}

int32_t CQuenfelTSPCallList::GetHighestCallIndex() const {
  Guard lock(m_Lock);
  return m_Call.highestIndexUsed();
}

std::vector<std::shared_ptr<CQuenfelTSPCall>> CQuenfelTSPCallList::GetCalls() const {
  Guard lock(m_Lock);
  std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
  const int32_t last = std::min(m_Call.highestIndexUsed(), m_Call.Count() - 1);
  for (int32_t i = 0; i <= last; ++i) {
    if (m_Call.Peek(i)) calls.push_back(m_Call.Peek(i));
  }
  return calls;
}

size_t CQuenfelTSPCallList::GetCallCount() const { return GetCalls().size(); }

bool CQuenfelTSPCallList::IsValidCallHandle(HDRVCALL hdCall) const {
  if (hdCall == nullptr) return false;
  // A call is in the index exactly while it holds a slot of its list, so
  // one probe of the compact index answers: the cost does not grow with the
  // number of lines or slots.
  return LiveCallOwners().Owner(reinterpret_cast<halvo::LiveHandle>(hdCall)) == m_OwnerId;
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPCallList::FindCallByCtiCallHandle(const CtiCallHandle& handle) const {
  // The CTI call handle is read without the call's lock, so the scan holds
  // only the list's lock and copies nothing but the call it finds.
  Guard lock(m_Lock);
  const int32_t last = std::min(m_Call.highestIndexUsed(), m_Call.Count() - 1);
  for (int32_t i = 0; i <= last; ++i) {
    const std::shared_ptr<CQuenfelTSPCall>& call = m_Call.Peek(i);
    if (call && call->GetCtiCallHandle() == handle) return call;
  }
  return nullptr;
}

bool CQuenfelTSPCallList::IsValidCtiCallHandle(const CtiCallHandle& handle, HTAPICALL* htCall) const {
  if (htCall != nullptr) *htCall = nullptr;
  std::shared_ptr<CQuenfelTSPCall> call = FindCallByCtiCallHandle(handle);
  if (!call) return false;
  if (htCall != nullptr) *htCall = call->GetHtCall();
  OVQScope scope("CQuenfelTSPCallList::IsValidCtiCallHandle()", kCategory);
  scope.Trace(kDetailed, "Found mapping for callHandle(0x%08X) to call(0x%08X)", handle.callLegId,
              unsigned(call->GetLiveHandle()));
  return true;
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPCallList::FindCallByCallLegId(const CtiCallHandle& handle) const {
  if (!handle.IsSet()) return nullptr;
  Guard lock(m_Lock);
  const int32_t last = std::min(m_Call.highestIndexUsed(), m_Call.Count() - 1);
  for (int32_t i = 0; i <= last; ++i) {
    const std::shared_ptr<CQuenfelTSPCall>& call = m_Call.Peek(i);
    if (call && call->GetCtiCallHandle().callLegId == handle.callLegId) return call;
  }
  return nullptr;
}

// The bulk operations drive a snapshot of the calls taken under the lock,
// after releasing it, so they never hold the list's lock while a call
// reaches its line or TAPI; a call removed meanwhile is still driven safely
// through the reference the snapshot holds.

LONG CQuenfelTSPCallList::SendDisconnectIdleForAllCalls() {
  OVQScope scope("CQuenfelTSPCallList::SendDisconnectIdleForAllCalls()", kCategory);
  for (const auto& call : GetCalls()) {
    const DWORD state = call->GetCtiCallState();
    if (state == kCtiIdle || state == kCtiConferenced) continue;
    if (state != kCtiDisconnected && state != kCtiProviderDisconnected) {
      scope.Trace(kDetailed, "Faking a Disconnect call state.");
      call->CallStateEvent(kCtiProviderDisconnected, kCauseTempFailure, kReasonProviderMade, call->IsRemoteInUse(),
                           call->GetCallSelectStatus(), call->GetCallPrivacyStatus(), false, false);
    }
    scope.Trace(kDetailed, "Faking an Idle call state.");
    call->CallStateEvent(kCtiIdle, kCauseTempFailure, kReasonProviderMade, false, 0, false, false, false);
    call->UpdateTspCallInfo();
    call->ClearCtiCallHandle();
    // Requests still waiting on a link that is gone will never be answered.
    call->EndOutstandingRequests();
  }
  return 0;
}

LONG CQuenfelTSPCallList::CloseRemoveAllCalls(const CallCloser& close) {
  OVQScope scope("CQuenfelTSPCallList::CloseRemoveAllCalls()", kCategory);
  for (const auto& call : GetCalls()) {
    scope.Trace(kDetailed, "closing call[%u]", call->GetCallIndex());
    call->CallStateEvent(kCtiDisconnected, kCauseNormal, kReasonProviderMade, call->IsRemoteInUse(),
                         call->GetCallSelectStatus(), call->GetCallPrivacyStatus(), false, false);
    close(*call);
  }
  return 0;
}

LONG CQuenfelTSPCallList::ClosePendingNewCall(const PendingNewCall& event, const CallCloser& close) {
  OVQScope scope("CQuenfelTSPCallList::ClosePendingNewCall()", kCategory);
  for (const auto& call : GetCalls()) {
    if (call->GetCtiCallHandle() == event.ctiCallHandle && call->GetHdCall() == event.param1) {
      scope.Trace(kDetailed, "closing call[%u]", call->GetCallIndex());
      call->CallStateEvent(kCtiProviderDisconnected, kCauseNormal, kReasonProviderMade, call->IsRemoteInUse(),
                           call->GetCallSelectStatus(), call->GetCallPrivacyStatus(), false, false);
      close(*call);
      break;
    }
  }
  return 0;
}

LONG CQuenfelTSPCallList::ClearCtiCallHandlesForAllCalls() {
  OVQScope scope("CQuenfelTSPCallList::ClearCtiCallHandlesForAllCalls()", kCategory);
  for (const auto& call : GetCalls()) {
    scope.Trace(kDetailed, "m_call[%u], pointer = 0x%08X", call->GetCallIndex(), unsigned(call->GetLiveHandle()));
    call->ClearCtiCallHandle();
    call->SetCtiGlobalCallHandle(CtiGlobalCallHandle{});
  }
  return 0;
}

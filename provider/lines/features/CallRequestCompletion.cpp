#include "provider/lines/features/CallRequestCompletion.h"

#include <cstring>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/LineTrace.h"

namespace {

using halvo::calls::kCtiIdle;
using halvo::calls::kCtiOnhold;
using halvo::calls::kReasonConference;

LONG Mapped(DWORD ctiError, LONG fallback) { return ctiError == 0 ? 0 : MapCtiErrorOr(ctiError, fallback); }

// The consultation data of a set-up answer, when the answer carries it.
const CtiSetupConsultData* SetupDataOf(const CtiResponseData* head, DWORD sent) {
  if (head == nullptr) return nullptr;
  const DWORD expected =
      sent == JyrMsg::CallSetupConferenceRequest ? JyrMsg::CallSetupConferenceResponse : JyrMsg::CallSetupTransferResponse;
  if (head->messageNumber != expected) return nullptr;
  return static_cast<const CtiSetupConsultData*>(head);
}

// A call going counts its request as done rather than refused.
bool DoneWhenCallGoes(DWORD kind, const CQuenfelTSPCall& call) {
  const DWORD state = call.GetCtiCallState();
  if (kind == JyrMsg::CallDisconnectRequest || kind == JyrMsg::CallRedirectRequest) return state == kCtiIdle;
  if (kind == JyrMsg::CallRetrieveRequest && call.GetConfMemberCount() == 2) {
    std::shared_ptr<CQuenfelTSPCall> orig = CQuenfelTSPCall::GetConfOrigCall(&call);
    return orig && orig->GetCtiCallReason() == kReasonConference && orig->GetCtiCallState() == kCtiOnhold;
  }
  return false;
}

class CallRequestCompletion : public ICtiCompletion {
 public:
  explicit CallRequestCompletion(std::shared_ptr<CallRequest> request) : m_Request(std::move(request)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    const auto* answer = dynamic_cast<const CTapiResponse*>(response.get());
    m_Request->Answered(answer != nullptr ? &answer->Head() : nullptr);
  }
  void Failed(DWORD ctiError) override { m_Request->Refused(ctiError); }
  // As the session's own failure for the reason would have been answered.
  void Abandoned(CtiAbandonReason reason) override { m_Request->Refused(CtiAbandonResult(reason)); }

 private:
  std::shared_ptr<CallRequest> m_Request;
};

}  // namespace

LONG PlainAnswerResult(DWORD sent, DWORD ctiResult) {
  switch (sent) {
    case JyrMsg::LineCallTalkbackRequest:
    case JyrMsg::CallStartRecordingRequest:
    case JyrMsg::CallStopRecordingRequest:
    case JyrMsg::CallConferenceDropPartyRequest:
    case JyrMsg::CallMonitorUpdateRequest:
      return Mapped(ctiResult, LINEERR_INVALLINESTATE);
    case JyrMsg::CallStartSendMediaToBIBRequest:
    case JyrMsg::CallStopSendMediaToBIBRequest:
      return Mapped(ctiResult, LINEERR_OPERATIONFAILED);
    default:
      return 0;
  }
}

LONG PlainRefusalResult(DWORD sent, DWORD ctiError) {
  switch (sent) {
    case JyrMsg::CallDisconnectRequest:
      return LINEERR_INVALCALLSTATE;
    case JyrMsg::CallHoldRequest:
      return MapCtiErrorOr(ctiError, LINEERR_INVALCALLSTATE);
    case JyrMsg::CallCompleteConferenceRequest:
      return MapCtiErrorOr(ctiError, LINEERR_OPERATIONFAILED);
    default:
      return MapCtiErrorOr(ctiError, LINEERR_INVALLINESTATE);
  }
}

std::unique_ptr<ICtiCompletion> CallRequest::CompletionOf(std::shared_ptr<CallRequest> request) {
  return std::make_unique<CallRequestCompletion>(std::move(request));
}

namespace {

// The steps of an answer or a refusal once the request is claimed: the
// call it reached, the line that owns the call, the request's token.
struct Ending {
  CQuenfelTSPLine& line;
  CQuenfelTSPCall& call;
  TapiRequestToken& request;
  // The request's consult call was told to TAPI by the provider.
  bool consultAnnounced = false;
};

void EndAnswered(const Ending& e, DWORD sent, halvo::LiveHandle named, const CtiResponseData* head) {
  OVQScope scope("CallRequest::Answered()", kCategoryGeneral);
  const DWORD result = head != nullptr ? head->result : 0;
  switch (sent) {
    case JyrMsg::CallDisconnectRequest:
      e.call.SetDropPending(false);
      e.request.Complete(0);
      return;
    case JyrMsg::CallSetupConferenceRequest:
    case JyrMsg::CallSetupTransferRequest: {
      const CtiSetupConsultData* setup = SetupDataOf(head, sent);
      if (setup == nullptr) break;
      std::shared_ptr<CQuenfelTSPCall> consult = halvo::calls::FindLiveCall(named);
      const bool rolledOver =
          !(std::strncmp(setup->ConsultCallDN, e.line.GetDirn(), sizeof(setup->ConsultCallDN)) == 0 &&
            std::strncmp(setup->ConsultCallPartition, e.line.GetPartition(), sizeof(setup->ConsultCallPartition)) == 0);
      if (sent == JyrMsg::CallSetupConferenceRequest) {
        e.line.SetupConferenceResponse(e.request, consult.get(), setup->consultCallHandle, rolledOver);
      } else {
        e.line.SetupTransferResponse(e.request, consult.get(), setup->consultCallHandle, rolledOver);
      }
      return;
    }
    case JyrMsg::CallJoinRequest:
      e.line.JoinResponse(e.request, e.call);
      return;
    default:
      break;
  }
  if (result != 0) scope.Error("request %u answered with 0x%08X", sent, result);
  e.request.Complete(PlainAnswerResult(sent, result));
}

// unsent: the request never left; it ends with LINEERR_OPERATIONFAILED.
void EndRefused(const Ending& e, DWORD sent, halvo::LiveHandle named, DWORD ctiError, bool unsent = false) {
  const LONG setupResult = unsent ? LINEERR_OPERATIONFAILED : MapCtiErrorOr(ctiError, LINEERR_INVALLINESTATE);
  switch (sent) {
    case JyrMsg::CallDisconnectRequest:
      e.call.SetDropPending(false);
      break;
    case JyrMsg::CallSetupConferenceRequest: {
      std::shared_ptr<CQuenfelTSPCall> consult = halvo::calls::FindLiveCall(named);
      e.line.SetupConferenceFailureResponse(e.request, consult.get(), setupResult);
      return;
    }
    case JyrMsg::CallSetupTransferRequest: {
      std::shared_ptr<CQuenfelTSPCall> consult = halvo::calls::FindLiveCall(named);
      e.line.SetupTransferFailureResponse(e.request, consult.get(), setupResult, e.consultAnnounced);
      return;
    }
    case JyrMsg::CallJoinRequest:
      e.line.JoinFailureResponse(e.request, e.call, ctiError);
      return;
    default:
      break;
  }
  e.request.Complete(unsent ? LINEERR_OPERATIONFAILED : PlainRefusalResult(sent, ctiError));
}

}  // namespace

void CallRequest::Answered(const CtiResponseData* head) {
  OVQScope scope("CallRequest::Answered()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock();
  TapiRequestToken request;
  // A closed line ended its calls' requests; so did a call that went first.
  if (!line || !Claim(&request)) {
    scope.Trace(kLevelDetailed, "request 0x%08X had ended already", Id());
    return;
  }
  std::shared_ptr<CQuenfelTSPCall> call = line->FindCallBySCMHandle(m_SentOn);
  if (call == nullptr || !call->HoldLine()) {
    scope.Error("Did not find call id 0x%08X", m_SentOn.callLegId);
    // The call went before its answer: the request still ends, once.
    const bool refused = call != nullptr && head != nullptr && head->result != 0;
    request.Complete(refused ? LINEERR_OPERATIONFAILED : 0);
    return;
  }
  EndAnswered({*line, *call, request, m_NamedAnnounced}, m_Sent, m_Named, head);
  call->UnfileRequest(this);
}

void CallRequest::Refused(DWORD ctiError) {
  OVQScope scope("CallRequest::Refused()", kCategoryGeneral);
  scope.Error("Reason for failure=0x%08X dwRequestID=0x%08X", ctiError, Id());
  std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock();
  TapiRequestToken request;
  if (!line || !Claim(&request)) return;
  std::shared_ptr<CQuenfelTSPCall> call = line->FindCallBySCMHandle(m_SentOn);
  if (call == nullptr || !call->HoldLine()) {
    scope.Error("Did not find call id 0x%08X", m_SentOn.callLegId);
    request.Complete(call == nullptr ? MapCtiErrorOr(ctiError, LINEERR_INVALLINESTATE) : LINEERR_OPERATIONFAILED);
    return;
  }
  EndRefused({*line, *call, request, m_NamedAnnounced}, m_Sent, m_Named, ctiError);
  call->UnfileRequest(this);
}

void CallRequest::Unsent() {
  OVQScope scope("CallRequest::Unsent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock();
  TapiRequestToken request;
  if (!line || !Claim(&request)) return;
  scope.Error("request %u dwRequestID=0x%08X never left", m_Sent, Id());
  std::shared_ptr<CQuenfelTSPCall> call = line->FindCallBySCMHandle(m_SentOn);
  if (call == nullptr || !call->HoldLine()) {
    request.Complete(LINEERR_OPERATIONFAILED);
    return;
  }
  EndRefused({*line, *call, request, m_NamedAnnounced}, m_Sent, m_Named, 0, true);
  call->UnfileRequest(this);
}

void CallRequest::EndWithCall(CQuenfelTSPCall& call) {
  TapiRequestToken request;
  if (!Claim(&request)) return;
  const bool done = DoneWhenCallGoes(Kind(), call);
  std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock();
  if (line && call.HoldLine()) {
    const Ending e{*line, call, request, m_NamedAnnounced};
    if (done) {
      EndAnswered(e, Kind(), m_Named, nullptr);
    } else {
      EndRefused(e, Kind(), m_Named, kCtiErrorCallWentFirst);
    }
  }
  // Whatever the steps left unsettled can never be answered now.
  if (request.Holds()) request.Complete(done ? 0 : LINEERR_OPERATIONFAILED);
}

// Requests the line files on one of its calls and settles itself (park, a
// device-specific tone): filed before they leave, settled by whoever claims
// them first, the answer or the call's close. What the answer writes for the
// application is written only after that claim, so an answer that comes
// after the close touches nothing the application holds.
#include <memory>
#include <utility>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/OutstandingCallRequest.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/features/CallRequestCompletion.h"

namespace {

class FiledCallRequest final : public OutstandingCallRequest {
 public:
  FiledCallRequest(TapiRequestToken request, DWORD kind, halvo::LiveHandle call, CQuenfelTSPLine::FiledRequestEnds ends)
      : OutstandingCallRequest(kind, std::move(request)), m_Call(call), m_Ends(std::move(ends)) {}

  template <class Result>
  void Settle(Result result) {
    TapiRequestToken request;
    // The call's close (or its end) settled it already.
    if (!Claim(&request)) return;
    if (std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(m_Call)) call->UnfileRequest(this);
    request.Complete(result());
  }

  void Answered(CTapiApiObject* response) {
    Settle([&] { return m_Ends.answered(response); });
  }
  void Refused(DWORD ctiError) {
    Settle([&] { return m_Ends.refused(ctiError); });
  }
  // The call went first: refused as no server refused it.
  void EndWithCall(CQuenfelTSPCall&) override {
    TapiRequestToken request;
    if (Claim(&request)) request.Complete(m_Ends.refused(kCtiErrorCallWentFirst));
  }

 private:
  const halvo::LiveHandle m_Call;
  const CQuenfelTSPLine::FiledRequestEnds m_Ends;
};

class FiledCallRequestCompletion : public ICtiCompletion {
 public:
  explicit FiledCallRequestCompletion(std::shared_ptr<FiledCallRequest> request) : m_Request(std::move(request)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override { m_Request->Answered(response.get()); }
  void Failed(DWORD ctiError) override { m_Request->Refused(ctiError); }
  void Abandoned(CtiAbandonReason reason) override { m_Request->Refused(CtiAbandonResult(reason)); }

 private:
  std::shared_ptr<FiledCallRequest> m_Request;
};

}  // namespace

DWORD CQuenfelTSPLine::SendFiledCallRequest(CQuenfelTSPCall& call, TapiRequestToken& request, CtiRequest message,
                                            FiledRequestEnds ends) {
  ICtiRequestPort* port = RequestPort();
  if (port == nullptr) return kResultNoLink;
  auto filed = std::make_shared<FiledCallRequest>(std::move(request), message.messageNumber, call.GetLiveHandle(),
                                                  std::move(ends));
  // Filed before it leaves: the answer may come back before Send returns.
  call.FileRequest(filed);
  // A request that cannot leave is destroyed unrun with its token, which
  // withdraws the id while the export still runs: its record lapses.
  return port->Send(std::move(message), std::make_unique<FiledCallRequestCompletion>(std::move(filed)));
}

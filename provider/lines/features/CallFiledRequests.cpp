// Requests the line files on one of its calls and settles itself (park, a
// device-specific tone): filed before they leave, settled by whoever takes
// the record off the call first, the answer or the call's close. What the
// answer writes for the application is written only after that claim, so an
// answer that comes after the close touches nothing the application holds.
#include <functional>
#include <memory>
#include <utility>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/PendingCallRequest.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/lines/CQuenfelTSPLine.h"

namespace {

class FiledCallRequestCompletion : public ICtiCompletion {
 public:
  FiledCallRequestCompletion(std::weak_ptr<CQuenfelTSPLine> line, halvo::LiveHandle call, DRV_REQUESTID id,
                             CQuenfelTSPLine::FiledRequestEnds ends)
      : m_Line(std::move(line)), m_Call(call), m_Id(id), m_Ends(std::move(ends)) {}

  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    Settle([&] { return m_Ends.answered(response.get()); });
  }
  void Failed(DWORD ctiError) override {
    Settle([&] { return m_Ends.refused(ctiError); });
  }
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  template <class Result>
  void Settle(Result result) {
    std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock();
    // A closed line took its calls' requests with it.
    if (!line) return;
    std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(m_Call);
    // The call's close (or its end) settled it already.
    if (!call || !call->FindAndRemoveRequest(m_Id)) return;
    line->FireAsyncCompletion(m_Id, result());
  }

  std::weak_ptr<CQuenfelTSPLine> m_Line;
  halvo::LiveHandle m_Call;
  DRV_REQUESTID m_Id;
  CQuenfelTSPLine::FiledRequestEnds m_Ends;
};

}  // namespace

DWORD CQuenfelTSPLine::SendFiledCallRequest(CQuenfelTSPCall& call, DRV_REQUESTID requestId, CtiRequest message,
                                            FiledRequestEnds ends) {
  PendingCallRequest record;
  record.dwRequestID = requestId;
  record.requestMessageNumber = message.messageNumber;
  record.ctiLineHandle = GetCtiLineHandle();
  record.ctiCallHandle = call.GetCtiCallHandle();
  record.requestContext.words[0] = call.GetLiveHandle();
  auto completion =
      std::make_unique<FiledCallRequestCompletion>(weak_from_this(), call.GetLiveHandle(), requestId, std::move(ends));
  return SendRecordedCallRequest(call, record, std::move(message), std::move(completion));
}

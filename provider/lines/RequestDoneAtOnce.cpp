/*
 * Turns a TAPI request whose result is already known into a queue item, so that the request is
 * completed through the queue and not at the moment of the call. Success, failure and abandonment
 * all complete it with the same stored result, so the item's own outcome does not alter what TAPI
 * is told.
 */
#include "provider/lines/RequestDoneAtOnce.h"

#include <utility>

#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/port/ICtiCompletion.h"
#include "provider/cti/session/queue/ApiObject.h"

namespace {

class DoneAtOnce final : public ICtiCompletion {
 public:
  DoneAtOnce(TapiRequestToken request, LONG result) : m_Request(std::move(request)), m_Result(result) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { m_Request.Complete(m_Result); }
  void Failed(DWORD) override { m_Request.Complete(m_Result); }
  void Abandoned(CtiAbandonReason) override { m_Request.Complete(m_Result); }

 private:
  TapiRequestToken m_Request;
  const LONG m_Result;
};

}  // namespace

std::unique_ptr<CTapiApiObject> RequestDoneAtOnce(TapiRequestToken request, LONG result) {
  // Nothing is asked of the server: the item's run is the request's end.
  return std::make_unique<CCtiCompletionItem>(std::make_unique<DoneAtOnce>(std::move(request), result),
                                              CtiAbandonReason::Stopped);
}

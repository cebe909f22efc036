/*
 * Asks the CTI server for a global call handle and brings every outcome to one continuation. The
 * completion object owns the continuation and goes to the port with the request. An answer, a
 * refusal and an abandoned request then all end in one call of it, with a handle and 0 or with
 * null and an error.
 */
#include "provider/lines/GlobalCallHandleRequest.h"

#include <memory>
#include <utility>

#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/port/ReceiveThreadCompletion.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/lines/LineTrace.h"

namespace {

class GlobalCallHandleCompletion : public ReceiveThreadCompletion {
 public:
  GlobalCallHandleCompletion(GlobalCallHandleNext next, GlobalCallHandleOrder order)
      : m_Next(std::move(next)), m_Order(order) {}

  bool RunsAheadOfQueuedEvents() const override { return m_Order == GlobalCallHandleOrder::AheadOfQueuedEvents; }
  // The same premise: its next step only builds and sends a request.
  bool MayRunOnReceiveThread() const override { return RunsAheadOfQueuedEvents(); }

  // A response of another type or with a non-zero result takes the failure path, so the
  // continuation gets a handle only with error 0. The handle pointer leads into the response,
  // which is destroyed when this method returns; the continuation must copy the handle to keep it.
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    const auto* answer = dynamic_cast<const CTapiResponseProviderAllocateGlobalCallHandle*>(response.get());
    if (answer == nullptr) {
      Failed(kResultRefused);
      return;
    }
    if (answer->m_Body.result != 0) {
      Failed(answer->m_Body.result);
      return;
    }
    m_Next(&answer->m_Body.globalCallHandle, 0);
  }
  void Failed(DWORD ctiError) override {
    OVQScope scope("GlobalCallHandleCompletion::Failed()", kCategoryGeneral);
    scope.Error("ProviderAllocateGlobalCallHandleRequest failed 0x%08X", ctiError);
    m_Next(nullptr, ctiError);
  }
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  GlobalCallHandleNext m_Next;
  GlobalCallHandleOrder m_Order;
};

}  // namespace

DWORD SendForGlobalCallHandle(ICtiRequestPort& port, GlobalCallHandleNext next, GlobalCallHandleOrder order) {
  CtiRequest request;
  const DWORD built = BuildAllocateGlobalCallHandleRequest(&request);
  // Nothing has been sent yet, so the continuation is dropped without running.
  if (built != 0) return built;
  return port.Send(std::move(request), std::make_unique<GlobalCallHandleCompletion>(std::move(next), order));
}

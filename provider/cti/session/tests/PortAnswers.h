#pragma once
// Requests sent through the session's port by tests that drive the session
// directly: a request is built, sent, and how it ended is handed to a
// function on the event thread (the fake provider's consumer runs the
// completion items it receives).
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/responses/TapiResponse.h"

namespace halvo::test {

// How one request ended: the response (its ApiID and result word), the
// server's refusal (ApiID 0, its CTI error), or no answer (ApiID -1, the
// session's result for the reason).
struct PortAnswer {
  int32_t apiId = -1;
  DWORD result = 0;
  std::unique_ptr<CTapiApiObject> response;
};

class AnswerCompletion : public ICtiCompletion {
 public:
  explicit AnswerCompletion(std::function<void(PortAnswer)> heard) : m_Heard(std::move(heard)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    PortAnswer answer;
    answer.apiId = response ? response->GetApiID() : -1;
    if (const auto* r = dynamic_cast<const CTapiResponse*>(response.get())) answer.result = r->Head().result;
    answer.response = std::move(response);
    Hand(std::move(answer));
  }
  void Failed(DWORD ctiError) override { Hand(PortAnswer{0, ctiError, nullptr}); }
  void Abandoned(CtiAbandonReason reason) override { Hand(PortAnswer{-1, CtiAbandonResult(reason), nullptr}); }

 private:
  void Hand(PortAnswer answer) {
    if (m_Heard) m_Heard(std::move(answer));
  }
  std::function<void(PortAnswer)> m_Heard;
};

// Builds a request (build fills it and returns 0 or its error) and sends it
// through the port: the build's error, or the send's result.
template <class Build>
DWORD SendBuilt(ICtiRequestPort& port, Build build, std::function<void(PortAnswer)> heard = {}) {
  CtiRequest request;
  const DWORD built = build(&request);
  if (built != 0) return built;
  return port.Send(std::move(request), std::make_unique<AnswerCompletion>(std::move(heard)));
}

}  // namespace halvo::test

#pragma once
// A request port for tests without sockets: it keeps every request sent and
// its completion, answers Send with a chosen result, and can hold a sender
// inside Send until the test lets it go; and the server's answers to a call
// request and to a request for a global call handle, as the session hands
// them to a completion.
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/JyrPrimitives.h"

namespace halvo::test {

class RecordingPort : public ICtiRequestPort {
 public:
  struct Sent {
    CtiRequest request;
    std::unique_ptr<ICtiCompletion> completion;
  };

  DWORD Send(CtiRequest request, std::unique_ptr<ICtiCompletion> completion) override {
    std::unique_lock<std::mutex> guard(m_Lock);
    if (m_HoldNext) {
      m_HoldNext = false;
      ++m_Held;
      m_Changed.notify_all();
      m_Changed.wait(guard, [&] { return m_Released; });
      --m_Held;
    }
    if (sendResult != 0) return sendResult;  // the completion goes unrun
    m_Sent.push_back(Sent{std::move(request), std::move(completion)});
    const size_t index = m_Sent.size() - 1;
    m_Changed.notify_all();
    guard.unlock();
    if (afterSend) afterSend(index);
    return 0;
  }

  // The next Send waits inside the port until Release.
  void HoldNextSend() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_HoldNext = true;
    m_Released = false;
  }
  // Waits until a sender is held inside Send.
  void AwaitHeldSender() {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Changed.wait(guard, [&] { return m_Held > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Released = true;
    m_Changed.notify_all();
  }

  size_t Count() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Sent.size();
  }
  // The message number of every request sent, in order.
  std::vector<DWORD> Numbers() {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<DWORD> numbers;
    for (const Sent& s : m_Sent) numbers.push_back(s.request.messageNumber);
    return numbers;
  }
  // Takes the completion of the request sent at index i (to run it as the
  // event thread would).
  std::unique_ptr<ICtiCompletion> TakeCompletion(size_t i) {
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::move(m_Sent.at(i).completion);
  }
  CtiRequest Request(size_t i) {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Sent.at(i).request;
  }

  DWORD sendResult = 0;
  // Runs on the sender's thread once the request at index is recorded,
  // before Send returns: an answer that comes back before the sender goes on.
  std::function<void(size_t index)> afterSend;

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::vector<Sent> m_Sent;
  bool m_HoldNext = false;
  bool m_Released = true;
  int m_Held = 0;
};

// The server's answer to a call request, as the session hands it over.
class CallAnswer : public CTapiResponseCall {
 public:
  explicit CallAnswer(DWORD number) : CTapiResponseCall(int32_t(number), 1) { m_Head.messageNumber = number; }
  void SetRequestMessageNumber(DWORD) override {}
  void SetRequestContext(const CtiRequestContext&) override {}
  const CtiResponseData& Head() const override { return m_Head; }

 private:
  CtiResponseData m_Head;
};

inline std::unique_ptr<CTapiApiObject> Answer(DWORD number) { return std::make_unique<CallAnswer>(number); }

// The text of a request's variable-data item whose descriptor is at `item`
// (empty when it has none).
inline std::string RequestItemText(const CtiRequest& request, size_t item) {
  const std::vector<BYTE>& m = request.message;
  if (item + 4 > m.size()) return {};
  const DWORD offset = jyrLoad32(m.data() + item);
  if (offset == 0 || offset >= m.size()) return {};
  const auto* text = reinterpret_cast<const char*>(m.data() + offset);
  return std::string(text, strnlen(text, m.size() - offset));
}

// The switch's answer to a request for a new global call handle, laid out by
// hand; result: the response's result word.
inline std::unique_ptr<CTapiApiObject> GlobalCallHandleAnswer(const CtiGlobalCallHandle& handle, DWORD result = 0) {
  std::vector<uint8_t> m(48, 0);
  auto put = [&](size_t at, DWORD value) { jyrStore32(m.data() + at, value); };
  put(0, DWORD(m.size() - 8));
  put(8, JYR_MAGIC_COOKIE);
  put(12, JYR_PROTOCOL_VERSION);
  put(16, JyrMsg::ProviderAllocateGlobalCallHandleResponse);
  put(20, 32);
  put(24, 16);
  put(36, result);
  put(40, handle.vormelId);
  put(44, handle.callId);
  return std::make_unique<CTapiResponseProviderAllocateGlobalCallHandle>(JyrMessageView(m.data(), m.size()));
}

}  // namespace halvo::test

#pragma once
// Fakes for the line tests: a device, a provider that keeps the register of
// pending request ids and counts every completion, and a TAPI that records
// the line events and may refuse new calls.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/Messages.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"

namespace halvo::test {

class FakeLineDevice : public ILineDevice {
 public:
  struct OpenCall {
    DWORD mode;
    bool media;
    bool lineOpen;
  };
  // The first OpenDevice fails with this when non-zero.
  DWORD firstOpenResult = 0;
  // A later OpenDevice (the mode check) answers this.
  DWORD laterOpenResult = 0;
  DWORD type = 7;
  DWORD ctiOpenMode = kCtiOpenModeFirstParty;
  DWORD closeReason = 0;
  bool handleValid = true;
  std::string name = "SEP000000001";

  void LockDeviceOpen() override { m_OpenLock.lock(); }
  void UnlockDeviceOpen() override { m_OpenLock.unlock(); }
  bool IsOpen() const override { return opens.load() > 0; }
  DWORD OpenDevice(DWORD mode, bool media, bool lineOpen) override {
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      calls.push_back({mode, media, lineOpen});
    }
    if (opens.load() == 0) {
      if (firstOpenResult != 0) return firstOpenResult;
    } else if (laterOpenResult != 0) {
      return laterOpenResult;
    }
    ++opens;
    return 0;
  }
  DWORD CloseDevice() override {
    ++closes;
    if (opens.load() > 0) --opens;
    return 0;
  }
  bool IsCtiDeviceHandleValid() const override { return handleValid; }
  CtiDeviceHandle GetCtiDeviceHandle() const override { return {1, 77}; }
  DWORD GetCloseReason() const override { return closeReason; }
  DWORD GetCtiOpenMode() const override { return ctiOpenMode; }
  DWORD GetDeviceType() const override { return type; }
  const char* GetDeviceName() const override { return name.c_str(); }
  DWORD GetPermDeviceID() const override { return 1000; }

  std::vector<OpenCall> Calls() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return calls;
  }

  std::atomic<int> opens{0};
  std::atomic<int> closes{0};

 private:
  std::recursive_mutex m_OpenLock;
  std::mutex m_Lock;
  std::vector<OpenCall> calls;
};

class FakeLineProvider : public ILineProvider, private ITapiCompletionSink {
 public:
  CCtiInterface* cti = nullptr;
  // The request port the lines send through (the session's, or a test's).
  ICtiRequestPort* port = nullptr;
  CQuenfelTSPLineList* lineList = nullptr;
  std::atomic<int> tspState{kTspStateInService};
  std::atomic<bool> parkMonitoring{true};
  std::atomic<DWORD> callDevSpecificMask{0xFFFFFFFF};

  // Without a port of its own the lines send through the session.
  ICtiRequestPort* GetRequestPort() override { return port != nullptr ? port : static_cast<ICtiRequestPort*>(cti); }
  // A TAPI request handed to a line as a token; its completion is recorded
  // with the others.
  TapiRequestToken Register(DWORD id) { return m_Requests.Register(id, LINEERR_OPERATIONFAILED); }
  // The export returned the request as pending.
  void Returned(DWORD id) { m_Requests.MarkReturned(id); }
  void CompleteRequestsOf(uintptr_t owner, LONG result) override { m_Requests.CompleteAllOf(owner, result); }
  bool IsTokenPending(DWORD id) const { return m_Requests.Contains(id); }
  // As the gate runs an asynchronous export: the request made a token and
  // handed to the line, withdrawn when the line answers an error, else
  // returned to TAPI as pending (a token the line kept by id stays registered).
  template <class HandOff>
  LONG Export(DWORD id, HandOff&& handOff) {
    TapiRequestToken request = Register(id);
    const LONG result = handOff(request);
    if (result < 0) {
      request.Withdraw();
      m_Requests.Withdraw(id);
    } else {
      request.LeaveRegistered();
      Returned(id);
    }
    return result;
  }
  // A bare id, as a token left registered for the session's answers that
  // complete it by id.
  void AddRequestID(DWORD id) { m_Requests.Add(id); }
  void CompleteRequest(DWORD id, LONG result) override {
    if (!m_Requests.Complete(id, result)) ++strayCompletions;
  }
  void QueueEvent(std::unique_ptr<CTapiApiObject> item) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Events.push_back(std::move(item));
  }
  void QueueWorkerRequest(std::unique_ptr<CTapiApiObject> item) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Work.push_back(std::move(item));
  }
  int GetTspState() override { return tspState.load(); }
  bool IsCallParkDNMonitoringOn() override { return parkMonitoring.load(); }
  DWORD GetSyncMsgTimeout() override { return 15000; }
  DWORD GetCallDevSpecificEvtToFire() override { return callDevSpecificMask.load(); }
  CQuenfelTSPSecureMemMgr* GetSecureMemMgr() override { return nullptr; }
  DWORD GetBlockDynamicData() override { return 0; }
  bool IsUseModifiedDNForExternalParty() override { return false; }
  CQuenfelTSPLineList* GetLineList() override { return lineList; }

  std::vector<std::pair<DWORD, LONG>> Completions() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Completions;
  }
  // The ApiIDs of the queued event items, in order.
  std::vector<int32_t> EventIds() {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<int32_t> ids;
    for (const auto& item : m_Events) ids.push_back(item->GetApiID());
    return ids;
  }
  std::vector<std::unique_ptr<CTapiApiObject>> TakeEvents() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::move(m_Events);
  }
  bool IsPending(DWORD id) { return m_Requests.Contains(id); }
  std::atomic<int> strayCompletions{0};
  // Runs as each completion reaches TAPI (what TAPI had heard by then).
  std::function<void(DWORD, LONG)> onCompletion;

 private:
  std::mutex m_Lock;
  std::vector<std::pair<DWORD, LONG>> m_Completions;
  std::vector<std::unique_ptr<CTapiApiObject>> m_Events;
  std::vector<std::unique_ptr<CTapiApiObject>> m_Work;

  void FireCompletion(DWORD id, LONG result) override {
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_Completions.emplace_back(id, result);
    }
    if (onCompletion) onCompletion(id, result);
  }
  TapiRequestRegistry m_Requests{this};
};

// A new call the server offers on the line, on call leg `leg` (and the
// global call 9000 + leg), from 2002 to the line's number.
inline std::shared_ptr<CQuenfelTSPCall> OfferCall(CQuenfelTSPLine& line, DWORD leg) {
  auto event = std::make_unique<CtiNewCallEventData>();
  event->lineHandle = line.GetCtiLineHandle();
  event->CallHandle = {1, leg};
  event->GlobalCallHandle = {1, 9000 + leg};
  event->dwOrigin = 1;
  event->CallPresentable = 1;
  event->FeaturePriority = 1;
  std::strcpy(event->CallingParty, "2002");
  std::strcpy(event->CalledParty, line.GetDirn());
  line.NewCallEvent(*event);
  return line.FindCallBySCMHandle({1, leg});
}

// TAPI's side of one open line: the line's htLine is this recorder's address.
class TapiRecorder {
 public:
  struct Event {
    HTAPICALL htCall;
    DWORD msg;
    DWORD_PTR p1, p2, p3;
  };
  static void Proc(HTAPILINE htLine, HTAPICALL htCall, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    auto* self = reinterpret_cast<TapiRecorder*>(htLine);
    {
      std::lock_guard<std::mutex> guard(self->m_Lock);
      self->m_Events.push_back({htCall, msg, p1, p2, p3});
      if (msg == LINE_NEWCALL) {
        if (self->refuseNewCalls > 0) {
          --self->refuseNewCalls;
        } else {
          *reinterpret_cast<HTAPICALL*>(p2) = reinterpret_cast<HTAPICALL>(self->m_NextHtCall++);
        }
      }
    }
    if (self->onEvent) self->onEvent({htCall, msg, p1, p2, p3});
  }
  HTAPILINE Handle() { return reinterpret_cast<HTAPILINE>(this); }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Events;
  }
  size_t Count(DWORD msg) {
    size_t n = 0;
    for (const Event& e : Events()) n += e.msg == msg;
    return n;
  }
  int refuseNewCalls = 0;
  // Runs as TAPI receives each event (as an application would react to it).
  std::function<void(const Event&)> onEvent;

 private:
  std::mutex m_Lock;
  std::vector<Event> m_Events;
  uintptr_t m_NextHtCall = 0x5000;
};

}  // namespace halvo::test

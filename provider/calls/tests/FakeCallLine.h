#pragma once
// A line for call tests: it answers the call's questions from settable
// fields, records every event the call makes and every TAPI completion, and
// files requests on the call the way a line's request families do (each a
// recorded request that a test answers, or that the call ends when it goes).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/ICallLine.h"
#include "provider/calls/OutstandingCallRequest.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/cti/session/queue/ApiObject.h"

namespace halvo::calls::test {

// The TAPI handle the call tests give their calls.
inline const HTAPICALL kHt = reinterpret_cast<HTAPICALL>(0xABC0);

struct Recorded {
  std::string what;  // "callstate", "conferenced", "devspecific", "generate", "monitortone", "callinfo",
                     // "lineevent", "complete", "queue", "closecall", "silenceon", "silenceoff", "ended"
  uintptr_t htCall = 0;
  DWORD a = 0, b = 0, c = 0;
  LONG result = 0;
};

class FakeCallLine : public ICallLine, private ITapiCompletionSink {
 public:
  FakeCallLine() : list(*this) { list.SetLineOwner(m_Self); }
  ~FakeCallLine() override { m_Requests.AttachSink(nullptr); }

  // Settable answers.
  std::string dirn = "1000";
  std::string partition = "P1";
  DWORD permLineId = 0x1234;
  DWORD tapiDeviceId = 7;
  DWORD extVersion = 0xB0000;
  bool open = true;
  CtiLineHandle ctiLineHandle{1, 2};
  bool parkDN = false, pickupDN = false, intercomDN = false, perCallPorts = false;
  bool mediaStreamEvents = false, toneChangedEvents = true;
  DWORD openMode = 2, deviceType = 7;
  DWORD confControllerState = 0;
  bool hasConnectedCall = false, hasOtherActiveCall = false, allConnectedRemoteInUse = false;

  CQuenfelTSPCallList list;

  std::vector<Recorded> Events() const {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Events;
  }
  std::vector<Recorded> Of(const std::string& what) const {
    std::vector<Recorded> out;
    for (const auto& e : Events()) {
      if (e.what == what) out.push_back(e);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Events.clear();
    m_Queued.clear();
  }
  std::vector<std::unique_ptr<CTapiApiObject>> TakeQueued() {
    std::lock_guard<std::mutex> g(m_Lock);
    return std::move(m_Queued);
  }

  const char* GetDirn() const override { return dirn.c_str(); }
  const char* GetPartition() const override { return partition.c_str(); }
  DWORD GetPermLineID() const override { return permLineId; }
  DWORD GetTAPIDeviceID() const override { return tapiDeviceId; }
  DWORD GetExtVersion() const override { return extVersion; }
  bool IsOpen() const override { return open; }
  CtiLineHandle GetCtiLineHandle() const override { return ctiLineHandle; }
  bool IsParkDN() const override { return parkDN; }
  bool IsPickupGroupDN() const override { return pickupDN; }
  bool IsIntercomDN() const override { return intercomDN; }
  bool IsPerCallPortRegistration() const override { return perCallPorts; }
  bool IsMediaStreamEventEnabled() const override { return mediaStreamEvents; }
  bool IsCallToneChangedEventEnabled() const override { return toneChangedEvents; }
  DWORD GetDeviceCtiOpenMode() const override { return openMode; }
  DWORD GetDeviceType() const override { return deviceType; }
  CQuenfelTSPSecureMemMgr* GetSecureMemMgr() const override { return nullptr; }
  DWORD GetBlockDynamicData() const override { return 0; }
  bool IsUseModifiedDNForExternalParty() const override { return false; }
  void SetConferenceControllerState(DWORD state) override { confControllerState = state <= 2 ? state : 0; }
  bool IsConferenceController() const override { return confControllerState == 1; }
  bool IsConferenceParticipant() const override { return confControllerState == 2; }
  bool HasConnectedCall() const override { return hasConnectedCall; }
  bool HasOtherActiveCall(const CQuenfelTSPCall&) const override { return hasOtherActiveCall; }
  bool AllConnectedCallsRemoteInUse() const override { return allConnectedRemoteInUse; }

  void FireCallState(HTAPICALL ht, DWORD state, DWORD data, DWORD media) override {
    Record({"callstate", uintptr_t(ht), state, data, media});
  }
  void FireCallStateConferenced(HTAPICALL ht, HTAPICALL parent, DWORD media) override {
    Record({"conferenced", uintptr_t(ht), DWORD(uintptr_t(parent)), media});
  }
  void FireCallDevSpecific(const CtiCallHandle& h, DWORD type, DWORD p2, DWORD p3) override {
    Record({"devspecific", h.callLegId, type, p2, p3});
  }
  void FireGenerate(HTAPICALL ht, DWORD mode, DWORD id, DWORD) override {
    Record({"generate", uintptr_t(ht), mode, id});
  }
  void FireMonitorToneEvent(HTAPICALL ht, DWORD app, DWORD list_, DWORD tick) override {
    Record({"monitortone", uintptr_t(ht), app, list_, tick});
  }
  void FireCallInfo(HTAPICALL ht, DWORD bits) override { Record({"callinfo", uintptr_t(ht), bits}); }
  void FireLineEvent(HTAPICALL ht, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) override {
    Record({"lineevent", uintptr_t(ht), msg, DWORD(p1), DWORD(p2 + p3)});
  }
  void QueueProviderEvent(std::unique_ptr<CTapiApiObject> item) override {
    Record({"queue", 0, DWORD(item->GetApiID())});
    std::lock_guard<std::mutex> g(m_Lock);
    m_Queued.push_back(std::move(item));
  }
  LONG SilenceDetectionOn(CQuenfelTSPCall&, DWORD duration) override {
    Record({"silenceon", 0, duration});
    return 0;
  }
  LONG SilenceDetectionOff() override {
    Record({"silenceoff"});
    return 0;
  }
  // A TAPI request id as the gate registers it; its completion is recorded.
  TapiRequestToken Token(DRV_REQUESTID id) { return m_Requests.Register(id, LINEERR_OPERATIONFAILED); }
  // A request as the line's request family takes it, without sending: a
  // call cut off from its line or without a CTI call handle is refused,
  // else the request is filed on the call and its id returned.
  LONG Request(CQuenfelTSPCall& call, DRV_REQUESTID id, DWORD kind) {
    if (!call.HoldLine()) return LINEERR_INVALCALLHANDLE;
    if (const LONG refused = call.CheckCtiHandle()) return refused;
    File(call, id, Token(id), kind);
    return LONG(id);
  }
  // A drop: the call's side decides whether it goes out, then it is filed.
  LONG Drop(CQuenfelTSPCall& call, DRV_REQUESTID id) {
    TapiRequestToken request = Token(id);
    bool send = false;
    const LONG early = call.BeginDrop(request, &send);
    if (!send) return early;
    File(call, id, std::move(request), 66);
    return LONG(id);
  }
  // TAPI's close of the call: its requests end first, then the line closes it.
  LONG Close(CQuenfelTSPCall& call) {
    if (!call.BeginClose()) return LINEERR_INVALCALLSTATE;
    call.EndOutstandingRequests();
    Record({"closecall", 0, call.GetCallIndex()});
    return 0;
  }
  // The switch's answer to a filed request, as its completion takes it: it
  // ends the request with the result unless something ended it before.
  void Answer(CQuenfelTSPCall& call, DRV_REQUESTID id, LONG result) {
    std::shared_ptr<Filed> request;
    {
      std::lock_guard<std::mutex> g(m_Lock);
      auto it = m_Filed.find(id);
      if (it == m_Filed.end()) return;
      request = it->second;
    }
    TapiRequestToken token;
    if (request->Claim(&token)) token.Complete(result);
    call.UnfileRequest(request.get());
  }
  // Files a request on the call without the family's checks.
  void FileOn(CQuenfelTSPCall& call, DRV_REQUESTID id, DWORD kind) { File(call, id, Token(id), kind); }
  // Lets go of the line's hold on the filed requests (their records lapse).
  void ForgetFiled() {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Filed.clear();
  }

 private:
  void Record(Recorded r) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Events.push_back(std::move(r));
  }
  // A filed request: a call that goes ends it as refused, recorded as "ended".
  class Filed : public OutstandingCallRequest {
   public:
    Filed(FakeCallLine& line, TapiRequestToken request, DWORD kind)
        : OutstandingCallRequest(kind, std::move(request)), m_Line(line) {}
    void EndWithCall(CQuenfelTSPCall& call) override {
      TapiRequestToken token;
      if (!Claim(&token)) return;
      m_Line.Record({"ended", 0, Id(), Kind(), call.GetCallIndex()});
      token.Complete(LINEERR_OPERATIONFAILED);
    }

   private:
    FakeCallLine& m_Line;
  };
  void File(CQuenfelTSPCall& call, DRV_REQUESTID id, TapiRequestToken request, DWORD kind) {
    auto filed = std::make_shared<Filed>(*this, std::move(request), kind);
    call.FileRequest(filed);
    std::lock_guard<std::mutex> g(m_Lock);
    m_Filed[id] = std::move(filed);
  }
  void FireCompletion(DWORD id, LONG result) override {
    Recorded r{"complete", 0, id};
    r.result = result;
    Record(r);
  }

  // Owns nothing: it lets the calls hold their line as a line's own calls do.
  std::shared_ptr<ICallLine> m_Self{this, [](ICallLine*) {}};
  mutable std::mutex m_Lock;
  std::vector<Recorded> m_Events;
  std::vector<std::unique_ptr<CTapiApiObject>> m_Queued;
  std::map<DRV_REQUESTID, std::shared_ptr<Filed>> m_Filed;
  TapiRequestRegistry m_Requests{this};
};

}  // namespace halvo::calls::test

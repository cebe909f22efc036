#pragma once
// Fakes for the device tests: the provider as the devices and the lines see
// it, and a journal of the TAPI messages the PHONEEVENT and LINEEVENT
// procedures receive.
#include <atomic>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/DeviceAcquisition.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/lines/ILineProvider.h"

namespace halvo::devices_test {

struct TapiMessage {
  DWORD msg;
  DWORD_PTR p1;
  DWORD_PTR p2;
  DWORD_PTR p3;
  bool operator==(const TapiMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TapiMessage& m) {
  return os << "{" << m.msg << ", " << m.p1 << ", " << m.p2 << ", " << m.p3 << "}";
}

// Every message either procedure received, in order.
class Journal {
 public:
  static Journal& Get() {
    static Journal journal;
    return journal;
  }
  void Add(const TapiMessage& m) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Messages.push_back(m);
  }
  std::vector<TapiMessage> Take() {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<TapiMessage> out;
    out.swap(m_Messages);
    return out;
  }
  // The messages of one kind, in order.
  std::vector<TapiMessage> Take(DWORD msg) {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<TapiMessage> out;
    std::vector<TapiMessage> rest;
    for (const TapiMessage& m : m_Messages) (m.msg == msg ? out : rest).push_back(m);
    m_Messages.swap(rest);
    return out;
  }
  // The second parameter of every message of one kind, sorted.
  std::vector<DWORD_PTR> Params(DWORD msg, int which) {
    std::vector<DWORD_PTR> out;
    for (const TapiMessage& m : Take(msg)) out.push_back(which == 1 ? m.p1 : which == 2 ? m.p2 : m.p3);
    std::sort(out.begin(), out.end());
    return out;
  }
  void Clear() { Take(); }

 private:
  std::mutex m_Lock;
  std::vector<TapiMessage> m_Messages;
};

inline void PhoneProc(HTAPIPHONE, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  Journal::Get().Add({msg, p1, p2, p3});
}
// Answers a new call as TAPI does, with a handle of its own for the call.
inline void LineProc(HTAPILINE, HTAPICALL, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  static std::atomic<uintptr_t> nextCall{0x7000};
  if (msg == LINE_NEWCALL && p2 != 0) *reinterpret_cast<HTAPICALL*>(p2) = reinterpret_cast<HTAPICALL>(nextCall++);
  Journal::Get().Add({msg, p1, p2, p3});
}

inline HPROVIDER TestProviderHandle() { return reinterpret_cast<HPROVIDER>(uintptr_t(0x5150)); }

// The provider as the devices see it. Requests the devices send through the
// port (when one is set) carry tokens of its own registry; their
// completions are recorded in order.
class FakeDeviceProvider : public IDeviceProvider, public IDeviceAcquisitionHost, private ITapiCompletionSink {
 public:
  ICtiRequestPort* port = nullptr;
  ICtiRequestPort* GetRequestPort() override { return port; }
  // Acquisitions leave through the port as the provider sends them; the
  // devices it takes in and gives back are recorded.
  LONG AcquireDevice(TapiRequestToken& request, const char* deviceName) override {
    return SendDeviceAcquire(*this, request, deviceName);
  }
  bool TakeAcquiredDevice(const DeviceInfoRecord& record) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (servesAcquired) taken.emplace_back(record.DeviceName);
    return servesAcquired;
  }
  void ReturnAcquiredDevice(const char* deviceName) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    returned.emplace_back(deviceName);
  }
  bool servesAcquired = true;
  std::vector<std::string> taken;
  std::vector<std::string> returned;
  void CompleteRequestsOf(uintptr_t owner, LONG result) override { m_Requests.CompleteAllOf(owner, result); }
  // As the gate runs an asynchronous export: the token made and handed to
  // the device, withdrawn when it answers an error, else returned to TAPI as
  // pending (a token the device kept by id stays registered).
  template <class HandOff>
  LONG Export(DWORD id, HandOff&& handOff) {
    TapiRequestToken request = m_Requests.Register(id, PHONEERR_OPERATIONFAILED);
    const LONG result = handOff(request);
    if (result < 0) {
      request.Withdraw();
      m_Requests.Withdraw(id);
    } else {
      request.LeaveRegistered();
      m_Requests.MarkReturned(id);
    }
    return result;
  }
  bool IsTokenPending(DWORD id) const { return m_Requests.Contains(id); }
  std::vector<std::pair<DWORD, LONG>> Completions() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Completions;
  }

  ICtiSynchronousRequests* cti = nullptr;
  bool voiceOnly = false;
  DWORD userPermissions = 0;
  bool needsCreateMessages = false;
  HPROVIDER provider = TestProviderHandle();
  PHONEEVENT phoneProc = &PhoneProc;
  LINEEVENT lineProc = &LineProc;

  ICtiSynchronousRequests* GetSynchronousRequests() override { return cti; }
  HPROVIDER GetProviderHandle() const override { return provider; }
  PHONEEVENT GetPhoneCreateProc() const override { return phoneProc; }
  LINEEVENT GetLineCreateProc() const override { return lineProc; }
  bool GetEnumAutomatedVoiceOnly() const override { return voiceOnly; }
  DWORD GetUserPermSystemConfig() const override { return userPermissions; }
  bool IsSRTPKeyPassingAllowed() const override { return true; }
  DWORD GetIPAddressingMode() const override { return 0; }
  bool NeedsCreateMessages() const override { return needsCreateMessages; }
  void AddToInactiveLineList(DWORD permLineId, DWORD tapiLineDeviceId) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Inactive[permLineId] = tapiLineDeviceId;
  }
  void RemoveFromInactiveLineList(DWORD permLineId) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Inactive.erase(permLineId);
  }
  bool FindInInactiveLineList(DWORD permLineId, DWORD* tapiLineDeviceId) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto it = m_Inactive.find(permLineId);
    if (it == m_Inactive.end()) return false;
    *tapiLineDeviceId = it->second;
    return true;
  }
  void QueueRemoveDevice(DWORD permDeviceId) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_QueuedRemovals.push_back(permDeviceId);
  }
  std::vector<DWORD> TakeQueuedRemovals() {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<DWORD> out;
    out.swap(m_QueuedRemovals);
    return out;
  }
  size_t InactiveCount() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Inactive.size();
  }

 private:
  std::mutex m_Lock;
  std::map<DWORD, DWORD> m_Inactive;
  std::vector<DWORD> m_QueuedRemovals;
  std::vector<std::pair<DWORD, LONG>> m_Completions;

  void FireCompletion(DWORD id, LONG result) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Completions.emplace_back(id, result);
  }
  TapiRequestRegistry m_Requests{this};
};

// The provider as the lines see it: completions and queued items are only
// counted.
class FakeLineProvider : public ILineProvider {
 public:
  CQuenfelTSPLineList* lineList = nullptr;

  void CompleteRequest(DWORD, LONG) override {}
  void QueueEvent(std::unique_ptr<CTapiApiObject>) override {}
  void QueueWorkerRequest(std::unique_ptr<CTapiApiObject>) override {}
  int GetTspState() override { return kTspStateInService; }
  bool IsCallParkDNMonitoringOn() override { return false; }
  DWORD GetSyncMsgTimeout() override { return 3000; }
  DWORD GetCallDevSpecificEvtToFire() override { return 0xFFFFFFFF; }
  CQuenfelTSPSecureMemMgr* GetSecureMemMgr() override { return nullptr; }
  DWORD GetBlockDynamicData() override { return 0; }
  bool IsUseModifiedDNForExternalParty() override { return false; }
  CQuenfelTSPLineList* GetLineList() override { return lineList; }
};

// Adds a device of the control list to list and finds it again.
inline halvo::devices::DevicePtr AddControlledDevice(CQuenfelTSPDeviceList& list, const char* name, DWORD permId,
                                                     DWORD type) {
  halvo::devices::DeviceAddParams p;
  p.deviceType = type;
  std::strncpy(p.deviceName, name, sizeof p.deviceName - 1);
  p.permDeviceId = permId;
  p.deviceGroup = halvo::devices::kGroupControlList;
  list.AddDevice(p, nullptr);
  return list.FindDeviceFromMap(permId);
}

}  // namespace halvo::devices_test

// The wave list over a control object that records what it is asked: wave
// channels handed to devices, the values each stream starts with, status
// reports becoming the provider's events, and the end of the binding.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/com/ConnectionPoints.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"
#include "provider/wavelist/HostAddress.h"
#include "provider/wavelist/tests/RecordingControl.h"
#include "provider/wavelist/tests/RecordingHost.h"

namespace {

using halvo::com::ComPtr;

// The list is held by a raw pointer, so the fixture owns the reference that new gave it. A test
// that releases the list itself must set list_ to null, or TearDown would use it again.
class WaveListTest : public ::testing::Test {
 protected:
  // A list of instance tspID over control, bound to the host.
  CQuenfelTSPWaveList* Bind(LONG tspID = 1, uint32_t localIP = htonl(INADDR_LOOPBACK)) {
    list_ = new CQuenfelTSPWaveList(tspID, localIP, [this](IQuenfelNTWaveCtl** out) {
      control_.AddRef();
      *out = &control_;
      return S_OK;
    });
    // The last two arguments are the silence settings: detection by energy (false) at level 300,
    // which the stream test finds again in the recorded DetectSilence request.
    EXPECT_EQ(list_->Init(&host_, &table_, false, 300), S_OK);
    return list_;
  }
  void TearDown() override {
    if (list_ != nullptr) {
      list_->Uninit();
      list_->Release();
    }
    EXPECT_EQ(control_.refs, 1u) << "every reference on the control object was given back";
  }
  RecordingControl control_;
  halvo::com::InterfaceTable table_;
  RecordingHost host_;
  CQuenfelTSPWaveList* list_ = nullptr;
};

TEST_F(WaveListTest, ChannelsGoToDevicesLowestFreeIndexFirst) {
  auto* list = Bind();
  ASSERT_EQ(list->GetNumWaves(), 4);
  int devices[5];
  // GetAvailWave also ties the channel to the device it is given, which is why four calls use up
  // the four channels the control object reports.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list->GetAvailWave(&devices[i]), i);
  EXPECT_EQ(list->GetAvailWave(&devices[4]), WAVELIST_NOT_ASSIGNED) << "a fifth CTI port gets none";
  // Two channels are freed so that the next request has a choice: 1 must win over 2.
  list->GetWave(1)->UnassociateDevice();
  list->GetWave(2)->UnassociateDevice();
  EXPECT_EQ(list->GetAvailWave(&devices[4]), 1) << "the lowest free index";
  EXPECT_FALSE(list->GetWave(1)->AssociateDevice(&devices[0])) << "a held channel refuses another device";
  // With four waves the valid indexes are 0 to 3, so 4 and -1 test both edges.
  EXPECT_EQ(list->GetWave(4), nullptr);
  EXPECT_EQ(list->GetWave(-1), nullptr);
}

TEST_F(WaveListTest, StreamsStartWithTheChannelsPortsAndTheCallsFormat) {
  // Instance 2 and channel 3 differ from the fixture's default instance and from the first
  // channel, so a fixed 1 or 0 in a server call would fail the checks below.
  auto* list = Bind(2, htonl(0x7F000005));
  CQuenfelTSPWave* wave = list->GetWave(3);
  ASSERT_NE(wave, nullptr);
  ASSERT_NE(wave->GetRecvPort(), 0u);
  ASSERT_NE(wave->GetXmitPort(), 0u);
  EXPECT_NE(wave->GetRecvPort(), wave->GetXmitPort());
  // The address sits in the low 32 bits and the port in the high 32, both in network order. With
  // port 5000 on a little-endian host the value would be 0x000088130500007F.
  const uint64_t addrPort = wave->GetAddrPort(false);
  EXPECT_EQ(static_cast<uint32_t>(addrPort), htonl(0x7F000005));
  EXPECT_EQ(addrPort >> 32, wave->GetRecvPort());
  // The expected DSCP is the precedence shifted right by two (184 gives 46, 0 gives 0). The
  // expected format is 6 for payload 2 and 7 for the other payloads listed.
  struct Case {
    const char* what;
    int direction;
    uint32_t precedence, payload;
    LONG format;
    DWORD dscp;
  } cases[] = {
      {"receive, mu-law", 0, 0, 4, 7, 0},
      {"send, mu-law, precedence 184", 1, 184, 4, 7, 46},
      {"send, A-law streams A-law", 1, 184, 2, 6, 46},
      {"send, another payload streams mu-law", 1, 0, 11, 7, 0},
  };
  for (const auto& c : cases) {
    control_.starts.clear();
    // Nothing is stopped between the cases, yet each Start reaches the server. Ignoring a second
    // start of a running stream is left to DeviceWaveChannel.
    ASSERT_EQ(wave->Start(c.direction, htonl(0x7F000009), 7078, 20, c.precedence, sRTPInfo{}, c.payload), S_OK);
    ASSERT_EQ(control_.starts.size(), 1u) << c.what;
    const auto& s = control_.starts[0];
    EXPECT_EQ(s.tspID, 2) << c.what;
    EXPECT_EQ(s.deviceID, 3) << c.what;
    EXPECT_EQ(s.inOut, c.direction) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(s.localIP), htonl(0x7F000005)) << c.what;
    // Each direction has its own local port, and the server wants it as a host number although
    // both addresses stay in network order.
    const uint32_t port = c.direction ? wave->GetXmitPort() : wave->GetRecvPort();
    EXPECT_EQ(static_cast<uint32_t>(s.localPort), ntohs(static_cast<uint16_t>(port))) << "a host port number: " << c.what;
    EXPECT_EQ(static_cast<uint32_t>(s.remoteIP), htonl(0x7F000009)) << c.what;
    EXPECT_EQ(s.remotePort, 7078) << c.what;
    EXPECT_EQ(s.packetSize, 20) << c.what;
    EXPECT_EQ(s.waveFormat, c.format) << c.what;
    EXPECT_EQ(s.dscp, c.dscp) << c.what;
  }
  EXPECT_EQ(WaveFormatForPayload(2), 6);
  ASSERT_EQ(wave->Stop(1), S_OK);
  ASSERT_EQ(wave->SilenceDetectionOn(0x1234, 500), S_OK);
  EXPECT_EQ(control_.silence, (std::vector<LONG>{3, QWS_SILENCE_DETECT_ENERGY, 500, 300}));
  ASSERT_EQ(wave->SilenceDetectionOff(), S_OK);
  // Switching off sends 0 for duration and level instead of repeating the earlier 500 and 300.
  EXPECT_EQ(control_.silence, (std::vector<LONG>{3, QWS_SILENCE_DETECT_OFF, 0, 0}));
  EXPECT_EQ(wave->GetSilenceCall(), 0x1234u) << "the recorded call stays";
  // The new setting applies from the next SilenceDetectionOn, which must then ask for detection by
  // packets.
  list->SetSilenceDetectionParameters(true, 0);
  ASSERT_EQ(wave->SilenceDetectionOn(0x1234, 200), S_OK);
  EXPECT_EQ(control_.silence[1], QWS_SILENCE_DETECT_PACKETS);
  // The log reaches back to Init, so the calls made while binding are checked along with the
  // stream calls.
  for (LONG id : control_.tspIDs) EXPECT_EQ(id, 2) << "instance 2 in every call to the server";
}

TEST_F(WaveListTest, OnlySilenceReportsOfKnownChannelsBecomeEvents) {
  auto* list = Bind();
  // The call key is stored with channel 2, and the event queued for that channel must carry it, as
  // Status itself is given no call.
  ASSERT_EQ(list->GetWave(2)->SilenceDetectionOn(0xCA11, 300), S_OK);
  // A report has to pass two tests: a channel index from 0 to 3 and the status QWS_SILENCE_ON.
  // Index 4 is one past the end, and -1 and 0x7FFFFFFF are far outside; those reports are dropped,
  // still with S_OK.
  struct Case {
    LONG deviceID;
    QuenfelNTWaveInOut inOut;
    QuenfelNTWaveStatus status;
    bool queued;
  } cases[] = {
      {2, QWS_WAVE_IN, QWS_SILENCE_ON, true},       {2, QWS_WAVE_IN, QWS_SILENCE_OFF, false},
      {1, QWS_WAVE_OUT, QWS_PORT_UNREACHABLE, false}, {0, QWS_WAVE_IN, QWS_WAVE_OPEN, false},
      {4, QWS_WAVE_IN, QWS_SILENCE_ON, false},      {-1, QWS_WAVE_IN, QWS_SILENCE_ON, false},
      {0x7FFFFFFF, QWS_WAVE_IN, QWS_SILENCE_ON, false},
  };
  for (const auto& c : cases) {
    host_.events.clear();
    EXPECT_EQ(list->Status(c.deviceID, c.inOut, c.status), S_OK);
    ASSERT_EQ(host_.events.size(), c.queued ? 1u : 0u) << c.deviceID << " " << c.status;
    if (c.queued) {
      EXPECT_EQ(host_.events[0].deviceId, 2u);
      EXPECT_EQ(host_.events[0].status, QWS_SILENCE_ON);
      EXPECT_EQ(host_.events[0].call, 0xCA11u) << "the call that asked";
    }
  }
}

TEST_F(WaveListTest, SilenceEventReachesOnlyACallThatStillExists) {
  auto* list = Bind();
  // Only this key counts as a living call; the host turns down 0xDEAD.
  host_.live.insert(0xCA11);
  struct Case {
    DWORD deviceId;
    int32_t status;
    WaveCallKey call;
    std::vector<WaveCallKey> delivered;
  } cases[] = {
      {1, QWS_SILENCE_ON, 0xCA11, {0xCA11}},
      {1, QWS_SILENCE_ON, 0xDEAD, {}},  // the call has gone
      {1, QWS_SILENCE_OFF, 0xCA11, {}},
      {9, QWS_SILENCE_ON, 0xCA11, {}},  // no such channel
      {0xFFFFFFFF, QWS_SILENCE_ON, 0xCA11, {}},
  };
  for (const auto& c : cases) {
    host_.delivered.clear();
    // This is the second half of a report's way, after the provider takes the event from its
    // queue. The worker answers 0 whether or not a call was reached, and 0xFFFFFFFF, which is -1
    // as a signed number, must not pass as an index.
    EXPECT_EQ(list->WaveStatusEventWorker(c.deviceId, c.status, c.call, 77), 0);
    EXPECT_EQ(host_.delivered, c.delivered) << c.deviceId << " " << c.call;
  }
}

TEST_F(WaveListTest, BindingAndUnbindingTheSink) {
  struct Case {
    const char* what;
    bool offersEvents;
    HRESULT sinkResult;
    std::vector<std::string> unbindCalls;
  } cases[] = {
      {"advised and mapped", true, S_OK, {"RemoveTSPSinkFromMap"}},
      {"advise failed, still mapped: removed all the same", false, S_OK, {"RemoveTSPSinkFromMap"}},
      {"mapping refused: nothing to remove", true, E_FAIL, {}},
  };
  // Bind expects S_OK from Init in each case, so neither a missing connection point nor a refused
  // mapping makes the binding fail. The two are undone independently.
  for (const auto& c : cases) {
    control_.offersEvents = c.offersEvents;
    control_.sinkResult = c.sinkResult;
    auto* list = Bind();
    EXPECT_EQ(control_.events.Count(), c.offersEvents ? 1u : 0u) << c.what;
    EXPECT_EQ(static_cast<bool>(control_.sink), SUCCEEDED(c.sinkResult)) << c.what;
    // Drops what Init asked, so that the comparison below sees the calls of Uninit alone.
    control_.calls.clear();
    list->Uninit();
    EXPECT_EQ(control_.calls, c.unbindCalls) << c.what;
    EXPECT_EQ(control_.events.Count(), 0u) << c.what;
    EXPECT_FALSE(control_.sink) << c.what;
    list->Release();
    // The list is gone after Release; the null keeps TearDown from touching it.
    list_ = nullptr;
    // Checked after Release, not after Uninit, because the entry lasts as long as the list does.
    EXPECT_EQ(table_.Count(), 0u) << "the table entry goes with the list: " << c.what;
  }
}

// A host that holds the status thread inside its report until released.
class HeldHost final : public WaveListHost {
 public:
  void QueueWaveStatusEvent(DWORD, int32_t, int32_t, WaveCallKey, DWORD) override {
    std::unique_lock guard(lock_);
    ++reports_;
    inside_ = true;
    changed_.notify_all();
    // Waiting gives up the lock, so the test can still call AwaitInside, Release and Reports.
    // Since released_ stays true, a later report would be counted without blocking.
    changed_.wait(guard, [&] { return released_; });
    inside_ = false;
  }
  bool SilenceDetectEvent(WaveCallKey, DWORD) override { return false; }
  void AwaitInside() {
    std::unique_lock guard(lock_);
    // The predicate also covers a report that got inside before this wait began.
    changed_.wait(guard, [&] { return inside_; });
  }
  void Release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int Reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool inside_ = false, released_ = false;
  int reports_ = 0;
};

TEST_F(WaveListTest, UninitReturnsOnlyOnceNoReportIsInsideTheHost) {
  // The host is local to the test body, so it is destroyed before TearDown calls Uninit a second
  // time. The list must have let go of it by then.
  HeldHost held;
  list_ = new CQuenfelTSPWaveList(1, htonl(INADDR_LOOPBACK), [this](IQuenfelNTWaveCtl** out) {
    control_.AddRef();
    *out = &control_;
    return S_OK;
  });
  ASSERT_EQ(list_->Init(&held, &table_, false, 300), S_OK);
  ASSERT_EQ(list_->GetWave(0)->SilenceDetectionOn(0xCA11, 300), S_OK);
  std::thread status([&] { list_->Status(0, QWS_WAVE_IN, QWS_SILENCE_ON); });
  // Uninit may begin only after the report is inside the host. If it ran first, the report could
  // be dropped and this wait would not end.
  held.AwaitInside();
  // The explicit launch policy runs Uninit on its own thread; a deferred task would not start
  // during the timed wait.
  auto uninit = std::async(std::launch::async, [&] { list_->Uninit(); });
  // The provider may destroy its host the moment Uninit returns.
  EXPECT_EQ(uninit.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "Uninit returned while the status thread was inside the host";
  held.Release();
  uninit.wait();
  status.join();
  // Status still answers S_OK after Uninit; the count staying at 1 proves that this report was
  // dropped.
  EXPECT_EQ(list_->Status(0, QWS_WAVE_IN, QWS_SILENCE_ON), S_OK);
  EXPECT_EQ(held.Reports(), 1) << "no report reaches the host after Uninit";
}

TEST(WaveListWithoutServerTest, NoServerMeansNoChannels) {
  halvo::com::InterfaceTable table;
  RecordingHost host;
  auto* list = new CQuenfelTSPWaveList(1, 0, [](IQuenfelNTWaveCtl** out) {
    *out = nullptr;
    return REGDB_E_CLASSNOTREG;
  });
  // Init passes on the factory's own error, and the list stays usable as an empty one: no waves,
  // no channel to hand out, and Uninit may still be called.
  EXPECT_EQ(list->Init(&host, &table, false, 0), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(list->GetNumWaves(), 0);
  int device = 0;
  EXPECT_EQ(list->GetAvailWave(&device), WAVELIST_NOT_ASSIGNED);
  EXPECT_EQ(list->Stop(0, 0), E_INVALIDARG) << "no control interface in the table";
  list->Uninit();
  list->Release();
}

TEST(WaveListInstanceTest, InstanceNumberTextGivesTheServersInstance) {
  // The whole text has to be a decimal number. Leading zeros are fine ("001" gives 1) and 999 is
  // accepted, while 1000, "0x2" and "2a" give 0 and are not read in part.
  struct Case {
    const char* text;
    LONG expected;
  } cases[] = {{"001", 1}, {"002", 2}, {"10", 10}, {"999", 999}, {"1000", 0}, {"", 0}, {"0x2", 0}, {"2a", 0}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(TspIdFromInstanceNumber(c.text), c.expected) << (c.text ? c.text : "null");
}

TEST(HostAddressTest, TheInterfaceTowardTheServerNotTheHostNamesEntry) {
  EXPECT_EQ(LocalAddressToward("127.0.0.1"), htonl(INADDR_LOOPBACK));
  // The result is the source address the kernel picks for the route, so it differs from the
  // address asked about.
  EXPECT_EQ(LocalAddressToward("127.3.4.5"), htonl(INADDR_LOOPBACK)) << "the loopback interface's own address";
  EXPECT_EQ(LocalAddressToward("not an address"), 0u);
  EXPECT_EQ(LocalAddressToward(""), 0u);
  EXPECT_EQ(LocalAddressToward(htonl(0x7F030405)), htonl(INADDR_LOOPBACK)) << "an address in network order";
  // Zero is answered before a socket is opened.
  EXPECT_EQ(LocalAddressToward(uint32_t{0}), 0u) << "no server configured";
}

}  // namespace

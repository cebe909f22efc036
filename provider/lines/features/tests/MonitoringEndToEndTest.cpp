// Monitoring, recording and device acquisition end to end: the provider
// library driven through the host against the simulator's switch with its
// monitoring sessions, on the test clock. Every test ends with a journal
// that holds no breach of the service's rules.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/halvo-tapi/DevSpecificRecords.h"
#include "tools/parlow-sim/switch/LineFeatureSwitch.h"
#include "tools/parlow-sim/switch/MonitoringSwitch.h"

namespace {

using halvo::tapi::TspiTable;
using namespace provider_host_test;

constexpr uint32_t kLines = 3;
constexpr uint32_t kStartMonitoringRequest = 231;
constexpr uint32_t kAcquireRequest = 212;
constexpr uint32_t kDeacquireRequest = 214;
// Call device-specific event types of the call's monitoring and recording.
constexpr DWORD kMonitoringStarted = 11;
constexpr DWORD kMonitoringEnded = 12;
constexpr DWORD kRecordingStarted = 13;
constexpr DWORD kRecordingEnded = 14;
constexpr LONG kAlreadyRecording = static_cast<LONG>(0xC0000008);

class MonitoringEndToEnd : public SwitchHost {
 protected:
  void SetUp() override {
    scenario_ = parlowsim::Scenario{};
    features_ = std::make_unique<parlowsim::LineFeatureSwitch>();
    StartSwitchHost("monitoring-e2e", kLines);
    if (HasFatalFailure()) return;
    monitoring_ = std::make_unique<parlowsim::MonitoringSwitch>(switch_.get(), sim_.get());
    // The sessions' own calls are served ahead of the switch's calls.
    sim_->SetRequestHandler([this](const Request& m, Replies* out) {
      return monitoring_->Handle(m, out) || switch_->Handle(m, out) || features_->Handle(m, out) ||
             population_->Handle(m, out);
    });
  }

  void SelectExtVersion(DWORD device) {
    const HDRVLINE hd = LineHandle(device);
    ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                              [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, 0x000B0000); }),
              0);
  }

  // A device-specific request on the line (and call) as halvo-tapi builds it.
  AsyncCall DevSpecific(DWORD device, HDRVCALL hdCall, const char* type, const std::vector<std::string>& fields) {
    halvo::tapitool::DevSpecificRecord record;
    std::string error;
    EXPECT_TRUE(halvo::tapitool::BuildDevSpecificRecord(type, fields, &record, &error)) << error;
    const HDRVLINE hd = LineHandle(device);
    return host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_lineDevSpecific(id, hd, 0, hdCall, record.bytes.data(), DWORD(record.bytes.size()));
    });
  }

  DWORD PermanentLineId(DWORD device) {
    std::vector<uint8_t> caps;
    EXPECT_EQ(host_->GetLineDevCaps(device, &caps), 0);
    DWORD id = 0;
    if (caps.size() >= offsetof(LINEDEVCAPS, dwPermanentLineID) + 4) {
      std::memcpy(&id, caps.data() + offsetof(LINEDEVCAPS, dwPermanentLineID), 4);
    }
    return id;
  }

  // The call device-specific events of that type on the call.
  unsigned CallDevSpecific(CallId call, DWORD type) {
    unsigned n = 0;
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == EntryKind::LineEvent && e.message == LINE_CALLDEVSPECIFIC && e.param1 == type) ++n;
    }
    return n;
  }

  // The provider's calls on the line device (not the ones whose creating
  // request failed).
  std::vector<HostCall> CallsOn(DWORD device) {
    std::vector<HostCall> calls;
    for (const HostCall& c : host_->Calls()) {
      if (c.deviceId == device && c.phase != halvo::tapi::CallPhase::Gone) calls.push_back(c);
    }
    return calls;
  }

  // A connected call from line 0 to line 1: the offered (answered) call.
  std::optional<HostCall> ConnectedCall() {
    const CallPair pair = PlaceCall();
    if (!pair.offered) return std::nullopt;
    const AsyncCall answer = host_->Answer(pair.offered->id);
    if (!answer.Pending() || Completed(answer) != 0) return std::nullopt;
    if (!AwaitState(pair.offered->id, LINECALLSTATE_CONNECTED)) return std::nullopt;
    return host_->Call(pair.offered->id);
  }

  std::unique_ptr<parlowsim::LineFeatureSwitch> features_;
  std::unique_ptr<parlowsim::MonitoringSwitch> monitoring_;
};

TEST_F(MonitoringEndToEnd, MonitoringAndRecordingStartAndEndWithTheirEvents) {
  const std::optional<HostCall> monitored = ConnectedCall();
  ASSERT_TRUE(monitored);
  ASSERT_EQ(host_->OpenLine(2), 0);
  ASSERT_NO_FATAL_FAILURE(SelectExtVersion(1));
  ASSERT_NO_FATAL_FAILURE(SelectExtVersion(2));
  const std::string target = "line=" + std::to_string(PermanentLineId(1));

  // Monitoring from line 2: a session call appears there, the monitored call hears of it.
  const AsyncCall start = DevSpecific(2, nullptr, "start-monitoring", {target, "mode=1", "tone=0"});
  ASSERT_TRUE(start.Pending()) << start.result;
  EXPECT_EQ(Completed(start), 0);
  std::optional<HostCall> session;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<HostCall> calls = CallsOn(2);
    if (calls.size() == 1 && calls[0].state == LINECALLSTATE_CONNECTED) session = calls[0];
    return session.has_value();
  }, 20s));
  ASSERT_EQ(monitoring_->Sessions().size(), 1u);
  parlowsim::LegSnapshot leg;
  ASSERT_TRUE(switch_->LegOf(Dn(1), &leg));
  EXPECT_EQ(monitoring_->Sessions()[0].monitoredLeg, leg.legId);
  EXPECT_TRUE(WaitUntil([&] { return CallDevSpecific(monitored->id, kMonitoringStarted) == 1; }, 20s));

  // Recording of the monitored call: started once, refused while on, stopped.
  const AsyncCall record = DevSpecific(1, monitored->hdCall, "start-recording", {"tone=0"});
  ASSERT_TRUE(record.Pending()) << record.result;
  EXPECT_EQ(Completed(record), 0);
  EXPECT_TRUE(monitoring_->IsRecording(leg.legId));
  ASSERT_TRUE(WaitUntil([&] { return CallDevSpecific(monitored->id, kRecordingStarted) == 1; }, 20s));
  EXPECT_EQ(DevSpecific(1, monitored->hdCall, "start-recording", {"tone=0"}).result, kAlreadyRecording);
  const AsyncCall stop = DevSpecific(1, monitored->hdCall, "stop-recording", {});
  ASSERT_TRUE(stop.Pending()) << stop.result;
  EXPECT_EQ(Completed(stop), 0);
  EXPECT_FALSE(monitoring_->IsRecording(leg.legId));
  ASSERT_TRUE(WaitUntil([&] { return CallDevSpecific(monitored->id, kRecordingEnded) == 1; }, 20s));
  EXPECT_EQ(DevSpecific(1, monitored->hdCall, "stop-recording", {}).result, LINEERR_OPERATIONFAILED);

  // The session's mode changes; the monitored call's media goes to the built-in bridge and back.
  const AsyncCall mode = DevSpecific(2, session->hdCall, "monitor-update", {"mode=2", "tone=1"});
  ASSERT_TRUE(mode.Pending()) << mode.result;
  EXPECT_EQ(Completed(mode), 0);
  const AsyncCall bridge = DevSpecific(1, monitored->hdCall, "bib-start", {"ivr=5005", "cgpn=" + Dn(0)});
  ASSERT_TRUE(bridge.Pending()) << bridge.result;
  EXPECT_EQ(Completed(bridge), 0);
  const AsyncCall unbridge = DevSpecific(1, monitored->hdCall, "bib-stop", {});
  ASSERT_TRUE(unbridge.Pending()) << unbridge.result;
  EXPECT_EQ(Completed(unbridge), 0);

  // The switch ends the session: the session call goes idle, the monitored call hears of it.
  ASSERT_TRUE(monitoring_->EndMonitoring(monitoring_->Sessions()[0].monitoringLeg));
  EXPECT_TRUE(AwaitState(session->id, LINECALLSTATE_IDLE));
  EXPECT_TRUE(WaitUntil([&] { return CallDevSpecific(monitored->id, kMonitoringEnded) == 1; }, 20s));
  EXPECT_EQ(host_->CloseCall(session->id), 0);

  // A second session ended by the monitoring line dropping its call.
  const AsyncCall again = DevSpecific(2, nullptr, "start-monitoring", {target, "mode=1", "tone=0"});
  ASSERT_TRUE(again.Pending()) << again.result;
  EXPECT_EQ(Completed(again), 0);
  std::optional<HostCall> second;
  ASSERT_TRUE(WaitUntil([&] {
    for (const HostCall& c : CallsOn(2)) {
      if (c.id != session->id && c.state == LINECALLSTATE_CONNECTED) second = c;
    }
    return second.has_value();
  }, 20s));
  const AsyncCall drop = host_->Drop(second->id);
  ASSERT_TRUE(drop.Pending()) << drop.result;
  EXPECT_EQ(Completed(drop), 0);
  EXPECT_TRUE(AwaitState(second->id, LINECALLSTATE_IDLE));
  EXPECT_TRUE(monitoring_->Sessions().empty());
  EXPECT_TRUE(WaitUntil([&] { return CallDevSpecific(monitored->id, kMonitoringEnded) == 2; }, 20s));
}

TEST_F(MonitoringEndToEnd, MonitoringNeedsAConnectedCallOnAnOpenLine) {
  ASSERT_EQ(host_->OpenLine(2), 0);
  ASSERT_NO_FATAL_FAILURE(SelectExtVersion(2));
  const std::string closedLine = "line=" + std::to_string(PermanentLineId(1));
  // Line 1 is not open: nobody holds it, so nobody may monitor it.
  EXPECT_EQ(DevSpecific(2, nullptr, "start-monitoring", {closedLine, "mode=1"}).result, LINEERR_OPERATIONFAILED);
  ASSERT_EQ(host_->OpenLine(1), 0);
  // Open, but without a connected call.
  EXPECT_EQ(DevSpecific(2, nullptr, "start-monitoring", {closedLine, "mode=1"}).result, LINEERR_OPERATIONFAILED);
  EXPECT_TRUE(features_->Requests(kStartMonitoringRequest).empty());
  EXPECT_TRUE(CallsOn(2).empty());
}

TEST_F(MonitoringEndToEnd, DeviceAcquiredAndReleased) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  ASSERT_NO_FATAL_FAILURE(SelectExtVersion(0));
  const std::string device = "device=" + parlowsim::SimPopulation::DeviceName(2);
  // Only a device acquired on request is released.
  EXPECT_EQ(DevSpecific(0, nullptr, "deacquire", {device}).result, LINEERR_OPERATIONFAILED);
  EXPECT_EQ(DevSpecific(0, nullptr, "deacquire", {"device=SEP000000077"}).result, LINEERR_OPERATIONFAILED);
  EXPECT_TRUE(features_->Requests(kDeacquireRequest).empty());

  const AsyncCall acquire = DevSpecific(0, nullptr, "acquire", {device});
  ASSERT_TRUE(acquire.Pending()) << acquire.result;
  EXPECT_EQ(Completed(acquire), 0);
  EXPECT_EQ(features_->Requests(kAcquireRequest).size(), 1u);
  const AsyncCall release = DevSpecific(0, nullptr, "deacquire", {device});
  ASSERT_TRUE(release.Pending()) << release.result;
  EXPECT_EQ(Completed(release), 0);
  EXPECT_EQ(features_->Requests(kDeacquireRequest).size(), 1u);
  EXPECT_EQ(DevSpecific(0, nullptr, "deacquire", {device}).result, LINEERR_OPERATIONFAILED);

  // A device the server does not know: the request is taken and fails.
  const AsyncCall unknown = DevSpecific(0, nullptr, "acquire", {"device=SEP000000077"});
  ASSERT_TRUE(unknown.Pending()) << unknown.result;
  EXPECT_NE(Completed(unknown), 0);
}

// The consult call of a transfer set up without media: announced by the
// provider on the transferring line, offered at the called party.
TEST_F(MonitoringEndToEnd, TransferWithoutMediaMakesItsConsultCall) {
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  const AsyncCall answer = host_->Answer(pair.offered->id);
  ASSERT_TRUE(answer.Pending());
  ASSERT_EQ(Completed(answer), 0);
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_CONNECTED));
  ASSERT_EQ(host_->OpenLine(2), 0);
  ASSERT_NO_FATAL_FAILURE(SelectExtVersion(0));
  const std::optional<HostCall> made = host_->Call(pair.made);
  ASSERT_TRUE(made);
  const AsyncCall transfer = DevSpecific(0, made->hdCall, "transfer-without-media", {"timeout=0", "called=" + Dn(2)});
  ASSERT_TRUE(transfer.Pending()) << transfer.result;
  EXPECT_EQ(Completed(transfer), 0);
  std::optional<HostCall> consult;
  EXPECT_TRUE(WaitUntil([&] {
    for (const HostCall& c : CallsOn(0)) {
      if (c.id != pair.made && c.state != LINECALLSTATE_IDLE) consult = c;
    }
    return consult.has_value();
  }, 20s));
  EXPECT_TRUE(WaitUntil([&] { return CallsOn(2).size() == 1; }, 20s));
  // The switch's new call of the consult leg found the call announced, no second one.
  EXPECT_EQ(CallsOn(0).size(), 2u);
}

}  // namespace

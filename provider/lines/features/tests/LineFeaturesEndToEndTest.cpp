// Line features end to end: the provider library driven through the host
// against the simulator's switch and its line features, on the test clock.
// Every test ends with a journal that holds no breach of the service's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "tools/halvo-tapi/DevSpecificRecords.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/LineFeatureSwitch.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using halvo::tapi::TspiTable;
using namespace provider_host_test;

constexpr uint32_t kLines = 3;
constexpr uint32_t kRedirectRequest = 76;
constexpr uint32_t kPlayDtmfRequest = 68;

class LineFeaturesEndToEnd : public SwitchHost {
 protected:
  void SetUp() override {
    scenario_ = parlowsim::Scenario{};
    features_ = std::make_unique<parlowsim::LineFeatureSwitch>();
    StartSwitchHost("features-e2e", kLines);
    // Redirected, parked and unparked calls move as the switch's calls.
    if (switch_) features_->MoveCallsOn(switch_.get());
  }

  bool HandleAhead(const Request& m, Replies* out) override { return features_->Handle(m, out); }

  void BeforeInit() override {
    if (AllowDataBlocking()) SetInstanceDword("AllowDataBlockingRequests", 1);
  }

  // Whether the configuration lets applications set the data-blocking switches.
  virtual bool AllowDataBlocking() const { return false; }

  AsyncCall Forward(DWORD device, const LINEFORWARDLIST* list) {
    const HDRVLINE hd = LineHandle(device);
    return host_->CallAsync("TSPI_lineForward", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_lineForward(id, hd, 1, 0, const_cast<LINEFORWARDLIST*>(list), 0, nullptr, nullptr, nullptr);
    });
  }

  std::unique_ptr<parlowsim::LineFeatureSwitch> features_;
};

TEST_F(LineFeaturesEndToEnd, ForwardingSetReportedAndCleared) {
  // The line asks for its information when it comes into service; its answer
  // (here with the message-waiting lamp on, and no forwarding: the switch's
  // line information does not follow the feature switch) is in before the
  // forwarding is set, so that only the forwarding's events are counted.
  std::string error;
  ASSERT_TRUE(switch_->Execute("line-info " + Dn(0) + " lamp=2", &error)) << error;
  ASSERT_EQ(host_->OpenLine(0), 0);
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<uint8_t> status;
    return host_->GetLineDevStatus(0, &status) == 0 && status.size() >= 60 && (status[56] & 0x2) != 0;
  }, std::chrono::seconds(20)));
  ASSERT_EQ(host_->SetStatusMessages(0, 0, LINEADDRESSSTATE_FORWARD), 0);
  std::vector<uint8_t> list = halvo::tapitool::UnconditionalForwardList(u"(2000) 55");
  const AsyncCall set = Forward(0, reinterpret_cast<const LINEFORWARDLIST*>(list.data()));
  ASSERT_TRUE(set.Pending());
  EXPECT_EQ(Completed(set), 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(0, LINE_ADDRESSSTATE, LINEADDRESSSTATE_FORWARD) == 1; },
                        std::chrono::seconds(20)));
  // The switch got the number cleaned of its dial-string punctuation.
  ASSERT_TRUE(WaitUntil([&] { return !features_->ForwardOf(1).empty() || !features_->ForwardOf(2).empty() ||
                                     !features_->ForwardOf(3).empty(); },
                        std::chrono::seconds(5)));
  bool found = false;
  for (uint32_t id = 0; id < 64; ++id) found = found || features_->ForwardOf(id) == "200055";
  EXPECT_TRUE(found);
  // The address status shows what the switch applies.
  std::vector<uint8_t> bytes;
  ASSERT_EQ(host_->GetAddressStatus(0, 0, &bytes), 0);
  LINEADDRESSSTATUS status;
  ASSERT_GE(bytes.size(), sizeof status);
  std::memcpy(&status, bytes.data(), sizeof status);
  ASSERT_EQ(status.dwForwardNumEntries, 1u);
  LINEFORWARD entry;
  std::memcpy(&entry, bytes.data() + status.dwForwardOffset, sizeof entry);
  EXPECT_EQ(entry.dwForwardMode, LINEFORWARDMODE_UNCOND);
  ASSERT_LE(uint64_t{entry.dwDestAddressOffset} + entry.dwDestAddressSize, bytes.size());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + entry.dwDestAddressOffset)), u"200055");

  const AsyncCall cleared = Forward(0, nullptr);
  EXPECT_EQ(Completed(cleared), 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(0, LINE_ADDRESSSTATE, LINEADDRESSSTATE_FORWARD) == 2; },
                        std::chrono::seconds(20)));
  for (uint32_t id = 0; id < 64; ++id) EXPECT_EQ(features_->ForwardOf(id), "");
  ASSERT_EQ(host_->GetAddressStatus(0, 0, &bytes), 0);
  std::memcpy(&status, bytes.data(), sizeof status);
  EXPECT_EQ(status.dwForwardNumEntries, 0u);

  // A busy-only list is refused before anything is sent.
  std::vector<uint8_t> busy = halvo::tapitool::UnconditionalForwardList(u"2000");
  reinterpret_cast<LINEFORWARDLIST*>(busy.data())->ForwardList[0].dwForwardMode = LINEFORWARDMODE_BUSY;
  EXPECT_EQ(Forward(0, reinterpret_cast<const LINEFORWARDLIST*>(busy.data())).result, LINEERR_OPERATIONUNAVAIL);
}

// The calls the provider offered or made on the line device (not the
// ones whose creating request failed).
std::vector<HostCall> CallsOn(const Host& host, DWORD device) {
  std::vector<HostCall> calls;
  for (const HostCall& c : host.Calls()) {
    if (c.deviceId == device && c.phase != halvo::tapi::CallPhase::Gone) calls.push_back(c);
  }
  return calls;
}

TEST_F(LineFeaturesEndToEnd, RedirectAndBlindTransferCarryTheirFields) {
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  ASSERT_EQ(host_->OpenLine(2), 0);
  const AsyncCall redirect = host_->Redirect(pair.offered->id, Dn16(2));
  ASSERT_TRUE(redirect.Pending());
  EXPECT_EQ(Completed(redirect), 0);
  // The redirected call leaves line 1 and is offered on line 2.
  EXPECT_TRUE(AwaitState(pair.offered->id, LINECALLSTATE_IDLE));
  std::optional<HostCall> moved;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<HostCall> calls = CallsOn(*host_, 2);
    if (calls.size() == 1 && calls[0].state == LINECALLSTATE_OFFERING) moved = calls[0];
    return moved.has_value();
  }, std::chrono::seconds(20)));
  parlowsim::LegSnapshot leg;
  EXPECT_FALSE(switch_->LegOf(Dn(1), &leg));
  ASSERT_TRUE(switch_->LegOf(Dn(2), &leg));
  EXPECT_EQ(leg.calling, Dn(0));
  const AsyncCall blind = host_->BlindTransfer(pair.made, u"5005");
  ASSERT_TRUE(blind.Pending());
  EXPECT_EQ(Completed(blind), 0);
  // The caller handed its call to a far end: it leaves line 0.
  EXPECT_TRUE(AwaitState(pair.made, LINECALLSTATE_IDLE));
  EXPECT_FALSE(switch_->LegOf(Dn(0), &leg));
  const auto sent = features_->Requests(kRedirectRequest);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(parlowsim::ReadString(sent[0], 52), Dn(2));
  EXPECT_EQ(parlowsim::Get32At(sent[0], 64), 0u);  // calling search space
  EXPECT_EQ(parlowsim::Get32At(sent[0], 72), 0u);  // reason
  EXPECT_EQ(parlowsim::ReadString(sent[1], 52), "5005");
  EXPECT_EQ(parlowsim::Get32At(sent[1], 64), 2u);
  EXPECT_EQ(parlowsim::Get32At(sent[1], 68), 1u);
  EXPECT_EQ(parlowsim::Get32At(sent[1], 72), 1u);
  // A number that does not fit the request is refused, not cut.
  EXPECT_EQ(host_->Redirect(pair.offered->id, std::u16string(31, u'9')).result, LINEERR_INVALADDRESS);
}

TEST_F(LineFeaturesEndToEnd, ParkedCallIsUnparkedFromAnotherLine) {
  const CallPair pair = PlaceCall();
  ASSERT_NE(pair.made, 0u);
  ASSERT_TRUE(pair.offered);
  const AsyncCall answer = host_->Answer(pair.offered->id);
  ASSERT_TRUE(answer.Pending());
  ASSERT_EQ(Completed(answer), 0);
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_CONNECTED));
  std::vector<uint8_t> bytes(sizeof(VARSTRING) + 64, 0);
  auto* parkedAt = reinterpret_cast<VARSTRING*>(bytes.data());
  parkedAt->dwTotalSize = DWORD(bytes.size());
  const AsyncCall park = host_->Park(pair.made, LINEPARKMODE_NONDIRECTED, u"", parkedAt);
  ASSERT_TRUE(park.Pending()) << park.result;
  EXPECT_EQ(Completed(park), 0);
  EXPECT_EQ(features_->LastParkNumber(), "7000");
  ASSERT_EQ(parkedAt->dwUsedSize, sizeof(VARSTRING) + 10);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + parkedAt->dwStringOffset)), u"7000");
  // The parked call left line 0; the other party waits.
  EXPECT_TRUE(AwaitState(pair.made, LINECALLSTATE_IDLE));
  parlowsim::LegSnapshot leg;
  EXPECT_FALSE(switch_->LegOf(Dn(0), &leg));

  ASSERT_EQ(host_->OpenLine(2), 0);
  // Unpark does not wait for the line to come into service: it is refused until then.
  AsyncCall unpark;
  ASSERT_TRUE(WaitUntil([&] {
    unpark = host_->Unpark(2, 0, u"7000");
    return unpark.result != LINEERR_RESOURCEUNAVAIL;
  }, std::chrono::seconds(20)));
  ASSERT_TRUE(unpark.Pending()) << unpark.result;
  EXPECT_EQ(Completed(unpark), 0);
  // The call comes to line 2, connected, with the party that waited.
  EXPECT_TRUE(AwaitState(unpark.call, LINECALLSTATE_CONNECTED));
  EXPECT_EQ(CallsOn(*host_, 2).size(), 1u);
  ASSERT_TRUE(switch_->LegOf(Dn(2), &leg));
  EXPECT_EQ(leg.state, uint32_t(parlowsim::kStateConnected));
  ASSERT_TRUE(switch_->LegOf(Dn(1), &leg));
  EXPECT_EQ(leg.state, uint32_t(parlowsim::kStateConnected));
  // Nothing waits at the number any more.
  EXPECT_NE(Completed(host_->Unpark(2, 0, u"7000")), 0);
  EXPECT_EQ(host_->Unpark(2, 1, u"7000").result, LINEERR_INVALADDRESSID);
}

TEST_F(LineFeaturesEndToEnd, DigitsAndTonesAreGeneratedAndReported) {
  const CallPair pair = PlaceCall();
  ASSERT_NE(pair.made, 0u);
  EXPECT_EQ(host_->GenerateDigits(pair.made, LINEDIGITMODE_DTMF, u"12#", 50), 0);
  ASSERT_TRUE(WaitUntil([&] { return CallCount(pair.made, LINE_GENERATE) == 1; }, std::chrono::seconds(20)));
  const auto sent = features_->Requests(kPlayDtmfRequest);
  ASSERT_EQ(sent.size(), 1u);
  // A digit outside the table refuses the whole string before anything is sent.
  EXPECT_EQ(host_->GenerateDigits(pair.made, LINEDIGITMODE_DTMF, u"1x"), LINEERR_INVALDIGITS);
  EXPECT_EQ(host_->GenerateDigits(pair.made, LINEDIGITMODE_PULSE, u"1"), LINEERR_INVALDIGITMODE);
  EXPECT_EQ(features_->Requests(kPlayDtmfRequest).size(), 1u);

  const std::optional<HostCall> made = host_->Call(pair.made);
  ASSERT_TRUE(made);
  const LONG tone = host_->CallSync("TSPI_lineGenerateTone", [&](const TspiTable& t) {
    return t.TSPI_lineGenerateTone(made->hdCall, 77, LINETONEMODE_BEEP, 0, 0, nullptr);
  });
  EXPECT_EQ(tone, 0);
  ASSERT_TRUE(WaitUntil([&] { return CallCount(pair.made, LINE_GENERATE) == 2; }, std::chrono::seconds(20)));
}

TEST_F(LineFeaturesEndToEnd, DeviceIdsAndTheDispatcherThroughTheGate) {
  ASSERT_EQ(host_->OpenLine(1), 0);
  const HDRVLINE hd = LineHandle(1);
  std::vector<uint8_t> bytes(28, 0);
  auto* id = reinterpret_cast<VARSTRING*>(bytes.data());
  id->dwTotalSize = 28;
  LONG r = host_->CallSync("TSPI_lineGetID", [&](const TspiTable& t) {
    return t.TSPI_lineGetID(hd, 0, nullptr, LINECALLSELECT_LINE, id, u"tapi/LINE", nullptr);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(id->dwUsedSize, 28u);
  DWORD device = 0;
  std::memcpy(&device, bytes.data() + 24, 4);
  EXPECT_EQ(device, 1u);
  r = host_->CallSync("TSPI_lineGetID", [&](const TspiTable& t) {
    return t.TSPI_lineGetID(hd, 0, nullptr, LINECALLSELECT_LINE, id, u"wave/in", nullptr);
  });
  EXPECT_EQ(r, LINEERR_NODEVICE);

  // Without a negotiated extension version nothing of a record is read.
  uint8_t record[16] = {1};
  const AsyncCall noVersion = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID rid) {
    return t.TSPI_lineDevSpecific(rid, hd, 0, nullptr, record, sizeof record);
  });
  EXPECT_EQ(noVersion.result, LINEERR_OPERATIONUNAVAIL);
  const AsyncCall badLine = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID rid) {
    return t.TSPI_lineDevSpecific(rid, reinterpret_cast<HDRVLINE>(uintptr_t(0x5151)), 0, nullptr, record, 16);
  });
  EXPECT_EQ(badLine.result, LINEERR_INVALLINEHANDLE);
}

TEST_F(LineFeaturesEndToEnd, DispatcherTableThroughTheHost) {
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  const HDRVLINE hd = LineHandle(1);
  ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                            [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, 0x000B0000); }),
            0);
  // type and fields as a person gives them to halvo-tapi; on the offered call
  // or on the line; the answer; the CTI request that must leave (0: none).
  constexpr LONG kPending = 1;
  const struct {
    const char* type;
    std::vector<std::string> fields;
    bool onCall;
    LONG result;
    uint32_t sent;
    DWORD version;  // the extension version selected on the line
  } cases[] = {
      {"msg-waiting", {"lamp=16"}, false, kPending, 102, 0xB0000},
      {"msg-waiting", {"lamp=16", "size=15"}, false, LINEERR_OPERATIONFAILED, 0, 0xB0000},
      {"msg-waiting-dirn", {"lamp=4", "dirn=" + Dn(2)}, false, kPending, 102, 0xB0000},
      {"status-msgs", {"flags=3"}, false, kPending, 0, 0xB0000},
      {"status-msgs", {"flags=3", "size=17"}, false, LINEERR_OPERATIONFAILED, 0, 0xB0000},
      {"pickup", {"type=1", "dn=5005"}, false, kPending, 257, 0xB0000},
      {"pickup", {"type=4", "dn=5005"}, false, LINEERR_OPERATIONUNAVAIL, 0, 0xB0000},
      {"play-tone", {"tone=33", "direction=1"}, true, kPending, 70, 0xB0000},
      {"play-tone", {"tone=33", "direction=1"}, false, LINEERR_INVALCALLHANDLE, 0, 0xB0000},
      {"monitor-update", {"mode=1"}, true, kPending, 273, 0xB0000},
      {"intercom-talkback", {}, true, LINEERR_OPERATIONUNAVAIL, 0, 0xB0000},
      {"swap-hold", {}, true, LINEERR_OPERATIONUNAVAIL, 0, 0xB0000},
      {"5", {"size=8"}, false, LINEERR_OPERATIONFAILED, 0, 0xB0000},
      {"4294967040", {"size=24"}, false, LINEERR_OPERATIONUNAVAIL, 0, 0xB0000},
      // Monitoring, recording, the built-in bridge, transfer without media
      // and acquisition. The offered call is not connected.
      {"start-monitoring", {"line=4660", "mode=1"}, false, LINEERR_OPERATIONFAILED, 0, 0xB0000},
      {"start-monitoring", {"line=4660", "mode=2"}, false, LINEERR_OPERATIONUNAVAIL, 0, 0xA0000},
      {"start-monitoring", {"line=4660", "size=23"}, false, LINEERR_OPERATIONFAILED, 0, 0xB0000},
      {"start-monitoring", {"line=4660"}, false, LINEERR_OPERATIONUNAVAIL, 0, 0x7FFFF},
      {"start-recording", {"tone=0"}, true, LINEERR_OPERATIONFAILED, 0, 0x80000},
      {"stop-recording", {}, true, LINEERR_OPERATIONFAILED, 0, 0x80000},
      {"bib-start", {"ivr=5005", "cgpn=" + Dn(1)}, true, kPending, 267, 0xB0000},
      {"bib-stop", {}, true, kPending, 269, 0xB0000},
      {"bib-stop", {}, false, LINEERR_INVALCALLHANDLE, 0, 0xB0000},
      {"transfer-without-media", {"called=5005", "size=39"}, true, LINEERR_OPERATIONFAILED, 0, 0x10000},
      {"transfer-without-media", {"called=5005"}, false, LINEERR_INVALCALLHANDLE, 0, 0x10000},
      {"acquire", {"device=" + parlowsim::SimPopulation::DeviceName(2)}, false, LINEERR_OPERATIONUNAVAIL, 0, 0x6FFFF},
      {"acquire", {"device=" + parlowsim::SimPopulation::DeviceName(2)}, false, kPending, 212, 0x70000},
      {"deacquire", {"device=" + parlowsim::SimPopulation::DeviceName(2)}, false, kPending, 214, 0x70000},
      {"deacquire", {"device=" + parlowsim::SimPopulation::DeviceName(2)}, false, LINEERR_OPERATIONFAILED, 0, 0x70000},
      // Media requests come with the media channels.
      {"feature-support", {"feature=1", "option=1"}, false, LINEERR_OPERATIONUNAVAIL, 0, 0xB0000},
      // Last: the redirected call leaves the line.
      {"redirect-reset", {"dest=" + Dn(2)}, true, kPending, 76, 0xB0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    halvo::tapitool::DevSpecificRecord record;
    std::string error;
    ASSERT_TRUE(halvo::tapitool::BuildDevSpecificRecord(c.type, c.fields, &record, &error)) << error;
    ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                              [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, c.version); }),
              0);
    const size_t before = c.sent ? features_->Requests(c.sent).size() : 0;
    HDRVCALL hdCall = c.onCall ? pair.offered->hdCall : nullptr;
    const AsyncCall call = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_lineDevSpecific(id, hd, 0, hdCall, record.bytes.data(), DWORD(record.bytes.size()));
    });
    if (c.result == kPending) {
      ASSERT_TRUE(call.Pending()) << call.result;
      EXPECT_EQ(Completed(call), 0);
    } else {
      EXPECT_EQ(call.result, c.result);
    }
    if (c.sent) {
      EXPECT_EQ(features_->Requests(c.sent).size(), before + 1);
    }
  }
  // The do-not-disturb feature goes to the line's device.
  halvo::tapitool::DevSpecificRecord dnd;
  std::string error;
  ASSERT_TRUE(halvo::tapitool::BuildDevSpecificRecord("do-not-disturb", {"operation=1"}, &dnd, &error));
  const AsyncCall on = host_->CallAsync("TSPI_lineDevSpecificFeature", [&](const TspiTable& t, DRV_REQUESTID id) {
    return t.TSPI_lineDevSpecificFeature(id, hd, dnd.featureCode, dnd.bytes.data(), DWORD(dnd.bytes.size()));
  });
  ASSERT_TRUE(on.Pending()) << on.result;
  EXPECT_EQ(Completed(on), 0);
  EXPECT_EQ(features_->Requests(242).size(), 1u);
}

class LineFeaturesDataBlockingAllowed : public LineFeaturesEndToEnd {
 protected:
  bool AllowDataBlocking() const override { return true; }
};

// The switches filter what every application receives: taken from an
// application only when the configuration allows it, then stored for the
// next start-up and in force at once.
TEST_F(LineFeaturesDataBlockingAllowed, DataBlockingSwitchesAreStored) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  const HDRVLINE hd = LineHandle(0);
  ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                            [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, 0x000B0000); }),
            0);
  const DWORD record[6] = {0xFFFFFF00, 0, 1, 0, 0x0000FFFF, 1};
  const AsyncCall call = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
    return t.TSPI_lineDevSpecific(id, hd, 0, nullptr, const_cast<DWORD*>(record), sizeof record);
  });
  ASSERT_TRUE(call.Pending()) << call.result;
  EXPECT_EQ(Completed(call), 0);
  EXPECT_EQ(InstanceDword("BlockDynamicData"), 1u);
  EXPECT_EQ(InstanceDword("BlockDynamicDevCapsData"), 0u);
  EXPECT_EQ(InstanceDword("CallDevSpecificEvtToFire"), 0x0000FFFFu);
  EXPECT_EQ(InstanceDword("BlockDynamicPhoneCapsData"), 1u);
  // A record of the wrong size changes nothing.
  const DWORD other[6] = {0xFFFFFF00, 0, 0, 0, 0, 0};
  const AsyncCall shortRecord = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
    return t.TSPI_lineDevSpecific(id, hd, 0, nullptr, const_cast<DWORD*>(other), sizeof other - 1);
  });
  EXPECT_EQ(shortRecord.result, LINEERR_OPERATIONFAILED);
  EXPECT_EQ(InstanceDword("BlockDynamicData"), 1u);
}

}  // namespace

// A line's status end to end, through the host against the simulator's
// switch: the line information the provider asks for when a line comes into
// service (lamp and forwarding), the application's intercom speed dial set
// again after the link to the server was lost, and the line's status and
// feature events as TAPI sees them with each mask switched on and off. Every
// test ends with a journal that holds no breach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/halvo-tapi/DevSpecificRecords.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using halvo::tapi::TspiTable;
using namespace provider_host_test;

constexpr uint32_t kLines = 2;
constexpr uint32_t kChangeIntercomSpeedDial = 224;
constexpr uint32_t kLineGetInfo = 45;
constexpr DWORD kHighestExtVersion = 0x000B0000;
// The intercom speed dial the application sets: a number no other request carries.
constexpr const char* kOwnSpeedDial = "73519";

class LineStatusEndToEnd : public SwitchHost {
 protected:
  void SetUp() override {
    scenario_ = parlowsim::Scenario{};
    ASSERT_NO_FATAL_FAILURE(StartSwitchHost("line-status-e2e", kLines));
    // The switch serves as before; the line information requests it has
    // answered are counted once their answer is made.
    sim_->SetRequestHandler([this, sw = switch_.get()](const Request& m, Replies* out) {
      const bool answered = sw->Handle(m, out) || HandleAhead(m, out) || population_->Handle(m, out);
      if (answered && m.size() >= 20 && parlowsim::Get32At(m, 16) == kLineGetInfo) {
        std::lock_guard<std::mutex> guard(lock_);
        ++lineInfoAnswered_;
      }
      return answered;
    });
  }
  unsigned LineInfoAnswered() {
    std::lock_guard<std::mutex> guard(lock_);
    return lineInfoAnswered_;
  }
  // Line 1 is an intercom line.
  void ShapePopulation(parlowsim::PopulationConfig& c) override { c.intercomDevices = {1}; }
  // Counts the requests that carry the application's speed dial; the
  // population answers them.
  bool HandleAhead(const Request& m, Replies*) override {
    const std::string dn = kOwnSpeedDial;
    if (std::search(m.begin(), m.end(), dn.begin(), dn.end()) != m.end()) {
      std::lock_guard<std::mutex> guard(lock_);
      ++ownSpeedDialRequests_;
    }
    return false;
  }
  unsigned OwnSpeedDialRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    return ownSpeedDialRequests_;
  }
  unsigned Sent(uint32_t pdu) const {
    unsigned n = 0;
    for (const parlowsim::ReceivedFrame& f : sim_->Frames()) n += f.pdu == pdu ? 1 : 0;
    return n;
  }

  void Send(const std::string& command) { ASSERT_TRUE(SendEvent(command)); }
  void Switch(const std::string& command) {
    std::string error;
    ASSERT_TRUE(switch_->Execute(command, &error)) << command << ": " << error;
  }
  uint64_t LastSeq() {
    const std::vector<JournalEntry> entries = host_->Entries();
    return entries.empty() ? 0 : entries.back().seq + 1;
  }
  std::optional<JournalEntry> Await(DWORD device, DWORD message, std::optional<uintptr_t> param1, uint64_t from,
                                    std::chrono::milliseconds wait = 20000ms) {
    EventMatch match;
    match.kind = EntryKind::LineEvent;
    match.message = message;
    match.lineDevice = device;
    match.param1 = param1;
    return host_->WaitFor(match, wait, from);
  }

  // The line's device-specific request of the type, named as for halvo-tapi,
  // to its completion.
  LONG DevSpecific(DWORD device, const std::string& type, const std::vector<std::string>& fields) {
    halvo::tapitool::DevSpecificRecord record;
    std::string error;
    if (!halvo::tapitool::BuildDevSpecificRecord(type, fields, &record, &error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    const HDRVLINE hd = LineHandle(device);
    const AsyncCall call = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_lineDevSpecific(id, hd, 0, nullptr, record.bytes.data(), DWORD(record.bytes.size()));
    });
    const std::optional<LONG> outcome = Outcome(call);
    return outcome ? *outcome : -2;
  }
  LONG SelectExtVersion(DWORD device, DWORD version) {
    const HDRVLINE hd = LineHandle(device);
    return host_->CallSync("TSPI_lineSelectExtVersion",
                           [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, version); });
  }

  std::mutex lock_;
  unsigned ownSpeedDialRequests_ = 0;
  unsigned lineInfoAnswered_ = 0;
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool HoldsText(const std::vector<uint8_t>& bytes, const std::string& text) {
  const std::u16string wide = Wide(text);
  const auto* begin = reinterpret_cast<const uint8_t*>(wide.data());
  return std::search(bytes.begin(), bytes.end(), begin, begin + wide.size() * 2) != bytes.end();
}

TEST_F(LineStatusEndToEnd, LineInformationAfterComingIntoServiceFeedsTheLampAndTheForwarding) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  ASSERT_EQ(host_->SetStatusMessages(0, LINEDEVSTATE_MSGWAITON | LINEDEVSTATE_MSGWAITOFF | LINEDEVSTATE_INSERVICE,
                                     LINEADDRESSSTATE_FORWARD),
            0);
  // The open asks for the line's information too: its answer, with the lamp
  // off and no forwarding, is made before the switch's information changes,
  // so the lamp and forwarding below come from what the in-service event asks.
  ASSERT_TRUE(WaitUntil([&] { return LineInfoAnswered() >= 1; }, std::chrono::seconds(20)));
  Switch("line-info " + Dn(0) + " lamp=2 forward-all=5000 forward-busy=6000");
  const unsigned asked = LineInfoAnswered();
  uint64_t from = LastSeq();
  Send("line-event out-of-service " + Dn(0) + " reason=2");
  Send("line-event in-service " + Dn(0));
  // The provider asks for the line's information; the answer lights the lamp
  // and reports the new forward-all destination.
  const std::optional<JournalEntry> lamp = Await(0, LINE_LINEDEVSTATE, LINEDEVSTATE_MSGWAITON, from);
  ASSERT_TRUE(lamp);
  const std::optional<JournalEntry> forward = Await(0, LINE_ADDRESSSTATE, 0, from);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->param2, DWORD(LINEADDRESSSTATE_FORWARD));
  EXPECT_GT(LineInfoAnswered(), asked);
  EXPECT_GT(Sent(kLineGetInfo), asked);
  std::vector<uint8_t> status;
  ASSERT_EQ(host_->GetAddressStatus(0, 0, &status), 0);
  const auto* words = reinterpret_cast<const DWORD*>(status.data());
  EXPECT_EQ(words[9], 2u);  // dwForwardNumEntries: forward all and forward busy
  EXPECT_TRUE(HoldsText(status, "5000"));
  EXPECT_TRUE(HoldsText(status, "6000"));

  // The same information again changes nothing; the lamp going off is told.
  Switch("line-info " + Dn(0) + " lamp=1");
  from = LastSeq();
  Send("line-event out-of-service " + Dn(0) + " reason=2");
  Send("line-event in-service " + Dn(0));
  ASSERT_TRUE(Await(0, LINE_LINEDEVSTATE, LINEDEVSTATE_MSGWAITOFF, from));
  EXPECT_EQ(Count(0, LINE_ADDRESSSTATE), 1u);
}

TEST_F(LineStatusEndToEnd, TheApplicationsIntercomSpeedDialIsSetAgainAfterTheLinkWasLost) {
  ASSERT_EQ(host_->OpenLine(1), 0);
  ASSERT_EQ(SelectExtVersion(1, kHighestExtVersion), 0);
  ASSERT_EQ(host_->SetStatusMessages(1, LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0), 0);
  ASSERT_EQ(DevSpecific(1, "intercom-speeddial", {"override=1", std::string("dn=") + kOwnSpeedDial, "name=Desk"}), 0);
  ASSERT_EQ(OwnSpeedDialRequests(), 1u);

  const uint32_t opens = sim_->OpensCompleted();
  sim_->DropAll();
  ASSERT_TRUE(Await(1, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE, 0));
  const uint64_t lost = LastSeq();
  ASSERT_TRUE(AwaitReconnected([&] { return sim_->OpensCompleted() > opens; }));
  ASSERT_TRUE(Await(1, LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE, lost));
  // Back in service, the line sets the application's speed dial again.
  EXPECT_TRUE(WaitUntil([&] { return OwnSpeedDialRequests() == 2u; }, std::chrono::seconds(20)));
  EXPECT_EQ(Sent(kChangeIntercomSpeedDial), 2u);
}

// Each status or feature event with its mask on reaches TAPI with its
// parameters; with the mask off it stays away (a later event that is always
// told shows it was handled by then). The ring needs the offered call, which
// the line going out of service ends: it comes first.
TEST_F(LineStatusEndToEnd, EventsReachTheApplicationOnlyWithTheirMasks) {
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  ASSERT_EQ(SelectExtVersion(1, kHighestExtVersion), 0);
  struct Case {
    const char* name;
    std::string command;
    DWORD lineStates, addressStates, devSpecificFlags;  // the mask that lets it through
    DWORD message;
    std::optional<uintptr_t> p1;
    std::optional<DWORD> p2, p3;
    // Told with the service masks on before each run: the state the event changes.
    std::string prelude;
  };
  const Case cases[] = {
      {"ring", "line-event ring " + Dn(1), LINEDEVSTATE_RINGING, 0, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0,
       std::nullopt, ""},
      {"out of service", "line-event out-of-service " + Dn(1) + " reason=2", LINEDEVSTATE_OUTOFSERVICE, 0, 0,
       LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE, 2, std::nullopt, "line-event in-service " + Dn(1)},
      {"in service", "line-event in-service " + Dn(1), LINEDEVSTATE_INSERVICE, 0, 0, LINE_LINEDEVSTATE,
       LINEDEVSTATE_INSERVICE, 0, std::nullopt, "line-event out-of-service " + Dn(1) + " reason=2"},
      {"speed dial changed", "line-event intercom " + Dn(1) + " curr=5551234|Desk", 0, 0, 0x10, LINE_DEVSPECIFIC,
       10, 1, 0, ""},
      {"monitor terminated", "line-event monitor-terminated " + Dn(1) + " cause=17 transactionId=9", 0, 0, 0x200,
       LINE_DEVSPECIFIC, 20, 9, std::nullopt, ""},
  };
  // A feature event of the other line's call, which no mask holds back: once
  // it is told, the events sent before it have been handled (the event
  // thread handles them in order).
  const auto fence = [&](uint64_t from) {
    Send("line-event monitoring-started " + Dn(0));
    return Await(0, LINE_DEVSPECIFIC, 11, from);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool on : {true, false}) {
      SCOPED_TRACE(on ? "mask on" : "mask off");
      if (!c.prelude.empty()) {
        ASSERT_EQ(host_->SetStatusMessages(1, LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0), 0);
        const uint64_t before = LastSeq();
        Send(c.prelude);
        ASSERT_TRUE(fence(before));
      }
      ASSERT_EQ(host_->SetStatusMessages(1, on ? c.lineStates : 0, on ? c.addressStates : 0), 0);
      ASSERT_EQ(DevSpecific(1, "status-msgs", {"flags=" + std::to_string(on ? c.devSpecificFlags : 0)}), 0);
      const uint64_t from = LastSeq();
      Send(c.command);
      const std::optional<JournalEntry> handled = fence(from);
      ASSERT_TRUE(handled);
      const std::optional<JournalEntry> e = Await(1, c.message, c.p1, from, 0ms);
      if (!on) {
        EXPECT_FALSE(e && e->seq < handled->seq);
        continue;
      }
      ASSERT_TRUE(e && e->seq < handled->seq) << halvo::tapi::JournalText(*host_);
      if (c.p2) {
        EXPECT_EQ(e->param2, *c.p2);
      }
      if (c.p3) {
        EXPECT_EQ(e->param3, *c.p3);
      }
    }
  }
}

}  // namespace

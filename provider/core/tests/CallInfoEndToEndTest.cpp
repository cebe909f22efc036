// A call's information end to end: the simulator's switch changes the
// parties of a call, the provider tells the application with LINE_CALLINFO
// and lineGetCallInfo reads the new parties. The journal holds no breach.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/LineEvents.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using namespace provider_host_test;
using halvo::tapi::TspiTable;

constexpr uint32_t kLines = 1;
const std::string kFarEnd = "5550100";

// The UTF-16 text a LINECALLINFO holds at a size and offset, as UTF-8 (ASCII here).
std::string TextAt(const std::vector<uint8_t>& bytes, DWORD size, DWORD offset) {
  std::string out;
  if (size < 2 || uint64_t{offset} + size > bytes.size()) return out;
  for (DWORD i = 0; i + 2 < size; i += 2) out.push_back(static_cast<char>(bytes[offset + i]));
  return out;
}

std::string TextAt8(const std::vector<uint8_t>& bytes, DWORD size, DWORD offset) {
  if (size == 0 || uint64_t{offset} + size > bytes.size()) return {};
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset), size - 1);
}

class CallInfoEndToEnd : public SwitchHost {
 protected:
  void SetUp() override { StartSwitchHost("callinfo-e2e", kLines); }

  // The far end calls the open line; the call the provider offered.
  std::optional<HostCall> Incoming() {
    std::string error;
    if (!switch_->Execute("incoming " + kFarEnd + " " + Dn(0), &error)) {
      ADD_FAILURE() << error;
      return std::nullopt;
    }
    std::optional<HostCall> found;
    WaitUntil(
        [&] {
          for (const HostCall& c : host_->Calls()) {
            if (c.hdCall != nullptr && c.state == LINECALLSTATE_OFFERING) found = c;
          }
          return found.has_value();
        },
        20s);
    return found;
  }

  // Opens line 0 at the switch and selects the highest extension version on it.
  void OpenAtTheHighestVersion(HDRVLINE* hd) {
    ASSERT_EQ(host_->OpenLine(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return switch_->IsLineOpen(Dn(0)); }, 20s));
    const auto line = host_->Line(0);
    ASSERT_TRUE(line);
    *hd = line->hdLine;
    ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                              [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(*hd, 0xB0000); }),
              0);
  }

  // The LINE_CALLINFO change bits the call reported, in order.
  std::vector<DWORD> CallInfoEvents(halvo::tapi::CallId call) {
    std::vector<DWORD> out;
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == halvo::tapi::EntryKind::LineEvent && e.message == LINE_CALLINFO) out.push_back(DWORD(e.param1));
    }
    return out;
  }
};

TEST_F(CallInfoEndToEnd, PartyInformationChangeReachesTheApplicationsCallInfo) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return switch_->IsLineOpen(Dn(0)); }, 20s));
  const std::optional<HostCall> call = Incoming();
  ASSERT_TRUE(call);

  std::vector<uint8_t> bytes;
  ASSERT_EQ(host_->GetCallInfo(call->id, &bytes), 0);
  LINECALLINFO info;
  std::memcpy(&info, bytes.data(), sizeof info);
  // The switch's offer names the untransformed numbers: the far end calls this line.
  EXPECT_EQ(TextAt(bytes, info.dwCallerIDSize, info.dwCallerIDOffset), kFarEnd);
  EXPECT_EQ(TextAt(bytes, info.dwCalledIDSize, info.dwCalledIDOffset), Dn(0));

  const size_t before = CallInfoEvents(call->id).size();
  ASSERT_TRUE(SendEvent("line-event party-info " + Dn(0) +
                        " bCallingPartyChanged=1 CallingParty=5550199 UnmodifiedCallingParty=5550199"
                        " CallingPartyName=Carol bCallingPartyPi=1 bCallingPartyNamePi=1 dwCallReason=1"
                        " unicodeCallingPartyName=Carol UnicodeCallingPartyLocale=1033"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<DWORD> events = CallInfoEvents(call->id);
        for (size_t i = before; i < events.size(); ++i) {
          if ((events[i] & LINECALLINFOSTATE_CALLERID) != 0) return true;
        }
        return false;
      },
      20s));

  // Exactly the fixed part: every fixed field, no text, and the size it takes.
  ASSERT_EQ(host_->GetCallInfo(call->id, &bytes, sizeof(LINECALLINFO)), 0);
  std::memcpy(&info, bytes.data(), sizeof info);
  EXPECT_EQ(info.dwUsedSize, sizeof(LINECALLINFO));
  EXPECT_EQ(info.dwCallerIDSize, 0u);
  EXPECT_EQ(info.dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
  const DWORD needed = info.dwNeededSize;
  EXPECT_GT(needed, sizeof(LINECALLINFO));

  for (DWORD size : {needed, needed + 64}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(host_->GetCallInfo(call->id, &bytes, size), 0);
    std::memcpy(&info, bytes.data(), sizeof info);
    EXPECT_EQ(info.dwUsedSize, needed);
    EXPECT_EQ(TextAt(bytes, info.dwCallerIDSize, info.dwCallerIDOffset), "5550199");
    EXPECT_EQ(TextAt(bytes, info.dwCallerIDNameSize, info.dwCallerIDNameOffset), "Carol");
    EXPECT_EQ(info.dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
    EXPECT_EQ(info.dwReason, LINECALLREASON_DIRECT);
  }
}

// Repeated reads answer from the call's published image; the extension
// version selected on the line between reads reaches the next read at once,
// and the same version gives the same bytes again.
TEST_F(CallInfoEndToEnd, RepeatedReadsFollowTheLinesExtensionVersion) {
  HDRVLINE hd = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenAtTheHighestVersion(&hd));
  const std::optional<HostCall> call = Incoming();
  ASSERT_TRUE(call);
  auto read = [&] {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(host_->GetCallInfo(call->id, &bytes, 4096), 0);
    return bytes;
  };
  auto devSpecificSize = [](const std::vector<uint8_t>& bytes) {
    LINECALLINFO info{};
    std::memcpy(&info, bytes.data(), sizeof info);
    return info.dwDevSpecificSize;
  };
  auto select = [&](DWORD version) {
    return host_->CallSync("TSPI_lineSelectExtVersion",
                           [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, version); });
  };
  const std::vector<uint8_t> highest = read();
  EXPECT_GT(devSpecificSize(highest), 0u);
  EXPECT_EQ(read(), highest);
  ASSERT_EQ(select(0), 0);
  const std::vector<uint8_t> none = read();
  EXPECT_EQ(devSpecificSize(none), 0u);
  EXPECT_EQ(read(), none);
  ASSERT_EQ(select(0xB0000), 0);
  EXPECT_EQ(read(), highest);
  EXPECT_EQ(read(), highest);
}

// At the highest extension version the caller's Unicode name, its locale
// and the server's call id reach the device-specific part; a buffer one byte
// short gets the standard part and the size of the whole.
TEST_F(CallInfoEndToEnd, DeviceSpecificPartAtTheHighestExtensionVersion) {
  HDRVLINE hd = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenAtTheHighestVersion(&hd));
  const std::optional<HostCall> call = Incoming();
  ASSERT_TRUE(call);
  ASSERT_TRUE(SendEvent("line-event party-info " + Dn(0) +
                        " bCallingPartyChanged=1 CallingParty=5550199 UnmodifiedCallingParty=5550199"
                        " CallingPartyName=Carol bCallingPartyPi=1 bCallingPartyNamePi=1 dwCallReason=1"
                        " unicodeCallingPartyName=Carol UnicodeCallingPartyLocale=1033"));
  std::vector<uint8_t> bytes;
  LINECALLINFO info{};
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (host_->GetCallInfo(call->id, &bytes, 4096) != 0) return false;
        std::memcpy(&info, bytes.data(), sizeof info);
        return info.dwDevSpecificSize != 0 && TextAt(bytes, info.dwCallerIDSize, info.dwCallerIDOffset) == "5550199";
      },
      20s));
  const DWORD part = info.dwDevSpecificOffset;
  ASSERT_GE(info.dwDevSpecificSize, 260u);
  auto word = [&](DWORD at) {
    DWORD v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(TextAt(bytes, word(part + 4), word(part)), "Carol");
  EXPECT_EQ(word(part + 8), 1033u);
  const DWORD serverCallId = word(part + 124 + 16);
  ASSERT_NE(serverCallId, 0u);
  parlowsim::LegSnapshot leg;
  ASSERT_TRUE(switch_->LegOf(Dn(0), &leg));
  EXPECT_EQ(word(serverCallId), leg.legId);
  EXPECT_EQ(info.dwUsedSize, info.dwNeededSize);

  const DWORD needed = info.dwNeededSize;
  ASSERT_EQ(host_->GetCallInfo(call->id, &bytes, needed - 1), 0);
  std::memcpy(&info, bytes.data(), sizeof info);
  EXPECT_EQ(info.dwNeededSize, needed);
  EXPECT_EQ(info.dwDevSpecificSize, 0u);
  EXPECT_EQ(TextAt(bytes, info.dwCallerIDNameSize, info.dwCallerIDNameOffset), "Carol");

  // Security and recording after the first read: told at once as LINE_CALLDEVSPECIFIC
  // (security 0x40, attributes 0x10) and found in the part.
  ASSERT_TRUE(SendEvent("line-event security " + Dn(0) + " dwOverallCallSecurityStatus=3"));
  ASSERT_TRUE(SendEvent("line-event attribute " + Dn(0) + " dwCallAttributeType=3 Address=7000 DeviceName=REC"));
  DWORD bits = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        bits = 0;
        for (const auto& e : host_->CallJournal(call->id)) {
          if (e.kind == halvo::tapi::EntryKind::LineEvent && e.message == LINE_CALLDEVSPECIFIC && e.param1 == 8) {
            bits |= DWORD(e.param2);
          }
        }
        return (bits & 0x50) == 0x50;
      },
      20s))
      << std::hex << bits;
  ASSERT_EQ(host_->GetCallInfo(call->id, &bytes, 4096), 0);
  std::memcpy(&info, bytes.data(), sizeof info);
  const DWORD at = info.dwDevSpecificOffset;
  EXPECT_EQ(word(word(at + 124)), 3u) << "security status";
  const DWORD list = word(at + 124 + 32);
  EXPECT_EQ(word(at + 124 + 40), 1u) << "one element: the recording";
  EXPECT_EQ(word(list), 3u);
  EXPECT_EQ(TextAt8(bytes, word(list + 8), word(list + 4)), "7000");
}

// Applications read a call's information on three service threads while
// the switch changes its caller on the event thread: every read is whole (a
// number with its own name, never one party's number with another's name),
// and the last read after the last LINE_CALLINFO shows the last caller.
TEST_F(CallInfoEndToEnd, ReadsOnServiceThreadsWhileTheCallerChanges) {
  HDRVLINE hd = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenAtTheHighestVersion(&hd));
  const std::optional<HostCall> call = Incoming();
  ASSERT_TRUE(call);
  const struct {
    const char* number;
    const char* name;
  } callers[] = {{"5550101", "Carol"}, {"5550102", "Dave"}, {"5550103", "Erin"}};
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      std::vector<uint8_t> bytes;
      while (!stop.load()) {
        if (host_->GetCallInfo(call->id, &bytes, 4096) != 0) continue;
        LINECALLINFO info;
        std::memcpy(&info, bytes.data(), sizeof info);
        const std::string number = TextAt(bytes, info.dwCallerIDSize, info.dwCallerIDOffset);
        const std::string name = TextAt(bytes, info.dwCallerIDNameSize, info.dwCallerIDNameOffset);
        // The caller's Unicode name in the device-specific part comes with the same change.
        DWORD wideOffset = 0, wideSize = 0;
        std::memcpy(&wideOffset, bytes.data() + info.dwDevSpecificOffset, 4);
        std::memcpy(&wideSize, bytes.data() + info.dwDevSpecificOffset + 4, 4);
        const std::string wideName = TextAt(bytes, wideSize, wideOffset);
        bool whole = number == kFarEnd && name.empty() && wideName.empty();  // the offer, before any change
        for (const auto& c : callers) whole = whole || (number == c.number && name == c.name && wideName == c.name);
        if (!whole || info.dwUsedSize != info.dwNeededSize) torn.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  // Carol and Dave by turns, Erin last.
  constexpr int kChanges = 41;
  for (int i = 0; i < kChanges; ++i) {
    const auto& c = callers[i + 1 == kChanges ? 2 : i % 2];
    ASSERT_TRUE(SendEvent("line-event party-info " + Dn(0) + " bCallingPartyChanged=1 CallingParty=" + c.number +
                          " UnmodifiedCallingParty=" + c.number + " CallingPartyName=" + c.name +
                          " unicodeCallingPartyName=" + c.name +
                          " bCallingPartyPi=1 bCallingPartyNamePi=1 dwCallReason=1"));
  }
  const auto& last = callers[2];
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(WaitUntil(
      [&] {
        if (host_->GetCallInfo(call->id, &bytes, 4096) != 0) return false;
        LINECALLINFO info;
        std::memcpy(&info, bytes.data(), sizeof info);
        return TextAt(bytes, info.dwCallerIDNameSize, info.dwCallerIDNameOffset) == last.name &&
               reads.load() > 30;
      },
      20s));
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

// A line that asks for the called party as the displayable address sees it
// once the call is connected; a global handle change and a privacy change
// bring their parties to the call's information.
TEST_F(CallInfoEndToEnd, DisplayableAddressAndThePartiesOfLaterEvents) {
  HDRVLINE hd = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenAtTheHighestVersion(&hd));
  // Device-specific status messages (type 4) with the called-party display bit.
  uint32_t record[4] = {4, 0, 0x40, 0};
  const AsyncCall statusMessages = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID r) {
    return t.TSPI_lineDevSpecific(r, hd, 0, nullptr, record, sizeof record);
  });
  ASSERT_EQ(Completed(statusMessages), 0);
  const std::optional<HostCall> call = Incoming();
  ASSERT_TRUE(call);
  ASSERT_EQ(Completed(host_->Answer(call->id)), 0);
  ASSERT_TRUE(AwaitState(call->id, LINECALLSTATE_CONNECTED));

  std::vector<uint8_t> bytes;
  LINECALLINFO info{};
  const auto read = [&] {
    if (host_->GetCallInfo(call->id, &bytes, 4096) != 0) return false;
    std::memcpy(&info, bytes.data(), sizeof info);
    return true;
  };
  ASSERT_TRUE(read());
  // The switch names the line's own party as the line, in its partition.
  EXPECT_EQ(TextAt(bytes, info.dwDisplayableAddressSize, info.dwDisplayableAddressOffset),
            Dn(0) + ":Line " + Dn(0) + "::Partition");

  ASSERT_TRUE(SendEvent("line-event global-handle " + Dn(0) +
                        " newGlobalCallHandle=1,4242 dwCallReason=1 callingParty=5550177"
                        " unmodifiedCallingParty=5550177 callingPartyName=Gil bCallingPartyPi=1"
                        " bCallingPartyNamePi=1 calledParty=" + Dn(0) + " unmodifiedCalledParty=" + Dn(0) +
                        " UniqueCallRefID=REF-9"));
  ASSERT_TRUE(WaitUntil(
      [&] { return read() && TextAt(bytes, info.dwCallerIDSize, info.dwCallerIDOffset) == "5550177"; }, 20s));
  EXPECT_EQ(info.dwCallID, (1u << 22) | 4242u);
  EXPECT_EQ(TextAt(bytes, info.dwCallerIDNameSize, info.dwCallerIDNameOffset), "Gil");

  ASSERT_TRUE(SendEvent("line-event privacy " + Dn(0) +
                        " CallingParty=5550188 UnmodifiedCallingParty=5550188 CallingPartyName=Hal"
                        " bCallingPartyPi=1 bCallingPartyNamePi=1 CalledParty=" + Dn(0) +
                        " UnmodifiedCalledParty=" + Dn(0) + " dwCallReason=1 UnicodeCallingPartyLocale=1036"));
  ASSERT_TRUE(WaitUntil(
      [&] { return read() && TextAt(bytes, info.dwCallerIDNameSize, info.dwCallerIDNameOffset) == "Hal"; }, 20s));
  EXPECT_EQ(TextAt(bytes, info.dwCallerIDSize, info.dwCallerIDOffset), "5550188");
  // The caller's locale reaches the device-specific part's first name record.
  DWORD locale = 0;
  std::memcpy(&locale, bytes.data() + info.dwDevSpecificOffset + 8, 4);
  EXPECT_EQ(locale, 1036u);
}

}  // namespace

// Device commands of the script and the console, and the messages they
// make, checked byte by byte without a network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/parlow-sim/DeviceEventCommand.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

using namespace parlowsim;

namespace {

TEST(DeviceEventCommand, ParsesEveryKindAndRefusesMalformedLines) {
  using K = DeviceEventCommand::Kind;
  // For a row with ok false the fields after it are placeholders: the loop moves on before
  // comparing them.
  struct Case {
    const char* line;
    bool ok;
    K kind;
    uint32_t pdu;
    std::vector<uint32_t> words;
    const char* user;
  };
  // Builds a line with 65 words after the PDU, which the parser must refuse. The string lives
  // outside the table because Case holds a bare pointer into it, which has to stay valid while the
  // loop runs.
  const std::string sixtyFive = [] {
    std::string s = "device-event D 31";
    for (int i = 0; i < 65; ++i) s += " 1";
    return s;
  }();
  // The rows pin the edges of the syntax. Text after # is dropped. Numbers may be decimal or 0x
  // hex up to 0xFFFFFFFF, and 0x100000000 is refused instead of wrapping to 0. Data needs two hex
  // digits a byte, so 00ff passes and a lone 0 does not. Missing and surplus arguments are both
  // refused.
  const Case cases[] = {
      {"device-event SEP000000001 244 0xFFFFFFFF", true, K::DeviceEvent, 244, {0xFFFFFFFF}, ""},
      {"device-event SEP000000001 206", true, K::DeviceEvent, 206, {}, ""},
      {"device-event SEP000000001 35 2 1 3 # lamp", true, K::DeviceEvent, 35, {2, 1, 3}, ""},
      {"device-data SEP000000001 00ff", true, K::Data, 0, {}, ""},
      {"device-data SEP000000001 0", false, K::Data, 0, {}, ""},
      {"device-data SEP000000001 zz", false, K::Data, 0, {}, ""},
      {"device-data SEP000000001", false, K::Data, 0, {}, ""},
      {"device-registered SEP000000002 alice", true, K::Registered, 0, {}, "alice"},
      {"device-registered SEP000000002", true, K::Registered, 0, {}, ""},
      {"device-unregistered SEP000000002", true, K::Unregistered, 0, {}, ""},
      {"user-changed SEP000000002 3", true, K::UserChanged, 0, {3}, ""},
      {"device-deacquired SEP000000002", true, K::Deacquired, 0, {}, ""},
      {"device-deacquired SEP000000002 7", true, K::Deacquired, 0, {7}, ""},
      {"device-event", false, K::DeviceEvent, 0, {}, ""},
      {"device-event SEP000000001", false, K::DeviceEvent, 0, {}, ""},
      {"device-event SEP000000001 -1", false, K::DeviceEvent, 0, {}, ""},
      {"device-event SEP000000001 31 0x100000000", false, K::DeviceEvent, 0, {}, ""},
      {"device-event SEP000000001 31 x", false, K::DeviceEvent, 0, {}, ""},
      {sixtyFive.c_str(), false, K::DeviceEvent, 0, {}, ""},
      {"device-registered SEP000000002 alice bob", false, K::Registered, 0, {}, ""},
      {"device-unregistered SEP000000002 1", false, K::Unregistered, 0, {}, ""},
      {"user-changed SEP000000002", false, K::UserChanged, 0, {}, ""},
      {"user-changed SEP000000002 1 2", false, K::UserChanged, 0, {}, ""},
      {"device-deacquired SEP000000002 x", false, K::Deacquired, 0, {}, ""},
      {"device-events SEP000000002", false, K::DeviceEvent, 0, {}, ""},
      {"snapshot-calls SEP000000002 41 42", true, K::SnapshotCalls, 0, {41, 42}, ""},
      {"snapshot-calls SEP000000002", true, K::SnapshotCalls, 0, {}, ""},
      {"snapshot-calls SEP000000002 x", false, K::SnapshotCalls, 0, {}, ""},
      {"inventory 7 2", true, K::Inventory, 0, {7, 2}, ""},
      {"inventory 7 11", false, K::Inventory, 0, {}, ""},
      {"inventory 7", false, K::Inventory, 0, {}, ""},
      {"inventory 7 2 3", false, K::Inventory, 0, {}, ""},
  };
  for (const Case& c : cases) {
    // A fresh command for each row, so parts the line leaves out must show their defaults:
    // device-unregistered expects PDU 0, no words and an empty user.
    DeviceEventCommand out;
    std::string why;
    ASSERT_EQ(ParseDeviceEventCommand(c.line, &out, &why), c.ok) << c.line;
    if (!c.ok) {
      // A refused line must come with a reason, whatever its wording.
      EXPECT_FALSE(why.empty()) << c.line;
      continue;
    }
    EXPECT_TRUE(IsDeviceEventCommand(c.line));
    EXPECT_EQ(out.kind, c.kind) << c.line;
    EXPECT_EQ(out.pdu, c.pdu) << c.line;
    EXPECT_EQ(out.words, c.words) << c.line;
    EXPECT_EQ(out.user, c.user) << c.line;
  }
  // A call command of the script must not be taken for a device command.
  EXPECT_FALSE(IsDeviceEventCommand("incoming 5550100 100000"));
}

TEST(DeviceEventCommand, ADeviceEventCarriesTheHandleThenTheWords) {
  DeviceEventCommand c;
  // The reason is optional: a caller that doesn't want it passes null.
  ASSERT_TRUE(ParseDeviceEventCommand("device-event SEP000000001 35 2 1 3", &c, nullptr));
  // Header: length less 8, reserved, magic, version, PDU, header size,
  // fixed size, variable size; then {1, 9} and the three words.
  const std::vector<uint8_t> want = {
      0x2C, 0, 0, 0, 0, 0, 0, 0, 0xDD, 0xDD, 0xFF, 0xFF, 0, 0, 0x0C, 0, 35, 0, 0, 0, 32, 0, 0, 0,
      20,   0, 0, 0, 0, 0, 0, 0, 1,    0,    0,    0,    9, 0, 0,    0, 2,  0, 0, 0, 1,  0, 0, 0, 3, 0, 0, 0};
  // The 9 is the device id passed in here; the command itself knows only the name. The lengths add
  // up as 32 header bytes plus 20 fixed ones, 8 for the handle and 12 for three words: 52 in all,
  // and 52 less 8 is the 0x2C at the front.
  EXPECT_EQ(BuildDeviceEvent(c, 9), want);
}

TEST(DeviceEventCommand, ADeAcquiredDeviceIsNamedInSixteenBytes) {
  PopulationConfig config;
  // The device named below is not one of these two, yet the event is made: a de-acquisition
  // carries a name and needs no handle.
  config.devices = 2;
  SimPopulation population(config);
  DeviceEventCommand c;
  ASSERT_TRUE(ParseDeviceEventCommand("device-deacquired SEP000000001234567 6", &c, nullptr));
  const auto m = population.MakeEvent(c);
  ASSERT_TRUE(m.has_value());
  // The fixed part ends at 44, after 32 header bytes and the three words offset, size and reason.
  // The name follows in a field of 16 bytes, so the 18 characters given lose their last three,
  // 567.
  ASSERT_EQ(m->size(), 44u + 16u);
  EXPECT_EQ(Get32At(*m, 16), 216u);
  EXPECT_EQ(Get32At(*m, 32), 44u);  // offset
  EXPECT_EQ(Get32At(*m, 36), 16u);  // size
  EXPECT_EQ(Get32At(*m, 40), 6u);   // reason
  // Fifteen characters and the terminator.
  EXPECT_EQ(std::string(m->begin() + 44, m->end()), std::string("SEP000000001234") + '\0');
}

}  // namespace

namespace {

// The console answers each device command with what it did.
TEST(DeviceEventCommand, TheConsoleAnswerSaysWhatTheCommandDid) {
  // The answers show how each value is written back: event words in hex, call legs in decimal,
  // data as a byte count (ten hex digits make 5). An empty list of legs reads as no calls, and a
  // de-acquisition without a reason mentions none.
  const struct {
    const char* line;
    const char* done;
  } cases[] = {
      {"device-event SEP000000001 244 0xFFFFFFFF", "event 244 sent for device SEP000000001: 0xFFFFFFFF"},
      {"device-data SEP000000001 48656C6C6F", "5 bytes of data passed through from device SEP000000001"},
      {"device-registered SEP000000001 ann", "device SEP000000001 registered (user ann)"},
      {"device-deacquired SEP000000001", "device SEP000000001 taken back by the server"},
      {"snapshot-calls SEP000000001 41 42", "device SEP000000001's next snapshot reports 2 call legs: 41 42"},
      {"snapshot-calls SEP000000001", "device SEP000000001's next snapshot reports no calls"},
      {"inventory 3 2", "later enumerations list 3 devices of 2 lines each"},
  };
  // The answer is made from the parsed command alone; no population or server is involved, so it
  // doesn't depend on whether the device exists.
  for (const auto& c : cases) {
    DeviceEventCommand command;
    std::string why;
    ASSERT_TRUE(ParseDeviceEventCommand(c.line, &command, &why)) << c.line << ": " << why;
    EXPECT_EQ(DeviceCommandDone(command), c.done) << c.line;
  }
}

}  // namespace

// Events as halvo-tapi prints them: the kinds of device-specific events and
// the modes of call states by name, with the numbers kept beside them.
#include <gtest/gtest.h>

#include "platform/tapi/Messages.h"
#include "tools/halvo-tapi/Session.h"

namespace {

using halvo::tapi::EntryKind;
using halvo::tapi::JournalEntry;

JournalEntry Event(EntryKind kind, DWORD message, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
  JournalEntry e;
  e.kind = kind;
  e.message = message;
  e.param1 = p1;
  e.param2 = p2;
  e.param3 = p3;
  return e;
}

std::string Field(const nlohmann::ordered_json& j, const char* key) {
  const auto it = j.find(key);
  return it == j.end() ? "(absent)" : it->get<std::string>();
}

TEST(EventJson, ADisconnectedCallNamesItsModeBesideTheNumber) {
  // A busy far end: LINECALLSTATE_DISCONNECTED (0x4000) with LINEDISCONNECTMODE_BUSY (0x20).
  const auto j = halvo::tapitool::EntryJson(Event(EntryKind::LineEvent, LINE_CALLSTATE, 0x4000, 0x20, 0x4), false);
  EXPECT_EQ(Field(j, "state"), "LINECALLSTATE_DISCONNECTED");
  EXPECT_EQ(Field(j, "stateMode"), "0x00000020");
  EXPECT_EQ(Field(j, "stateModeText"), "LINEDISCONNECTMODE_BUSY");
  // A state whose mode has no names gets none.
  const auto idle = halvo::tapitool::EntryJson(Event(EntryKind::LineEvent, LINE_CALLSTATE, 0x1, 0, 0x4), false);
  EXPECT_EQ(Field(idle, "stateModeText"), "(absent)");
}

TEST(EventJson, DeviceSpecificEventsNameTheirKind) {
  const struct {
    EntryKind entry;
    DWORD message;
    uintptr_t p1, p2, p3;
    const char* kind;
    const char* disconnectMode;
  } cases[] = {
      // Monitoring ended with a busy cause: type 12, the mode in the second parameter.
      {EntryKind::LineEvent, LINE_DEVSPECIFIC, 12, 0x20, 0, "monitoring-ended", "LINEDISCONNECTMODE_BUSY"},
      {EntryKind::LineEvent, LINE_CALLDEVSPECIFIC, 12, 0x8000, 0, "monitoring-ended", "LINEDISCONNECTMODE_TEMPFAILURE"},
      // A monitoring session terminated: type 20, the mode in the third.
      {EntryKind::LineEvent, LINE_DEVSPECIFIC, 20, 5, 0x1, "monitor-terminated", "LINEDISCONNECTMODE_NORMAL"},
      {EntryKind::LineEvent, LINE_DEVSPECIFIC, 10, 1, 0, "line-info-changed", "(absent)"},
      {EntryKind::LineEvent, LINE_DEVSPECIFIC, 5, 0x10009, 0, "existing-call", "(absent)"},
      {EntryKind::LineEvent, LINE_DEVSPECIFIC, 99, 0, 0, "(absent)", "(absent)"},
      {EntryKind::PhoneEvent, PHONE_DEVSPECIFIC, 2, 3, 0, "softkey", "(absent)"},
      {EntryKind::PhoneEvent, PHONE_DEVSPECIFIC, 3, 5, 0, "device-state", "(absent)"},
  };
  for (const auto& c : cases) {
    const auto j = halvo::tapitool::EntryJson(Event(c.entry, c.message, c.p1, c.p2, c.p3), false);
    EXPECT_EQ(Field(j, "kind"), c.kind) << j.dump();
    EXPECT_EQ(Field(j, "disconnectMode"), c.disconnectMode) << j.dump();
  }
  const auto dnd =
      halvo::tapitool::EntryJson(Event(EntryKind::LineEvent, LINE_DEVSPECIFICFEATURE, 26, 1, 1), false);
  EXPECT_EQ(Field(dnd, "feature"), "do-not-disturb");
}

}  // namespace

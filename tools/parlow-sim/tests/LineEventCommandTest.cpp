// Line and call events of the script and the console: the lines they take
// and the bytes of the messages they make, without a network.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimScript.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"

using namespace parlowsim;

namespace {

// Checks the text form of line and phone events from both ends: ParseLineEventCommand turns a line
// into a LineEventCommand or refuses it with a reason, and BuildLineEvent turns that command and a
// LineEventAddress into one message. Build chains the two; its default address supplies line
// handle 7, call leg 9, device handle 5 and the device name that reappear in the expected bytes.
// Short messages are compared whole against Bytes, longer ones probed at byte offsets with
// Get32At, ReadString and ReadWide. The later tests take the same commands through a script and
// the console's answer, and check the lists of event names.
std::vector<uint8_t> Build(const std::string& line, LineEventAddress address = {7, 9, 5, "SEP000000000"}) {
  LineEventCommand c;
  std::string why;
  EXPECT_TRUE(ParseLineEventCommand(line, &c, &why)) << line << ": " << why;
  return BuildLineEvent(c, address);
}

// Writes each word with its lowest byte first, so 0xFFFFDDDD becomes DD DD FF FF. The shifts make
// the expected bytes independent of the byte order of the machine running the test.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  }
  return out;
}

TEST(LineEventCommand, TakesWellFormedLinesAndRefusesTheOthers) {
  // Field names are taken in any case and without their prefix: reason, dwReason and REASON all
  // reach the same field. Numbers may be decimal or hexadecimal and must fit 32 bits, so
  // 0x100000000 is the first value too large. A participant is number|name|leg with an optional
  // partition as fourth part; the name may be empty, but the leg may not be missing.
  const std::pair<const char*, bool> cases[] = {
      {"line-event ring 100000", true},
      {"line-event ring 100000 call=3", true},
      {"line-event close 100000 reason=4", true},
      {"line-event close 100000 dwReason=0x5", true},
      {"line-event close 100000 REASON=5 # comment", true},
      {"line-event tone 100000 tone=2 featureId=1 codeRequired=0 toneDirection=1", true},
      {"line-event park-status 70000 transactionId=T1 status=1 parkedParty=100010 global=1,99", true},
      {"line-event intercom 100020 curr=5551234|Desk db=\"5550000|Front desk\" overridden=1", true},
      {"line-event pickup-alert 8000 calling=5550100 called=100000", true},
      {"line-event attribute 100000 address=\"a b\"", true},
      {"line-event presentation 100000 presentable=1", true},
      {"line-event", false},
      {"line-event ringing 100000", false},                  // no such event
      {"line-event ring", false},                            // no line
      {"line-event ring abc", false},                        // not a number
      {"line-event ring 100000 call=0", false},              // no leg 0
      {"line-event close 100000 call=1", false},             // a line event has no call
      {"line-event close 100000 reason", false},             // not FIELD=VALUE
      {"line-event close 100000 =4", false},
      {"line-event close 100000 cause=4", false},            // no such field
      {"line-event close 100000 reason=x", false},
      {"line-event close 100000 reason=0x100000000", false},
      {"line-event park-status 70000 global=1,x", false},
      {"line-event attribute 100000 address=\"open", false},  // quote not closed
      {"line-event call 100000", false},
      {"line-event existing-call 100000 OtherParticipants=5551001|Ann|9201", true},
      {"line-event existing-call 100000 ControllerParticipant=\"100000|Line 100000|9101|Partition\"", true},
      {"line-event existing-call 100000 OtherParticipants=5551001||9201", true},   // no name
      {"line-event existing-call 100000 OtherParticipants=5551001|Ann", false},    // no leg
      {"line-event existing-call 100000 OtherParticipants=5551001|Ann|x", false},  // leg not a number
      {"line-event existing-call 100000 OtherParticipants=abc|Ann|1", false},     // not a number
      {"line-event existing-call 100000 OtherParticipants=1|Ann|1|P|extra", false},
      {"line-events ring 100000", false},
  };
  for (const auto& [line, ok] : cases) {
    // A fresh command and reason for each case, so that fields or text left by one line cannot
    // make the next one pass.
    LineEventCommand c;
    std::string why;
    EXPECT_EQ(ParseLineEventCommand(line, &c, &why), ok) << line << ": " << why;
    // A refusal has to come with a reason. For accepted lines the text is printed on failure but
    // not checked.
    if (!ok) {
      EXPECT_FALSE(why.empty()) << line;
    }
  }
  // A value of 257 characters is refused for its length alone, as the same field with a short
  // value is accepted above. The command pointer may be null when only the verdict and the reason
  // are wanted.
  const std::string longText = "line-event attribute 100000 address=" + std::string(257, 'a');
  std::string why;
  EXPECT_FALSE(ParseLineEventCommand(longText, nullptr, &why));
  std::string many = "line-event close 100000";
  // Each reason=1 is valid and a field may be repeated, so what gets this line refused is the
  // number of its fields, 33.
  for (int i = 0; i < 33; ++i) many += " reason=1";
  EXPECT_FALSE(ParseLineEventCommand(many, nullptr, &why));
}

// The expected message is eleven words, 44 bytes, hence the length 36 in its first word. The fixed
// size 12 covers the three words behind the 32-byte header: the two of the line handle and the
// reason.
TEST(LineEventCommand, CloseIsTheLineClosedEventWithItsReason) {
  // Header: length - 8, type, magic, version, number 47, header size, fixed
  // size 12, no variable part; then the line handle {1, 7} and the reason.
  EXPECT_EQ(Build("line-event close 100000 reason=4"),
            Bytes({36, 0, 0xFFFFDDDD, 0x000C0000, 47, 32, 12, 0, 1, 7, 4}));
}

TEST(LineEventCommand, RingAndPresentationNameTheLineAndTheCall) {
  // A call event carries the call handle {1, 9} right behind the line handle {1, 7}. That makes
  // four words behind the header, so a fixed size of 16 and a length of 48 - 8 = 40.
  EXPECT_EQ(Build("line-event ring 100000"), Bytes({40, 0, 0xFFFFDDDD, 0x000C0000, 87, 32, 16, 0, 1, 7, 1, 9}));
  // A flag given as 1 goes out with all bits set, 0xFFFFFFFF, and not as the number 1. A flag
  // given as 0 stays 0, as the table in the next test shows.
  EXPECT_EQ(Build("line-event presentation 100000 presentable=1"),
            Bytes({44, 0, 0xFFFFDDDD, 0x000C0000, 249, 32, 20, 0, 1, 7, 1, 9, 0xFFFFFFFF}));
}

TEST(LineEventCommand, EveryEventGoesOutAsItsMessageWithItsFields) {
  struct Case {
    const char* line;
    uint32_t pdu;
    // Where the fixed part ends, counted from the start of the message with its 32-byte header.
    // The ring event ends at 48, so its header must give a fixed size of 16.
    uint32_t fixedEnd;
    std::vector<std::pair<size_t, uint32_t>> words;  // offset -> word
  };
  // A pair such as global=1,99 fills two words, here 40 and 44. The do-not-disturb events carry
  // the device handle {1, 5} at 32 where line events carry the line handle. The leg in the message
  // comes from the address: recording-started says call=4 and still carries 9, so whoever fills
  // the address must pick the leg. The same field name can differ in kind, too: transactionId is a
  // word in pickup-alert but a text in park-status.
  const Case cases[] = {
      {"line-event ring 100000", 87, 48, {{32, 1}, {36, 7}, {40, 1}, {44, 9}}},
      {"line-event close 100000 reason=5", 47, 44, {{36, 7}, {40, 5}}},
      {"line-event out-of-service 100000 reason=9", 113, 44, {{36, 7}, {40, 9}}},
      {"line-event in-service 100000 overridden=1", 114, 68, {{36, 7}, {64, 0xFFFFFFFF}}},
      {"line-event intercom 100000 overridden=1", 226, 68, {{36, 7}, {64, 0xFFFFFFFF}}},
      {"line-event intercom-failed 100000", 227, 44, {{36, 7}, {40, 0}}},
      {"line-event do-not-disturb 100000 DNDStatus=1", 244, 44, {{32, 1}, {36, 5}, {40, 0xFFFFFFFF}}},
      {"line-event dnd-option 100000 DNDOption=2", 246, 44, {{36, 5}, {40, 2}}},
      {"line-event park-status 70000 status=5 global=1,99 existing=1", 254, 96,
       {{36, 7}, {40, 1}, {44, 99}, {56, 5}, {92, 0xFFFFFFFF}}},
      {"line-event pickup-alert 8000 transactionId=12 global=1,77", 264, 192, {{32, 12}, {52, 1}, {56, 77}}},
      {"line-event monitor-terminated 100000 transactionId=3 cause=17 agentCall=1,4", 265, 80,
       {{36, 7}, {40, 3}, {44, 17}, {64, 1}, {68, 4}}},
      {"line-event tone 100000 tone=2 featureId=3 codeRequired=1 toneDirection=4", 89, 64,
       {{44, 9}, {48, 2}, {52, 3}, {56, 1}, {60, 4}}},
      {"line-event security 100000 status=2", 245, 52, {{44, 9}, {48, 2}}},
      {"line-event monitoring-started 100000 monitorMode=1 toneDir=2", 237, 56, {{44, 9}, {48, 1}, {52, 2}}},
      {"line-event monitoring-ended 100000 cause=17 clearType=1", 238, 64, {{44, 9}, {52, 17}, {56, 1}}},
      {"line-event recording-started 100000 call=4", 239, 48, {{40, 1}, {44, 9}}},
      {"line-event recording-ended 100000 cause=16 clearType=0", 240, 56, {{44, 9}, {48, 16}, {52, 0}}},
      {"line-event attribute 100000 callAttributeType=2 transactionID=6 toneDir=1", 241, 92,
       {{44, 9}, {48, 2}, {84, 6}, {88, 1}}},
      {"line-event presentation 100000 presentable=0", 249, 52, {{44, 9}, {48, 0}}},
      {"line-event global-handle 100000 newGlobalCallHandle=1,55 dwCallReason=2", 88, 340,
       {{44, 9}, {48, 1}, {52, 55}, {56, 2}}},
      {"line-event privacy 100000 bPrivacy=1 dwCallReason=1 UnicodeCalledPartyLocale=1031", 178, 196,
       {{44, 9}, {80, 1}, {84, 0xFFFFFFFF}, {160, 1031}}},
      {"line-event select 100000 dwCallSelectStatus=2 UnicodeCalledPartyLocale=1036", 200, 200,
       {{44, 9}, {92, 2}, {164, 1036}}},
      // The cause and the selection status in the words the layout leaves unnamed.
      {"line-event existing-call 100000 bLineHandleSpecified=1 CallHandle=9001 state=14 origin=2 reason=2 cause=17 "
       "remoteInUse=1 privacy=1 dwCallSelectStatus=2 presentable=1 cdpnPatternUsage=4",
       49, 576,
       {{36, 7}, {40, 0xFFFFFFFF}, {52, 1}, {56, 9001}, {100, 14}, {104, 2}, {128, 2}, {132, 17}, {224, 0xFFFFFFFF},
        {236, 0xFFFFFFFF}, {240, 2}, {488, 0xFFFFFFFF}, {564, 4}}},
      // Whether the hold is reverting, in the word after the advance ad hoc flag.
      {"line-event existing-call 100000 CallHandle=9001 state=10 bHoldReversion=1", 49, 576,
       {{56, 9001}, {100, 10}, {456, 0}, {460, 0xFFFFFFFF}, {464, 0}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> m = Build(c.line);
    // Stops the test if the message is too short, because the reads below go to offsets anywhere
    // up to the end of the fixed part.
    ASSERT_GE(m.size(), c.fixedEnd) << c.line;
    EXPECT_EQ(Get32At(m, 16), c.pdu) << c.line;
    EXPECT_EQ(Get32At(m, 24), c.fixedEnd - 32) << c.line;
    EXPECT_EQ(Get32At(m, 0), m.size() - 8) << c.line;
    // Whatever follows the fixed part is the variable part. Together with the two checks before
    // it, this ties the header's three sizes to the real length: the close event has 44 bytes, a
    // fixed size of 12 and nothing behind it.
    EXPECT_EQ(Get32At(m, 28), m.size() - c.fixedEnd) << c.line;
    for (const auto& [offset, word] : c.words) EXPECT_EQ(Get32At(m, offset), word) << c.line << " at " << offset;
  }
}

TEST(LineEventCommand, TextsGoBehindTheFixedPartAndTheLastValueOfAFieldWins) {
  // The park transaction's id "T1" and its NUL at 96, its descriptor at 48.
  std::vector<uint8_t> m = Build("line-event park-status 70000 transactionId=T1 status=1");
  // The fixed part ends at 96 and the text takes three bytes with its NUL. The message is not
  // padded at its end, so 99 is the exact size.
  ASSERT_EQ(m.size(), 99u);
  EXPECT_EQ(Get32At(m, 48), 96u);
  // The size in a text's descriptor counts the NUL, while ReadString gives the text back without
  // it.
  EXPECT_EQ(Get32At(m, 52), 3u);
  // The explicit length 3 keeps the NUL in the expected string; built from the literal alone it
  // would end after T1.
  EXPECT_EQ(std::string(m.begin() + 96, m.end()), std::string("T1\0", 3));
  EXPECT_EQ(ReadString(m, 48), "T1");

  // The quotes let a value contain a space and are not part of it. The second address replaces the
  // first one instead of being added to it.
  m = Build("line-event attribute 100000 address=\"x y\" address=z");
  EXPECT_EQ(ReadString(m, 56), "z");

  // The pickup group's number from the target, the parties from the fields.
  m = Build("line-event pickup-alert 8000 calling=5550100 unicodeCallingPartyName=Ann");
  EXPECT_EQ(ReadString(m, 36), "8000");
  EXPECT_EQ(ReadString(m, 60), "5550100");
  EXPECT_EQ(ReadWide(m, 84), u"Ann");

  // The line's number and device in the associated-information event.
  m = Build("line-event line-associated-info 100000 vmpilotDN=5559999");
  EXPECT_EQ(Get32At(m, 16), 256u);
  // The line of text names only the number 100000; the device name comes from the address that
  // Build passes.
  EXPECT_EQ(ReadString(m, 32), "SEP000000000");
  EXPECT_EQ(ReadString(m, 40), "100000");
  EXPECT_EQ(ReadString(m, 56), "5559999");
}

// An existing call's participants: each value adds a record of 104 bytes
// to the list, in order, behind the fixed part; the controller is one
// record of its own. A party given a partition is a line, named as hunt
// member with it.
TEST(LineEventCommand, ParticipantsAreRecordsBehindTheirDescriptors) {
  const std::vector<uint8_t> m = Build(
      "line-event existing-call 100000 ControllerParticipant=\"100000|Line 100000|9101|Partition\" "
      "OtherParticipants=5551001|Ann|9201 OtherParticipants=\"100000|Line 100000|9101|Partition\"");
  // The controller's descriptor {record, 104, 104} at 192, its record at the
  // fixed end (576) and its texts behind it; the list's {start, 208, 2, 104}
  // at 136 after those, its two records side by side.
  const size_t controller = Get32At(m, 192);
  EXPECT_EQ(controller, 576u);
  EXPECT_EQ(Get32At(m, 196), 104u);
  EXPECT_EQ(Get32At(m, 200), 104u);
  // Both records lie side by side ahead of their texts, so the second one starts exactly 104 bytes
  // after the first.
  const size_t first = Get32At(m, 136), second = first + 104;
  // Strictly greater, because the controller's texts stand between its record and the list.
  EXPECT_GT(first, controller + 104);
  // The texts in front can have any length, "Partition" with its NUL takes ten bytes, so the start
  // of the list has to be brought back to a multiple of four.
  EXPECT_EQ(first % 4, 0u);
  EXPECT_EQ(Get32At(m, 140), 208u);
  EXPECT_EQ(Get32At(m, 144), 2u);
  EXPECT_EQ(Get32At(m, 148), 104u);
  // The descriptors inside a record count from the start of the message, like those of the fixed
  // part, which is why ReadString takes the whole message here as well.
  EXPECT_EQ(ReadString(m, controller + 0), "100000");
  EXPECT_EQ(ReadString(m, controller + 8), "100000");
  EXPECT_EQ(ReadString(m, controller + 16), "Line 100000");
  // Only a party given a partition has its number repeated here, with the partition at 88. The far
  // party below has neither.
  EXPECT_EQ(ReadString(m, controller + 80), "100000");
  EXPECT_EQ(ReadString(m, controller + 88), "Partition");
  EXPECT_EQ(ReadString(m, first + 0), "5551001");
  EXPECT_EQ(ReadString(m, first + 16), "Ann");
  EXPECT_EQ(ReadString(m, first + 80), "");  // a far party: no hunt member
  // A text made of BP and the party's leg, so leg 9201 gives BP9201.
  EXPECT_EQ(ReadString(m, first + 96), "BP9201");
  EXPECT_EQ(ReadString(m, second + 16), "Line 100000");
  EXPECT_EQ(ReadString(m, second + 88), "Partition");
  // Connected (8), and the participant's call handle {1, leg}.
  for (const auto& [record, leg] : {std::pair<size_t, uint32_t>{first, 9201}, {second, 9101}, {controller, 9101}}) {
    // The controller and the second list entry are the same party, named twice on the line, and
    // both records must carry leg 9101. The list's own first entry keeps its leg 9201.
    EXPECT_EQ(Get32At(m, record + 36), 8u) << record;
    EXPECT_EQ(Get32At(m, record + 72), 1u) << record;
    EXPECT_EQ(Get32At(m, record + 76), leg) << record;
  }
}

TEST(LineEventCommand, ASpeedDialIsARecordWithItsNumberNameAndWideName) {
  const std::vector<uint8_t> m = Build("line-event intercom 100020 curr=5551234|Desk");
  // The current speed dial's descriptor {record, size, 32} at 52; the
  // database one absent.
  EXPECT_EQ(Get32At(m, 40), 0u);
  const uint32_t record = Get32At(m, 52);
  // The intercom event's fixed part ends at 68, and the first record begins right there.
  EXPECT_EQ(record, 68u);
  EXPECT_EQ(Get32At(m, 60), 32u);
  // Unlike a participant's descriptor, this size covers the record and its texts up to the end of
  // the message; the 32 at offset 60 is the record alone.
  EXPECT_EQ(Get32At(m, 56), m.size() - record);
  EXPECT_EQ(ReadString(m, record + 0), "5551234");
  EXPECT_EQ(ReadString(m, record + 8), "Desk");
  // The one name on the line goes out twice, as narrow text at 8 and as wide text at 16.
  EXPECT_EQ(ReadWide(m, record + 16), u"Desk");
}

TEST(LineEventCommand, AScriptTakesLineEventsAsSteps) {
  SimScript script;
  std::string error;
  // The script must parse before its steps are indexed below. The wait-line takes step 0, which
  // puts the two events at 1 and 2.
  ASSERT_TRUE(script.Parse("wait-line 100000\nline-event ring 100000\nline-event close 100000 reason=4\n", &error))
      << error;
  ASSERT_EQ(script.Steps().size(), 3u);
  EXPECT_EQ(script.Steps()[1].kind, ScriptStep::Kind::LineEvent);
  EXPECT_STREQ(EventNameOf(script.Steps()[2].lineEvent), "close");
  // The close event has no cause field. The script parser passes the refusal on and adds the
  // number of the line it came from.
  EXPECT_FALSE(script.Parse("line-event close 100000 cause=1\n", &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
  // A script is refused when a line event stands between an event and the send that ends it.
  EXPECT_FALSE(script.Parse("event 47 44\nline-event ring 100000\nsend\n", &error));
}

TEST(LineEventCommand, NamesListEveryEventWithItsMessageNumber) {
  const std::string names = LineEventNames();
  for (const char* n : {"ring (87)", "close (47)", "park-status (254)", "pickup-alert (264)", "presentation (249)",
                        "global-handle (88)", "privacy (178)", "select (200)"}) {
    // Each name is looked up together with its number, so a name listed with the wrong message
    // fails. The order of the list is left open.
    EXPECT_NE(names.find(n), std::string::npos) << n;
  }
}

TEST(LineEventCommand, PhoneEventsNameTheDeviceAndCarryTheirFields) {
  // A feature button: the device handle {1, 5}, button 5, instance 1.
  EXPECT_EQ(Build("phone-event button SEP000000001 button=5 instance=1"),
            Bytes({40, 0, 0xFFFFDDDD, 0x000C0000, 33, 32, 16, 0, 1, 5, 5, 1}));
  // Thirteen words make 52 bytes, so a length of 44. The fixed size of 20 covers the device handle
  // {1, 5} and the three fields in the order lamp, instance, mode.
  EXPECT_EQ(Build("phone-event lamp SEP000000001 lamp=2 instance=1 mode=3"),
            Bytes({44, 0, 0xFFFFDDDD, 0x000C0000, 35, 32, 20, 0, 1, 5, 2, 1, 3}));
  // With no fields, the device handle is all that follows the header: a fixed size of 8 and a
  // length of 32.
  EXPECT_EQ(Build("phone-event state-active SEP000000001"), Bytes({32, 0, 0xFFFFDDDD, 0x000C0000, 209, 32, 8, 0, 1, 5}));
  // A softkey on a call: its id, the call's handles and a party.
  const std::vector<uint8_t> m = Build("phone-event softkey SEP000000001 softkeyID=3 call=1,77 global=1,88 calling=5550100");
  EXPECT_EQ(Get32At(m, 16), 132u);
  EXPECT_EQ(Get32At(m, 24), 296u);
  EXPECT_EQ(Get32At(m, 40), 3u);
  // The second word of the global handle {1, 88}; the call handle {1, 77} follows, with its second
  // word at 56. Both come from the text here, whereas a line event takes its leg from the address.
  EXPECT_EQ(Get32At(m, 48), 88u);
  EXPECT_EQ(Get32At(m, 56), 77u);
  EXPECT_EQ(ReadString(m, 64), "5550100");
  // The quotes may enclose the whole FIELD=VALUE, not just the value as in the line events above.
  const std::vector<uint8_t> d = Build("phone-event display SEP000000001 \"displayString=Hello there\"");
  EXPECT_EQ(ReadString(d, 40), "Hello there");

  // A phone event names a device where a line event names a number, and each kind refuses the
  // other's events. "softkey a=1" fails because a field stands where the device name belongs.
  const std::pair<const char*, bool> cases[] = {
      {"phone-event softkey SEP000000001", true},
      {"phone-event hook SEP000000001 mode=2", true},
      {"phone-event ring SEP000000001 mode=3", true},
      {"phone-event in-service SEP000000001 DNDStatus=1 DNDOption=2", true},
      {"phone-event state-whisper SEP000000001 ctiCallHandle=9", true},
      {"phone-event softkey", false},
      {"phone-event softkey a=1", false},                        // no device name
      {"phone-event ring SEP000000001 call=1", false},           // no call field
      {"phone-event close SEP000000001", false},                 // a line event
      {"line-event button 100000", false},                       // a phone event
  };
  for (const auto& [line, ok] : cases) {
    std::string why;
    EXPECT_EQ(ParseLineEventCommand(line, nullptr, &why), ok) << line << ": " << why;
  }
  // A device name of 65 characters is refused even though neither the command nor the reason has
  // anywhere to go.
  EXPECT_FALSE(ParseLineEventCommand("phone-event ring " + std::string(65, 'S'), nullptr, nullptr));
  EXPECT_NE(LineEventNames("phone-event").find("softkey (132)"), std::string::npos);
  // Phones have a ring event too, so the search includes the number: 87 belongs to the line's ring
  // and must not turn up in the phone list.
  EXPECT_EQ(LineEventNames("phone-event").find("ring (87)"), std::string::npos);
}

}  // namespace

namespace {

// The console answers each event with what it sent and where, so that a person
// sees which line and call it reached.
TEST(LineEventCommand, TheConsoleAnswerSaysWhatWasSentAndWhere) {
  // The close event has a wording of its own that gives the reason even if the line left it out,
  // as 0. The other answers name the message number, the target and just the fields that were set,
  // under their full names: cause=17 reads dwCause=17, and a text such as CallingParty stands in
  // quotes.
  const struct {
    const char* line;
    const char* done;
  } cases[] = {
      {"line-event close 100000 reason=4", "line 100000 closed (reason 4)"},
      {"line-event close 100000", "line 100000 closed (reason 0)"},
      {"line-event ring 100000", "ring (message 87) sent for line 100000's call leg 9"},
      {"line-event monitoring-ended 100000 cause=17 clearType=0",
       "monitoring-ended (message 238) sent for line 100000's call leg 9: dwCause=17 dwClearType=0"},
      {"line-event intercom 100000 curr=5551234|Desk",
       "intercom (message 226) sent for line 100000: intercomCurrSpeeddialInfo=5551234|Desk"},
      {"line-event pickup-alert 8000 calling=5550100",
       "pickup-alert (message 264) sent for pickup group 8000: CallingParty=\"5550100\""},
      {"line-event do-not-disturb 100000 DNDStatus=1",
       "do-not-disturb (message 244) sent for line 100000's device SEP000000000: bDNDStatus=1"},
      {"phone-event softkey SEP000000001 softkeyID=3",
       "softkey (message 132) sent for device SEP000000001: dwSoftkeyID=3"},
  };
  for (const auto& c : cases) {
    LineEventCommand command;
    std::string why;
    ASSERT_TRUE(ParseLineEventCommand(c.line, &command, &why)) << c.line << ": " << why;
    // Leg 9 and the device of the do-not-disturb answer come from this address. The phone event
    // answers with the device named in its own line, SEP000000001, and not with the address's.
    EXPECT_EQ(LineEventDone(command, {7, 9, 5, "SEP000000000"}), c.done) << c.line;
  }
}

}  // namespace

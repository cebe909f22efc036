// The switch's command and far-end parsers, the population's numbering and
// scripts that mix switch commands with raw events.
#include <gtest/gtest.h>

#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"
#include "tools/parlow-sim/switch/FarEnds.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchCommand.h"

using namespace parlowsim;
using Kind = FarEndBehaviour::Kind;

namespace {

// Each row feeds one text to ParseFarEndBehaviour. Numbers may be decimal or hex, so "no-answer
// 0x10" gives a delay of 16. 4294967296 is 2^32, one past what a uint32_t holds, and has to be
// refused rather than wrap to 0. "fail 0" is refused although "fail" takes a number, so a failure
// needs a nonzero code.
TEST(SwitchCommand, FarEndBehavioursParseOrAreRefused) {
  struct Case {
    const char* text;
    bool ok;
    Kind kind;
    // Milliseconds, filled by "answer" and "no-answer". "refuse" and "fail" put their number in
    // value instead, and whichever of the two a behaviour doesn't use must come out as 0.
    uint32_t delay;
    uint32_t value;
  } cases[] = {
      {"answer", true, Kind::Answer, 0, 0},
      {"answer 2500", true, Kind::Answer, 2500, 0},
      {"no-answer", true, Kind::NoAnswer, 0, 0},
      {"no-answer 0x10", true, Kind::NoAnswer, 16, 0},
      {"busy", true, Kind::Busy, 0, 0},
      {"refuse 21", true, Kind::Refuse, 0, 21},
      {"fail 0x8CCC0046", true, Kind::Fail, 0, 0x8CCC0046},
      {"busy 3", false, Kind::Answer, 0, 0},
      {"refuse", false, Kind::Answer, 0, 0},
      {"fail 0", false, Kind::Answer, 0, 0},
      {"answer -1", false, Kind::Answer, 0, 0},
      {"answer 4294967296", false, Kind::Answer, 0, 0},
      {"answer 1 2", false, Kind::Answer, 0, 0},
      {"ring", false, Kind::Answer, 0, 0},
      {"", false, Kind::Answer, 0, 0},
  };
  for (const Case& c : cases) {
    FarEndBehaviour b;
    // Fresh for every row, so the check for a non-empty message can't pass on text left by an
    // earlier refusal.
    std::string error;
    EXPECT_EQ(ParseFarEndBehaviour(c.text, &b, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      // In a refused row kind, delay and value are mere fillers; what the parser leaves in b after
      // a failure is not part of the test.
      continue;
    }
    EXPECT_EQ(b.kind, c.kind) << c.text;
    EXPECT_EQ(b.delayMs, c.delay) << c.text;
    EXPECT_EQ(b.value, c.value) << c.text;
  }
}

TEST(SwitchCommand, CommandLinesParseOrAreRefused) {
  using K = SwitchCommand::Kind;
  struct Case {
    const char* text;
    bool ok;
    K kind;
    // The first operand as text, whatever it means to the command: a far end, a line, "*" or a
    // join order. Commands that start with a request number, such as "fail-request 74 0x8CCC000F",
    // leave it empty.
    const char* number;
    // The second operand where it is text, such as the called line, the other line of a join or a
    // party's name. Numeric and on/off operands go to other fields, so "out-of-service 100000 7"
    // expects an empty string here.
    const char* to;
  } cases[] = {
      {"incoming 5550100 100000", true, K::Incoming, "5550100", "100000"},
      {"incoming +4930123 *21#", true, K::Incoming, "+4930123", "*21#"},
      {"far-answer 5550100", true, K::FarAnswer, "5550100", ""},
      {"far-hangup 5550100", true, K::FarHangUp, "5550100", ""},
      {"far-end * no-answer", true, K::FarEnd, "*", ""},
      {"out-of-service 100000 7", true, K::OutOfService, "100000", ""},
      {"in-service 100000", true, K::InService, "100000", ""},
      {"fail-request 74 0x8CCC000F", true, K::FailRequest, "", ""},
      {"fail-request 74", false, K::Incoming, "", ""},
      {"answer-late 43 500", true, K::AnswerLate, "", ""},
      {"answer-late 43", false, K::Incoming, "", ""},
      {"answer-late 43 soon", false, K::Incoming, "", ""},
      {"incoming 5550100", false, K::Incoming, "", ""},
      {"incoming abc 100000", false, K::Incoming, "", ""},
      {"incoming 55.5 100000", false, K::Incoming, "", ""},
      {"incoming 1 2 3", false, K::Incoming, "", ""},
      {"far-answer", false, K::Incoming, "", ""},
      {"far-answer 1 2", false, K::Incoming, "", ""},
      {"far-end 555 ring", false, K::Incoming, "", ""},
      {"out-of-service 100000 x", false, K::Incoming, "", ""},
      {"incoming 1234567890123456789012345678901234567890123456789 100000", false, K::Incoming, "", ""},
      {"hello", false, K::Incoming, "", ""},
      {"conference-in 5551001 5551005", true, K::ConferenceIn, "5551001", "5551005"},
      {"party-leaves 5551002", true, K::PartyLeaves, "5551002", ""},
      {"party-name 5551002 Reception", true, K::PartyName, "5551002", "Reception"},
      {"conference-in 5551001", false, K::Incoming, "", ""},
      {"party-leaves 5551002 5551003", false, K::Incoming, "", ""},
      {"party-name 5551002", false, K::Incoming, "", ""},
      {"party-name 5551002 A123456789B123456789C123456789D123456789E12345678", false, K::Incoming, "", ""},
      {"remote-in-use 100000 on", true, K::RemoteInUse, "100000", ""},
      {"remote-in-use 100000 off", true, K::RemoteInUse, "100000", ""},
      {"remote-in-use 100000", false, K::Incoming, "", ""},
      {"remote-in-use 100000 yes", false, K::Incoming, "", ""},
      {"remote-in-use x on", false, K::Incoming, "", ""},
      {"consult-from 100001", true, K::ConsultFrom, "100001", ""},
      {"consult-from", false, K::Incoming, "", ""},
      {"consult-from 100001 100002", false, K::Incoming, "", ""},
      {"join 100000 100001", true, K::Join, "100000", "100001"},
      {"join 100000 100000", true, K::Join, "100000", "100000"},
      {"join 100000", false, K::Incoming, "", ""},
      {"join 100000 x", false, K::Incoming, "", ""},
      {"join 100000 100001 100002", false, K::Incoming, "", ""},
      {"join-order EIM", true, K::JoinOrder, "EIM", ""},
      {"join-order IME", true, K::JoinOrder, "IME", ""},
      {"join-order IM", false, K::Incoming, "", ""},
      {"join-order IMEE", false, K::Incoming, "", ""},
      {"join-order IIE", false, K::Incoming, "", ""},
      {"join-order ime", false, K::Incoming, "", ""},
      {"join-order", false, K::Incoming, "", ""},
      {"join-order EIM x", false, K::Incoming, "", ""},
  };
  for (const Case& c : cases) {
    // A new command per row, so an expected empty number or to can't be hidden or faked by the row
    // before.
    SwitchCommand cmd;
    std::string error;
    EXPECT_EQ(ParseSwitchCommand(c.text, &cmd, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(cmd.kind, c.kind) << c.text;
    EXPECT_EQ(cmd.number, c.number) << c.text;
    EXPECT_EQ(cmd.to, c.to) << c.text;
  }
  // The table does not compare the on flag or the far-end behaviour, so they are checked
  // separately. One object takes both parses: "off" has to overwrite the true left by "on". The
  // error pointer may be null, at least when the parse succeeds.
  SwitchCommand shared;
  ASSERT_TRUE(ParseSwitchCommand("remote-in-use 100000 on", &shared, nullptr));
  EXPECT_TRUE(shared.on);
  ASSERT_TRUE(ParseSwitchCommand("remote-in-use 100000 off", &shared, nullptr));
  EXPECT_FALSE(shared.on);
  SwitchCommand far;
  ASSERT_TRUE(ParseSwitchCommand("far-end 5550001 refuse 21", &far, nullptr));
  EXPECT_EQ(far.behaviour.kind, Kind::Refuse);
  EXPECT_EQ(far.behaviour.value, 21u);
}

TEST(SwitchCommand, TheNamedFarEndWinsOverTheDefault) {
  FarEnds table;
  // With nothing set, not even "*", a far end answers at once.
  EXPECT_EQ(table.Find("123").kind, Kind::Answer);
  // "*" is the key of the default. It goes in before "123", and the lookups then show that "123"
  // keeps its own Busy while "124", which has no entry, falls back to NoAnswer.
  table.Set("*", {Kind::NoAnswer, 0, 0});
  table.Set("123", {Kind::Busy, 0, 0});
  EXPECT_EQ(table.Find("123").kind, Kind::Busy);
  EXPECT_EQ(table.Find("124").kind, Kind::NoAnswer);
}

TEST(SwitchCommand, PopulationNumbersAreTheLinesItEnumerates) {
  PopulationConfig c;
  c.devices = 3;
  c.linesPerDevice = 2;
  struct Case {
    const char* number;
    bool line;
  } cases[] = {{"100000", true}, {"100001", true}, {"100021", true}, {"100002", false}, {"100030", false},
               {"99999", false}, {"0100000", false}, {"1000x0", false}, {"", false},
               {"18446744073709551616", false}};
  for (const Case& k : cases) EXPECT_EQ(SimPopulation::IsLineDN(c, k.number), k.line) << k.number;
  // The reverse direction: all 3 * 2 = 6 numbers that LineDN builds must be recognised by
  // IsLineDN, so the two functions have to change together.
  for (uint32_t d = 0; d < c.devices; ++d) {
    for (uint32_t l = 0; l < c.linesPerDevice; ++l) EXPECT_TRUE(SimPopulation::IsLineDN(c, SimPopulation::LineDN(d, l)));
  }
}

TEST(SwitchCommand, ScriptsCarrySwitchCommandsBetweenEvents) {
  SimScript script;
  std::string error;
  ASSERT_TRUE(script.Parse("wait-open\n"
                           "wait-line 100000\n"
                           "far-end 5550001 busy\n"
                           "incoming 5550100 100000\n"
                           "drop-link\n"
                           "event 244 44\n"
                           "handle 32 1 7\n"
                           "send\n",
                           &error))
      << error;
  // Eight lines make six steps, because "event", "handle" and "send" together form the last one.
  // This has to be an ASSERT, since the checks below index into the steps.
  ASSERT_EQ(script.Steps().size(), 6u);
  EXPECT_EQ(script.Steps()[4].kind, ScriptStep::Kind::DropLink);
  EXPECT_EQ(script.Steps()[1].kind, ScriptStep::Kind::WaitLine);
  EXPECT_EQ(script.Steps()[1].number, "100000");
  // Every switch command becomes a step of the one kind Switch, with the parsed SwitchCommand
  // inside it; waits and the link drop have kinds of their own.
  EXPECT_EQ(script.Steps()[3].kind, ScriptStep::Kind::Switch);
  EXPECT_EQ(script.Steps()[3].command.to, "100000");

  struct Bad {
    const char* text;
    const char* where;
  } bad[] = {
      {"incoming 5550100\n", "line 1"},
      {"event 244 44\nincoming 5550100 100000\nsend\n", "line 2"},
      {"wait-line\n", "line 1"},
      {"event 244 44\nstring 40 too near the end\nsend\n", "line 2"},
      {"event 244 44\nword 4294967295 1\nsend\n", "line 2"},
      {"event 85 464\nwide 456 x\nsend\n", "line 2"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(script.Parse(b.text, &error)) << b.text;
    EXPECT_NE(error.find(b.where), std::string::npos) << b.text << ": " << error;
  }
}

// A word that begins with '#' starts a comment, after a command too, as
// halvo-tapi reads its commands; in double quotes it is no comment.
TEST(SwitchCommand, CommentsEndACommandLine) {
  // Each pair is the line and what must remain of it. Blanks and tabs before the comment go too,
  // the quotes around "#31#" stay, and a '#' inside a word is ordinary text, which dial codes such
  // as *21# rely on.
  const std::pair<const char*, const char*> cases[] = {
      {"incoming 5550100 100000   # a far end calls", "incoming 5550100 100000"},
      {"# a whole line", ""},
      {"line-event intercom 100000 curr=5551234|Desk\t# changed", "line-event intercom 100000 curr=5551234|Desk"},
      {"dial \"#31#\" # hidden number", "dial \"#31#\""},
      {"far-end 5550001=busy#not-a-comment", "far-end 5550001=busy#not-a-comment"},
      {"no comment", "no comment"},
  };
  for (const auto& [line, kept] : cases) EXPECT_EQ(WithoutComment(line), kept) << line;

  // The console block people paste, comments included, parses as a script.
  SimScript script;
  std::string error;
  ASSERT_TRUE(script.Parse("incoming 5550100 100000                      # a far end calls line 100000\n"
                           "line-event ring 100000                       # the call on line 100000 rings\n"
                           "line-event presentation 100000 presentable=1\n"
                           "far-hangup 5550100                           # the far end leaves\n"
                           "line-event intercom 100000 curr=5551234|Desk # the line's intercom speed dial changed\n"
                           "phone-event softkey SEP000000001 softkeyID=3 # a softkey pressed on the device\n",
                           &error))
      << error;
  // One step per line. Were the comments kept, their words would count as operands, and "incoming"
  // refuses more than two.
  ASSERT_EQ(script.Steps().size(), 6u);
  EXPECT_EQ(script.Steps()[0].command.to, "100000");
}

// The steps share one switch and depend on their order: a call is set up, two commands are
// refused, the call is cleared, and Detach comes last because the switch takes no incoming call
// after it.
TEST(SwitchCommand, CommandsOfASwitchWithoutAServerChangeItsCalls) {
  SwitchConfig config;
  PopulationConfig population;
  population.devices = 1;
  population.linesPerDevice = 1;
  // Tells the switch which numbers are its lines; here that is 100000 alone. The population is
  // captured by value, so the callback doesn't depend on the local variable's lifetime.
  config.isLineNumber = [population](const std::string& n) { return SimPopulation::IsLineDN(population, n); };
  SimSwitch sw(config);
  std::string error;
  ASSERT_TRUE(sw.Execute("incoming 5550100 100000", &error)) << error;
  LegSnapshot leg;
  // The leg exists although no device has opened the line, and it starts out offering. ASSERT
  // keeps the state from being read out of an unfilled snapshot.
  ASSERT_TRUE(sw.LegOf("100000", &leg));
  EXPECT_EQ(leg.state, kStateOffering);
  EXPECT_FALSE(sw.Execute("far-answer 5550100", &error));  // the far end is the caller here
  EXPECT_FALSE(sw.Execute("out-of-service 100000", &error));  // not open
  // The two refusals above must have left the call alone, as this hang-up still has to find it and
  // then leave no leg behind.
  ASSERT_TRUE(sw.Execute("far-hangup 5550100", &error)) << error;
  EXPECT_TRUE(sw.Legs().empty());
  // Only a line of the switch shares its calls or takes a consult call.
  EXPECT_TRUE(sw.Execute("remote-in-use 100000 on", &error)) << error;
  // Both commands succeed on a line that is not open, unlike "out-of-service" above; being a line
  // number of the switch is enough.
  EXPECT_TRUE(sw.Execute("consult-from 100000", &error)) << error;
  EXPECT_FALSE(sw.Execute("remote-in-use 5550100 on", &error));
  EXPECT_EQ(error, "no such line: 5550100");
  EXPECT_FALSE(sw.Execute("consult-from 5550100", &error));
  // A join needs open lines.
  EXPECT_FALSE(sw.Execute("join 100000 100000", &error));
  EXPECT_EQ(error, "no such line: 100000");
  EXPECT_FALSE(sw.Execute("join 100000 100010", &error));
  // 100010 isn't a line of this population at all, yet the message names 100000: the first operand
  // is checked first, and a line that isn't open is reported as no such line.
  EXPECT_EQ(error, "no such line: 100000");
  sw.Detach();
  EXPECT_FALSE(sw.Execute("incoming 5550100 100000", &error));
}

}  // namespace

namespace {

// The console answers each switch command with what it did.
TEST(SwitchCommand, TheConsoleAnswerSaysWhatTheCommandDid) {
  // The answer is built from the parsed command alone, with no switch involved, so it describes
  // the order given, not its effect on actual calls. "*" reads as "every other far end" because
  // named ones keep their own behaviour. A code of 0 in "fail-request 74 0" lifts the failure,
  // whereas the far-end behaviour "fail 0" is refused.
  const struct {
    const char* line;
    const char* done;
  } cases[] = {
      {"incoming 5550100 100000", "5550100 calls line 100000"},
      {"far-hangup 5550100", "far end 5550100 left its calls"},
      {"far-end 5550001 busy", "far end 5550001 now is busy"},
      {"far-end * refuse 21", "every other far end now refuses with cause 21"},
      {"out-of-service 100000 3", "line 100000 out of service (reason 3)"},
      {"fail-request 74 0x8CCC000F", "every later request 74 refused with CTI error 0x8CCC000F"},
      {"fail-request 74 0", "request 74 answered again"},
      {"answer-late 43 500", "every later request 43 answered 500 ms late"},
      {"line-info 100000 lamp=2 forward-all=5551000",
       "line 100000's information request answers lamp=2 forward-all=5551000"},
  };
  for (const auto& c : cases) {
    SwitchCommand command;
    std::string why;
    // Stops at the first line that fails to parse, since the answer of a half-filled command would
    // say nothing useful.
    ASSERT_TRUE(ParseSwitchCommand(c.line, &command, &why)) << c.line << ": " << why;
    EXPECT_EQ(SwitchCommandDone(command), c.done) << c.line;
  }
}

}  // namespace

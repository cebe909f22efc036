// Every failure halvo-tapi prints carries one form: "type", "error" (what
// failed) and "check" (what to look at), whatever else it carries beside
// ("why", "resultText", ...). A table of command lines, each of which must
// bring the failure it names; every failure of every run is checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "tools/halvo-tapi/ResultJson.h"
#include "tools/halvo-tapi/tests/ToolRun.h"

namespace {

using nlohmann::json;
using namespace halvo_tapi_test;

// A key that is absent, holds no string or holds an empty one counts alike as no text, so an empty
// "check" breaks the form as much as a missing one.
bool HasText(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

// Whether the program counts the object as a failure (its own rule).
bool IsFailure(const json& object) {
  // The tool's rule takes an ordered_json while the run's output is held as plain json, so the
  // object goes through its text to change type.
  return halvo::tapitool::IsFailure(nlohmann::ordered_json::parse(object.dump()));
}

// One run of the program and the one failure it must bring. Other failures may come in the same
// run; they are held to the form but need not be listed.
struct Case {
  const char* what;
  // An empty text means the default of one line and one phone, set in the loop below.
  const char* behaviour;  // of the fake provider
  // Each script must end in a newline, because "quit" is appended directly to it and would
  // otherwise join the last command's words.
  std::string script;     // empty: the args alone
  // Empty means the fake provider; a case that gives its own arguments must name its provider too.
  std::vector<std::string> args;
  const char* type;     // of the failure the case must bring
  const char* command;  // its "command"; "" for a completion
};

// Runs the real program once a case, with the fake provider's behaviour passed in the environment,
// and reads back the objects it printed. Some scripts appear twice because a run brings several
// failures: with make-fail, the completion fails and so does the wait that found it, and each has
// its own case.
TEST(HalvoTapiFailureFormTest, EveryFailureCarriesTypeErrorAndCheck) {
  const std::string dir = TempDir();
  // The display holds 2 * 20 = 40 characters, so 41 is the shortest text that cannot fit.
  const std::string longText(41, 'x');  // the fake phone shows 2 rows of 20
  const Case cases[] = {
      {"a provider that will not load", "", "", {"--provider", dir + "/NoSuch001.tsp"}, "error", "load"},
      {"a start the provider refuses", "refuse-init", "init\n", {}, "diagnosis", "init"},
      {"a start without devices", "lines=0 phones=0", "init\n", {}, "diagnosis", "init"},
      {"a line that does not parse", "", "init\nopen \"0\n", {}, "error", ""},
      {"an unknown command", "", "init\nfrobnicate\n", {}, "error", "frobnicate"},
      {"arguments to a command that takes none", "", "init\ndevices 1\n", {}, "error", "devices"},
      {"open without a line number", "", "init\nopen\n", {}, "error", "open"},
      {"call without a number", "", "init\ncall 0\n", {}, "error", "call"},
      {"answer without a call", "", "init\nanswer\n", {}, "error", "answer"},
      {"a wait for no event", "", "init\nwait no-such-event\n", {}, "error", "wait"},
      {"sleep without a time", "", "init\nsleep soon\n", {}, "error", "sleep"},
      {"wait-state without a state", "", "init\nwait-state 1\n", {}, "error", "wait-state"},
      {"wait-lines without a count", "", "init\nwait-lines many\n", {}, "error", "wait-lines"},
      {"refuse-newcalls without a count", "", "init\nrefuse-newcalls\n", {}, "error", "refuse-newcalls"},
      {"phone-open without a phone", "", "init\nphone-open x\n", {}, "error", "phone-open"},
      {"linecaps without a line", "", "init\nlinecaps\n", {}, "error", "linecaps"},
      {"negotiate-ext without versions", "", "init\nnegotiate-ext 0\n", {}, "error", "negotiate-ext"},
      {"conference without a call", "", "init\nconference x\n", {}, "error", "conference"},
      {"conference of no call", "", "init\nconference 99\n", {}, "error", "conference"},
      {"forward without a line", "", "init\nforward\n", {}, "error", "forward"},
      {"a device-specific request of no type", "", "init\ndevspecific line:0 no-such-type\n", {}, "error",
       "devspecific"},
      {"config-set without settings", "", "init\nconfig-set\n", {}, "error", "config-set"},
      {"config-set of no setting", "", "init\nconfig-set NoSuchSetting=1\n", {}, "error", "config-set"},
      {"config-set of a value out of range", "", "init\nconfig-set TOLVPort=0\n", {}, "error", "config-set"},
      {"config-set that breaks a rule between settings", "", "init\nconfig-set PrimaryParlowAddressType=2\n", {},
       "error", "config-set"},
      {"config-set of a secret in the clear", "", "init\nconfig-set Password=plain\n", {}, "error", "config-set"},
      {"display of a phone the host did not number", "", "init\ndisplay 5 hello\n", {}, "error", "display"},
      {"display on a phone not open", "", "init\ndisplay 0 hello\n", {}, "result", "display"},
      {"display of a text too long", "", "init\nphone-open 0\ndisplay 0 " + longText + "\n", {}, "error",
       "display"},
      {"lamp without a button", "", "init\nlamp 0\n", {}, "error", "lamp"},
      {"lamp the phone does not have", "", "init\nlamp 0 10\n", {}, "error", "lamp"},
      {"open of no line", "", "init\nopen 99\n", {}, "result", "open"},
      {"open refused as out of service", "out-of-service", "init\nopen 0\n", {}, "result", "open"},
      {"linestatus of a line not open", "", "init\nlinestatus 0\n", {}, "result", "linestatus"},
      {"answer of no call", "", "init\nanswer 99\n", {}, "result", "answer"},
      {"callstatus of no call", "", "init\ncallstatus 99\n", {}, "result", "callstatus"},
      {"phone-open of no phone", "", "init\nphone-open 99\n", {}, "result", "phone-open"},
      {"a request that completes with an error", "make-fail", "init\nopen 0\ncall 0 100010\nwait completion 5000\n",
       {}, "completion", ""},
      {"a wait that found a failed completion", "make-fail", "init\nopen 0\ncall 0 100010\nwait completion 5000\n",
       {}, "result", "wait"},
      {"a wait that found nothing", "", "init\nwait completion 1\n", {}, "result", "wait"},
      {"a wait-state that found nothing", "", "init\nwait-state 1 connected 1\n", {}, "result", "wait-state"},
      {"a wait-lines that found too few", "", "init\nwait-lines 5 1\n", {}, "result", "wait-lines"},
      {"the count of a script's failures", "", "init\nfrobnicate\n", {}, "error", "script"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Only the case of the provider that will not load skips this. It has no script either, since
    // the program ends at the failed load before it reads a command.
    if (args.empty()) args = {"--provider", HALVO_FAKE_TSP_PATH};
    if (!c.script.empty()) {
      args.push_back("--script");
      args.push_back(Write(dir, "script", c.script + "quit\n"));
    }
    // With one line and one phone, both numbered 0, the numbers 5 and 99 in the scripts name
    // devices that do not exist.
    const std::string behaviour = *c.behaviour != '\0' ? c.behaviour : "lines=1 phones=1";
    const ToolRun run = RunToolWith(args, {"HALVO_FAKE_TSP=" + behaviour});
    // Status 1 also shows that the host saw no breach: the program tests for breaches before it
    // counts failures, and would return 3. A refused command line would give 2.
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.text;
    bool brought = false;
    for (const json& object : run.lines) {
      // Successes and events are passed over. Every failure left is checked, including the closing
      // "script" error that follows any failed command of a script: "frobnicate" brings its own
      // error and then that one.
      if (!object.is_object() || !IsFailure(object)) continue;
      EXPECT_TRUE(HasText(object, "type")) << c.what << ": " << object.dump();
      EXPECT_TRUE(HasText(object, "error")) << c.what << ": " << object.dump();
      EXPECT_TRUE(HasText(object, "check")) << c.what << ": " << object.dump();
      // What failed is told under "error" alone, so a "failed" key beside it would be a second
      // form.
      EXPECT_FALSE(object.contains("failed")) << c.what << ": " << object.dump();
      // A missing "command" reads as "", which is how the completion case and the line that does
      // not parse are matched.
      brought = brought || (object["type"] == c.type && object.value("command", "") == c.command);
    }
    // The loop above checks whatever failures come, so without this a case could pass on the
    // strength of the wrong failure.
    EXPECT_TRUE(brought) << c.what << ": no " << c.type << " of \"" << c.command << "\"\n" << run.text;
  }
}

// A result the provider answers is a failure when it is not 0: whichever
// error it is, the object says what failed and what to check.
TEST(HalvoTapiFailureFormTest, EveryResultCodeGetsAnErrorAndACheck) {
  // Line and phone errors both go through the same function. The last value is none of the named
  // errors and is positive, unlike the LINEERR and PHONEERR codes, so a rule that looked only for
  // negative results or known names would miss it.
  const std::vector<LONG> codes = {LINEERR_ALLOCATED,         LINEERR_BADDEVICEID,     LINEERR_INVALCALLHANDLE,
                                   LINEERR_INVALCALLSTATE,    LINEERR_RESOURCEUNAVAIL, LINEERR_OPERATIONFAILED,
                                   LINEERR_OPERATIONUNAVAIL,  LINEERR_STRUCTURETOOSMALL, LINEERR_REINIT,
                                   PHONEERR_INVALPHONEHANDLE, PHONEERR_RESOURCEUNAVAIL, PHONEERR_REINIT,
                                   0x12345678};
  for (const LONG code : codes) {
    // The command stays "open" even for the phone errors: the texts must be there whichever
    // command the code comes with.
    const auto object = halvo::tapitool::ResultJson("open", code);
    EXPECT_TRUE(halvo::tapitool::IsFailure(object)) << object.dump();
    EXPECT_TRUE(object.contains("error") && object.contains("check")) << object.dump();
  }
  // The counterpart: 0 must carry neither key, so that a reader can take the presence of "error"
  // as a sign of failure.
  const auto success = halvo::tapitool::ResultJson("open", 0);
  EXPECT_FALSE(success.contains("error") || success.contains("check")) << success.dump();
}

}  // namespace

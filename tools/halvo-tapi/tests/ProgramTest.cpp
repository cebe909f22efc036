// halvo-tapi as a script runs it: a separate process driving the fake
// provider, its output read back as JSON lines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/halvo-tapi/tests/ToolRun.h"

namespace {

using nlohmann::json;
using namespace halvo_tapi_test;

// The errors of commands, without the closing line of a script that failed.
std::vector<json> CommandErrors(const ToolRun& run) {
  // Filters the lines of kind "error" down to those a command produced. The lookup is made on a
  // const json, where operator[] needs the key to be present, so it relies on each error line
  // carrying a "command".
  std::vector<json> errors = Select(run, "error");
  std::erase_if(errors, [](const json& e) { return e["command"] == "script"; });
  return errors;
}

// Runs halvo-tapi with args and the fake's behaviour.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& behaviour) {
  // The behaviour travels as one NAME=value string, with the fake's options separated by spaces
  // inside the value, as in "lines=2 phones=0". An empty behaviour still sets the name, with
  // nothing after the equals sign.
  return RunToolWith(args, {"HALVO_FAKE_TSP=" + behaviour});
}

// Walks one script through start-up, late device announcements, configuration and shutdown. Three
// commands fail on purpose: the plain Password, the unknown word and the wait with a limit of 1.
// The results are then picked out by kind and command, and their order is the order of the script.
TEST(HalvoTapiProgramTest, ScriptAgainstTheFakeProvider) {
  const std::string dir = TempDir();
  // The password is a marker text: the whole output is searched for it below, so it must be a
  // string that nothing else in the run would print.
  const std::string password = Write(dir, "password", "not-for-output\n", 0600);
  // The three long waits come before "devices" because the announced line and phone arrive while
  // the script runs; without them the listed ids would depend on timing. The quotes around Ann Lee
  // keep a value with a space in one argument. The second "init", after "quit", is there to show
  // that it does not run.
  const std::string script = Write(dir, "script",
                                   "# start and look around\n"
                                   "init\n"
                                   "wait line-created 20000\n"
                                   "wait PHONE_CREATE 20000\n"
                                   "wait phone-created 20000\n"
                                   "devices\n"
                                   "config-set UserName=\"Ann Lee\" PrimaryParlowAddress=127.0.0.1 TOLVPort=4000 "
                                   "PasswordFile=" + password + "\n"
                                   "config-get\n"
                                   "config-set Password=plain\n"
                                   "frobnicate\n"
                                   "wait completion 1\n"
                                   "shutdown\n"
                                   "quit\n"
                                   "init\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script},
                          "lines=2 phones=1 announce-lines=1 announce-phones=1");
  ASSERT_EQ(run.status, 1) << "the script's deliberate failures" << run.text;
  // A discarded value is what nlohmann's parser yields for text that is not JSON when it does not
  // throw. One stray line of plain text on the output therefore fails the test here, before any
  // result is looked at.
  for (const json& j : run.lines) ASSERT_FALSE(j.is_discarded()) << run.text;
  EXPECT_EQ(run.text.find("not-for-output"), std::string::npos);

  auto init = Select(run, "result", "init");
  ASSERT_EQ(init.size(), 1u) << run.text;  // nothing runs after quit
  EXPECT_EQ(init[0]["result"], 0);
  EXPECT_EQ(init[0]["version"], "0x00020001");
  // These counts come before the announcements: 2 lines and 1 phone at init, while "devices" later
  // lists 2 + 1 = 3 lines and 1 + 1 = 2 phones.
  EXPECT_EQ(init[0]["lines"], 2);
  EXPECT_EQ(init[0]["phones"], 1);

  // The first three waits cover both spellings, the event's own name (PHONE_CREATE) and the tool's
  // (line-created, phone-created). The fourth looks for a completion with a limit of 1 and finds
  // none; it is still a result line with found false, not an error line.
  auto waits = Select(run, "result", "wait");
  ASSERT_EQ(waits.size(), 4u) << run.text;
  EXPECT_TRUE(waits[0]["found"]);
  EXPECT_TRUE(waits[1]["found"]);
  EXPECT_TRUE(waits[2]["found"]);
  EXPECT_FALSE(waits[3]["found"]);

  // One "device" line for each announced device, the line and the phone. The devices present at
  // init do not add to this count.
  auto devices = Select(run, "device");
  ASSERT_EQ(devices.size(), 2u) << run.text;
  auto listed = Select(run, "result", "devices");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["lineCount"], 3);
  EXPECT_EQ(listed[0]["lineIds"], json::array({0, 1, 2}));
  EXPECT_EQ(listed[0]["phoneIds"], json::array({0, 1}));

  // The thread name shows that the event came in on the fake's own thread and not on the one that
  // reads the script, which is why scripts have to wait for events before using what they bring.
  auto events = Select(run, "line-event");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["message"], "LINE_CREATE");
  EXPECT_EQ(events[0]["threadName"], "fake-tsp-worker");

  // Two config-set commands ran but there is one result, as the refused one gives an error line
  // instead. The script names PasswordFile, yet the change is reported under Password, the setting
  // that the file's content fills.
  auto set = Select(run, "result", "config-set");
  ASSERT_EQ(set.size(), 1u) << run.text;
  EXPECT_EQ(set[0]["result"], 0);
  EXPECT_EQ(set[0]["changed"], json::array({"UserName", "PrimaryParlowAddress", "TOLVPort", "Password"}));
  auto get = Select(run, "result", "config-get");
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0]["settings"]["UserName"], "Ann Lee");
  EXPECT_EQ(get[0]["settings"]["PrimaryParlowAddress"], "127.0.0.1");
  EXPECT_EQ(get[0]["settings"]["TOLVPort"], "4000");
  // Secret settings are masked on output. AuthString is masked too, although the script never sets
  // it.
  EXPECT_EQ(get[0]["settings"]["Password"], "<hidden>");
  EXPECT_EQ(get[0]["settings"]["AuthString"], "<hidden>");

  // The wait that found nothing also makes the script fail but is not counted here, so two errors
  // stand against three deliberate failures.
  auto errors = CommandErrors(run);
  ASSERT_EQ(errors.size(), 2u) << run.text;
  EXPECT_EQ(errors[0]["command"], "config-set");
  EXPECT_EQ(errors[1]["command"], "frobnicate");
  EXPECT_EQ(Select(run, "breach").size(), 0u);
  auto quit = Select(run, "result", "quit");
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(quit[0]["breaches"], 0);
}

// The fake is told to complete a request that the host does not know. Waiting for the breach keeps
// the script from reaching its end, and so the quit, before the breach has come in. Status 3 marks
// a run with breaches, apart from the 1 of a failed script.
TEST(HalvoTapiProgramTest, BreachesAreReportedAndSetTheExitStatus) {
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script", "init\nwait breach 20000\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "complete-unknown");
  EXPECT_EQ(run.status, 3) << run.text;
  auto breaches = Select(run, "breach");
  ASSERT_EQ(breaches.size(), 1u) << run.text;
  EXPECT_EQ(breaches[0]["breach"], "unknown-request");
  auto quit = Select(run, "result", "quit");  // the end of the script quits
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(quit[0]["breaches"], 1);
}

// Reads a whole file into a string. A file that cannot be opened gives an empty string and no
// error; in the test below that would show up as a script without any "call" result.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HalvoTapiProgramTest, TheCallScriptPlacesAnswersHoldsAndDropsACall) {
  // The script of the run command, against the fake's lines numbered as the simulator's.
  const std::string dir = TempDir();
  // The file's commands are set between an "init" and a closing part, by plain joining. The file
  // must end with a newline, or its last command and "callstatus 1" would become one line. That
  // added callstatus comes after the call is gone and is the one meant to fail.
  const std::string script =
      Write(dir, "script", "init\n" + ReadFile(HALVO_CALL_SCRIPT) + "callstatus 1\nclose 0\nclose 1\nquit\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "lines=2 phones=0");
  ASSERT_EQ(run.status, 1) << "the script's deliberate failures" << run.text;
  // Status 1 and no command errors belong together here: the failure is a well-formed command
  // whose result is an error code, which counts against the script without giving an error line.
  EXPECT_TRUE(CommandErrors(run).empty()) << run.text;
  for (const json& wait : Select(run, "result", "wait-state")) EXPECT_TRUE(wait["found"]) << wait.dump();
  // The outgoing call gets number 1. "pending" says the request was accepted and completes later,
  // which is why the script has to wait for states before it goes on.
  auto made = Select(run, "result", "call");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["call"], 1);
  EXPECT_EQ(made[0]["pending"], true);

  // Two of the three results come from the call script itself and the third from the callstatus
  // added after it.
  auto status = Select(run, "result", "callstatus");
  ASSERT_EQ(status.size(), 3u) << run.text;
  EXPECT_EQ(status[0]["call"], 1);
  EXPECT_EQ(status[0]["status"]["dwCallState"], "LINECALLSTATE_CONNECTED");
  // 56 bytes are 14 fields of 4 bytes, matching the 14 groups of eight hex digits below. Each
  // field has its lowest byte first, so 312 = 0x138 is written 38010000 and 56 = 0x38 is written
  // 38000000.
  EXPECT_EQ(status[0]["status"]["dwUsedSize"], 56);
  // Hand-written bytes: sizes 312, 56, 56; CONNECTED (0x100), mode ACTIVE (1), privilege
  // OWNER (4), features DROP|DIAL|HOLD (0x8C0), the rest zero.
  EXPECT_EQ(status[1]["bytes"],
            "38010000" "38000000" "38000000" "00010000" "01000000" "04000000" "c0080000" "00000000"
            "00000000" "00000000" "00000000" "00000000" "00000000" "00000000");
  // After the call was closed, the host refuses it without asking the provider.
  EXPECT_EQ(status[2]["resultText"], "LINEERR_INVALCALLHANDLE");

  std::vector<std::string> states;
  for (const json& e : Select(run, "line-event")) {
    if (e["message"] == "LINE_CALLSTATE" && e["call"] == 2) states.push_back(e["state"]);
    if (e["message"] == "LINE_NEWCALL") {
      EXPECT_EQ(e["line"], 1);
      EXPECT_EQ(e["call"], 2);
    }
  }
  // The whole list is compared, so a state that is missing, repeated or out of order fails, not
  // just a wrong last one.
  const std::vector<std::string> expected = {"LINECALLSTATE_OFFERING", "LINECALLSTATE_CONNECTED",
                                             "LINECALLSTATE_DISCONNECTED", "LINECALLSTATE_IDLE"};
  EXPECT_EQ(states, expected) << run.text;
  auto quit = Select(run, "result", "quit");
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(quit[0]["breaches"], 0);
}

// Separates two ways to fail. Four commands have arguments the tool cannot use (a line that is no
// number, a call without a number to dial, an answer without a call, an unknown state) and give
// error lines. "call 0 100010" is well formed and gives a result with an error code.
TEST(HalvoTapiProgramTest, RefuseCountAndBadArguments) {
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script",
                                   "init\n"
                                   "open 1\n"
                                   "refuse-newcalls 2\n"
                                   "open x\n"
                                   "call 0\n"
                                   "answer\n"
                                   "wait-state 1 sleeping\n"
                                   "call 0 100010\n"
                                   "calls\n"
                                   "quit\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "lines=2 phones=0");
  ASSERT_EQ(run.status, 1) << "the script's deliberate failures" << run.text;
  auto refuse = Select(run, "result", "refuse-newcalls");
  ASSERT_EQ(refuse.size(), 1u);
  EXPECT_EQ(refuse[0]["toRefuse"], 2);
  // The errors come in script order. "call" occurs once here, for the command without a number,
  // and once among the results below, for the one whose line is not open.
  auto errors = CommandErrors(run);
  ASSERT_EQ(errors.size(), 4u) << run.text;
  EXPECT_EQ(errors[0]["command"], "open");
  EXPECT_EQ(errors[1]["command"], "call");
  EXPECT_EQ(errors[2]["command"], "answer");
  EXPECT_EQ(errors[3]["command"], "wait-state");
  // Line 0 is not open: the host refuses the call itself.
  auto made = Select(run, "result", "call");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["resultText"], "LINEERR_INVALLINEHANDLE");
  EXPECT_EQ(made[0]["pending"], false);
}

// Sets the display and a lamp and reads each back. Setting is asynchronous, so a PHONE_STATE wait
// stands between each set and its read; without it the read could still see the old content. The
// two deliberate failures are the lamp mode "sparkle" and the phonestatus after phone-close.
TEST(HalvoTapiProgramTest, PhoneCommandsSetAndReadBackDisplayLampsAndRing) {
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script",
                                   "init\n"
                                   "phone-open 1\n"
                                   "phones\n"
                                   "display 1 \"Hi there\"\n"
                                   "wait PHONE_STATE\n"
                                   "display 1\n"
                                   "lamp 1 2 flash\n"
                                   "wait PHONE_STATE\n"
                                   "lamp 1 2\n"
                                   "lamp 1 2 sparkle\n"
                                   "ring 1\n"
                                   "phonecaps 0\n"
                                   "phonestatus 1\n"
                                   "phone-close 1\n"
                                   "phonestatus 1\n"
                                   "quit\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "lines=0 phones=2");
  ASSERT_EQ(run.status, 1) << "the script's deliberate failures" << run.text;
  // The provider has phones 0 and 1, but the list starts with 1, the one the script opened.
  auto phones = Select(run, "result", "phones");
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0]["phones"][0]["phone"], 1);
  auto display = Select(run, "result", "display");
  ASSERT_EQ(display.size(), 2u) << run.text;
  EXPECT_EQ(display[0]["pending"], true);
  // The display comes back at its full size, padded with blanks: 8 characters of text and 32
  // spaces make 40, which is 2 rows of 20.
  EXPECT_EQ(display[1]["display"], "Hi there" + std::string(32, ' '));
  auto lamp = Select(run, "result", "lamp");
  // Three lamp commands with a valid or missing mode would each give a result; here there are two,
  // the set and the read, because "sparkle" ends as an error. The read returns the mode as a
  // number, 0x10 for flash.
  ASSERT_EQ(lamp.size(), 2u) << run.text;
  EXPECT_EQ(lamp[1]["lampMode"], "0x00000010");
  ASSERT_EQ(Select(run, "error", "lamp").size(), 1u) << "an unknown lamp mode is refused";
  auto ring = Select(run, "result", "ring");
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0]["volume"], 0x8000);
  // PHONECAPS of phone 0 in the host's 1204 bytes: 206 used (the fixed 180 and the name), permanent id 0x700.
  auto caps = Select(run, "result", "phonecaps");
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0]["caps"]["dwPermanentPhoneID"], "0x00000700");
  // The bytes are hex text with two digits each, so 206 bytes make 412 characters. The first 24
  // digits are three 4-byte sizes, lowest byte first: total 1204 = 0x4B4, then needed and used,
  // both 206 = 0xCE.
  const std::string bytes = caps[0]["bytes"];
  EXPECT_EQ(bytes.size(), 2u * 206);
  EXPECT_EQ(bytes.substr(0, 24), "b4040000" "ce000000" "ce000000");
  // The same command twice, around phone-close: the first reads the open phone, the second is
  // refused because the handle is gone.
  auto status = Select(run, "result", "phonestatus");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0]["status"]["dwStatusFlags"], "0x00000001");
  // Hand-written: lamp 2 flashing (0x10) in the third of the ten lamp modes after the fixed 104 bytes.
  EXPECT_EQ(std::string(status[0]["bytes"]).substr(2 * 104, 24), "00000000" "00000000" "10000000");
  EXPECT_EQ(status[1]["resultText"], "PHONEERR_INVALPHONEHANDLE");
  bool phoneEvent = false;
  // The phone number is looked up only when the message is PHONE_STATE, as && stops at the first
  // false part. One match is enough; how many such events came does not matter.
  for (const json& e : Select(run, "phone-event")) phoneEvent |= e["message"] == "PHONE_STATE" && e["phone"] == 1;
  EXPECT_TRUE(phoneEvent) << run.text;
  auto quit = Select(run, "result", "quit");
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(quit[0]["breaches"], 0);
}

// Reads the line, address and call structures as named fields, as texts and as raw bytes. Order
// matters in the script: linecaps runs before and after an extension version is agreed, and
// linestatus before and after the line is open with a call on it.
TEST(HalvoTapiProgramTest, LineAndCallStructuresWithTheirFieldsTextsAndBytes) {
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script",
                                   "init\n"
                                   "linecaps 0\n"
                                   "negotiate-ext 0 0x00010000 0x00090000\n"
                                   "linecaps 0\n"
                                   "negotiate-ext 0 0x000C0000 0x000D0000\n"
                                   "addresscaps 0\n"
                                   "addresscaps 0 1\n"
                                   "linestatus 0\n"
                                   "open 0\n"
                                   "call 0 1001\n"
                                   // The fake completes the call and reports its states on its
                                   // own thread: the line closes at quit only after they came.
                                   "wait-state 1 ringback 10000\n"
                                   "linestatus 0\n"
                                   "addressstatus 0\n"
                                   "callinfo 1\n"
                                   "linecaps 9\n"
                                   "linecaps x\n"
                                   "callinfo\n"
                                   "negotiate-ext 0 1\n"
                                   "addressstatus 0 0 0\n"
                                   "devices\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "lines=4 phones=2 halvo-names");
  ASSERT_EQ(run.status, 1) << "the script's deliberate failures" << run.text;

  auto caps = Select(run, "result", "linecaps");
  ASSERT_EQ(caps.size(), 3u) << run.text;
  EXPECT_EQ(caps[0]["result"], 0);
  EXPECT_EQ(caps[0]["fields"]["dwTotalSize"], 4096);
  EXPECT_EQ(caps[0]["fields"]["dwPermanentLineID"], "0x00000800");
  EXPECT_EQ(caps[0]["fields"]["dwNumAddresses"], 1);
  EXPECT_EQ(caps[0]["texts"]["LineName"], "Halvo Line: [FAKE0] (1000)");
  EXPECT_EQ(caps[0]["texts"]["ProviderInfo"], "Fake provider");
  // The bytes: as many as the provider used, dwTotalSize 4096 first, and the
  // line name in UTF-16 where its offset says.
  const std::string bytes = caps[0]["bytes"];
  // The name's offset counts bytes from the start of the structure, so it is doubled to find the
  // place in the hex text. The 20 digits compared there are 10 bytes, five UTF-16 characters with
  // the low byte first: 4800 is H.
  const int used = caps[0]["fields"]["dwUsedSize"], nameAt = caps[0]["fields"]["dwLineNameOffset"];
  EXPECT_EQ(bytes.size(), 2u * used);
  EXPECT_EQ(bytes.substr(0, 8), "00100000");
  EXPECT_EQ(bytes.substr(2 * nameAt, 20), "480061006c0076006f00");  // "Halvo"
  // Before an extension version is agreed the features lack the extension's bit.
  EXPECT_EQ(caps[0]["fields"]["dwLineFeatures"], "0x0000000D");
  // 0x8D is 0x0D with the bit 0x80 added, the only difference the agreed extension version makes
  // to this field.
  EXPECT_EQ(caps[1]["fields"]["dwLineFeatures"], "0x0000008D");
  EXPECT_EQ(caps[2]["resultText"], "LINEERR_BADDEVICEID");
  EXPECT_FALSE(caps[2].contains("fields"));

  // The script gives a lowest and a highest version. For 0x00010000 to 0x00090000 the highest is
  // agreed; 0x000C0000 to 0x000D0000 has no version in common, and then no extVersion is printed
  // at all.
  auto ext = Select(run, "result", "negotiate-ext");
  ASSERT_EQ(ext.size(), 2u) << run.text;
  EXPECT_EQ(ext[0]["extVersion"], "0x00090000");
  EXPECT_EQ(ext[1]["resultText"], "LINEERR_INCOMPATIBLEEXTVERSION");
  EXPECT_FALSE(ext[1].contains("extVersion"));

  // Without a second argument the command takes address 0. Each line here has one address, so
  // address 1 is the first that is out of range.
  auto address = Select(run, "result", "addresscaps");
  ASSERT_EQ(address.size(), 2u) << run.text;
  EXPECT_EQ(address[0]["texts"]["Address"], "1000");
  EXPECT_EQ(address[0]["fields"]["dwLineDeviceID"], 0);
  EXPECT_EQ(address[1]["resultText"], "LINEERR_INVALADDRESSID");

  auto status = Select(run, "result", "linestatus");
  ASSERT_EQ(status.size(), 2u) << run.text;
  EXPECT_EQ(status[0]["resultText"], "LINEERR_INVALLINEHANDLE");  // not open
  EXPECT_EQ(status[1]["fields"]["dwNumActiveCalls"], 1);
  // 0x5 is the connected flag (0x1) together with the in-service flag (0x4). The 88 bytes checked
  // next are 22 fields of 4 bytes.
  EXPECT_EQ(status[1]["fields"]["dwDevStatusFlags"], "0x00000005");
  EXPECT_EQ(status[1]["bytes"].get<std::string>().size(), 2u * 88);
  auto addressStatus = Select(run, "result", "addressstatus");
  ASSERT_EQ(addressStatus.size(), 1u) << run.text;
  EXPECT_EQ(addressStatus[0]["fields"]["dwNumInUse"], 1);

  auto info = Select(run, "result", "callinfo");
  ASSERT_EQ(info.size(), 1u) << run.text;
  EXPECT_EQ(info[0]["result"], 0);
  EXPECT_EQ(info[0]["call"], 1);
  EXPECT_EQ(info[0]["fields"]["dwLineDeviceID"], 0);
  EXPECT_EQ(info[0]["fields"]["dwMediaMode"], "0x00000004");

  // The four errors are the commands with a wrong kind or number of arguments: "linecaps x",
  // "callinfo" without a call, "negotiate-ext 0 1" without a highest version and "addressstatus 0
  // 0 0" with one argument too many.
  auto errors = CommandErrors(run);
  ASSERT_EQ(errors.size(), 4u) << run.text;
  for (const json& e : errors) EXPECT_FALSE(e["error"].get<std::string>().empty());

  // Each device with its lines and phone, by the names they carry.
  auto devices = Select(run, "result", "devices");
  ASSERT_EQ(devices.size(), 1u);
  // In nlohmann's initializer lists, a list made up of pairs that start with a string becomes an
  // object, and other lists become arrays; the depth of the braces decides which. Four lines over
  // two devices gives two each, with numbers from 1000 up by line id.
  const json want = json::array(
      {{{"device", "FAKE0"}, {"phone", 0}, {"lines", {{{"line", 0}, {"number", "1000"}}, {{"line", 1}, {"number", "1001"}}}}},
       {{"device", "FAKE1"}, {"phone", 1}, {"lines", {{{"line", 2}, {"number", "1002"}}, {{"line", 3}, {"number", "1003"}}}}}});
  EXPECT_EQ(devices[0]["devices"], want);
  EXPECT_EQ(devices[0]["unnamed"], json::array());
  EXPECT_EQ(Select(run, "breach").size(), 0u);
}

// The fake writes beyond the size it was given for the line's capabilities. The host notices after
// the one linecaps command, so exactly one breach is expected, and the status is 3.
TEST(HalvoTapiProgramTest, AStructureWrittenPastItsSizeIsABreach) {
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script", "init\nlinecaps 0\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "lines=1 devcaps-overrun");
  EXPECT_EQ(run.status, 3) << run.text;
  auto breaches = Select(run, "breach");
  ASSERT_EQ(breaches.size(), 1u) << run.text;
  EXPECT_EQ(breaches[0]["breach"], "structure-misfilled");
}

// A provider that cannot be loaded is a JSON error line of the command "load" with status 1,
// unlike unusable options, which end with 2. The help must list each command at a two-space
// indent, so a mention within a sentence does not count.
TEST(HalvoTapiProgramTest, MissingProviderAndHelp) {
  const ToolRun missing = RunTool({"--provider", "/nonexistent/HalvoTSP001.tsp"}, "");
  EXPECT_EQ(missing.status, 1);
  ASSERT_EQ(Select(missing, "error", "load").size(), 1u) << missing.text;
  const ToolRun help = RunTool({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"init", "devices", "config-get", "config-set", "wait", "sleep", "shutdown", "quit",
                              "open", "close", "call", "answer", "dial", "deallocate", "callstatus", "calls",
                              "wait-state", "wait-lines", "refuse-newcalls", "phones", "phone-open", "phone-close",
                              "display", "lamp", "ring", "phonecaps", "phonestatus"}) {
    EXPECT_NE(help.text.find(std::string("  ") + command), std::string::npos) << command;
  }
}

}  // namespace

// Every bad input is refused with a clear error, and what config-set stores is
// what it reports: nothing when one value is refused.
TEST(HalvoTapiProgramTest, BadInputsAreRefusedAndChangeNothing) {
  // The unnamed namespace is closed above, but its names and using-directives still apply in the
  // rest of the file, so json, Select and RunTool need no prefix here.
  const std::string dir = TempDir();
  // Each refused config-set puts one bad value beside a good one where it can, to show that the
  // good one is dropped as well. The display texts are one with a non-ASCII letter in UTF-8 and
  // one of 41 characters, one above the limit. Lamp 9 is the last valid one and 10 the first
  // invalid. The wait lets the accepted lamp request complete before quit.
  const std::string script = Write(dir, "script",
                                   "init\n"
                                   "config-set UserName=ann TOLVPort=4000   # a comment after a command\n"
                                   "config-set UserName=bob HeartBeatInterval=5\n"
                                   "config-set UserName=bob PasswordFile=" + dir + "\n"
                                   "config-set PrimaryParlowAddressType=2 PrimaryParlowAddress=server.example\n"
                                   "config-set TOLVPort=0\n"
                                   "config-set TraceOn=1\n"
                                   "config-get\n"
                                   "phone-open 1\n"
                                   "display 1 \"caf\xC3\xA9\"\n"
                                   "display 1 \"" + std::string(41, 'x') + "\"\n"
                                   "lamp 1 10 steady\n"
                                   "lamp 1 x\n"
                                   "lamp 1 9 steady\n"
                                   "wait completion 10000\n"
                                   "quit\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "lines=0 phones=2");
  ASSERT_EQ(run.status, 1) << "the script's deliberate failures" << run.text;

  auto set = Select(run, "result", "config-set");
  ASSERT_EQ(set.size(), 2u) << run.text;
  // The port is stored as "4000" alone, so the text from the # on was taken as a comment and not
  // as further settings.
  EXPECT_EQ(set[0]["stored"], json({{"UserName", "ann"}, {"TOLVPort", "4000"}}));
  EXPECT_FALSE(set[0].contains("notStored"));
  EXPECT_EQ(set[1]["stored"], json({{"TraceOn", "1"}}));
  ASSERT_TRUE(set[1].contains("notes")) << set[1].dump();

  auto errors = Select(run, "error", "config-set");
  ASSERT_EQ(errors.size(), 4u) << run.text;
  const char* says[] = {"HeartBeatInterval takes 30 to 300 s", "is not a file", "takes a dotted IPv4 address",
                        "TOLVPort takes a port, 1 to 65535"};
  // The messages are matched by position, so the order of says must follow the order of the
  // refused commands in the script. The size check above keeps the index in range.
  for (size_t i = 0; i < 4; ++i) {
    const std::string text = errors[i]["error"];
    EXPECT_NE(text.find(says[i]), std::string::npos) << text;
    EXPECT_NE(text.find("nothing was stored"), std::string::npos) << text;
  }
  auto get = Select(run, "result", "config-get");
  ASSERT_EQ(get.size(), 1u);
  // Two refused commands carried UserName=bob, one next to a bad interval and one next to a folder
  // given as the password file. Finding ann here proves that values are checked before any is
  // stored.
  EXPECT_EQ(get[0]["settings"]["UserName"], "ann");  // not bob
  EXPECT_EQ(get[0]["settings"]["TOLVPort"], "4000");
  EXPECT_NE(get[0]["settings"]["HeartBeatInterval"], "5");

  auto display = Select(run, "error", "display");
  ASSERT_EQ(display.size(), 2u) << run.text;
  EXPECT_NE(std::string(display[0]["error"]).find("printable ASCII"), std::string::npos);
  EXPECT_NE(std::string(display[1]["error"]).find("2 rows of 20 characters: give 1 to 40"), std::string::npos);
  auto lamps = Select(run, "error", "lamp");
  ASSERT_EQ(lamps.size(), 2u) << run.text;
  EXPECT_NE(std::string(lamps[0]["error"]).find("has no lamp 10"), std::string::npos) << lamps[0].dump();
  EXPECT_NE(std::string(lamps[1]["error"]).find("BUTTON names a lamp as FEATURE:INSTANCE"), std::string::npos);
  EXPECT_NE(std::string(lamps[1]["error"]).find("here 0 to 9"), std::string::npos);
  auto lamp = Select(run, "result", "lamp");
  ASSERT_EQ(lamp.size(), 1u);
  EXPECT_EQ(lamp[0]["pending"], true);  // a request id, not a result
  EXPECT_TRUE(lamp[0].contains("requestId"));
  EXPECT_FALSE(lamp[0].contains("resultText"));
}

TEST(HalvoTapiProgramTest, BadProgramOptionsAreExplained) {
  const std::string dir = TempDir();
  // Pairs a command line with a part of the message it must produce. The folder is tried for both
  // --script and --start, as both options take a file of commands.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--provider", HALVO_FAKE_TSP_PATH, "--script", dir}, "is a folder, not a file of commands"},
      {{"--provider", HALVO_FAKE_TSP_PATH, "--script", dir + "/missing"}, "No such file"},
      {{"--provider", ""}, "--provider names no file"},
      {{"--provider", HALVO_FAKE_TSP_PATH, "--start", dir}, "is a folder, not a file of commands"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args, "lines=0 phones=0");
    EXPECT_EQ(run.status, 2) << run.text;
    // As every program: the usage line and the fault on standard error, nothing on standard output.
    EXPECT_TRUE(run.text.empty()) << "nothing is loaded: " << run.text;
    // rfind with position 0 can match only at the very start, so this checks that the text begins
    // with the usage line. The next check needs a newline before the program's name, which puts
    // the message on a line of its own.
    EXPECT_EQ(run.errorText.rfind("usage: halvo-tapi ", 0), 0u) << run.errorText;
    EXPECT_NE(run.errorText.find("\nhalvo-tapi: "), std::string::npos) << run.errorText;
    EXPECT_NE(run.errorText.find(c.says), std::string::npos) << run.errorText;
  }
}

// A wait for an event names the call and line it is about.
TEST(HalvoTapiProgramTest, AWaitAnswersWithTheCallAndLineItFound) {
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script",
                                   "init\nopen 0\nopen 1\ncall 0 100010\nwait LINE_NEWCALL 10000\nquit\n");
  const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, "--script", script}, "lines=2 phones=0");
  ASSERT_EQ(run.status, 0) << run.text;
  auto waits = Select(run, "result", "wait");
  ASSERT_EQ(waits.size(), 1u) << run.text;
  EXPECT_EQ(waits[0]["found"], true);
  EXPECT_EQ(waits[0]["line"], 1);
  EXPECT_EQ(waits[0]["call"], 2);
}

// A script that meets an unknown command, a failed result or completion, or a
// wait that found nothing ends with status 1 and a last line that says so;
// a clean one with 0. Commands from --start count as a script's.
TEST(HalvoTapiProgramTest, AScriptThatMeetsAFailureEndsWithStatus1) {
  const std::string dir = TempDir();
  // One run of the tool: a label for failure messages, the option that hands over the file, the
  // file's content and the expected exit status.
  struct Case {
    const char* what;
    const char* option;
    const char* script;
    int status;
  };
  // Each failing script holds exactly one failure, because the summary below is compared with the
  // text "1 of the commands read failed". A new case with two failures would need its own count.
  const Case cases[] = {
      {"a clean script", "--script", "init\nopen 0\nclose 0\nquit\n", 0},
      {"an unknown command", "--script", "init\nfrobnicate\nquit\n", 1},
      {"a command with a bad argument", "--script", "init\nopen x\nquit\n", 1},
      {"a failed result", "--script", "init\nlinestatus 0\nquit\n", 1},
      {"a wait that found nothing", "--script", "init\nwait completion 1\nquit\n", 1},
      {"an unknown command of the start file", "--start", "init\nfrobnicate\n", 1},
      {"a clean start file", "--start", "init\n", 0},
  };
  for (const Case& c : cases) {
    // Every round writes to the same name, so a case must have finished its run before the next
    // one replaces the file.
    const std::string script = Write(dir, "script", c.script);
    const ToolRun run = RunTool({"--provider", HALVO_FAKE_TSP_PATH, c.option, script}, "lines=1 phones=0");
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.text;
    // This is the closing line that CommandErrors leaves out, told apart from other errors by its
    // command "script".
    const auto summary = Select(run, "error", "script");
    if (c.status == 0) {
      EXPECT_TRUE(summary.empty()) << c.what << "\n" << run.text;
      continue;
    }
    ASSERT_EQ(summary.size(), 1u) << c.what << "\n" << run.text;
    EXPECT_EQ(summary[0]["error"], "1 of the commands read failed") << c.what;
    EXPECT_TRUE(summary[0].contains("check")) << c.what;
    // The size check above guarantees at least one line, so back() has something to return.
    EXPECT_EQ(run.lines.back(), summary[0]) << c.what << ": the summary is the last line";
  }
}

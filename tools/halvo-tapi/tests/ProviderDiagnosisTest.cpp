// halvo-tapi with the provider library against the simulator: a start that
// brings no devices says what failed and what to check, from the provider's
// initialisation error value and event-log reports; the display of an
// in-service phone takes text in the phone's string format; a simulator
// killed and started again reaches the user as the link lost and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/halvo-tapi/tests/ToolRun.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace halvo_tapi_test;

// The provider always connects to port 2748: each simulator gets a loopback address of its own.
std::string FreshLoopbackAddress() {
  std::random_device seed;
  std::uniform_int_distribution<int> part(1, 250);
  return "127." + std::to_string(part(seed)) + "." + std::to_string(part(seed)) + "." + std::to_string(part(seed) + 1);
}

// The simulator as a separate process, until the test ends.
class Simulator {
 public:
  // address: the loopback address to listen on (none: a fresh one).
  Simulator(const std::string& dir, const std::vector<std::string>& options, const std::string& address = "")
      : address_(address.empty() ? FreshLoopbackAddress() : address), log_(dir + "/sim.log") {
    std::vector<std::string> args = {PARLOW_SIM, "--address", address_, "--port", "2748"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Simulator() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Waits until the simulator says it listens: woken by each write to its log
  // (a minute at most: a loaded machine can take long to start a program),
  // false at once when it ended.
  bool Listening() {
    const int fd = inotify_init1(IN_CLOEXEC);
    const bool watching = fd >= 0 && inotify_add_watch(fd, log_.c_str(), IN_MODIFY) >= 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool listening = false;
    // Looked at after the watch is set, so that a write in between is not missed.
    while (watching && !(listening = Log().find("parlow-sim listening on ") != std::string::npos) && Running()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // A bounded wake-up as well: the simulator's end writes nothing.
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 500))) > 0) {
        alignas(inotify_event) char notices[4096];
        [[maybe_unused]] const ssize_t n = read(fd, notices, sizeof notices);
      }
    }
    if (fd >= 0) close(fd);
    return listening;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }
  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  std::string log_;
  pid_t pid_ = -1;
};

// Configures instance 001 for the server at address and starts it.
ToolRun Start(const std::string& dir, const std::string& address, const std::string& passwordFile,
              const std::string& more = "") {
  const std::string script =
      Write(dir, "script",
            "config-set PrimaryParlowAddressType=2 PrimaryParlowAddress=" + address +
                " UserName=demo SynchronousMsgTimeout=5000 EnumAutomatedVoiceOnly=0 PasswordFile=" + passwordFile + "\ninit\n" + more + "quit\n");
  return RunToolWith({"--provider", HALVO_TSP_PATH, "--script", script, "--progress-ms", "0"}, {});
}

json Diagnosis(const ToolRun& run) {
  const auto found = Select(run, "diagnosis", "init");
  return found.empty() ? json() : found.front();
}

TEST(ProviderDiagnosisTest, AFailedStartSaysWhatFailedAndWhatToCheck) {
  const std::string dir = TempDir();
  const std::string right = Write(dir, "right", "s3cret\n", 0600), wrong = Write(dir, "wrong", "guess3d\n", 0600);
  {
    Simulator sim(dir, {"--user", "demo", "--password-file", right, "--devices", "1", "--lines-per-device", "1"});
    ASSERT_TRUE(sim.Listening()) << sim.Log();
    const ToolRun run = Start(dir, sim.Address(), wrong);
    ASSERT_EQ(run.status, 1) << "the failed start" << run.text;
    const json d = Diagnosis(run);
    ASSERT_TRUE(d.is_object()) << run.text;
    EXPECT_EQ(d["initErrorCode"], "0x00000007");
    EXPECT_EQ(d["error"], "login refused");
    EXPECT_NE(std::string(d["check"]).find("UserName and the password"), std::string::npos);
    ASSERT_TRUE(d.contains("eventLog")) << d.dump();
    // The media library reports its own start there too, before the login.
    bool loginReported = false;
    for (const auto& entry : d["eventLog"]) {
      loginReported = loginReported || std::string(entry).find("Directory login failed") != std::string::npos;
    }
    EXPECT_TRUE(loginReported) << d.dump();
    EXPECT_NE(sim.Log().find("login refused: wrong password for \"demo\""), std::string::npos) << sim.Log();
    EXPECT_EQ(run.text.find("guess3d"), std::string::npos);
    EXPECT_EQ(sim.Log().find("s3cret"), std::string::npos);
  }
  {
    // Nothing listens there.
    const ToolRun run = Start(dir, FreshLoopbackAddress(), right);
    const json d = Diagnosis(run);
    ASSERT_TRUE(d.is_object()) << run.text;
    EXPECT_EQ(d["initErrorCode"], "0x80000002");
    EXPECT_EQ(d["error"], "no server reached yet");
  }
  {
    Simulator sim(dir, {"--silent"});
    ASSERT_TRUE(sim.Listening()) << sim.Log();
    const ToolRun run = Start(dir, sim.Address(), right);
    const json d = Diagnosis(run);
    ASSERT_TRUE(d.is_object()) << run.text;
    EXPECT_EQ(d["error"], "server did not answer in time");
    EXPECT_NE(std::string(d["check"]).find("SynchronousMsgTimeout"), std::string::npos);
  }
}

// A registry this user may not write: the settings are refused and the start says why.
TEST(ProviderDiagnosisTest, ARegistryThatIsNotWritableIsNamed) {
  const std::string dir = TempDir();
  const std::string script = Write(dir, "script", "config-set UserName=demo\ninit\nquit\n");
  const ToolRun run = RunToolWith({"--provider", HALVO_TSP_PATH, "--script", script, "--progress-ms", "0"},
                                  {"HALVO_REGISTRY_READONLY=1"});
  const auto set = Select(run, "result", "config-set");
  ASSERT_EQ(set.size(), 1u) << run.text;
  EXPECT_NE(set[0]["result"], 0);
  EXPECT_TRUE(set[0]["stored"].empty()) << set[0].dump();
  EXPECT_NE(std::string(set[0]["check"]).find("registry is not writable"), std::string::npos) << set[0].dump();
  const json d = Diagnosis(run);
  ASSERT_TRUE(d.is_object()) << run.text;
  EXPECT_NE(std::string(d["error"]).find("registry is not writable"), std::string::npos) << d.dump();
}

// The phone declares ASCII: the whole text reaches the device and reads back.
TEST(ProviderDiagnosisTest, TheDisplayTakesTextInThePhonesStringFormat) {
  const std::string dir = TempDir();
  const std::string password = Write(dir, "password", "s3cret\n", 0600);
  Simulator sim(dir, {"--user", "demo", "--password-file", password, "--devices", "1", "--lines-per-device", "1",
                      "--devices-in-service"});
  ASSERT_TRUE(sim.Listening()) << sim.Log();
  const ToolRun run = Start(dir, sim.Address(), password,
                            "phone-open 0\nwait PHONE_STATE 20000   # in service\n"
                            "display 0 \"HOST PEER\"   # the phone shows it\nwait completion 10000\ndisplay 0\n"
                            "lamp 0 5\nlamp 0 15:1 steady\nwait completion 10000\nlamp 0 0x0001001A\nring 0\n");
  ASSERT_EQ(run.status, 1) << "the script's deliberate failure (lamp 0 5)" << run.text;
  EXPECT_TRUE(Diagnosis(run).is_null()) << run.text;
  const auto display = Select(run, "result", "display");
  ASSERT_EQ(display.size(), 2u) << run.text;
  EXPECT_EQ(display[0]["pending"], true) << run.text;
  EXPECT_EQ(std::string(display[1]["display"]).substr(0, 9), "HOST PEER") << run.text;
  const auto refused = Select(run, "error", "lamp");
  ASSERT_EQ(refused.size(), 1u) << run.text;
  EXPECT_NE(std::string(refused[0]["error"]).find("has no lamp 5"), std::string::npos) << refused[0].dump();
  // The message-waiting lamp, set by feature and instance, read back by its id.
  const auto lamp = Select(run, "result", "lamp");
  ASSERT_EQ(lamp.size(), 2u) << run.text;
  EXPECT_EQ(lamp[0]["pending"], true);
  EXPECT_EQ(lamp[1]["button"], 0x0001001A);
  EXPECT_EQ(lamp[1]["lampMode"], "0x00000004") << run.text;  // steady
  const auto ring = Select(run, "result", "ring");
  ASSERT_EQ(ring.size(), 1u) << run.text;
  EXPECT_EQ(ring[0]["result"], 0) << run.text;
}

// halvo-tapi reading its commands from a pipe, its lines read as they come.
class PipedTool {
 public:
  explicit PipedTool(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env = {"HALVO_ROOT=" + TempDir()};
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("HALVO_ROOT=", 0) != 0) env.push_back(*e);
    }
    std::vector<std::string> all = {HALVO_TAPI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~PipedTool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The first line from now on that match accepts (null after the time-out or the end).
  json WaitFor(const std::function<bool(const json&)>& match, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
        const json j = json::parse(pending_.substr(0, eol), nullptr, false);
        text_ += pending_.substr(0, eol + 1);
        pending_.erase(0, eol + 1);
        if (!j.is_discarded() && match(j)) return j;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return json();
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return json();
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Ends its input and waits for its exit status.
  int Finish() {
    close(in_);
    in_ = -1;
    WaitFor([](const json&) { return false; }, std::chrono::seconds(60));
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& Text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_, text_;
};

auto Typed(const std::string& type, const std::string& key = "", const std::string& value = "") {
  return [=](const json& j) {
    return j.value("type", "") == type && (key.empty() || (j.contains(key) && j[key] == value));
  };
}

// The provider started through halvo-tapi against a simulator of two lines in
// service, which a test kills and starts again on the same address; the
// provider reconnects after the shortest ConnectRetryInterval, 15 s.
struct RestartableServer {
  std::string dir = TempDir();
  std::string password = Write(dir, "password", "s3cret\n", 0600);
  std::vector<std::string> options = {"--user",  "demo", "--password-file",    password,
                                      "--devices", "2",  "--lines-per-device", "1",
                                      "--devices-in-service"};
  std::unique_ptr<Simulator> sim = std::make_unique<Simulator>(dir, options);
  std::string address = sim->Address();
  PipedTool tool{{"--provider", HALVO_TSP_PATH, "--progress-ms", "0"}};

  RestartableServer() {
    tool.Send("config-set PrimaryParlowAddressType=2 PrimaryParlowAddress=" + address +
              " UserName=demo ConnectRetryInterval=15000 EnumAutomatedVoiceOnly=0 PasswordFile=" + password);
    tool.Send("init");
    tool.Send("wait-lines 2 20000");
  }
  void Kill() { sim.reset(); }
  void StartAgain() { sim = std::make_unique<Simulator>(dir, options, address); }
};

// The simulator killed while a line and a phone are open, and started again:
// the link object says lost, a call meanwhile is refused with the reason,
// the link object says back once the provider reconnected, and a call then
// goes out.
TEST(ProviderDiagnosisTest, AKilledAndRestartedServerIsToldAsTheLinkLostAndBack) {
  using std::chrono::seconds;
  RestartableServer server;
  ASSERT_TRUE(server.sim->Listening()) << server.sim->Log();
  PipedTool& tool = server.tool;
  tool.Send("open 0");
  tool.Send("phone-open 1");
  const json opened = tool.WaitFor(Typed("result", "command", "phone-open"), seconds(60));
  ASSERT_EQ(opened.value("result", -1), 0) << tool.Text();

  server.Kill();
  const json lost = tool.WaitFor(Typed("link"), seconds(60));
  ASSERT_EQ(lost.value("link", ""), "lost") << tool.Text();
  tool.Send("call 0 100010");
  const json refused = tool.WaitFor(Typed("result", "command", "call"), seconds(60));
  EXPECT_NE(refused.value("result", 0), 0) << tool.Text();
  EXPECT_NE(refused.value("why", "").find("link to the server is down"), std::string::npos) << refused.dump();

  server.StartAgain();
  ASSERT_TRUE(server.sim->Listening()) << server.sim->Log();
  const json back = tool.WaitFor(Typed("link"), seconds(180));
  ASSERT_EQ(back.value("link", ""), "back") << tool.Text();
  tool.Send("call 0 100010");
  const json placed = tool.WaitFor(Typed("result", "command", "call"), seconds(60));
  EXPECT_EQ(placed.value("pending", false), true) << tool.Text();
  EXPECT_FALSE(placed.contains("why")) << placed.dump();
  tool.Send("quit");
  EXPECT_EQ(tool.Finish(), 1) << "the refused call counts as a failure of the piped commands\n" << tool.Text();

  // Both devices told of it in words: the line's states and the phone's.
  for (const char* said : {"\"states\":\"LINEDEVSTATE_OUTOFSERVICE\"", "\"states\":\"LINEDEVSTATE_INSERVICE\"",
                           "\"states\":\"PHONESTATE_SUSPEND\"", "\"states\":\"PHONESTATE_RESUME\""}) {
    EXPECT_NE(tool.Text().find(said), std::string::npos) << said << "\n" << tool.Text();
  }
}

// With nothing open the provider has no device to tell of its link: with the
// simulator killed no link object comes, and an open refused meanwhile names
// the link as the likely cause; the provider reconnects by itself, and an open
// then is taken and the line comes into service.
TEST(ProviderDiagnosisTest, WithNothingOpenAKilledServerIsNamedByTheRefusedOpen) {
  using std::chrono::seconds;
  RestartableServer server;
  ASSERT_TRUE(server.sim->Listening()) << server.sim->Log();
  PipedTool& tool = server.tool;
  const json lines = tool.WaitFor(Typed("result", "command", "wait-lines"), seconds(60));
  ASSERT_EQ(lines.value("found", false), true) << tool.Text();

  server.Kill();
  tool.Send("open 0");
  const json refused = tool.WaitFor(Typed("result", "command", "open"), seconds(60));
  EXPECT_EQ(refused.value("resultText", ""), "LINEERR_RESOURCEUNAVAIL") << tool.Text();
  EXPECT_NE(refused.value("why", "").find("link to the server"), std::string::npos) << refused.dump();

  server.StartAgain();
  ASSERT_TRUE(server.sim->Listening()) << server.sim->Log();
  // Nothing tells of the reconnection (15 to 45 s away): the open is tried until it is taken.
  json opened;
  for (const auto end = std::chrono::steady_clock::now() + seconds(180); std::chrono::steady_clock::now() < end;) {
    tool.Send("open 0");
    opened = tool.WaitFor(Typed("result", "command", "open"), seconds(60));
    if (opened.is_null() || opened.value("result", -1) == 0) break;
    std::this_thread::sleep_for(seconds(2));
  }
  ASSERT_EQ(opened.value("result", -1), 0) << tool.Text();
  // The line's in-service event comes on the journal's thread, before or after the open's result.
  const bool inService =
      tool.Text().find("\"states\":\"LINEDEVSTATE_INSERVICE\"") != std::string::npos ||
      tool.WaitFor(Typed("line-event", "states", "LINEDEVSTATE_INSERVICE"), seconds(60)).is_object();
  EXPECT_TRUE(inService) << tool.Text();
  tool.Send("quit");
  EXPECT_EQ(tool.Finish(), 1) << "the refused opens count as failures of the piped commands\n" << tool.Text();
  EXPECT_EQ(tool.Text().find("\"type\":\"link\""), std::string::npos) << tool.Text();
}

}  // namespace

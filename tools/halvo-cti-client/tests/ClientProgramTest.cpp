// The two programs as a person runs them: parlow-sim and halvo-cti-client,
// as separate processes on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Runs the simulator and the client as child processes and judges them by their printed text and
// exit status. Child owns one process, joins its standard output and error into one pipe and
// gathers what it reads in text, which the tests search. Tests with a live server start the
// simulator on port 0, read the real port from its first line and hand it to the client. Programs
// that should end by themselves are drained to the end of their output and then reaped; the others
// are ended with Stop. Both ways set pid back to -1, so the destructor leaves a finished process
// alone.
extern char** environ;

namespace {

// How long a wait for a program's words may last: a loaded machine (CI runs
// many test programs at once) can start and run a program seconds late.
constexpr std::chrono::seconds kGuard{60};

// The destructor kills a process that is still running, so a test that leaves early through a
// failed ASSERT does not leave its programs behind.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;

  bool Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go into the same pipe, so text holds errors and normal output in the order they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the spawn call. The list must end
    // with a null pointer.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or read would never report the end of output after
    // the child has gone.
    close(fds[1]);
    out = fds[0];
    return r == 0;
  }
  // Reads output until it contains what, or the time-out passes.
  bool WaitFor(const std::string& what, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // text keeps everything read so far, so words that arrived during an earlier wait are found at
    // once, and words split over two reads are still matched.
    while (text.find(what) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      // Zero means the time ran out and a negative value an error; both end the wait as not found.
      if (poll(&p, 1, int(left.count())) <= 0) return false;
      char buf[512];
      ssize_t n = read(out, buf, sizeof buf);
      // The end of output is no failure by itself.
      if (n <= 0) return text.find(what) != std::string::npos;
      text.append(buf, size_t(n));
    }
    return true;
  }
  int Stop(int sig) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    // The text is one the programs do not print, so the wait lasts until the pipe closes. Draining
    // comes before waitpid because a child blocked on a full pipe could not exit.
    WaitFor("\x01never", kGuard);  // drain until it closes
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    close(out);
    // A death by signal is reported the way a shell does it: SIGKILL gives 128 + 9 = 137, which
    // cannot be mistaken for the client's own 0, 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Child() {
    if (pid > 0) Stop(SIGKILL);
  }
};

std::string TempDir() {
  const char* base = std::getenv("HALVO_TEST_TMP");
  std::string root = base ? base : "/tmp";
  // The result is ignored because the folder usually exists already; if it cannot be made, mkdtemp
  // fails and root is returned.
  mkdir(root.c_str(), 0755);
  std::string templ = root + "/cti-client-XXXXXX";
  // mkdtemp replaces the six X in place, so templ then holds the name of a new folder private to
  // this call.
  return mkdtemp(templ.data()) ? templ : root;
}

}  // namespace

// Covers the whole normal course: open, service, a heartbeat from the server, interrupt and a
// clean exit status, with the password absent from both outputs.
TEST(ClientProgram, RunsASessionAgainstTheSimulatorAndStopsOnInterrupt) {
  std::string dir = TempDir();
  std::string pw = dir + "/password";
  {
    std::ofstream f(pw);
    f << "s3cret\n";
  }
  chmod(pw.c_str(), 0600);
  Child sim;
  // Port 0 lets the system choose a free port, so tests running side by side do not collide.
  ASSERT_TRUE(sim.Start({PARLOW_SIM, "--port", "0", "--user", "alice", "--password-file", pw, "--server-heartbeat",
                         "1", "--client-heartbeat", "1"}));
  // Waits for the whole first line, so that the port number is not read half finished.
  ASSERT_TRUE(sim.WaitFor("\n", kGuard)) << sim.text;
  size_t at = sim.text.find(" port ");
  ASSERT_NE(at, std::string::npos) << sim.text;
  // " port " is six characters long, so at + 6 is the first digit; atoi stops at the first
  // character that is no digit.
  std::string port = std::to_string(std::atoi(sim.text.c_str() + at + 6));

  Child client;
  ASSERT_TRUE(client.Start({CTI_CLIENT, "--primary", "127.0.0.1:" + port, "--user", "alice", "--password-file", pw}));
  EXPECT_TRUE(client.WaitFor("in service", kGuard)) << client.text;
  // This line appears only once the client's count of server heartbeats has changed, so it shows
  // traffic after the open.
  EXPECT_TRUE(client.WaitFor("heartbeat received", kGuard)) << client.text;
  // 0 shows that the client took the signal itself; dying from SIGINT would give 128 + 2 = 130.
  // Stop also drains the output, so the searches below see all of it.
  EXPECT_EQ(client.Stop(SIGINT), 0);
  EXPECT_NE(client.text.find("TspConnectState_TspInitialized"), std::string::npos);
  EXPECT_NE(client.text.find("closing"), std::string::npos);
  EXPECT_EQ(client.text.find("s3cret"), std::string::npos);
  EXPECT_EQ(sim.Stop(SIGINT), 0);
  EXPECT_EQ(sim.text.find("s3cret"), std::string::npos);
}

// A server that accepts and never answers: the first connection waits for
// the provider open, and an interrupt ends that wait at once instead of
// after the time-out. The time-out is ten minutes, so that a loaded machine's
// slow stop (seconds) is still told apart from a wait that ran out.
TEST(ClientProgram, AnInterruptDuringTheFirstConnectionStopsAtOnce) {
  Child sim;
  ASSERT_TRUE(sim.Start({PARLOW_SIM, "--port", "0", "--silent"}));
  ASSERT_TRUE(sim.WaitFor("\n", kGuard)) << sim.text;
  size_t at = sim.text.find(" port ");
  ASSERT_NE(at, std::string::npos) << sim.text;
  std::string port = std::to_string(std::atoi(sim.text.c_str() + at + 6));

  const std::string pw = TempDir() + "/password";
  {
    std::ofstream f(pw);
    f << "any\n";
  }
  Child client;
  ASSERT_TRUE(client.Start({CTI_CLIENT, "--primary", "127.0.0.1:" + port, "--user", "alice", "--password-file", pw,
                            "--sync-timeout", "600000"}));
  // "connecting" alone is too early for the interrupt, as it is printed before ctiConnect is
  // called; hence the second wait on the simulator's output.
  ASSERT_TRUE(client.WaitFor("connecting", kGuard)) << client.text;
  // The open request has reached the server: the client is waiting for its answer.
  ASSERT_TRUE(sim.WaitFor(" request 3 ", kGuard)) << sim.text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Stop(SIGINT), 0);
  // One minute lies far above a slow stop and far below the 600000 ms time-out given to the
  // client.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1)) << client.text;
  EXPECT_NE(client.text.find("closing"), std::string::npos) << client.text;
  EXPECT_EQ(sim.Stop(SIGINT), 0);
}

// The command line also lacks --user, but --password is refused while the options are being read,
// before required ones are checked. The message is therefore about the password.
TEST(ClientProgram, RefusesAPasswordOnTheCommandLine) {
  Child client;
  ASSERT_TRUE(client.Start({CTI_CLIENT, "--primary", "127.0.0.1", "--password", "x"}));
  client.WaitFor("\x01never", kGuard);  // until it ends
  int status = 0;
  waitpid(client.pid, &status, 0);
  // The process has been reaped, so its number may be given to another one; the destructor must
  // not signal it.
  client.pid = -1;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(client.text.find("not taken from the command line"), std::string::npos);
}

TEST(ClientProgram, BothProgramsExplainThemselves) {
  for (const char* program : {PARLOW_SIM, CTI_CLIENT}) {
    Child c;
    ASSERT_TRUE(c.Start({program, "--help"}));
    EXPECT_TRUE(c.WaitFor("usage:", kGuard)) << program;
    c.WaitFor("\x01never", kGuard);  // until it ends
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.pid = -1;
    // --help has to succeed without any of the required options.
    EXPECT_EQ(WEXITSTATUS(status), 0) << program;
  }
}

// Every bad input is refused with a clear message before anything starts.
TEST(ClientProgram, BadOptionsAreRefusedBeforeAnythingStarts) {
  const std::string dir = TempDir();
  const std::string pw = dir + "/password";
  {
    std::ofstream f(pw);
    f << "s3cret\n";
  }
  // Exists and is readable but has no first line, which separates this refusal from that of a
  // missing file.
  const std::string empty = dir + "/empty";
  { std::ofstream f(empty); }
  const std::string badScript = dir + "/bad.sim";
  { std::ofstream(badScript) << "# a comment\nincoming 5550100\n"; }
  // says is a part of the expected message, enough to show that the refusal is about the intended
  // option and not an earlier one.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string sim = PARLOW_SIM, client = CTI_CLIENT;
  // Each row should have one fault only, with everything else valid, because the programs stop at
  // the first one they find. The client rows use numeric addresses, so no name lookup is involved.
  // Port 0 is refused by the client, which needs a real port, though the simulator accepts it.
  const Case cases[] = {
      {{sim, "--port", "65536"}, "--port takes a number from 0 to 65535"},
      {{sim, "--port", "-1"}, "--port takes a number"},
      {{sim, "--port", "27x"}, "--port takes a number"},
      {{sim, "--devices", "-2"}, "--devices takes a count"},
      {{sim, "--lines-per-device", "two"}, "--lines-per-device takes a count"},
      {{sim, "--line-batch", "0"}, "--line-batch takes 1 or more"},
      {{sim, "--client-heartbeat", "ten"}, "--client-heartbeat takes a number"},
      {{sim, "--user", "alice", "--password-file", dir + "/missing"}, "missing: No such file"},
      {{sim, "--user", "alice", "--password-file", dir}, "not a file"},
      {{sim, "--user", "alice", "--password-file", empty}, "first line is empty"},
      {{sim, "--user", "alice"}, "--user needs the password"},
      {{sim, "--refuse-stage", "later"}, "--refuse-stage takes response, completed or failure"},
      {{sim, "--tls-cert", dir + "/missing.pem", "--tls-key", pw}, "--tls-cert"},
      {{sim, "--address", "abc"}, "--address takes an IPv4 or IPv6 address"},
      {{sim, "--devices", "2", "--cti-ports", "1,5"}, "--cti-ports names device 5, but the devices are 0 to 1"},
      {{sim, "--route-points", "0"}, "the devices are none (give --devices N)"},
      {{sim, "--script", dir}, "not a file"},
      {{sim, "--script", badScript}, "--script " + badScript + ": line 2: "},
      {{sim, "--no-such-option"}, "usage: parlow-sim"},
      {{client, "--user", "a", "--password-file", pw}, "--primary HOST[:PORT] is needed"},
      {{client, "--primary", "127.0.0.1:70000", "--user", "a", "--password-file", pw}, "port of 127.0.0.1:70000"},
      {{client, "--primary", "127.0.0.1:0", "--user", "a", "--password-file", pw}, "from 1 to 65535"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-file", pw, "--retry", "-5"}, "--retry takes"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-file", pw, "--heartbeat", "x"}, "--heartbeat"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-file", dir + "/missing"}, "No such file"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-file", dir}, "not a file"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-env", "HALVO_UNSET_PASSWORD"}, "is not set"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-file", pw, "--tls"}, "--tls needs --cert-dir"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-file", pw, "--tls", "--cert-dir", pw,
        "--trust-dir", dir},
       "not a folder"},
      {{client, "--primary", "127.0.0.1", "--user", "a", "--password-file", pw, "--prefer", "ipv5"}, "--prefer"},
  };
  for (const Case& c : cases) {
    // The full command line, shown with a failed check to tell which row it was.
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    Child child;
    ASSERT_TRUE(child.Start(c.args)) << line;
    child.WaitFor("\x01never", kGuard);  // until it ends
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    // A crash would also be a failure to start, so a normal exit with status 2 is asked for.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << line << child.text;
    EXPECT_NE(child.text.find(c.says), std::string::npos) << line << child.text;
    // Either word would mean that a program had gone past its option checks and begun its work.
    EXPECT_EQ(child.text.find("listening"), std::string::npos) << line << child.text;
    EXPECT_EQ(child.text.find("connecting"), std::string::npos) << line << child.text;
    EXPECT_EQ(child.text.find("s3cret"), std::string::npos) << line;
  }
}

// A wrong password: the simulator's log says why it refused, the client names
// the failure and what to check in its own options, ends by itself with
// status 1 (a refused login is not retried), and neither shows the password.
TEST(ClientProgram, ARefusedLoginIsExplainedOnBothSides) {
  const std::string dir = TempDir();
  const std::string right = dir + "/right", wrong = dir + "/wrong";
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(right) << "s3cret\n";
    std::ofstream(wrong) << "guess3d\n";
  }
  Child sim;
  // The simulator knows the right password and the client below is given the other, so the login
  // is the only thing that can be refused.
  ASSERT_TRUE(sim.Start({PARLOW_SIM, "--port", "0", "--user", "alice", "--password-file", right}));
  ASSERT_TRUE(sim.WaitFor("\n", kGuard)) << sim.text;
  size_t at = sim.text.find(" port ");
  ASSERT_NE(at, std::string::npos) << sim.text;
  const std::string port = std::to_string(std::atoi(sim.text.c_str() + at + 6));
  Child client;
  ASSERT_TRUE(client.Start({CTI_CLIENT, "--primary", "127.0.0.1:" + port, "--user", "alice", "--password-file", wrong}));
  EXPECT_TRUE(client.WaitFor("failed: login refused", kGuard)) << client.text;
  // The advice for code 7 from CheckFor, followed by the ending that is added only when the
  // refusal is final.
  EXPECT_NE(client.text.find("check --user and the password (--password-file or --password-env); not retrying"),
            std::string::npos)
      << client.text;
  EXPECT_TRUE(client.WaitFor("closing", kGuard)) << "it ends without an interrupt: " << client.text;
  EXPECT_EQ(client.text.find("for good"), std::string::npos) << client.text;
  EXPECT_EQ(client.text.find("initialisation error code"), std::string::npos) << client.text;
  EXPECT_TRUE(sim.WaitFor("login refused: wrong password for \"alice\"", kGuard)) << sim.text;
  // No signal is sent here, since the client has to end by itself. Stop would interrupt it and
  // hide a client that kept retrying.
  client.WaitFor("\x01never", kGuard);  // until it ends
  int status = 0;
  waitpid(client.pid, &status, 0);
  client.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << client.text;
  EXPECT_EQ(sim.Stop(SIGINT), 0);
  // Both passwords are looked for on both sides: the simulator receives the wrong one and could
  // show it in its log.
  for (const std::string& text : {client.text, sim.text}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("guess3d"), std::string::npos);
  }
}

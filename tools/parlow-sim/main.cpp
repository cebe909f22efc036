// parlow-sim: plays a Parlow CTI server on a loopback address.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimOptions.h"
#include "tools/parlow-sim/switch/SwitchText.h"
#include "platform/cli/CommandLineFault.h"
#include "platform/memory/SecureWipe.h"

namespace {

// Set by the signal handler and polled by the loop in main. A handler may do little more than
// write a volatile sig_atomic_t, so locking, printing and stopping the server all stay out of it.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr const char* kUsageLine = "usage: parlow-sim [options]";

void Usage() {
  // Two texts printed in a row: the options parsed in main, then those SimExtras handles, from its
  // own list. puts adds the newline between them. An option added to main needs its line here as
  // well.
  std::puts(
      "usage: parlow-sim [options]\n"
      "Plays a Parlow CTI server on a loopback address until interrupted.\n"
      "\n"
      "  --address A            listen address, 127.0.0.1 (default) or ::1\n"
      "  --port N               port 1 to 65535, default 2748 (2749 with --tls-cert); 0 picks one\n"
      "  --tls-cert F --tls-key F   serve TLS with this PEM certificate and key\n"
      "  --tls-client-ca F      require a client certificate issued by this CA\n"
      "  --user NAME            accept only this login (with --password-file/env)\n"
      "  --password-file F      the accepted password (first line of F)\n"
      "  --password-env VAR     the accepted password from an environment variable\n"
      "  --client-heartbeat S   client heartbeat interval given to the client (30)\n"
      "  --server-heartbeat S   server heartbeat interval (30)\n"
      "  --no-heartbeats        never send heartbeats\n"
      "  --refuse-open CODE     refuse the provider open with CODE (hex or decimal)\n"
      "  --refuse-stage S       where: response, completed (default) or failure\n"
      "  --silent               accept connections but answer nothing\n"
      "  --silent-after-open    answer the provider open, then nothing\n"
      "  --never-accept         listen but never accept connections\n"
      "  --drop-after-open MS   close each connection MS after its provider open\n"
      "  --drop-on PDU          close the connection when request PDU arrives\n"
      "  --ignore PDU           never answer request PDU\n"
      "  --late PDU:MS          answer request PDU after MS milliseconds\n"
      "  --oversize PDU         answer request PDU with a 60000-byte response\n"
      "  --malformed-after-open send a frame with a wrong magic word after the open\n"
      "  --one-byte             write every message one byte at a time\n"
      "  --coalesce             write the open answers and a heartbeat in one segment\n"
      "  --quiet                print nothing but errors\n"
      "  --help                 this text\n"
      "Once it serves, it prints \"parlow-sim listening on ADDRESS port N\"; a bad option or script is refused\n"
      "before that. Exit status: 0 after an interrupt, 1 when it cannot listen, 2 for a bad command line\n"
      "(an option, its value or the script).");
  std::fputs(parlowsim::SimExtras::Usage(), stdout);
}

// Callers rely on this not returning: they carry on with the value they have just checked, such as
// the file pointer in FirstLine or argv[++i] in main, with no other exit on the bad path.
[[noreturn]] void Refuse(const std::string& text) { halvo::cli::RefuseCommandLine(kUsageLine, text); }

// A whole number (decimal or 0x hexadecimal) up to max; anything else ends the program with a message.
uint32_t Number(const std::string& option, const std::string& text, uint32_t max = 0xFFFFFFFFu) {
  uint32_t v = 0;
  // Text that is no number and a number above max get the same message, which names the range.
  // "--port 70000" is refused with "takes a number from 0 to 65535".
  if (!parlowsim::ParseNumber(text, &v) || v > max) {
    Refuse(option + " takes a number from 0 to " + std::to_string(max) + ", not \"" + text + "\"");
  }
  return v;
}

// A file the simulator must read: it must be a readable file.
void CheckReadable(const std::string& option, const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory, pipe or
  // device is refused by the next check. errno must go into the message before another call can
  // change it.
  if (::stat(path.c_str(), &st) != 0) Refuse(option + " " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Refuse(option + " " + path + ": not a file");
  if (::access(path.c_str(), R_OK) != 0) Refuse(option + " " + path + ": " + std::strerror(errno));
}

// Reads the password for --password-file. It takes at most 511 bytes of the first line and strips
// its line ending, LF or CRLF, so that a file written by an editor matches what a client sends. An
// empty first line is refused.
std::string FirstLine(const std::string& option, const std::string& path) {
  CheckReadable(option, path);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) Refuse(option + " " + path + ": " + std::strerror(errno));
  char line[512] = {};
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  std::string s(line);
  // The stack buffer held the password, so it is wiped once the string has its copy.
  halvo::SecureWipe(line, sizeof line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (s.empty()) Refuse(option + " " + path + ": its first line is empty");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  parlowsim::Scenario s;
  parlowsim::TlsServerFiles tls;
  std::string address = "127.0.0.1";
  // -1 means no --port was given. 0 can't serve for that, as it asks for a port to be picked.
  long port = -1;
  bool quiet = false;
  bool console = false;
  parlowsim::SimExtras extras;
  std::string user;
  bool passwordGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the argument after the current option and moves i onto it, so the loop's ++i then
    // lands on the next option. With "--port 5000 --quiet", i goes from 1 to 2 here and the loop
    // goes on at 3. Whatever follows is taken as the value, even if it starts with dashes.
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) Refuse(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--address") {
      address = next();
      // Only the spelling is checked and the parsed result is thrown away. in6_addr is the larger
      // of the two address types, so it has room for either. Host names are refused here; a
      // well-formed address that can't be bound shows up when the server starts.
      in6_addr any{};
      if (inet_pton(AF_INET, address.c_str(), &any) != 1 && inet_pton(AF_INET6, address.c_str(), &any) != 1) {
        Refuse("--address takes an IPv4 or IPv6 address such as 127.0.0.1 or ::1, not \"" + address + "\"");
      }
    } else if (a == "--port") {
      port = Number(a, next(), 65535);
    } else if (a == "--tls-cert") {
      tls.certificateFile = next();
      CheckReadable(a, tls.certificateFile);
    } else if (a == "--tls-key") {
      tls.keyFile = next();
      CheckReadable(a, tls.keyFile);
    } else if (a == "--tls-client-ca") {
      tls.clientCaFile = next();
      CheckReadable(a, tls.clientCaFile);
    } else if (a == "--user") {
      user = next();
      s.checkCredentials = true;
    } else if (a == "--password-file") {
      s.expectedPassword = FirstLine(a, next());
      passwordGiven = true;
    } else if (a == "--password-env") {
      const std::string name = next();
      const char* v = std::getenv(name.c_str());
      if (v == nullptr || *v == 0) Refuse(a + ": the environment variable " + name + " is not set");
      s.expectedPassword = v;
      passwordGiven = true;
    } else if (a == "--client-heartbeat") {
      s.clientHeartbeat = Number(a, next());
    } else if (a == "--server-heartbeat") {
      s.serverHeartbeat = Number(a, next());
    } else if (a == "--no-heartbeats") {
      s.sendHeartbeats = false;
    } else if (a == "--refuse-open") {
      s.refuseCode = Number(a, next());
      // A stage given earlier by --refuse-stage is kept, so the two options work in either order.
      if (s.refuseStage == parlowsim::Scenario::RefuseStage::None)
        s.refuseStage = parlowsim::Scenario::RefuseStage::Completed;
    } else if (a == "--refuse-stage") {
      std::string v = next();
      if (v != "response" && v != "failure" && v != "completed") {
        Refuse(a + " takes response, completed or failure, not \"" + v + "\"");
      }
      s.refuseStage = v == "response"  ? parlowsim::Scenario::RefuseStage::Response
                      : v == "failure" ? parlowsim::Scenario::RefuseStage::Failure
                                       : parlowsim::Scenario::RefuseStage::Completed;
    } else if (a == "--silent") {
      s.silent = true;
    } else if (a == "--silent-after-open") {
      s.silentAfterOpen = true;
    } else if (a == "--never-accept") {
      s.neverAccept = true;
    } else if (a == "--drop-after-open") {
      s.dropAfterOpenMs = int(Number(a, next(), 0x7FFFFFFF));
    } else if (a == "--drop-on") {
      s.dropOnPdu = Number(a, next());
    } else if (a == "--ignore") {
      s.ignorePdu = Number(a, next());
    } else if (a == "--late") {
      std::string v = next();
      // "--late 5:250" delays request 5 by 250 ms. Without a colon, substr(0, npos) is the whole
      // text and the delay is 1000 ms.
      size_t colon = v.find(':');
      s.latePdu = Number(a, v.substr(0, colon));
      s.lateMs = colon == std::string::npos ? 1000 : Number(a, v.substr(colon + 1));
    } else if (a == "--oversize") {
      s.oversizePdu = Number(a, next());
    } else if (a == "--malformed-after-open") {
      s.malformedAfterOpen = true;
    } else if (a == "--one-byte") {
      s.oneBytePerSegment = true;
    } else if (a == "--coalesce") {
      s.coalesce = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--console") {
      // ParseOption returns true when the option is one of its own, even if its value is bad;
      // optionError then holds the reason. It gets next so that it can take a value and move i
      // just as the branches above do.
      console = true;
    } else if (std::string optionError; extras.ParseOption(a, next, &optionError)) {
      // population, switch and script options
      if (!optionError.empty()) Refuse(optionError);
    } else {
      Refuse("unknown option " + a + " (--help lists them)");
    }
  }
  // Checks that involve more than one option wait until all arguments are read, so the order on
  // the command line doesn't matter.
  if (s.checkCredentials) {
    if (user.empty()) Refuse("--user names no user");
    if (!passwordGiven) Refuse("--user needs the password it accepts: --password-file F or --password-env VAR");
    // Each byte of the name becomes one 16-bit unit, since expectedUser is a UTF-16 string.
    s.expectedUser = std::u16string(user.begin(), user.end());
  } else if (passwordGiven) {
    Refuse("a password is checked only with --user NAME");
  }
  bool useTls = !tls.certificateFile.empty();
  // True when just one of the two files was given; both or neither pass.
  if (useTls != !tls.keyFile.empty()) Refuse("--tls-cert and --tls-key go together");
  if (std::string problem; !extras.Prepare(&problem)) Refuse(problem);
  if (port < 0) port = useTls ? 2749 : 2748;

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Without this, writing to a connection whose client has gone could end the whole process with
  // SIGPIPE instead of returning an error from the write.
  std::signal(SIGPIPE, SIG_IGN);

  parlowsim::ParlowSimServer server;
  // Shared by both log callbacks, the listening line and the console replies, so that their lines
  // don't mix on the standard output.
  std::mutex outMutex;
  if (!quiet) {
    server.SetLog([&](const std::string& line) {
      std::lock_guard<std::mutex> lock(outMutex);
      std::cout << line << std::endl;
    });
  }
  bool ok = useTls ? server.StartTls(address, uint16_t(port), s, tls) : server.Start(address, uint16_t(port), s);
  // Must come after the start call, which reads the password from s. It stands before the test of
  // ok so that a failed start clears this copy too.
  s.expectedPassword.assign(s.expectedPassword.size(), '\0');
  if (!ok) {
    std::fprintf(stderr, "parlow-sim: %s (check that the address is a local one and the port is free)\n",
                 server.LastError().c_str());
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(outMutex);
    // Prints the port the server reports, not the one asked for: with --port 0 this line is how a
    // caller learns which was picked. std::endl flushes it, so a program reading through a pipe
    // sees it at once.
    std::cout << "parlow-sim listening on " << address << " port " << server.Port() << (useTls ? " (TLS)" : "")
              << std::endl;
  }
  std::string extrasError;
  // Stays an empty function under --quiet, and is passed on like that.
  std::function<void(const std::string&)> switchLog;
  if (!quiet) {
    switchLog = [&](const std::string& line) {
      std::lock_guard<std::mutex> lock(outMutex);
      std::cout << line << std::endl;
    };
  }
  // Needs the running server, so it comes after the start. A failure here exits with 2, the status
  // for a bad option or script, not the 1 of a failed listen.
  if (!extras.Start(server, &extrasError, switchLog)) {
    std::fprintf(stderr, "parlow-sim: %s\n", extrasError.c_str());
    // Stopped by hand while outMutex still exists: it was declared after server, so it is
    // destroyed first, and the log callback locks it. The same holds for the stop at the end of
    // main.
    server.Stop();
    return 2;
  }
  std::string typed;
  while (!g_stop) {
    if (!console) {
      // Sleeping in short slices lets the loop see g_stop within about 100 ms of a signal.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Commands typed on the standard input, a line at a time.
    pollfd in{0, POLLIN, 0};
    // Zero is a timeout and a negative result may be a signal breaking the wait; both go back to
    // the test of g_stop.
    if (::poll(&in, 1, 100) <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) {
      console = false;  // end of input: go on serving
      continue;
    }
    typed.append(chunk, size_t(n));
    // One read may bring several lines or only part of one. After "a\nb\nc", the commands a and b
    // run, and c waits in typed for the rest of its line.
    for (size_t eol; (eol = typed.find('\n')) != std::string::npos;) {
      // Runs before the lock is taken. outMutex is not recursive, so a command that logged through
      // switchLog on this thread would deadlock if the lock were already held.
      std::string reply = extras.Command(typed.substr(0, eol));
      typed.erase(0, eol + 1);
      std::lock_guard<std::mutex> lock(outMutex);
      std::cout << reply << std::flush;
    }
    // A person types short lines; anything longer is not a command.
    if (typed.size() > 4096) typed.clear();
  }
  extras.Stop();
  server.Stop();
  return 0;
}

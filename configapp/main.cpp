// halvo-config: the administrator's program for the provider's settings.
// Without a subcommand it serves the configuration pages as a web page on a
// loopback address; "get", "set", "list" and "driver" do the same work from
// a command line.
#include <CLI/CLI.hpp>
#include <signal.h>

#include <iostream>
#include <thread>

#include "configapp/CommandLine.h"
#include "platform/cli/Cli11Usage.h"
#include "configapp/web/WebFrontEnd.h"
#include "provider/foundation/RegistryPaths.h"

namespace {

// Runs the page server until it is stopped. A failed bind returns 1 before any signal is blocked
// or the waiter thread started.
int ServeWeb(const std::string& host, int port) {
  halvo::configapp::web::WebFrontEnd web({host, port});
  std::string url, error;
  if (!web.Bind(&url, &error)) {
    std::cerr << "halvo-config: " << error << "; check that no other program listens there, or choose another "
                 "port with --port (or none, for any free one)\n";
    return 1;
  }
  // Stopped by SIGINT or SIGTERM, taken on a thread of their own.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the waiter is created, because a new thread inherits its creator's mask. An
  // unblocked SIGINT or SIGTERM would take its default action and end the process instead of
  // waiting for sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread waiter([&] {
    int which = 0;
    sigwait(&signals, &which);
    // Called from an ordinary thread rather than a signal handler, so Stop is not limited to
    // async-signal-safe calls.
    web.Stop();
  });
  // Flushed at once because Serve holds this thread next, and piped output could otherwise stay in
  // the buffer.
  std::cout << "Open this address in a browser on this machine (it works once, for one browser):\n"
            << url << "\n"
            << std::flush;
  web.Serve();
  // If Serve returned without a signal, the waiter is still in sigwait and join would hang. The
  // signal is blocked in that thread, so it wakes sigwait rather than ending the process.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

constexpr const char* kUsage =
    "usage: halvo-config [--listen ADDRESS] [--port N] | --instance N get [NAME...] | --instance N set NAME=VALUE... "
    "| list | driver [NAME=VALUE...]";

// A bad command line: the usage line and what was wrong, on standard error.
int BadCommandLine(const std::string& what) {
  // Exit status 2 marks a command line that was refused; a failure while running gives 1.
  std::cerr << kUsage << "\nhalvo-config: " << what << " (--help shows the options)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"halvo-config: the settings of the provider's instances and of the media driver"};
  app.require_subcommand(0, 1);
  // Zero means the option was not given, since its range check starts at 1.
  int instance = 0;
  std::string host = "127.0.0.1";
  int port = 0;
  app.add_option("--listen", host, "loopback address of the web page (127.0.0.1 or ::1)");
  app.add_option("--port", port, "port of the web page (0: any free port)")->check(halvo::cli::Range(0, 65535));
  app.add_option("--instance", instance, "the instance for get and set, 1 for HalvoTSP001.tsp")
      ->check(halvo::cli::Range(1, 999));
  // Lets the options above also follow a subcommand, as in "get --instance 1".
  app.fallthrough();

  auto* get = app.add_subcommand("get", "print the instance's settings as NAME=VALUE lines");
  std::vector<std::string> names;
  get->add_option("names", names, "only these settings");

  auto* set = app.add_subcommand("set", "change settings through the pages' rules (secrets as NAMEFile=PATH)");
  std::vector<std::string> assignments;
  set->add_option("assignments", assignments, "NAME=VALUE ...")->required();

  auto* list = app.add_subcommand("list", "list the installed instances");
  auto* driver = app.add_subcommand("driver", "the media-driver settings: print them, or set NAME=VALUE ...");
  std::vector<std::string> driverAssignments;
  driver->add_option("assignments", driverAssignments, "NAME=VALUE ...");

  // Both help exceptions derive from ParseError in CLI11, so they must be caught before it, or
  // --help would be reported as a bad command line.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << kUsage << "\n\n" << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << kUsage << "\n\n" << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    return BadCommandLine(halvo::cli::BadCommandLineText(app, e));
  }
  InitRegistryPaths();
  using namespace halvo::configapp;
  if ((*get || *set) && instance == 0) {
    return BadCommandLine("get and set need --instance N (1 for HalvoTSP001.tsp; \"list\" shows them)");
  }
  // Checked ahead of the dispatch, so a bad --listen is refused even with a subcommand that does
  // not serve pages.
  if (!halvo::configapp::web::IsLoopbackAddress(host)) {
    return BadCommandLine("--listen takes a loopback address (127.0.0.1 or ::1), not " + host);
  }
  if (*get) return GetCommand(instance, names, std::cout, std::cerr);
  if (*set) return SetCommand(instance, assignments, std::cout, std::cerr);
  if (*list) return ListCommand(std::cout, std::cerr);
  if (*driver) {
    return driverAssignments.empty() ? DriverGetCommand(std::cout, std::cerr)
                                     : DriverSetCommand(driverAssignments, std::cout, std::cerr);
  }
  return ServeWeb(host, port);
}

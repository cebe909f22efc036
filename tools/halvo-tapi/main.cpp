// halvo-tapi: loads a telephony service provider the way the telephony
// service does and drives it with commands read one a line, printing one JSON
// object a line for every command result, completion, event and breach.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>
#include <editline/readline.h>

#include "platform/cli/Cli11Usage.h"
#include "platform/tapi/host/Host.h"
#include "tools/halvo-tapi/ResultJson.h"
#include "tools/halvo-tapi/Session.h"

namespace {

// The provider built beside this program, or installed where the package
// puts it (lib/halvo beside the program's bin folder).
std::string DefaultProvider() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "HalvoTSP001.tsp";
  const std::string self(path, static_cast<size_t>(n));
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  const std::string beside = dir + "HalvoTSP001.tsp";
  struct stat found{};
  if (stat(beside.c_str(), &found) == 0) return beside;
  const std::string installed = dir + "../lib/halvo/HalvoTSP001.tsp";
  if (stat(installed.c_str(), &found) != 0) return beside;
  return dir.substr(0, dir.rfind('/', dir.size() - 2) + 1) + "lib/halvo/HalvoTSP001.tsp";
}

// The instance suffix of a provider file named like HalvoTSP001.tsp; "001" otherwise.
std::string InstanceOf(const std::string& provider) {
  const std::string name = provider.substr(provider.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < 3) return "001";
  const std::string suffix = name.substr(dot - 3, 3);
  return std::all_of(suffix.begin(), suffix.end(), ::isdigit) ? suffix : "001";
}

bool IsHelp(const std::string& line) {
  halvo::tapitool::Command command;
  std::string error;
  return halvo::tapitool::ParseCommand(line, &command, &error) && command.name == "help";
}

// Input lines: from a terminal with line editing and history (the prompt on
// standard error, so that standard output holds only JSON), else as they come.
class LineSource {
 public:
  explicit LineSource(std::istream& in, bool terminal) : in_(in), terminal_(terminal) {
    if (terminal_) rl_outstream = stderr;
  }
  bool Next(std::string* line) {
    if (!terminal_) return static_cast<bool>(std::getline(in_, *line));
    char* text = readline("halvo-tapi> ");
    if (text == nullptr) return false;
    if (text[0] != '\0') add_history(text);
    *line = text;
    std::free(text);
    return true;
  }

 private:
  std::istream& in_;
  bool terminal_;
};

}  // namespace

int main(int argc, char** argv) {
  using halvo::tapitool::Session;
  CLI::App app{"Loads a telephony service provider as the telephony service does and drives it with commands."};
  const std::string usage = "usage: halvo-tapi [--provider FILE] [--script FILE | --start FILE] [options]";
  halvo::cli::SetUsage(app, usage);
  std::string provider = DefaultProvider(), script, start;
  bool verbose = false;
  halvo::tapi::HostOptions options;
  // The default is told by where it is looked for: the path itself names the
  // folder this copy runs from, which a manual page made at build time must not hold.
  app.add_option("--provider", provider,
                 "provider module to load (default: HalvoTSP001.tsp beside this program, else in ../lib/halvo)");
  app.add_option("--script", script, "read commands from FILE instead of standard input");
  app.add_option("--start", start, "carry out the commands of FILE first, then read standard input (the terminal)");
  app.add_option("--provider-id", options.permanentProviderId, "permanent provider id")->capture_default_str();
  app.add_option("--line-base", options.lineDeviceIdBase, "first line device id")->capture_default_str();
  app.add_option("--phone-base", options.phoneDeviceIdBase, "first phone device id")->capture_default_str();
  app.add_flag("--verbose", verbose, "also print every export called and the host's notes");
  unsigned progressMs = 1000;
  app.add_option("--progress-ms", progressMs, "how often init and wait-lines print their progress (0: never)")
      ->capture_default_str();
  app.footer(Session::CommandHelp() +
             "Exit status: 0; 1 when the provider cannot be loaded, or a command read from a file or a pipe\n"
             "(--script, --start, standard input that is no terminal) failed: an error, a failed result or\n"
             "completion, a wait that found nothing; 2 for a bad command line or script file; 3 when the host\n"
             "saw a breach of the telephony service's rules.");
  if (const int status = halvo::cli::ParseCommandLine(app, argc, argv); status >= 0) return status;

  std::mutex outputMutex;
  // Failures count while commands come from a file or a pipe, not from a
  // person at the prompt.
  std::atomic<bool> scripted{false};
  std::atomic<unsigned> failures{0};
  auto print = [&outputMutex, &scripted, &failures](const nlohmann::ordered_json& object) {
    if (scripted && halvo::tapitool::IsFailure(object)) ++failures;
    const std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };

  // A bad command line is told on standard error, before anything is loaded.
  if (provider.empty()) halvo::cli::RefuseCommandLine(usage, "--provider names no file: give the provider's path");
  // A file of commands must be a readable file.
  auto openCommands = [&usage](const std::string& option, const std::string& path, std::ifstream* file) {
    struct stat st {};
    std::string error;
    if (stat(path.c_str(), &st) != 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      error = path + " is a folder, not a file of commands";
    } else {
      file->open(path);
      if (!*file) error = "cannot read " + path + ": " + std::strerror(errno);
    }
    if (!error.empty()) halvo::cli::RefuseCommandLine(usage, "--" + option + " " + error);
  };
  if (!script.empty() && !start.empty()) {
    halvo::cli::RefuseCommandLine(usage, "--start goes with commands from standard input, not --script");
  }
  std::ifstream file, startFile;
  if (!script.empty()) openCommands("script", script, &file);
  if (!start.empty()) openCommands("start", start, &startFile);
  std::istream& in = script.empty() ? std::cin : file;

  // The provider's event-log reports are copied to a private file, so that a
  // failed start can say what the provider reported.
  char eventDir[] = "/tmp/halvo-tapi-XXXXXX";
  std::string eventLog;
  if (mkdtemp(eventDir) != nullptr) {
    eventLog = std::string(eventDir) + "/event-log";
    setenv("HALVO_EVENTLOG_FILE", eventLog.c_str(), 1);
  }
  struct RemoveDir {
    std::string dir, file;
    ~RemoveDir() {
      if (!file.empty()) unlink(file.c_str());
      if (!dir.empty()) rmdir(dir.c_str());
    }
  } removeEventDir{eventLog.empty() ? "" : eventDir, eventLog};

  halvo::tapi::Host host(options);
  bool quit = false;
  {
    Session session(host, print, verbose);
    session.SetProgressInterval(std::chrono::milliseconds(progressMs));
    session.SetInstance(InstanceOf(provider));
    session.SetEventLogFile(eventLog);
    if (!host.Load(provider)) {
      const auto entries = host.Entries();
      print({{"type", "error"},
             {"command", "load"},
             {"error", entries.empty() ? "cannot load " + provider : entries.back().text},
             {"check", "that --provider names a provider module built for this machine (HalvoTSP001.tsp beside "
                       "halvo-tapi by default) and that the libraries it needs are found"}});
      return 1;
    }
    print({{"type", "result"}, {"command", "load"}, {"provider", provider}});
    std::string line;
    const bool terminal = script.empty() && isatty(STDIN_FILENO);
    scripted = startFile.is_open() || !terminal;
    while (!quit && startFile.is_open() && std::getline(startFile, line)) quit = !session.RunLine(line);
    scripted = !terminal;
    LineSource source(in, terminal);
    if (terminal && !quit) std::fputs("Type help for the commands, quit to end.\n", stderr);
    while (!quit && source.Next(&line)) {
      // At the terminal the command list is for reading, beside the prompt.
      if (terminal && IsHelp(line)) {
        std::fputs(Session::CommandHelp().c_str(), stderr);
        continue;
      }
      quit = !session.RunLine(line);
    }
    if (!quit) session.Run({"quit", {}});
  }
  if (!host.Breaches().empty()) return 3;
  if (failures > 0) {
    print({{"type", "error"},
           {"command", "script"},
           {"error", std::to_string(failures.load()) + " of the commands read failed"},
           {"check", "the error objects and the failed results, completions and waits above"}});
    return 1;
  }
  return 0;
}

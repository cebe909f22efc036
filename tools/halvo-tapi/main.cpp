// halvo-tapi: loads a telephony service provider the way the telephony
// service does and drives it with commands read one a line, printing one JSON
// object a line for every command result, completion, event and breach.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>
#include <editline/readline.h>

#include "platform/tapi/host/Host.h"
#include "tools/halvo-tapi/Session.h"

namespace {

// The provider built beside this program.
std::string DefaultProvider() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "HalvoTSP001.tsp";
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "HalvoTSP001.tsp";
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
  std::string provider = DefaultProvider(), script;
  bool verbose = false;
  halvo::tapi::HostOptions options;
  app.add_option("--provider", provider, "provider module to load")->capture_default_str();
  app.add_option("--script", script, "read commands from FILE instead of standard input");
  app.add_option("--provider-id", options.permanentProviderId, "permanent provider id")->capture_default_str();
  app.add_option("--line-base", options.lineDeviceIdBase, "first line device id")->capture_default_str();
  app.add_option("--phone-base", options.phoneDeviceIdBase, "first phone device id")->capture_default_str();
  app.add_flag("--verbose", verbose, "also print every export called and the host's notes");
  unsigned progressMs = 1000;
  app.add_option("--progress-ms", progressMs, "how often init and wait-lines print their progress (0: never)")
      ->capture_default_str();
  app.footer(Session::CommandHelp() +
             "Exit status: 0, 1 when the provider cannot be loaded, 3 when the host saw a breach of the\n"
             "telephony service's rules.");
  CLI11_PARSE(app, argc, argv);

  std::mutex outputMutex;
  auto print = [&outputMutex](const nlohmann::ordered_json& object) {
    const std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };

  std::ifstream file;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      print({{"type", "error"}, {"command", "script"}, {"error", "cannot read " + script}});
      return 2;
    }
  }
  std::istream& in = script.empty() ? std::cin : file;

  halvo::tapi::Host host(options);
  bool quit = false;
  {
    Session session(host, print, verbose);
    session.SetProgressInterval(std::chrono::milliseconds(progressMs));
    if (!host.Load(provider)) {
      const auto entries = host.Entries();
      print({{"type", "error"},
             {"command", "load"},
             {"error", entries.empty() ? "cannot load " + provider : entries.back().text}});
      return 1;
    }
    print({{"type", "result"}, {"command", "load"}, {"provider", provider}});
    LineSource source(in, script.empty() && isatty(STDIN_FILENO));
    std::string line;
    while (!quit && source.Next(&line)) quit = !session.RunLine(line);
    if (!quit) session.Run({"quit", {}});
  }
  return host.Breaches().empty() ? 0 : 3;
}

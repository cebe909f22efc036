#pragma once
// The command-line convention (CommandLineFault.h) for programs whose options
// are parsed by CLI11: the help text begins with the usage line, and a parse
// fault leaves with status 2 instead of CLI11's own codes.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cli/CommandLineFault.h"

namespace halvo::cli {

// Puts the program's usage line first, in place of CLI11's "Usage:" line.
class UsageFirstFormatter : public CLI::Formatter {
 public:
  explicit UsageFirstFormatter(std::string usageLine) : m_usageLine(std::move(usageLine)) {}
  const std::string& UsageLine() const { return m_usageLine; }
  std::string make_usage(const CLI::App*, std::string) const override { return ""; }
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    return m_usageLine + "\n" + CLI::Formatter::make_help(app, std::move(name), mode);
  }

 private:
  std::string m_usageLine;
};

// usageLine: "usage: PROGRAM ...". Subcommands added afterwards share it.
inline void SetUsage(CLI::App& app, const std::string& usageLine) {
  app.formatter(std::make_shared<UsageFirstFormatter>(usageLine));
}

// Parses the command line. Returns -1 to go on, or the status to exit with:
// 0 after the help was printed, 2 after a bad command line was reported.
inline int ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    const auto usage = std::dynamic_pointer_cast<UsageFirstFormatter>(app.get_formatter());
    std::string what = e.what();
    // A word the program does not know is named before a missing argument
    // (which it may well have been meant as): CLI11 checks the requirements
    // first and would only say what is missing.
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !app.get_allow_extras()) {
      if (std::vector<std::string> extras = app.remaining(true); !extras.empty())
        what = CLI::ExtrasError(std::move(extras)).what();
    }
    ReportBadCommandLine(usage ? usage->UsageLine() : "usage: " + app.get_name(), what);
    return kExitBadCommandLine;
  }
}

}  // namespace halvo::cli

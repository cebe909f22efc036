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

// CLI::Range that tells a word that is no number as such, rather than as a
// value out of range.
class Range : public CLI::Range {
 public:
  template <typename T>
  Range(T min, T max) : CLI::Range(min, max) {
    func_ = [inRange = func_, min, max](std::string& input) {
      long double number = 0;
      if (!CLI::detail::lexical_cast(input, number)) {
        return input + " is not a number (give " + std::to_string(min) + " to " + std::to_string(max) + ")";
      }
      return inRange(input);
    };
  }
};

// What was wrong with a command line CLI11 refused. An argument the program
// does not know is named first: CLI11 would otherwise complain of a missing
// required option, and the person would go on looking for the wrong fault.
// A word given to a numeric option that is no number is told as such too.
inline std::string BadCommandLineText(const CLI::App& app, const CLI::ParseError& error) {
  const std::vector<std::string> unknown = app.get_allow_extras() ? std::vector<std::string>{} : app.remaining(true);
  for (const std::string& word : unknown) {
    if (word.size() > 1 && word[0] == '-') return "unknown option " + word;
  }
  if (!unknown.empty()) return "unexpected argument " + unknown.front();
  // CLI11 says "Could not convert: --port = abc".
  const std::string text = error.what(), prefix = "Could not convert: ";
  const size_t equals = text.find(" = ");
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr && text.rfind(prefix, 0) == 0 &&
      equals != std::string::npos) {
    const std::string name = text.substr(prefix.size(), equals - prefix.size());
    const CLI::Option* option = app.get_option_no_throw(name);
    const std::string type = option != nullptr ? option->get_type_name() : "";
    if (type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0 || type.rfind("FLOAT", 0) == 0) {
      return name + ": " + text.substr(equals + 3) + " is not a number";
    }
  }
  return text;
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
    ReportBadCommandLine(usage ? usage->UsageLine() : "usage: " + app.get_name(), BadCommandLineText(app, e));
    return kExitBadCommandLine;
  }
}

}  // namespace halvo::cli

#pragma once
// The command-line convention every program keeps:
//   --help (-h) prints the usage to standard output and exits 0;
//   a bad command line (an unknown option, a missing or malformed argument)
//   prints the usage's first line and what was wrong to standard error and
//   exits 2;
//   a failure at run time exits 1 with a line that says what to check.
// The usage's first line begins "usage: PROGRAM".
#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvo::cli {

inline constexpr int kExitBadCommandLine = 2;
inline constexpr int kExitRunFailed = 1;

// The program's name: the word after "usage: " in its usage line.
inline std::string ProgramName(const std::string& usageLine) {
  const std::string prefix = "usage: ";
  const size_t start = usageLine.rfind(prefix, 0) == 0 ? prefix.size() : 0;
  const size_t end = usageLine.find(' ', start);
  return usageLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The usage line, then "PROGRAM: WHAT", on standard error.
inline void ReportBadCommandLine(const std::string& usageLine, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n%s: %s\n", usageLine.c_str(), ProgramName(usageLine).c_str(), what.c_str());
  std::fflush(stderr);
}

[[noreturn]] inline void RefuseCommandLine(const std::string& usageLine, const std::string& what) {
  ReportBadCommandLine(usageLine, what);
  std::exit(kExitBadCommandLine);
}

}  // namespace halvo::cli

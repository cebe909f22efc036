#pragma once
// Starting programs: with an argument vector, never through a shell.
#include <string>
#include <vector>

namespace halvo {

// Starts program (an absolute path) with args as argv[1..] and does not wait
// for it: the program runs on as a child of init, and no handle or zombie is
// left with the caller. False when the program could not be started.
struct SpawnOptions {
  // Standard input, output and error on /dev/null (a service must not hold
  // its starter's output open).
  bool quiet = false;
  // Started there (an absolute path); the caller's own working directory is
  // left alone. Empty: the caller's.
  std::string workingDirectory;
};
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options = {});

// Runs program (an absolute path) with args as argv[1..] and waits for it to
// end. Its standard output goes to *output when given (else it is shared with
// the caller's). It runs in workingDirectory (an absolute path) when one is
// given, else in the caller's. The exit status, or -1 when it could not be
// started or did not exit (a signal ended it). A relative program or
// directory is refused (-1): nothing is ever looked up through the search path.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr,
               const std::string& workingDirectory = "");
// The same with its standard output and standard error both in *output, as
// they came (for reporting what a program said when it failed).
int RunProgramWithErrors(const std::string& program, const std::vector<std::string>& args, std::string* output);

// How a program run to its end ended.
struct ProgramEnd {
  bool started = false;  // false: it could not be started (nothing else is set)
  int status = 0;        // its exit status, when it exited
  int signal = 0;        // the signal that ended it, when one did
  static ProgramEnd Exited(int status) { return {true, status, 0}; }
  static ProgramEnd Signalled(int signal) { return {true, 0, signal}; }
  bool Succeeded() const { return started && signal == 0 && status == 0; }
  // The code a shell gives it: the exit status, 128 + the signal, or -1 when it did not start.
  int ShellCode() const { return !started ? -1 : signal != 0 ? 128 + signal : status; }
  // "it exited with status 3", "it was ended by signal 9 (SIGKILL: Killed)", "it could not be started".
  std::string Describe() const;
};
// RunProgram, telling a program a signal ended from one that could not start.
ProgramEnd RunProgramToEnd(const std::string& program, const std::vector<std::string>& args,
                           std::string* output = nullptr, const std::string& workingDirectory = "");

// The program's arguments (argv[1..]) joined with single blanks, the one
// command line that programs modelled on a Windows command line parse.
std::string JoinedCommandLine(int argc, char** argv);

// The absolute path of the running program's file; empty when unknown.
std::string OwnExecutablePath();
// The directory part of an absolute path ("/a/b/c" gives "/a/b").
std::string DirectoryOf(const std::string& path);

}  // namespace halvo

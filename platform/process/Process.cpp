/*
 * Starts programs by absolute path with fork and execv, either detached from the caller or run to
 * their end with their output captured. Both ways share a close-on-exec status pipe that tells a
 * failed exec from a program that ran, which an exit status alone cannot do. The captured run
 * drains the output first, then reads the status pipe, then reaps the child; its result is passed
 * on whole or reduced to one number. Small helpers join arguments and work out paths.
 */
#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace halvo {
namespace {

// Reads the status pipe of a started child and closes it: the pipe closes on
// a successful exec (close-on-exec) or carries a byte when the exec failed.
bool ExecSucceeded(int statusPipe) {
  char failed = 0;
  ssize_t n;
  do {
    n = read(statusPipe, &failed, 1);
  } while (n < 0 && errno == EINTR);
  close(statusPipe);
  // End of file comes only once every write end is closed, so callers close their own copy before
  // calling. A read error counts as a failed exec.
  return n == 0;
}

// A started program begins with no signal blocked, whatever the starting
// thread blocks (a service that takes its stop signals on a thread of its
// own would otherwise leave its children deaf to them).
void UnblockAllSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

ProgramEnd RunCapturing(const std::string& program, const std::vector<std::string>& args, std::string* output,
                        const std::string& workingDirectory, bool errorsToo);

// A program that exits with 3 gives 3; one that never started or died by a signal gives -1.
int ToStatus(const ProgramEnd& end) { return end.started && end.signal == 0 ? end.status : -1; }

}  // namespace

// Skips argv[0] and adds no quoting: the two arguments "a b" and "c" come out as "a b c", just as
// three would.
std::string JoinedCommandLine(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return commandLine;
}

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options) {
  const std::string& workingDirectory = options.workingDirectory;
  if (program.empty() || program[0] != '/') return false;
  if (!workingDirectory.empty() && workingDirectory[0] != '/') return false;
  const char* directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
  // Everything the children need is prepared before fork: between fork and
  // exec only async-signal-safe calls are made.
  std::vector<char*> argv;
  // Two more than the arguments: the program's own path in front and the null pointer that execv
  // needs at the end.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return false;
  const pid_t middle = fork();
  if (middle < 0) {
    close(status_pipe[0]);
    close(status_pipe[1]);
    return false;
  }
  if (middle == 0) {
    close(status_pipe[0]);
    // The second fork lets the middle process exit at once, so the program is no child of the
    // caller, who never has to reap it.
    const pid_t child = fork();
    if (child == 0) {
      UnblockAllSignals();
      if (options.quiet) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
          dup2(null, 0);
          dup2(null, 1);
          dup2(null, 2);
          // If the caller ran with a standard descriptor closed, open may itself have returned 0,
          // 1 or 2, and closing that would undo the redirection.
          if (null > 2) close(null);
        }
      }
      if (directory == nullptr || chdir(directory) == 0) execv(argv[0], argv.data());
      const char failed = 1;  // the exec failed: tell the caller
      ssize_t ignored = write(status_pipe[1], &failed, 1);
      (void)ignored;
      _exit(127);
    }
    _exit(child < 0 ? 1 : 0);
  }
  close(status_pipe[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  const bool execed = ExecSucceeded(status_pipe[0]);
  // Both checks are needed: when the second fork fails, nobody writes to the pipe, so it reads as
  // a successful exec and only the middle process's status 1 shows the failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && execed;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output,
               const std::string& workingDirectory) {
  return ToStatus(RunCapturing(program, args, output, workingDirectory, false));
}

int RunProgramWithErrors(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  return ToStatus(RunCapturing(program, args, output, "", true));
}

std::string ProgramEnd::Describe() const {
  if (!started) return "it could not be started";
  if (signal == 0) return "it exited with status " + std::to_string(status);
  // The abbreviation comes without its prefix, hence the "SIG" added below: signal 15 reads
  // "SIGTERM: Terminated". Both lookups can return null for a number they do not know.
  const char* abbreviation = sigabbrev_np(signal);
  const char* description = strsignal(signal);
  std::string name = abbreviation ? std::string("SIG") + abbreviation : std::string("an unknown signal");
  if (description) name += std::string(": ") + description;
  return "it was ended by signal " + std::to_string(signal) + " (" + name + ")";
}

ProgramEnd RunProgramToEnd(const std::string& program, const std::vector<std::string>& args, std::string* output,
                           const std::string& workingDirectory) {
  return RunCapturing(program, args, output, workingDirectory, false);
}

namespace {

ProgramEnd RunCapturing(const std::string& program, const std::vector<std::string>& args, std::string* output,
                        const std::string& workingDirectory, bool errorsToo) {
  const ProgramEnd notStarted;
  if (program.empty() || program[0] != '/') return notStarted;
  if (!workingDirectory.empty() && workingDirectory[0] != '/') return notStarted;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int outPipe[2] = {-1, -1};
  if (output != nullptr && pipe2(outPipe, O_CLOEXEC) != 0) return notStarted;
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    if (output != nullptr) {
      close(outPipe[0]);
      close(outPipe[1]);
    }
    return notStarted;
  }
  const pid_t child = fork();
  if (child == 0) {
    UnblockAllSignals();
    if (output != nullptr) dup2(outPipe[1], 1);  // dup2 clears close-on-exec on the copy
    if (output != nullptr && errorsToo) dup2(outPipe[1], 2);
    if (workingDirectory.empty() || chdir(workingDirectory.c_str()) == 0) execv(argv[0], argv.data());
    const char failed = 1;
    ssize_t ignored = write(status_pipe[1], &failed, 1);
    (void)ignored;
    _exit(127);
  }
  close(status_pipe[1]);
  // While the parent kept this write end open, the read loop below would never see the end of the
  // output.
  if (output != nullptr) close(outPipe[1]);
  if (child < 0) {
    close(status_pipe[0]);
    if (output != nullptr) close(outPipe[0]);
    return notStarted;
  }
  // Drained before waitpid: a child that fills the pipe blocks until someone reads, so waiting
  // first could hang both. The loop ends when the last holder of the write end closes it, which
  // may be a process the program left behind.
  if (output != nullptr) {
    output->clear();
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(outPipe[0], buffer, sizeof buffer);
      if (n > 0) {
        output->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(outPipe[0]);
  }
  const bool execed = ExecSucceeded(status_pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The child also leaves with 127 after a failed exec, so the pipe decides here; a program that
  // itself exits with 127 is still reported as exited.
  if (!execed) return notStarted;
  if (WIFSIGNALED(status)) return ProgramEnd::Signalled(WTERMSIG(status));
  return ProgramEnd::Exited(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

std::string OwnExecutablePath() {
  char path[PATH_MAX + 1];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure gives an empty string.
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// "/run/a.pid" gives "/run", "/a.pid" gives "/", and a bare "a.pid" gives an empty string.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace halvo

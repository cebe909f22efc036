#include "platform/process/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace halvo {

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
  return SpawnDetached(program, args, "");
}

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workingDirectory) {
  if (program.empty() || program[0] != '/') return false;
  if (!workingDirectory.empty() && workingDirectory[0] != '/') return false;
  const char* directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
  // Everything the children need is prepared before fork: between fork and
  // exec only async-signal-safe calls are made.
  std::vector<char*> argv;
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
    const pid_t child = fork();
    if (child == 0) {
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
  // The pipe closes on a successful exec (close-on-exec) or carries a byte on failure.
  char failed = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &failed, 1);
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace halvo

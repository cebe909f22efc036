/*
 * Starts the tool as a child process with a controlled environment and gathers what it prints, so
 * that tests can check it. Standard output comes through a pipe read under a deadline, standard
 * error through an unlinked temporary file read after the child has ended. The output is then
 * split into lines and parsed as JSON, from which Select picks objects by type and command.
 */
#include "tools/halvo-tapi/tests/ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace halvo_tapi_test {

using nlohmann::json;

// An existing root makes mkdir fail harmlessly, so its result is ignored. mkdtemp replaces the X
// characters in pattern itself; if it fails, the shared root is returned instead.
std::string TempDir() {
  const char* base = std::getenv("HALVO_TEST_TMP");
  std::string root = base ? base : "/tmp";
  mkdir(root.c_str(), 0755);
  std::string pattern = root + "/halvo-tapi-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : root;
}

ToolRun RunToolWith(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  ToolRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::vector<std::string> env;
  // Each run has a registry of its own; the values given replace inherited ones.
  std::vector<std::string> given = environment;
  given.push_back("HALVO_ROOT=" + TempDir());
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so PATH= does not match PATHX=1. An entry without '=' gives an empty
    // name, which matches anything, and is dropped.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(given.begin(), given.end(), [&name](const std::string& g) { return g.rfind(name, 0) == 0; });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), given.begin(), given.end());
  // These arrays point into env and all, which must not change until the spawn is done.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {HALVO_TAPI};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard error goes to a file of its own, removed at once and read at the end.
  std::string errorPath = TempDir() + "/stderr-XXXXXX";
  const int errorFd = mkstemp(errorPath.data());
  if (errorFd >= 0) {
    unlink(errorPath.c_str());
    posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
  }
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end open, read would not report end of file after the child
  // exits.
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.text.append(buffer, static_cast<size_t>(n));
  }
  // Closed before the wait, so a child still writing after a timeout gets a broken pipe instead of
  // blocking on a full one.
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal is reported as in a shell: signal 9 gives 137. The initial -1 remains when the pipe
  // or the spawn failed.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (errorFd >= 0) {
    char buffer[4096];
    for (off_t at = 0;;) {
      // The child wrote through the same open file, so the shared offset stands at the end; pread
      // reads from its own position.
      const ssize_t n = pread(errorFd, buffer, sizeof buffer, at);
      if (n <= 0) break;
      run.errorText.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    close(errorFd);
  }
  size_t start = 0;
  while (start < run.text.size()) {
    size_t end = run.text.find('\n', start);
    if (end == std::string::npos) end = run.text.size();
    // With exceptions off, a line that is not JSON becomes a discarded value, which Select skips
    // through is_object.
    run.lines.push_back(json::parse(run.text.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return run;
}

std::string Write(const std::string& dir, const std::string& name, const std::string& text, mode_t mode) {
  const std::string path = dir + "/" + name;
  {
    std::ofstream out(path);
    out << text;
  }
  // Done after the stream has closed, so even a read-only mode works, and the umask does not alter
  // it.
  chmod(path.c_str(), mode);
  return path;
}

std::vector<json> Select(const ToolRun& run, const std::string& type, const std::string& command) {
  std::vector<json> out;
  for (const json& j : run.lines) {
    if (j.is_object() && j.value("type", "") == type && (command.empty() || j.value("command", "") == command)) {
      out.push_back(j);
    }
  }
  return out;
}

}  // namespace halvo_tapi_test

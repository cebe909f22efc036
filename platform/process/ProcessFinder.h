#pragma once
// Finding and ending the processes of one installed program. A process is
// taken only when its executable (/proc/PID/exe) is that very file: the same
// path and the same file (device and inode), never a process that merely
// carries the program's name, and only when it runs as the given owner.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace halvo {

// The processes running the program at the absolute path program; with an
// owner, only those whose real user id is owner.
std::vector<pid_t> FindProcessesOfProgram(const std::string& program, std::optional<uid_t> owner);

// Ends (SIGKILL) every process FindProcessesOfProgram lists. Each is checked
// again through a pidfd just before the signal, so a process id reused in
// between is never hit. The number of processes ended.
int EndProcessesOfProgram(const std::string& program, std::optional<uid_t> owner);

}  // namespace halvo

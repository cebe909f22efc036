#pragma once
// A daemon's pid file, held locked while the daemon runs: the lock, not the
// number in the file, says that it runs (a file left by a crash holds no
// lock), and the number names the process to a person.
#include <string>

namespace halvo {

struct PidFileClaim {
  int fd = -1;                 // open and locked, this process's id in it; -1 when not taken
  bool heldByAnother = false;  // another process holds the lock
  std::string holder;          // then: the process id written in the file ("?" when none is yet)
  std::string error;           // not taken otherwise: what failed and what to check
};

// Takes the pid file at path (its folder made when missing) and its lock.
// The caller keeps fd open for as long as it runs.
PidFileClaim TakePidFile(const std::string& path);

}  // namespace halvo

#pragma once
// Starting programs: with an argument vector, never through a shell.
#include <string>
#include <vector>

namespace halvo {

// Starts program (an absolute path) with args as argv[1..] and does not wait
// for it: the program runs on as a child of init, and no handle or zombie is
// left with the caller. False when the program could not be started.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args);
// The same, started in workingDirectory (an absolute path; the caller's own
// working directory is left alone).
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workingDirectory);

}  // namespace halvo

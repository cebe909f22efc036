#pragma once
// Run-time file locations under $HALVO_ROOT (default "/").
#include <string>

namespace halvo {
// $HALVO_ROOT without a trailing '/', "" for the root directory.
std::string RootDir();
// RootDir() + "/" + relative (relative must not begin with '/').
std::string RootPath(const std::string& relative);
// Creates every missing directory of path (like mkdir -p) with the given mode; true on success.
bool MakeDirectories(const std::string& path, unsigned mode = 0755);
}  // namespace halvo

#pragma once
// halvo-tapi run as a separate process, its output read back as JSON lines.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo_tapi_test {

struct ToolRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
  std::string text;
  std::string errorText;  // standard error
};

// A fresh folder under $HALVO_TEST_TMP (or /tmp).
std::string TempDir();
// Runs halvo-tapi (HALVO_TAPI) with args, its own $HALVO_ROOT and the
// NAME=VALUE entries of environment; collects its output until it ends.
ToolRun RunToolWith(const std::vector<std::string>& args, const std::vector<std::string>& environment);
// Writes text into dir/name with mode; the path.
std::string Write(const std::string& dir, const std::string& name, const std::string& text, mode_t mode = 0644);
// The objects with the given type and, for results, command.
std::vector<nlohmann::json> Select(const ToolRun& run, const std::string& type, const std::string& command = "");

}  // namespace halvo_tapi_test

/*
 * Turns the service's status record into JSON text and back, and keeps that text in one file under
 * the root. Writing goes through ToJson to a sibling ".new" file and then a rename; reading loads
 * the file and hands its text to FromJson, which gives a complete record or nothing. Both
 * directions spell out the same JSON keys, so a key changed in one must change in the other.
 */
#include "tools/halvo-tapisrv/ServiceStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base/Paths.h"
#include "platform/process/Process.h"

namespace halvo::tapisrv {

std::string StatusFilePath() { return RootPath("run/halvo/tapisrv.status"); }
std::string PidFilePath() { return RootPath("run/halvo/tapisrv.pid"); }

std::string ToJson(const ServiceStatus& status) {
  nlohmann::json providers = nlohmann::json::array();
  for (const ProviderStatus& p : status.providers) {
    providers.push_back({{"id", p.permanentId},
                         {"file", p.fileName},
                         {"path", p.path},
                         {"loaded", p.loaded},
                         {"result", p.result},
                         {"problem", p.problem},
                         {"lineBase", p.lineBase},
                         {"lines", p.numLines},
                         {"phoneBase", p.phoneBase},
                         {"phones", p.numPhones},
                         {"journalEntries", p.journalEntries},
                         {"breaches", p.breaches}});
  }
  nlohmann::json j = {{"pid", status.pid}, {"state", status.state}, {"providers", providers}};
  // The replace handler puts U+FFFD where a string is not valid UTF-8, as a file name may be; the
  // default handler would throw instead.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {
struct NotAWholeNumber {};

// A number read from the file must be a whole number its field can hold; the
// library's own conversion casts a fraction or an out-of-range value blindly.
template <typename T>
T Whole(const nlohmann::json& v) {
  // The parser stores non-negative integers as unsigned, so 42 comes here and negative ones go to
  // the next branch; 1.5 and 1.2e25 are floats, match neither and reach the throw. For a 32-bit
  // unsigned T, 4294967295 passes and 4294967296 throws.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
  } else if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    // An unsigned T has no room for a negative number, so -1 fails the first test and throws.
    if (std::numeric_limits<T>::is_signed && n >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
        n <= static_cast<int64_t>(std::numeric_limits<T>::max()))
      return static_cast<T>(n);
  }
  throw NotAWholeNumber{};
}
}  // namespace

std::optional<ServiceStatus> FromJson(const std::string& text) {
  // With false as the last argument malformed text gives a discarded value, not an exception.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  // A missing key or a wrong type throws from at() or get(), so one bad field rejects the whole
  // record and no half-filled status gets out.
  try {
    ServiceStatus s;
    s.pid = Whole<pid_t>(j.at("pid"));
    s.state = j.at("state").get<std::string>();
    for (const auto& p : j.at("providers")) {
      ProviderStatus ps;
      ps.permanentId = Whole<DWORD>(p.at("id"));
      ps.fileName = p.at("file").get<std::string>();
      ps.path = p.at("path").get<std::string>();
      ps.loaded = p.at("loaded").get<bool>();
      ps.result = Whole<LONG>(p.at("result"));
      ps.problem = p.at("problem").get<std::string>();
      ps.lineBase = Whole<DWORD>(p.at("lineBase"));
      ps.numLines = Whole<DWORD>(p.at("lines"));
      ps.phoneBase = Whole<DWORD>(p.at("phoneBase"));
      ps.numPhones = Whole<DWORD>(p.at("phones"));
      ps.journalEntries = Whole<uint64_t>(p.at("journalEntries"));
      ps.breaches = Whole<uint64_t>(p.at("breaches"));
      s.providers.push_back(std::move(ps));
    }
    return s;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  } catch (const NotAWholeNumber&) {
    return std::nullopt;
  }
}

bool WriteStatus(const ServiceStatus& status) {
  const std::string path = StatusFilePath();
  if (!MakeDirectories(DirectoryOf(path))) return false;
  // In the same directory, so the rename stays on one file system and a reader finds either the
  // old text or the new, never a part.
  const std::string aside = path + ".new";
  const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const std::string text = ToJson(status);
  // A short write counts as a failure: the rename is skipped and the previous status stays in
  // place.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = close(fd) == 0;
  return written && closed && rename(aside.c_str(), path.c_str()) == 0;
}

std::optional<ServiceStatus> ReadStatus() {
  std::ifstream in(StatusFilePath());
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return FromJson(text.str());
}

}  // namespace halvo::tapisrv

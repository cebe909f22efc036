#include "rtpperf/Exposition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace halvo::rtpperf {
namespace {
std::string Escape(const std::string& text, bool quoted) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quoted) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

void Family(std::string& out, const std::string& name, const std::string& help) {
  out += "# HELP " + name + " " + Escape(help, false) + "\n";
  out += "# TYPE " + name + " gauge\n";
}
}  // namespace

std::string FormatExposition(const std::vector<InstanceSample>& instances) {
  std::string out;
  const std::string info = std::string(kMetricPrefix) + "category_info";
  Family(out, info, "The counter category of the RTP library");
  out += info + "{category=\"" + Escape(kCategory.name, true) + "\",help=\"" + Escape(kCategory.help, true) +
         "\"} 1\n";
  // Instances share a name only in a block someone else wrote: the first counts.
  std::vector<const InstanceSample*> unique;
  std::set<std::string> seen;
  for (const InstanceSample& i : instances)
    if (seen.insert(i.name).second) unique.push_back(&i);
  for (size_t k = 0; k < kCounters.size(); ++k) {
    const std::string name = std::string(kMetricPrefix) + kCounters[k].name;
    Family(out, name, kCounters[k].help);
    for (const InstanceSample* i : unique)
      out += name + "{rtp_instance=\"" + Escape(i->name, true) + "\"} " + std::to_string(i->values[k]) + "\n";
  }
  return out;
}

bool WriteTextfile(const std::string& dir, const std::string& text, std::string* error) {
  const std::string target = dir + "/" + kTextfileName;
  const std::string temporary = dir + "/." + kTextfileName + "." + std::to_string(getpid()) + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = "cannot write in " + dir + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fd, 0644);  // a monitoring service of another user reads it; counters are not secret
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && fsync(fd) == 0;
  const int writeErrno = errno;
  close(fd);
  if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
    *error = "cannot write " + target + ": " + std::strerror(written ? errno : writeErrno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace halvo::rtpperf

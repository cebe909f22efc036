// halvo-rtpmon: what a monitoring user runs to see the media library's
// counters. It collects them through the counter library and prints them in
// the Prometheus text exposition format, or writes them for the node
// exporter's textfile collector; "register" and "unregister" add and remove
// the counter category.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/cli/Cli11Usage.h"
#include "rtpperf/Exports.h"
#include "rtpperf/Exposition.h"
#include "rtpperf/Registration.h"

namespace {
// The doubling in CollectOnce meets this limit exactly: 64 KiB doubled eight times is 65536 * 256
// = 16777216 bytes. The failure message there spells out "16 MiB" on its own, so the two change
// together.
constexpr DWORD kLargestBuffer = 16u << 20;

// One collection; false (with the reason told) when nothing could be collected.
bool CollectOnce(std::string* text) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    // Both are in-out arguments: the call moves the pointer past what it wrote and replaces the
    // room with the bytes used. They are set afresh on each pass, also because resize may have
    // moved the storage.
    void* at = buffer.data();
    DWORD bytes = static_cast<DWORD>(buffer.size()), objects = 0;
    const DWORD status = CollectPerfMon(nullptr, &at, &bytes, &objects);
    // At the limit this test fails, and ERROR_MORE_DATA falls through to the failure below instead
    // of looping on.
    if (status == ERROR_MORE_DATA && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Success with no objects counts as a failure too: that is how the library answers when the
    // category is not registered or is turned off.
    if (status != ERROR_SUCCESS || objects == 0) {
      std::fprintf(stderr, "halvo-rtpmon: nothing collected: %s\n",
                   status == ERROR_MORE_DATA ? "more than 16 MiB of counters" : RtpMonLastCollectionState());
      return false;
    }
    text->assign(buffer.data(), bytes);
    return true;
  }
}

// Each instance has one Streams sample, so counting those counts instances. The leading newline
// ties the match to the start of a line, and the brace keeps out the family's HELP and TYPE lines.
size_t InstanceCount(const std::string& text) {
  const std::string sample = std::string("\n") + halvo::rtpperf::kMetricPrefix + "Streams{";
  size_t count = 0;
  for (size_t at = text.find(sample); at != std::string::npos; at = text.find(sample, at + 1)) ++count;
  return count;
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Shows the RTP library's performance counters (Prometheus text format)"};
  halvo::cli::SetUsage(app, "usage: halvo-rtpmon [--textfile-dir DIR] [--interval S [--count N]] | register | unregister");
  std::string textfileDir;
  unsigned interval = 0, count = 1;
  app.add_option("--textfile-dir", textfileDir,
                 "write " + std::string(halvo::rtpperf::kTextfileName) +
                     " into this directory (the node exporter's textfile directory) instead of printing")
      ->check(CLI::ExistingDirectory);
  app.add_option("--interval", interval, "seconds between collections (0: collect once)")
      ->check(halvo::cli::Range(0u, 86400u));
  app.add_option("--count", count, "collections to make with --interval (0: until stopped)")->capture_default_str();
  auto* reg = app.add_subcommand("register", "register the counter category (the media library publishes only then)");
  auto* unreg = app.add_subcommand("unregister", "remove the counter category and its texts");
  app.footer("Exit status: 0 when the counters were shown or written (or the category registered or removed);\n"
             "1 when nothing could be collected, written or registered; 2 for a bad command line.");
  if (const int status = halvo::cli::ParseCommandLine(app, argc, argv); status >= 0) return status;

  if (reg->parsed() || unreg->parsed()) {
    // A removal says whether there was a category to remove; what was left
    // of a partial registration is cleared either way.
    halvo::rtpperf::Registered before;
    // This has to be read before the removal below, which would wipe out the answer.
    const bool wasRegistered = halvo::rtpperf::ReadRegistration(&before);
    const HRESULT hr = reg->parsed() ? DllRegisterServer() : DllUnregisterServer();
    if (hr != 0) {
      std::fprintf(stderr,
                   "halvo-rtpmon: %s failed (0x%08x); check that this user may write the registry under "
                   "HALVO_ROOT\n",
                   reg->parsed() ? "registration" : "unregistration", static_cast<unsigned>(hr));
      return 1;
    }
    std::printf("halvo-rtpmon: counter category \"%s\" %s\n", halvo::rtpperf::kCategory.name,
                reg->parsed() ? "registered" : wasRegistered ? "unregistered" : "was not registered; nothing removed");
    return 0;
  }

  halvo::rtpperf::Registered registered;
  if (!halvo::rtpperf::ReadRegistration(&registered)) {
    std::fprintf(stderr, "halvo-rtpmon: the RTP counters are not registered; run 'halvo-rtpmon register' first\n");
    return 1;
  }
  OpenPerfMon(nullptr);
  int rc = 0;
  // Interval 0 makes one collection whatever the count is. Interval 5 with count 3 collects at
  // about 0, 5 and 10 seconds, and count 0 goes on until the process is stopped.
  for (unsigned done = 0; interval == 0 ? done < 1 : (count == 0 || done < count); ++done) {
    // Waiting before each round but the first leaves no idle wait after the last one.
    if (done > 0) std::this_thread::sleep_for(std::chrono::seconds(interval));
    std::string text;
    // A failed round marks the exit status but does not end the loop, so a long run outlives a
    // passing failure.
    if (!CollectOnce(&text)) {
      rc = 1;
      continue;
    }
    if (textfileDir.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      // A collection may succeed and still have something to tell. It goes to stderr so that
      // stdout holds nothing but exposition text.
      if (std::string(RtpMonLastCollectionState()) != "ok")
        std::fprintf(stderr, "halvo-rtpmon: %s\n", RtpMonLastCollectionState());
      continue;
    }
    std::string error;
    if (!halvo::rtpperf::WriteTextfile(textfileDir, text, &error)) {
      std::fprintf(stderr, "halvo-rtpmon: %s\n", error.c_str());
      rc = 1;
      continue;
    }
    std::printf("halvo-rtpmon: %zu instances written to %s/%s (%s)\n", InstanceCount(text), textfileDir.c_str(),
                halvo::rtpperf::kTextfileName, RtpMonLastCollectionState());
    std::fflush(stdout);
    // In textfile mode a successful write clears an earlier failure, so the exit status tells how
    // the last round went.
    rc = 0;
  }
  ClosePerfMon();
  return rc;
}

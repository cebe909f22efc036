/*
 * Defines sendto for the process, so calls that resolve to it can be noted with time, destination
 * port and thread before going on to the next definition. Starting a recording sets up a fixed
 * array, sends claim places in it without a lock, and stopping copies out the filled entries.
 */
#include "bench/media/SendTimesHook.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

#include "bench/media/DestinationPort.h"
#include "bench/rigs/ProcessUsage.h"

namespace {

std::atomic<bool> gRecording{false};
std::unique_ptr<halvo::bench::SentDatagram[]> gSends;
size_t gCapacity = 0;
// Runs on past the capacity, which is how the sends not kept are counted.
std::atomic<size_t> gNext{0};
std::atomic<uint16_t> gThreads{0};
// 0 means not numbered yet; a number once given lasts across recordings.
thread_local uint16_t tThread = 0;

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to,
                          socklen_t toLength) {
  using Real = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
  if (gRecording.load(std::memory_order_acquire)) {
    const size_t at = gNext.fetch_add(1, std::memory_order_relaxed);
    if (at < gCapacity) {
      if (tThread == 0) tThread = static_cast<uint16_t>(gThreads.fetch_add(1, std::memory_order_relaxed) + 1);
      gSends[at] = {halvo::bench::MonotonicNs(), halvo::bench::DestinationPort(to, toLength), tThread};
    }
  }
  return real(fd, buffer, length, flags, to, toLength);
}

namespace halvo::bench {

void StartRecordingSends(size_t capacity) {
  gSends = std::make_unique<SentDatagram[]>(capacity);
  gCapacity = capacity;
  gNext = 0;
  // Set last: the release pairs with the acquire in sendto, so a send that sees the flag also sees
  // the array and capacity.
  gRecording.store(true, std::memory_order_release);
}

std::vector<SentDatagram> StopRecordingSends(uint64_t* notKept) {
  gRecording.store(false, std::memory_order_release);
  const size_t taken = gNext.load();
  const size_t kept = taken < gCapacity ? taken : gCapacity;
  // With room for 1000 and 1200 places taken, 200 were not kept.
  if (notKept != nullptr) *notKept = taken - kept;
  // A send that took its place just before the stop may still be writing it:
  // an entry with no time yet is left out.
  std::vector<SentDatagram> out;
  out.reserve(kept);
  for (size_t i = 0; i < kept; ++i)
    if (gSends[i].monotonicNs != 0) out.push_back(gSends[i]);
  return out;
}

}  // namespace halvo::bench

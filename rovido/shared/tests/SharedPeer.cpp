// A second process for the port pool and channel record tests:
//   info FIRST COUNT             opens the pool; prints "<first> <count>"
//   churn FIRST COUNT ITER       takes and gives back ports ITER times, marking each
//                                port held in the segment "Global\PortMarks";
//                                prints "collision <port>" or "done"
//   bench FIRST COUNT            reserves and frees ports while "Global\PortBench" says run
//   hold-lock FIRST COUNT        holds the pool's mutex; prints "held" and waits to be killed
//   register LINES ID            registers ID (4294967295: made up); prints "<rc> <id> <slots>"
//   record LINES ID              prints the channel record of ID in hex
//   rmw LINES ID OFFSET ITER     adds 1 ITER times to the 32-bit word at OFFSET of ID's record
//   register-keyed LINES ID      registers ID with an SRTP key of 0xA5 bytes and exits without
//                                freeing it; prints "<rc>"
//   register-hold LINES ID       the same, then waits to be killed
//   hold-records LINES 0         holds the records' mutex; prints "held" and waits to be killed
//   take FIRST COUNT N           takes N ports; prints them, then "error <last error>" when one failed
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shm/SharedSegment.h"
#include "platform/base/WinError.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/base/locks/Mutex.h"
#include "rovido/shared/PortBenchControl.h"
#include "rovido/shared/PortChurn.h"
#include "rovido/shared/PortPool.h"
#include "rovido/shared/TspIds.h"

namespace {
unsigned long Arg(char** argv, int i) { return std::strtoul(argv[i], nullptr, 10); }
}  // namespace

// Opens the pool. For the churn, an open refused because the pool's lock was
// not had within its bound (the other churning process starved of the
// processor while holding it) changed nothing and is tried again, for a
// minute at most; the other commands report it, as the tests of that refusal want.
bool OpenPool(unsigned short first, unsigned short count, bool againWhenBusy) {
  for (int attempt = 0; attempt < (againWhenBusy ? 30 : 1); ++attempt) {
    if (RtpPortPoolOpen(first, count)) return true;
    if (_RtpGetLastError() != static_cast<int>(ERROR_TIMEOUT)) return false;
  }
  return false;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  // The library's trace goes to standard error: standard output is the answer the test reads.
  _RovIdoTraceSet([](int, const char* text) { std::fprintf(stderr, "%s\n", text); });
  std::string cmd = argv[1];
  if (cmd == "info" || cmd == "churn" || cmd == "hold-lock" || cmd == "bench" || cmd == "take") {
    if (!OpenPool(static_cast<unsigned short>(Arg(argv, 2)), static_cast<unsigned short>(Arg(argv, 3)), cmd == "churn"))
      return 3;
    if (cmd == "info") {
      std::printf("%u %u\n", RtpPoolFirstPort(), RtpPortsCount());
    } else if (cmd == "take" && argc > 4) {
      for (unsigned long i = 0, n = Arg(argv, 4); i < n; ++i) {
        unsigned short port = RtpPortAllocate();
        if (port == 0) {
          std::printf("error %d\n", _RtpGetLastError());
          break;
        }
        std::printf("%u\n", port);
      }
    } else if (cmd == "churn" && argc > 4) {
      halvo::shm::SharedSegment marks;
      if (!marks.Open("Global\\PortMarks", 65536, 65536)) return 4;
      marks.Publish();
      unsigned bad = RtpPortChurn(static_cast<std::atomic<uint8_t>*>(marks.Data()), Arg(argv, 4));
      if (bad) {
        std::printf("collision %u\n", bad);
      } else {
        std::printf("done\n");
      }
    } else if (cmd == "bench") {
      halvo::shm::SharedSegment segment;
      if (!segment.Open(kPortBenchControlName, sizeof(PortBenchControl), sizeof(PortBenchControl))) return 4;
      segment.Publish();
      auto* control = static_cast<PortBenchControl*>(segment.Data());
      std::printf("ready\n");
      std::fflush(stdout);
      for (uint32_t mode; (mode = control->mode.load()) != 2;) {
        if (mode == 0) {
          control->parked.store(1);
          usleep(50);
          continue;
        }
        control->parked.store(0);
        unsigned short port = RtpPortAllocate();
        if (port) RtpPortGiveBack(port);
        control->pairs.fetch_add(1, std::memory_order_relaxed);
      }
    } else if (cmd == "hold-lock") {
      clMutex mutex("Global\\RovIdoraryPortsMtx");
      if (mutex.Lock() <= 0) return 5;
      std::printf("held\n");
      std::fflush(stdout);
      for (;;) pause();
    }
    std::fflush(stdout);
    RtpPortPoolClose();
    return 0;
  }
  _clTspIds ids(static_cast<unsigned short>(Arg(argv, 2)));
  if (!ids.IsValid()) return 3;
  unsigned long id = Arg(argv, 3);
  if (cmd == "register") {
    unsigned slot = 0;
    unsigned long made = 0;
    int rc = ids.Register(id, &slot, &made);
    std::printf("%d %lu %u\n", rc, made, ids.SlotCount());
  } else if (cmd == "record") {
    unsigned slot = 0;
    sTspIdRecord record{};
    if (ids.FindIdx(id, &slot) || ids.GetAtIdx(slot, &record)) return 4;
    auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
  } else if (cmd == "register-keyed" || cmd == "register-hold") {
    unsigned slot = 0;
    int rc = ids.Register(id, &slot);
    sTspIdRecord record{};
    if (rc == 0 && (rc = ids.GetAtIdx(slot, &record)) == 0) {
      record.rcvOn.srtp.wKeyLength = 16;
      std::memset(record.rcvOn.srtp.key, 0xA5, 16);
      rc = ids.SetAtIdx(slot, &record);
    }
    std::printf("%d\n", rc);
    std::fflush(stdout);
    if (cmd == "register-hold") {
      for (;;) pause();
    }
  } else if (cmd == "hold-records") {
    if (TspIdRecordMutex().Lock() <= 0) return 5;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) pause();
  } else if (cmd == "rmw" && argc > 5) {
    unsigned offset = static_cast<unsigned>(Arg(argv, 4));
    if (offset > sizeof(sTspIdRecord) - 4) return 2;
    for (unsigned long i = 0, n = Arg(argv, 5); i < n;) {
      TspIdLock lock;
      // Not had within its bound: the holder was starved; nothing was done, so try again.
      if (!lock.Held()) continue;
      unsigned slot = 0;
      sTspIdRecord record{};
      if (ids.FindIdx(id, &slot) || ids.GetAtIdx(slot, &record)) return 4;
      auto* word = reinterpret_cast<unsigned char*>(&record) + offset;
      uint32_t value;
      std::memcpy(&value, word, 4);
      ++value;
      std::memcpy(word, &value, 4);
      if (ids.SetAtIdx(slot, &record)) return 4;
      ++i;
    }
    std::printf("done\n");
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}

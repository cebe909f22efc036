// A second process for the shared-memory tests:
//   hold NAME           acquires the named mutex, says "held" and waits to be killed
//   lock NAME MS        acquires it within MS ms; prints "acquired", "abandoned" or "timeout"
//   read NAME SIZE      adopts the segment and prints its first SIZE bytes in hex
//   write NAME SIZE HEX adopts or makes the segment and writes the bytes, says "written"
//   wait NAME MS        waits on the auto-reset event; prints "signalled" or "timeout"
//   set NAME            sets the auto-reset event; says "set"
//   truncate NAME SIZE  cuts the segment's file to SIZE bytes behind its holders' backs; says "cut"
//   create-hold NAME    makes the segment, never publishes it; says "created" and waits to be killed
//   lie NAME            writes a lock word naming a thread that does not exist into the named
//                       mutex, as if one held it; says "planted"
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shm/NamedEvent.h"
#include "platform/shm/NamedMutex.h"
#include "platform/shm/SharedSegment.h"
#include "platform/shm/ShmName.h"

using namespace halvo::shm;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1], name = argv[2];
  if (cmd == "truncate" && argc > 3) {
    int fd = shm_open(PosixName(name).c_str(), O_RDWR, 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(std::strtoul(argv[3], nullptr, 10))) != 0) return 3;
    close(fd);
    std::printf("cut\n");
    return 0;
  }
  if (cmd == "create-hold") {
    SharedSegment segment;
    if (!segment.Open(name, 64, 64) || !segment.Created()) return 3;
    std::printf("created\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (cmd == "lie") {
    // The mutex sits after two 32-bit words; its first word is the owner's
    // thread id. 0x3FFFFFF0 is above any thread id the kernel hands out.
    int fd = shm_open(PosixName(name).c_str(), O_RDWR, 0);
    if (fd < 0) return 3;
    const uint32_t liar = 0x3FFFFFF0u;
    if (pwrite(fd, &liar, sizeof liar, 8) != static_cast<ssize_t>(sizeof liar)) return 4;
    close(fd);
    std::printf("planted\n");
    return 0;
  }
  if (cmd == "hold" || cmd == "lock") {
    NamedMutex mutex;
    if (!mutex.Open(name)) return 3;
    DWORD ms = cmd == "lock" && argc > 3 ? static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)) : 0xFFFFFFFFu;
    LockResult r = mutex.Lock(ms);
    const char* text = r == LockResult::Acquired    ? "acquired"
                       : r == LockResult::Abandoned ? "abandoned"
                       : r == LockResult::TimedOut  ? "timeout"
                                                    : "failed";
    if (cmd == "hold") text = "held";
    std::printf("%s\n", text);
    std::fflush(stdout);
    if (cmd == "hold") {
      for (;;) pause();
    }
    return 0;
  }
  if (cmd == "wait" || cmd == "set") {
    NamedEvent event;
    if (!event.Open(name, false, false)) return 3;
    if (cmd == "set") {
      event.Set();
      std::printf("set\n");
    } else {
      std::printf("waiting\n");
      std::fflush(stdout);
      DWORD ms = argc > 3 ? static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)) : 0xFFFFFFFFu;
      std::printf("%s\n", event.Wait(ms) == LockResult::Acquired ? "signalled" : "timeout");
    }
    std::fflush(stdout);
    return 0;
  }
  if ((cmd == "read" || cmd == "write") && argc > 3) {
    size_t size = std::strtoul(argv[3], nullptr, 10);
    SharedSegment segment;
    if (!segment.Open(name, size, size)) return 4;
    auto* bytes = static_cast<unsigned char*>(segment.Data());
    if (cmd == "read") {
      for (size_t i = 0; i < size; ++i) std::printf("%02x", bytes[i]);
      std::printf("\n");
    } else if (argc > 4) {
      const char* hex = argv[4];
      for (size_t i = 0; i < size && hex[2 * i] && hex[2 * i + 1]; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        bytes[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
      }
      segment.Publish();
      std::printf("written\n");
    }
    std::fflush(stdout);
    return 0;
  }
  return 2;
}

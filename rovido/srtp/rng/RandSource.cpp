#include "rovido/srtp/rng/RandSource.h"

#include <sys/random.h>

#include <cerrno>

namespace {
int32_t g_marker = -1;
constexpr int32_t kReady = 17;
}  // namespace

err_status_t rand_source_init() {
  if (g_marker != kReady) g_marker = kReady;
  return err_status_ok;
}

int32_t rand_source_marker() { return g_marker; }

err_status_t rand_source_get_octet_string(void* dest, uint32_t length) {
  auto* out = static_cast<uint8_t*>(dest);
  uint32_t filled = 0;
  while (filled < length) {
    const ssize_t got = getrandom(out + filled, length - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err_status_fail;
    }
    filled += uint32_t(got);
  }
  return err_status_ok;
}

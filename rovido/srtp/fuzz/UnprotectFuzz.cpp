// Unprotect of arbitrary bytes under each receiving policy: never a crash, an
// over-read or a write outside the packet; an accepted packet only shrinks and
// is refused as a replay the second time.
#include <cstdlib>
#include <cstring>

#include "rovido/srtp/fuzz/FuzzPolicies.h"

namespace {
void Quiet(int, const char*) {}

bool Ready() {
  err_reporting_set_sink(Quiet);
  return srtp_init() == err_status_ok;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Ready();
  if (!ready || size < 1 || size > 4096) return 0;
  const srtp_policy policy = srtp_fuzz::Policy(data[0] % srtp_fuzz::kPolicyCount, false);
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != err_status_ok) std::abort();

  // Exactly the packet's bytes in their own allocation, so the sanitizer sees any access past them.
  const size_t length = size - 1;
  auto* packet = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (length) std::memcpy(packet, data + 1, length);
  int len = int(length);
  if (srtp_unprotect(session, packet, &len) == err_status_ok) {
    if (len < 12 || size_t(len) > length) std::abort();
    int again = int(length);
    std::memcpy(packet, data + 1, length);
    if (srtp_unprotect(session, packet, &again) != err_status_replay_fail) std::abort();
  }
  std::free(packet);
  srtp_dealloc(session);
  return 0;
}

#include "provider/foundation/LiveObjectRegistry.h"

#include <atomic>

namespace halvo {

LiveHandle NextLiveHandle() {
  // Odd steps from an odd start keep handles clear of small integers and of
  // aligned addresses, so neither is ever mistaken for a live handle.
  static std::atomic<LiveHandle> next{0x10001};
  return next.fetch_add(2, std::memory_order_relaxed);
}

}  // namespace halvo

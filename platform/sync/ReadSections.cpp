#include "platform/sync/ReadSections.h"

#include <sched.h>

#include <thread>

namespace halvo::sync {

ReadSections::Section::Section(ReadSections& sections) {
  const int cpu = sched_getcpu();
  const unsigned stripe = cpu < 0 ? 0u : unsigned(cpu) % kStripes;
  const unsigned phase = sections.phase_.load(std::memory_order_seq_cst) & 1u;
  counter_ = &sections.stripes_[stripe].readers[phase];
  counter_->fetch_add(1, std::memory_order_seq_cst);
}

void ReadSections::WaitForReaders() {
  std::lock_guard<std::mutex> guard(writers_);
  // Two rounds: a reader that read the phase just before a flip counts itself
  // on the phase it read, which is the one the other round closes.
  for (int round = 0; round < 2; ++round) {
    const unsigned closed = phase_.load(std::memory_order_seq_cst) & 1u;
    phase_.store(closed ^ 1u, std::memory_order_seq_cst);
    for (Stripe& s : stripes_) {
      for (unsigned spins = 0; s.readers[closed].load(std::memory_order_seq_cst) != 0; ++spins) {
        if (spins > 64) std::this_thread::yield();
      }
    }
  }
}

ReadSections& ProviderReadSections() {
  static ReadSections sections;
  return sections;
}

}  // namespace halvo::sync

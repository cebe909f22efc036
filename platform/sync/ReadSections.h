#pragma once
// Read sections for look-ups that must cost next to nothing: a reader counts
// itself on a counter of the processor it runs on (no shared lock, no
// reference count on what it reads), and a writer that has unpublished an
// object waits in WaitForReaders until every reader that may still hold it
// has left, then frees it. Readers never wait.
//
// Everything a section reads through must be published with seq_cst stores
// and read with seq_cst (or acquire) loads. A section must not call
// WaitForReaders (it would wait for itself) and should be short: a writer
// waits for it.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace halvo::sync {

class ReadSections {
 public:
  static constexpr unsigned kStripes = 64;

  class Section {
   public:
    explicit Section(ReadSections& sections);
    ~Section() { counter_->fetch_sub(1, std::memory_order_release); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

   private:
    std::atomic<uint64_t>* counter_;
  };

  ReadSections() = default;
  ReadSections(const ReadSections&) = delete;
  ReadSections& operator=(const ReadSections&) = delete;

  // Returns once every section that began before the call has ended.
  void WaitForReaders();

 private:
  // Readers of the two phases are counted apart, so that a writer waits only
  // for the readers of the phase it closed while new readers enter the other.
  struct alignas(64) Stripe {
    std::atomic<uint64_t> readers[2] = {};
  };

  std::atomic<unsigned> phase_{0};
  std::mutex writers_;
  Stripe stripes_[kStripes];
};

// The sections of the provider's export paths.
ReadSections& ProviderReadSections();

}  // namespace halvo::sync

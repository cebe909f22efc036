#include "provider/cti/session/queue/ItemPool.h"

#include <atomic>
#include <mutex>
#include <new>

#include "platform/base/Sanitizers.h"
#ifdef HALVO_SANITIZE_ADDRESS
#include <sanitizer/asan_interface.h>
#endif

namespace halvo::session {
namespace {

constexpr std::size_t kGrain = 64;
constexpr std::size_t kLargest = 8192;  // larger items go to the heap each time
constexpr std::size_t kClasses = kLargest / kGrain;
// Enough for a burst of a few thousand of the largest events; what a class
// holds beyond it goes back to the heap.
constexpr std::size_t kKeptBytesPerClass = std::size_t(16) << 20;

struct FreeBlock {
  FreeBlock* next;
};

// The receive thread takes blocks and the event thread gives them back, at
// the same rate: the two never wait for each other. A freed block is pushed
// onto `returned` without a lock; takers (under `lock`, which only they use)
// pop from `head` and, when it runs dry, take the whole `returned` chain at
// once. Constant-initialised and trivially destroyed, so usable by items
// freed during the library's static destruction too.
struct SizeClass {
  std::atomic<FreeBlock*> returned{nullptr};
  std::atomic<std::size_t> count{0};  // blocks kept in both chains
  std::mutex lock;
  FreeBlock* head = nullptr;  // under lock
};

SizeClass g_Classes[kClasses];
std::atomic<bool> g_Released{false};

std::size_t ClassIndex(std::size_t size) { return (size + kGrain - 1) / kGrain - 1; }
std::size_t ClassBytes(std::size_t index) { return (index + 1) * kGrain; }

// A kept block is poisoned for AddressSanitizer beyond its link, so that a
// use after free is still reported.
void Poison(FreeBlock* block, std::size_t bytes) {
#ifdef HALVO_SANITIZE_ADDRESS
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(FreeBlock), bytes - sizeof(FreeBlock));
#else
  (void)block;
  (void)bytes;
#endif
}
void Unpoison(void* block, std::size_t bytes) {
#ifdef HALVO_SANITIZE_ADDRESS
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

// Gives the kept blocks back when the library goes (it may be unloaded
// while its host lives on); items freed after that go straight to the heap.
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    g_Released.store(true, std::memory_order_release);
    for (std::size_t i = 0; i < kClasses; ++i) {
      FreeBlock* chains[2] = {nullptr, nullptr};
      {
        std::lock_guard<std::mutex> guard(g_Classes[i].lock);
        chains[0] = g_Classes[i].head;
        g_Classes[i].head = nullptr;
        chains[1] = g_Classes[i].returned.exchange(nullptr, std::memory_order_acquire);
        g_Classes[i].count.store(0, std::memory_order_relaxed);
      }
      for (FreeBlock* head : chains) {
        while (head) {
          FreeBlock* next = head->next;
          Unpoison(head, ClassBytes(i));
          ::operator delete(head);
          head = next;
        }
      }
    }
  }
} g_ReleaseAtExit;

}  // namespace

void* AllocateItem(std::size_t size) {
  if (size == 0 || size > kLargest) return ::operator new(size);
  const std::size_t index = ClassIndex(size);
  SizeClass& c = g_Classes[index];
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.head) c.head = c.returned.exchange(nullptr, std::memory_order_acquire);
    if (FreeBlock* block = c.head) {
      c.head = block->next;
      c.count.fetch_sub(1, std::memory_order_relaxed);
      Unpoison(block, ClassBytes(index));
      return block;
    }
  }
  return ::operator new(ClassBytes(index));
}

void FreeItem(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size == 0 || size > kLargest) {
    ::operator delete(block);
    return;
  }
  const std::size_t index = ClassIndex(size);
  const std::size_t bytes = ClassBytes(index);
  if (!g_Released.load(std::memory_order_acquire)) {
    SizeClass& c = g_Classes[index];
    if ((c.count.load(std::memory_order_relaxed) + 1) * bytes <= kKeptBytesPerClass) {
      c.count.fetch_add(1, std::memory_order_relaxed);
      auto* kept = static_cast<FreeBlock*>(block);
      // Poisoned before it is published: from then on a taker may hand it out.
      kept->next = c.returned.load(std::memory_order_relaxed);
      Poison(kept, bytes);
      while (!c.returned.compare_exchange_weak(kept->next, kept, std::memory_order_release,
                                               std::memory_order_relaxed)) {
      }
      return;
    }
  }
  ::operator delete(block);
}

std::size_t KeptItemBlocks(std::size_t size) {
  if (size == 0 || size > kLargest) return 0;
  return g_Classes[ClassIndex(size)].count.load(std::memory_order_relaxed);
}

}  // namespace halvo::session

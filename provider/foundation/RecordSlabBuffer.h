#pragma once
// Storage for a large, short-lived run of records (an enumeration gathered
// batch by batch before any record is used). Past a few hundred kilobytes the
// run is mapped in 2 MB blocks the kernel may back with huge pages, as the
// record slabs are: a start-up of ten thousand devices otherwise first-touches
// a fresh small page for every twenty device records, each time the run
// doubles, and on a virtual machine every such fault costs tens of
// microseconds. Smaller runs, the common case, stay on the heap.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace halvo {

struct RecordSlabBuffer {
  static constexpr size_t kBlockBytes = size_t(2) << 20;
  static constexpr size_t kMappedFrom = size_t(256) << 10;

  // Whole blocks, aligned to their size; null when the system has none.
  static void* Map(size_t bytes) noexcept {
    const size_t length = Length(bytes);
    const size_t span = length + kBlockBytes;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kBlockBytes - 1) & ~(uintptr_t(kBlockBytes) - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const uintptr_t tail = start + span - (aligned + length)) {
      ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(block, length, MADV_HUGEPAGE);  // a hint; small pages otherwise
#endif
    return block;
  }
  static void Unmap(void* block, size_t bytes) noexcept { ::munmap(block, Length(bytes)); }
  static size_t Length(size_t bytes) noexcept { return (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes; }
};

// An allocator for std::vector: a run of at least RecordSlabBuffer::kMappedFrom
// bytes is mapped, anything smaller comes from the heap.
template <class T>
struct RecordSlabBufferAllocator {
  using value_type = T;
  RecordSlabBufferAllocator() = default;
  template <class U>
  RecordSlabBufferAllocator(const RecordSlabBufferAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    if (!Mapped(n)) return std::allocator<T>().allocate(n);
    void* block = RecordSlabBuffer::Map(n * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (Mapped(n)) {
      RecordSlabBuffer::Unmap(p, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <class U>
  bool operator==(const RecordSlabBufferAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static bool Mapped(size_t n) noexcept { return n * sizeof(T) >= RecordSlabBuffer::kMappedFrom; }
};

}  // namespace halvo

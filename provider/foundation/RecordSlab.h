#pragma once
// Long-lived records of one size, carved from 2 MB blocks the kernel may back
// with one huge page each. A start-up of ten thousand devices otherwise takes
// about one page fault per device object, and on a virtual machine a fault
// costs tens of microseconds: more than the object's whole share of the
// round trips that fetched it. A freed record's slot is kept for the next
// record of the size (a reconnect removes and adds devices); the blocks go
// back to the system with the slab, when the library is unloaded, unless a
// record is still alive then: its last owner may yet free it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "provider/foundation/RecordSlabBuffer.h"

namespace halvo {

template <size_t SlotSize, size_t Align>
class RecordSlab {
 public:
  static constexpr size_t kBlockBytes = RecordSlabBuffer::kBlockBytes;
  static constexpr size_t kSlotBytes = (SlotSize + Align - 1) / Align * Align;
  static_assert(kSlotBytes >= sizeof(void*) && kSlotBytes <= kBlockBytes);

  static RecordSlab& Instance() {
    static RecordSlab slab;
    return slab;
  }

  RecordSlab() = default;
  RecordSlab(const RecordSlab&) = delete;
  RecordSlab& operator=(const RecordSlab&) = delete;
  ~RecordSlab() {
    if (m_Live != 0) return;
    for (void* block : m_Blocks) RecordSlabBuffer::Unmap(block, kBlockBytes);
  }

  void* Allocate() {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Next == m_End && !m_Free) AddBlock();
    ++m_Live;
    if (m_Free) {
      FreeSlot* slot = m_Free;
      m_Free = slot->next;
      return slot;
    }
    void* slot = m_Next;
    m_Next += kSlotBytes;
    return slot;
  }

  void Free(void* p) noexcept {
    std::lock_guard<std::mutex> guard(m_Lock);
    --m_Live;
    m_Free = ::new (p) FreeSlot{m_Free};
  }

  size_t BlockCount() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Blocks.size();
  }
  size_t LiveCount() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Live;
  }

 private:
  struct FreeSlot {
    FreeSlot* next;
  };

  // A block aligned to its size, so that a kernel with transparent huge pages
  // on request can back it with one.
  void AddBlock() {
    m_Blocks.reserve(m_Blocks.size() + 1);
    char* block = static_cast<char*>(RecordSlabBuffer::Map(kBlockBytes));
    if (!block) throw std::bad_alloc();
    m_Blocks.push_back(block);
    m_Next = block;
    m_End = block + kBlockBytes / kSlotBytes * kSlotBytes;
  }

  mutable std::mutex m_Lock;
  FreeSlot* m_Free = nullptr;
  char* m_Next = nullptr;
  char* m_End = nullptr;
  size_t m_Live = 0;
  std::vector<void*> m_Blocks;
};

// An allocator for std::allocate_shared: the object with its counts takes one
// slot of the slab of its size; anything else comes from the heap.
template <class T>
struct RecordSlabAllocator {
  using value_type = T;
  static_assert(alignof(T) <= 16, "a slot is aligned to 16 bytes");
  RecordSlabAllocator() = default;
  template <class U>
  RecordSlabAllocator(const RecordSlabAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n == 1) return static_cast<T*>(RecordSlab<sizeof(T), 16>::Instance().Allocate());
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n == 1) {
      RecordSlab<sizeof(T), 16>::Instance().Free(p);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <class U>
  bool operator==(const RecordSlabAllocator<U>&) const noexcept {
    return true;
  }
};

// A map holding an entry per device or line for as long as they live: its
// nodes take slots of the slab of their size, beside the records themselves.
template <class Key, class Value, class Less = std::less<Key>>
using RecordSlabMap = std::map<Key, Value, Less, RecordSlabAllocator<std::pair<const Key, Value>>>;

// Owns an object in a slot of the slab of its size (a part of a record made
// with it and destroyed with it).
template <class T>
struct RecordSlabDelete {
  void operator()(T* p) const noexcept {
    p->~T();
    RecordSlab<sizeof(T), 16>::Instance().Free(p);
  }
};
template <class T>
using RecordSlabUnique = std::unique_ptr<T, RecordSlabDelete<T>>;

template <class T, class... Args>
RecordSlabUnique<T> MakeRecordSlabUnique(Args&&... args) {
  static_assert(alignof(T) <= 16, "a slot is aligned to 16 bytes");
  RecordSlab<sizeof(T), 16>& slab = RecordSlab<sizeof(T), 16>::Instance();
  void* slot = slab.Allocate();
  try {
    return RecordSlabUnique<T>(::new (slot) T(std::forward<Args>(args)...));
  } catch (...) {
    slab.Free(slot);
    throw;
  }
}

}  // namespace halvo

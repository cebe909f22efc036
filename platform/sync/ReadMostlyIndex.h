#pragma once
// A map from 32-bit keys to objects owned elsewhere, read without a lock
// inside a read section (see ReadSections) and written by one writer at a
// time (the owner serialises its writers). Open addressing with linear
// probing; a cleared key keeps its cell until the table is rebuilt, which
// happens when set cells reach three quarters of it.
//
// Clearing a key does not end the object's use by readers: the owner calls
// WaitForReaders on the same sections before the object goes.
//
// Allocator makes the table's cells (a key and its object side by side); a
// large index may want them mapped apart from the heap.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/sync/ReadSections.h"

namespace halvo::sync {

template <class T, template <class> class Allocator = std::allocator>
class ReadMostlyIndex {
 public:
  explicit ReadMostlyIndex(ReadSections& sections) : sections_(sections), table_(new Table(kFirstCells)) {}
  ~ReadMostlyIndex() { delete table_.load(); }
  ReadMostlyIndex(const ReadMostlyIndex&) = delete;
  ReadMostlyIndex& operator=(const ReadMostlyIndex&) = delete;

  // Inside a read section: the object of key, or null.
  T* Find(uint32_t key) const {
    const Table* t = table_.load(std::memory_order_seq_cst);
    const uint64_t wanted = Cell(key);
    for (size_t i = Home(key, t->mask), n = 0; n <= t->mask; i = (i + 1) & t->mask, ++n) {
      const uint64_t k = t->cells[i].key.load(std::memory_order_acquire);
      if (k == wanted) return t->cells[i].value.load(std::memory_order_seq_cst);
      if (k == 0) return nullptr;
    }
    return nullptr;
  }

  // A writer: key names object from now on (null: nothing). May wait for
  // readers when the table is rebuilt.
  void Set(uint32_t key, T* object) {
    Table* t = table_.load(std::memory_order_relaxed);
    if (SetIn(*t, key, object)) return;
    // No cell left under three quarters of the table: rebuild with the live
    // entries, at most half full.
    size_t cells = kFirstCells;
    while (cells < (Live(*t) + 1) * 2) cells *= 2;
    Rebuild(*t, cells, key, object);
  }

  // A writer about to set count new keys: the table is rebuilt once, now,
  // just large enough for them, instead of doubling on the way (each
  // doubling copies the table and first-touches a fresh one twice its size).
  void Reserve(size_t count) {
    Table* t = table_.load(std::memory_order_relaxed);
    if (count <= (t->mask + 1) / 4 * 3 - t->used) return;
    const size_t keys = Live(*t) + count;
    size_t cells = kFirstCells;
    while (cells / 4 * 3 < keys) cells *= 2;
    Rebuild(*t, cells, 0, nullptr);
  }

  // The table's cells now (a writer's view).
  size_t Cells() const { return table_.load(std::memory_order_relaxed)->mask + 1; }

 private:
  static constexpr size_t kFirstCells = 64;

  struct Table;

  static size_t Live(const Table& t) {
    size_t live = 0;
    for (size_t i = 0; i <= t.mask; ++i) live += t.cells[i].value.load(std::memory_order_relaxed) != nullptr;
    return live;
  }

  // Replaces t by a table of cells holding its live entries and key (when
  // object is set); waits for readers of t before it goes.
  void Rebuild(Table& t, size_t cells, uint32_t key, T* object) {
    auto rebuilt = std::make_unique<Table>(cells);
    for (size_t i = 0; i <= t.mask; ++i) {
      T* v = t.cells[i].value.load(std::memory_order_relaxed);
      if (v != nullptr) SetIn(*rebuilt, uint32_t(t.cells[i].key.load(std::memory_order_relaxed) - 1), v);
    }
    if (object != nullptr) SetIn(*rebuilt, key, object);
    table_.store(rebuilt.release(), std::memory_order_seq_cst);
    sections_.WaitForReaders();
    delete &t;
  }

  struct Slot {
    std::atomic<uint64_t> key{0};
    std::atomic<T*> value{nullptr};
  };
  using SlotAllocator = Allocator<Slot>;

  struct Table {
    explicit Table(size_t count) : mask(count - 1), cells(SlotAllocator().allocate(count)) {
      for (size_t i = 0; i < count; ++i) ::new (static_cast<void*>(cells + i)) Slot();
    }
    ~Table() { SlotAllocator().deallocate(cells, mask + 1); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    size_t mask;
    size_t used = 0;  // cells holding a key
    Slot* cells;
  };

  static uint64_t Cell(uint32_t key) { return uint64_t(key) + 1; }
  static size_t Home(uint32_t key, size_t mask) { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 40) & mask; }

  // False when key needs a new cell and the table has none to spare.
  static bool SetIn(Table& t, uint32_t key, T* object) {
    const uint64_t wanted = Cell(key);
    size_t i = Home(key, t.mask);
    for (;; i = (i + 1) & t.mask) {
      const uint64_t k = t.cells[i].key.load(std::memory_order_relaxed);
      if (k == wanted) {
        t.cells[i].value.store(object, std::memory_order_seq_cst);
        return true;
      }
      if (k == 0) break;
    }
    if (object == nullptr) return true;
    if ((t.used + 1) * 4 > (t.mask + 1) * 3) return false;
    // The object first: a reader that finds the key finds its object.
    t.cells[i].value.store(object, std::memory_order_seq_cst);
    t.cells[i].key.store(wanted, std::memory_order_release);
    ++t.used;
    return true;
  }

  ReadSections& sections_;
  std::atomic<Table*> table_;
};

}  // namespace halvo::sync

#pragma once
// A growable array of slots with a fixed maximum: an access beyond the
// allocated slots grows the array by whole steps (never past the maximum).
// Misuse and exhaustion raise ArrayException.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

struct ArrayException {
  int32_t errorId;      // 5 resize too big, 6 allocation at resize, 7 out of bounds
  int32_t index;        // the index asked for (7) or the slot count asked for (5, 6)
  char description[80];

  ArrayException(int32_t id, int32_t idx, const char* text) : errorId(id), index(idx), description{} {
    std::strncpy(description, text, sizeof(description) - 1);
  }
};

template <class T>
class CGrowableArray {
 public:
  // The initial slots are made by the first access through operator[]: an
  // array never used holds no slots (a provider holds thousands of them).
  CGrowableArray(int32_t initialCount, int32_t maximum, T fillValue, int32_t step)
      : m_FillValue(fillValue), m_Initial(std::max(initialCount, 0)), m_Maximum(maximum), m_Step(step) {}

  // Slot i, growing the array first when i lies beyond the allocated slots.
  T& operator[](int32_t i) {
    if (i < 0 || i >= m_Maximum) throw ArrayException(7, i, "access out of bounds");
    if (i >= Count()) {
      int64_t grown = Count() == 0 ? m_Initial : Count();
      while (grown <= i) grown += std::max(m_Step, 1);
      Resize(int32_t(std::min<int64_t>(grown, m_Maximum)));
    }
    if (i > m_HighestIndexUsed) m_HighestIndexUsed = i;
    return m_Items[size_t(i)];
  }

  int32_t Resize(int32_t count) {
    if (count > m_Maximum) throw ArrayException(5, count, "resize too big");
    try {
      m_Items.resize(size_t(std::max(count, 0)), m_FillValue);
    } catch (const std::bad_alloc&) {
      throw ArrayException(6, count, "memory allocation failed");
    }
    return count;
  }

  // Every slot back to the fill value; the highest index used back to -1.
  void Refill() {
    std::fill(m_Items.begin(), m_Items.end(), m_FillValue);
    m_HighestIndexUsed = -1;
  }

  int32_t highestIndexUsed() const { return m_HighestIndexUsed; }
  int32_t Count() const { return int32_t(m_Items.size()); }
  int32_t Maximum() const { return m_Maximum; }
  // Slot i without growing or raising the highest index used; i must be below Count().
  const T& Peek(int32_t i) const { return m_Items[size_t(i)]; }

 private:
  std::vector<T> m_Items;
  T m_FillValue;
  int32_t m_Initial;
  int32_t m_Maximum;
  int32_t m_Step;
  int32_t m_HighestIndexUsed = -1;
};

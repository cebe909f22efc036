/*
 * Free buflets form a singly linked list through their own headers, so taking and returning them
 * allocates nothing. BflInitPool builds the list over the constructor's block, BflAllocBuf cuts
 * chains off its front, and BflFreeBuf pushes them back. Chains in use are linked by the same next
 * field.
 */
#include "wavedrv/queue/BufletPool.h"

#include <new>

namespace halvo::wavedrv {

BufletPool::BufletPool(uint32_t count, uint32_t dataSize) : dataSize_(dataSize), total_(count) {
  // Each buflet is its header followed by its data, kept aligned for the next header.
  stride_ = (sizeof(buflet) + dataSize + alignof(buflet) - 1) / alignof(buflet) * alignof(buflet);
  // The extra alignof(buflet) bytes leave room to round the first header up. With a 40-byte header
  // aligned to 8, 12 data bytes give a stride of 59 / 8 * 8 = 56.
  block_.reset(new (std::nothrow) uint8_t[stride_ * count + alignof(buflet)]);
  if (!block_ || count == 0) {
    status_ = STATUS_INSUFFICIENT_RESOURCES;
    total_ = 0;
    return;
  }
  BflInitPool();
}

BufletPool::~BufletPool() = default;

uint32_t BufletPool::FreeCount() const {
  std::lock_guard guard(lock_);
  return freeCount_;
}

void BufletPool::BflInitPool() {
  std::lock_guard guard(lock_);
  auto* base = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(block_.get()) + alignof(buflet) - 1) / alignof(buflet) * alignof(buflet));
  freeHead_ = nullptr;
  buflet* previous = nullptr;
  for (uint32_t i = 0; i < total_; ++i) {
    auto* b = new (base + i * stride_) buflet{};
    b->owner = this;
    b->data = base + i * stride_ + sizeof(buflet);
    if (previous != nullptr) previous->next = b;
    else freeHead_ = b;
    previous = b;
  }
  freeCount_ = total_;
}

buflet* BufletPool::BflAllocBuf(uint32_t n) {
  std::lock_guard guard(lock_);
  // Zero must be refused: the loop would not run, and the free head would be returned while still
  // on the list.
  if (n == 0 || freeCount_ < n) return nullptr;
  buflet* first = freeHead_;
  buflet* b = first;
  for (uint32_t i = 0; i < n; ++i) {
    b->length = 0;
    b->reserved = 0;
    b->data = reinterpret_cast<uint8_t*>(b) + sizeof(buflet);
    b->signature = i + 1 < n ? kBufletSignature : 0;
    if (i + 1 == n) {
      freeHead_ = b->next;
      b->next = nullptr;
    } else {
      b = b->next;
    }
  }
  freeCount_ -= n;
  return first;
}

// Returning the chain A, B to a list starting at F leaves B, A, F. Null does nothing.
void BufletPool::BflFreeBuf(buflet* chain) {
  while (chain != nullptr) {
    buflet* next = chain->next;
    BufletPool* owner = chain->owner;
    {
      std::lock_guard guard(owner->lock_);
      chain->next = owner->freeHead_;
      owner->freeHead_ = chain;
      ++owner->freeCount_;
    }
    chain = next;
  }
}

void BufletPool::BflInsertBuf(buflet* chain, buflet* into) {
  if (into == nullptr) return;
  std::lock_guard guard(lock_);
  while (into->next != nullptr) into = into->next;
  into->next = chain;
}

void BufletPool::BflAddBuf(buflet** head, buflet* b) {
  if (*head == nullptr) *head = b;
  else BflInsertBuf(b, *head);
}

buflet* BufletPool::BflFreeFirstBuf(buflet* chain) {
  if (chain == nullptr) return nullptr;
  buflet* rest;
  {
    std::lock_guard guard(lock_);
    rest = chain->next;
    chain->next = nullptr;
  }
  // BflFreeBuf takes the owner's lock itself and std::mutex is not recursive, so the guard's scope
  // ends first.
  BflFreeBuf(chain);
  return rest;
}

}  // namespace halvo::wavedrv

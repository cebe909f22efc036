#pragma once
// A fixed pool of small buffers ("buflets") carved from one block, handed
// out and returned as chains under the pool's lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/kernel/NtStatus.h"

namespace halvo::wavedrv {

class BufletPool;

struct buflet {
  buflet* next;
  uint8_t* data;     // this buflet's own data bytes
  BufletPool* owner;
  uint32_t length;   // 0 when handed out
  uint32_t signature;  // "NBUF" on every buflet of a chain but its last
  uint32_t reserved;
};

inline constexpr uint32_t kBufletSignature = 0x4655424Eu;  // "NBUF" in memory order

class BufletPool {
 public:
  BufletPool(uint32_t count, uint32_t dataSize);
  ~BufletPool();
  BufletPool(const BufletPool&) = delete;
  BufletPool& operator=(const BufletPool&) = delete;

  NTSTATUS Status() const { return status_; }
  uint32_t FreeCount() const;
  uint32_t DataSize() const { return dataSize_; }

  void BflInitPool();
  // n buflets as one chain, or null (and nothing taken) when fewer are free.
  buflet* BflAllocBuf(uint32_t n);
  void BflFreeBuf(buflet* chain);
  // Links chain behind the last buflet of into; a null into does nothing.
  void BflInsertBuf(buflet* chain, buflet* into);
  void BflAddBuf(buflet** head, buflet* b);
  // Frees the first buflet of chain and returns the rest.
  buflet* BflFreeFirstBuf(buflet* chain);

 private:
  mutable std::mutex lock_;
  uint32_t dataSize_;
  uint32_t total_;
  uint32_t freeCount_ = 0;
  buflet* freeHead_ = nullptr;
  std::unique_ptr<uint8_t[]> block_;
  size_t stride_;
  NTSTATUS status_ = STATUS_SUCCESS;
};

}  // namespace halvo::wavedrv

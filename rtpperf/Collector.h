#pragma once
// Reads the instances the media library publishes, from its shared block
// mapped read-only. The collector takes none of the publishers' locks: each
// value is one aligned 32-bit word. The block is another process's writing,
// so everything in it is checked before use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtpperf/CounterMap.h"

namespace halvo::rtpperf {

struct InstanceSample {
  std::string name;  // UTF-8
  uint32_t instanceId = 0;
  std::array<uint32_t, kCounters.size()> values{};  // in the order of kCounters
};

// The instances of category 0 in a copy of a block, in block order. False
// when the bytes are not a block of the publisher (nothing is added then).
bool ParseBlock(const uint8_t* data, size_t size, std::vector<InstanceSample>* out);

class BlockReader {
 public:
  enum class Status {
    Ok,
    NotPublished,  // no block: no process publishes now
    Refused,       // a block another user may write, or of another owner
    Damaged,       // not a block of the publisher, or cut short
  };

  BlockReader() = default;
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Maps the block when it is there; a later Collect tries again when not.
  Status Open();
  // A snapshot of the instances.
  Status Collect(std::vector<InstanceSample>* out);
  void Close();

 private:
  bool NameIsCurrent() const;

  int fd_ = -1;
  const void* data_ = nullptr;
  size_t size_ = 0;
};

const char* StatusText(BlockReader::Status status);

}  // namespace halvo::rtpperf

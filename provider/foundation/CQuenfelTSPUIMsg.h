#pragma once
// The settings message exchanged with the configuration pages, which run in
// another process: a flat record of fixed size whose fields stand at fixed
// offsets (64-bit layout). Bytes 0 to 7 are the sender's table pointer and
// mean nothing here; the message type is the int32 at offset 8.
#include <cstddef>
#include <cstdint>

class CQuenfelTSPUIMsg {
 public:
  static constexpr size_t kTypeOffset = 8;
  static constexpr int32_t kTypeGetInfo = 1;
  static constexpr int32_t kTypeSetInfo = 2;

  virtual ~CQuenfelTSPUIMsg() = default;
  virtual int GetSize() const = 0;

  // The message type of a received record, or 0 when it is too short to hold one.
  static int32_t MessageTypeOf(const void* bytes, size_t size);
};

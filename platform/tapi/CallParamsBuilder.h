#pragma once
// A LINECALLPARAMS with its variable part, as an application hands it over:
// the fixed part, then each string or block that a size/offset pair of the
// fixed part names, with dwTotalSize covering all of it. For hosts and tests;
// SetRaw lets a test write any size and offset, however wrong.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/tapi/CallStructs.h"

namespace halvo::tapi {

class CallParamsBuilder {
 public:
  using Field = DWORD LINECALLPARAMS::*;

  CallParamsBuilder();

  LINECALLPARAMS& Fixed();
  // Appends bytes after what is there and points the pair at them.
  CallParamsBuilder& Append(Field size, Field offset, const void* data, size_t length);
  // Appends text as UTF-16 with its terminator, which the size counts.
  CallParamsBuilder& AppendText(Field size, Field offset, std::u16string_view text);
  // Sets a pair to any values, pointing anywhere.
  CallParamsBuilder& SetRaw(Field size, Field offset, DWORD sizeValue, DWORD offsetValue);
  // The structure, valid until the builder changes.
  const LINECALLPARAMS* Get() const;
  size_t Size() const;

 private:
  std::vector<DWORD> words_;  // DWORD storage keeps the fixed part aligned
  size_t size_ = 0;
};

}  // namespace halvo::tapi

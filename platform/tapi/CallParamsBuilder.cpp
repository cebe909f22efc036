#include "platform/tapi/CallParamsBuilder.h"

#include <cstring>

namespace halvo::tapi {

CallParamsBuilder::CallParamsBuilder() : words_(sizeof(LINECALLPARAMS) / sizeof(DWORD), 0), size_(sizeof(LINECALLPARAMS)) {
  Fixed().dwTotalSize = static_cast<DWORD>(size_);
}

LINECALLPARAMS& CallParamsBuilder::Fixed() { return *reinterpret_cast<LINECALLPARAMS*>(words_.data()); }

CallParamsBuilder& CallParamsBuilder::Append(Field size, Field offset, const void* data, size_t length) {
  const size_t at = size_;
  size_ += length;
  words_.resize((size_ + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  if (length != 0) std::memcpy(reinterpret_cast<uint8_t*>(words_.data()) + at, data, length);
  LINECALLPARAMS& fixed = Fixed();
  fixed.*size = static_cast<DWORD>(length);
  fixed.*offset = static_cast<DWORD>(at);
  fixed.dwTotalSize = static_cast<DWORD>(size_);
  return *this;
}

CallParamsBuilder& CallParamsBuilder::AppendText(Field size, Field offset, std::u16string_view text) {
  std::vector<char16_t> units(text.begin(), text.end());
  units.push_back(u'\0');
  return Append(size, offset, units.data(), units.size() * sizeof(char16_t));
}

CallParamsBuilder& CallParamsBuilder::SetRaw(Field size, Field offset, DWORD sizeValue, DWORD offsetValue) {
  Fixed().*size = sizeValue;
  Fixed().*offset = offsetValue;
  return *this;
}

const LINECALLPARAMS* CallParamsBuilder::Get() const {
  return reinterpret_cast<const LINECALLPARAMS*>(words_.data());
}

size_t CallParamsBuilder::Size() const { return size_; }

}  // namespace halvo::tapi

#include "provider/calls/info/PreparedCallInfoImage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace halvo::calls {

bool PreparedCallInfoImage::CopyTo(LINECALLINFO* info, LONG* result) const {
  // Only a structure that holds all the fill counted gets the same bytes as a fill.
  if (!valid_ || info->dwTotalSize < needed_) return false;
  // Everything but the caller's own dwTotalSize, which leads the structure.
  constexpr size_t kSkip = sizeof(info->dwTotalSize);
  std::memcpy(reinterpret_cast<uint8_t*>(info) + kSkip, reinterpret_cast<const uint8_t*>(words_.data()) + kSkip,
              used_ - kSkip);
  *result = result_;
  return true;
}

void PreparedCallInfoImage::Rebuild(const CallInfoImageKey& key, uint64_t generation, const Fill& fill) {
  valid_ = false;
  DWORD size = std::max<DWORD>(static_cast<DWORD>(words_.size() * 4), kFirstSize);
  for (int attempt = 0; attempt < 2; ++attempt) {
    words_.assign((size + 3) / 4, 0);
    auto* info = reinterpret_cast<LINECALLINFO*>(words_.data());
    info->dwTotalSize = size;
    result_ = fill(info);
    const DWORD needed = info->dwNeededSize;
    if (needed <= size) {
      // The data-only form replaces a larger part, so it uses less than it needs.
      if (info->dwUsedSize > needed || info->dwUsedSize < sizeof(LINECALLINFO)) return;
      used_ = info->dwUsedSize;
      needed_ = needed;
      key_ = key;
      generation_ = generation;
      valid_ = true;
      return;
    }
    if (needed > kLargestSize) return;
    size = needed;
  }
}

}  // namespace halvo::calls

#include "provider/calls/info/PreparedCallInfoImage.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/sync/ReadSections.h"

namespace halvo::calls {

bool PreparedCallInfoImage::Image::CopyTo(LINECALLINFO* info, LONG* out) const {
  // Only a structure that holds all the fill counted gets the same bytes as a fill.
  if (info->dwTotalSize < needed) return false;
  // Everything but the caller's own dwTotalSize, which leads the structure.
  constexpr size_t kSkip = sizeof(info->dwTotalSize);
  std::memcpy(reinterpret_cast<uint8_t*>(info) + kSkip, reinterpret_cast<const uint8_t*>(words.get()) + kSkip,
              used - kSkip);
  *out = result;
  return true;
}

PreparedCallInfoImage::~PreparedCallInfoImage() { Replace(nullptr); }

void PreparedCallInfoImage::Replace(std::unique_ptr<Image> image) {
  published_.store(nullptr, std::memory_order_seq_cst);
  std::unique_ptr<Image> old = std::exchange(image_, std::move(image));
  // A lock-free reader may still be copying an image published before.
  if (old != nullptr && maybeRead_) {
    halvo::sync::ProviderReadSections().WaitForReaders();
    maybeRead_ = false;
  }
}

void PreparedCallInfoImage::Clear() { Replace(nullptr); }

void PreparedCallInfoImage::Rebuild(const CallInfoImageKey& key, uint64_t generation, const Fill& fill) {
  DWORD size = size_;
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_ = size;
    auto image = std::make_unique<Image>();
    image->words = std::make_unique<uint32_t[]>((size + 3) / 4);  // zeroed
    auto* info = reinterpret_cast<LINECALLINFO*>(image->words.get());
    info->dwTotalSize = size;
    image->result = fill(info);
    const DWORD needed = info->dwNeededSize;
    if (needed <= size) {
      // The data-only form replaces a larger part, so it uses less than it needs.
      if (info->dwUsedSize > needed || info->dwUsedSize < sizeof(LINECALLINFO)) break;
      image->used = info->dwUsedSize;
      image->needed = needed;
      image->key = key;
      image->generation = generation;
      Replace(std::move(image));
      return;
    }
    if (needed > kLargestSize) break;
    size = needed;
  }
  Replace(nullptr);
}

}  // namespace halvo::calls

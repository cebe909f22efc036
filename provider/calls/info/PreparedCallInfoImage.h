#pragma once
// A call's LINECALLINFO as last written for one line device, media flag and
// extension version, kept so that an application's repeated reads cost a
// copy. The owner says which state of the record the image was written from
// (its generation) and rewrites it when that state moved on.
//
// The image once written never changes: a rewrite makes a new one. The owner
// may publish the current image to lock-free readers (inside a read section
// of the provider's sections); an image that was published is freed only
// after every reader that may still copy it has left.
//
// It never holds SRTP keys: the owner fills a structure carrying keys
// directly, so key bytes stay in the locked key store.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"

namespace halvo::calls {

// What an image was written for, besides the record's state.
struct CallInfoImageKey {
  DWORD lineDeviceId = 0;
  DWORD extVersion = 0;
  bool firstPartyWithMedia = false;
  bool calledPartyDisplay = false;
  // The call's state and the count of line input changes the read was made
  // under: what a lock-free reader can check without the line.
  DWORD ctiCallState = 0;
  uint64_t lineInputs = 0;
  bool operator==(const CallInfoImageKey&) const = default;
};

class PreparedCallInfoImage {
 public:
  // Fills a zeroed structure up to its dwTotalSize; returns the fill's result.
  using Fill = std::function<LONG(LINECALLINFO*)>;

  PreparedCallInfoImage() = default;
  ~PreparedCallInfoImage();
  PreparedCallInfoImage(const PreparedCallInfoImage&) = delete;
  PreparedCallInfoImage& operator=(const PreparedCallInfoImage&) = delete;

  // The image is of this key and generation.
  bool Holds(const CallInfoImageKey& key, uint64_t generation) const {
    return image_ != nullptr && image_->generation == generation && image_->key == key;
  }

  // Copies the complete image into info when its dwTotalSize holds what the
  // fill needed (info keeps its dwTotalSize; bytes past the image are not
  // touched) and gives the fill's result; false leaves info untouched.
  bool CopyTo(LINECALLINFO* info, LONG* result) const { return image_ != nullptr && image_->CopyTo(info, result); }

  // Writes the image anew with fill, growing it once to the size the first
  // fill said it needs. A structure that never comes out complete, or one
  // larger than any record can make, is not kept. Withdraws a published image.
  void Rebuild(const CallInfoImageKey& key, uint64_t generation, const Fill& fill);

  // Drops the image (and withdraws it from lock-free readers).
  void Clear();
  bool Valid() const { return image_ != nullptr; }
  // The generation the image was written at (0: none).
  uint64_t Generation() const { return image_ != nullptr ? image_->generation : 0; }
  DWORD UsedSize() const { return image_ != nullptr ? image_->used : 0; }

  // Lets lock-free readers copy the current image, or (false) no longer.
  void Publish(bool on) {
    const Image* image = on ? image_.get() : nullptr;
    if (image != nullptr) maybeRead_ = true;
    published_.store(image, std::memory_order_seq_cst);
  }
  bool Published() const { return published_.load(std::memory_order_relaxed) != nullptr; }

  // Inside a read section, without the owner's lock: copies the published
  // image when it was written at this generation, call state and count of
  // line input changes, and info holds all of it; false touches nothing.
  bool CopyPublishedTo(LINECALLINFO* info, uint64_t generation, DWORD ctiCallState, uint64_t lineInputs,
                       LONG* result) const {
    const Image* image = published_.load(std::memory_order_seq_cst);
    return image != nullptr && image->generation == generation && image->key.ctiCallState == ctiCallState &&
           image->key.lineInputs == lineInputs && image->CopyTo(info, result);
  }

 private:
  static constexpr DWORD kFirstSize = 4096;
  static constexpr DWORD kLargestSize = 64 * 1024;

  struct Image {
    CallInfoImageKey key;
    uint64_t generation = 0;
    DWORD used = 0;
    DWORD needed = 0;
    LONG result = 0;
    std::unique_ptr<uint32_t[]> words;  // the structure is read as DWORDs: keep it aligned
    bool CopyTo(LINECALLINFO* info, LONG* result) const;
  };

  // Replaces the image; one that readers may hold is freed after they left.
  void Replace(std::unique_ptr<Image> image);

  std::unique_ptr<Image> image_;
  std::atomic<const Image*> published_{nullptr};
  bool maybeRead_ = false;  // published since the last wait for readers
  DWORD size_ = kFirstSize;  // the buffer the next rewrite starts with
};

}  // namespace halvo::calls

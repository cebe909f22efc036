#pragma once
// A call's LINECALLINFO as last written for one line device, media flag and
// extension version, kept so that an application's repeated reads cost a
// copy. The owner says which state of the record the image was written from
// (its generation) and rewrites it when that state moved on.
//
// It never holds SRTP keys: the owner fills a structure carrying keys
// directly, so key bytes stay in the locked key store.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"

namespace halvo::calls {

// What an image was written for, besides the record's state.
struct CallInfoImageKey {
  DWORD lineDeviceId = 0;
  DWORD extVersion = 0;
  bool firstPartyWithMedia = false;
  bool calledPartyDisplay = false;
  bool operator==(const CallInfoImageKey&) const = default;
};

class PreparedCallInfoImage {
 public:
  // Fills a zeroed structure up to its dwTotalSize; returns the fill's result.
  using Fill = std::function<LONG(LINECALLINFO*)>;

  // The image is of this key and generation.
  bool Holds(const CallInfoImageKey& key, uint64_t generation) const {
    return valid_ && generation_ == generation && key_ == key;
  }

  // Copies the complete image into info when its dwTotalSize holds what the
  // fill needed (info keeps its dwTotalSize; bytes past the image are not
  // touched) and gives the fill's result; false leaves info untouched.
  bool CopyTo(LINECALLINFO* info, LONG* result) const;

  // Writes the image anew with fill, growing it once to the size the first
  // fill said it needs. A structure that never comes out complete, or one
  // larger than any record can make, is not kept.
  void Rebuild(const CallInfoImageKey& key, uint64_t generation, const Fill& fill);

  void Clear() { valid_ = false; }
  bool Valid() const { return valid_; }
  DWORD UsedSize() const { return valid_ ? used_ : 0; }

 private:
  static constexpr DWORD kFirstSize = 4096;
  static constexpr DWORD kLargestSize = 64 * 1024;

  std::vector<uint32_t> words_;  // the structure is read as DWORDs: keep it aligned
  CallInfoImageKey key_;
  uint64_t generation_ = 0;
  DWORD used_ = 0;
  DWORD needed_ = 0;
  LONG result_ = 0;
  bool valid_ = false;
};

}  // namespace halvo::calls

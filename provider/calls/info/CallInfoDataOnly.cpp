/*
 * Replaces the descriptor-based device-specific part at the end of a LINECALLINFO by a packed run
 * of values. WriteCallInfoDataOnly hands the structure to a DataOnlyBuilder, whose Build copies
 * the fixed part, follows its descriptors to the elements and appends the selected items to a
 * block of its own. Only then is the old part cleared and the block copied into its place. The
 * byte offsets used here are those the writer in CallInfoDevSpecific.cpp fills, so the two must
 * change together. Items stand in the order of their mask bits, and one that fails adds nothing to
 * the result.
 */
#include "provider/calls/info/CallInfoDataOnly.h"

#include <cstdint>
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/calls/info/CallInfoDevSpecific.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::calls {
namespace {

using halvo::trace::shorthands::kDetailed;

// Reads byte by byte, low byte first, since an element can start at an odd address when it follows
// an 8-bit text.
DWORD Get(const uint8_t* at) {
  return DWORD{at[0]} | (DWORD{at[1]} << 8) | (DWORD{at[2]} << 16) | (DWORD{at[3]} << 24);
}

// A descriptor read from the fixed-part copy.
struct Descriptor {
  DWORD itemOffset = 0, itemSize = 0, count = 0, fixedSize = 0;
};

class DataOnlyBuilder {
 public:
  DataOnlyBuilder(const LINECALLINFO* lci, DWORD version, DWORD mask)
      : lci_(lci), base_(reinterpret_cast<const uint8_t*>(lci)), v_(version), mask_(mask) {}

  LONG Build();
  const uint8_t* Bytes() const { return block_; }
  DWORD Length() const { return length_; }

 private:
  bool Masked(DWORD bits) const { return (mask_ & bits) == bits; }
  // fixedOffset is the descriptor's place in the fixed part, such as 156 for the call attribute
  // list: its tier starts at 124 and the descriptor lies 32 bytes into it.
  Descriptor DescriptorAt(DWORD fixedOffset) const {
    const uint8_t* d = fixed_ + fixedOffset;
    return {Get(d), Get(d + 4), Get(d + 8), Get(d + 12)};
  }
  // The element at the descriptor when it lies inside the structure; null otherwise.
  const uint8_t* Element(const Descriptor& d, DWORD index = 0) const;

  // Appends within the block's limit; a miss marks the item failed.
  void Word(DWORD value);
  void Field(DWORD offset, DWORD size, bool wide);
  void FieldPair(const uint8_t* pair, bool sizeFirst = false) {
    Field(sizeFirst ? Get(pair + 4) : Get(pair), sizeFirst ? Get(pair) : Get(pair + 4), false);
  }

  // Runs one item: whole or not at all.
  template <class Append>
  void Item(DWORD bit, DWORD minVersion, const char* name, bool needsDescriptor, DWORD descriptorAt, Append append);

  const LINECALLINFO* lci_;
  const uint8_t* base_;
  DWORD v_;
  DWORD mask_;
  // Holds the largest fixed part, 260 bytes from version 0xA0000 on. It stays zero when the
  // structure has no usable part, so descriptors then read as absent.
  uint8_t fixed_[260] = {};
  uint8_t block_[kDataOnlyBlockSize] = {};
  DWORD length_ = 0;
  // Set anew for each item that runs, while anyFailed_ keeps a miss until Build returns.
  bool itemFailed_ = false;
  bool anyFailed_ = false;
};

// The sums are 64-bit so that large offsets and sizes cannot wrap past the checks. With itemOffset
// 1000, itemSize 84 and fixedSize 28, index 2 lies at 1056 and ends at 1084, which still passes;
// index 3 would end at 1112 and gives null.
const uint8_t* DataOnlyBuilder::Element(const Descriptor& d, DWORD index) const {
  const uint64_t at = uint64_t{d.itemOffset} + uint64_t{index} * d.fixedSize;
  if (d.itemOffset == 0 || d.itemSize == 0) return nullptr;
  if (uint64_t{d.itemOffset} + d.itemSize > lci_->dwTotalSize) return nullptr;
  if (at + d.fixedSize > uint64_t{d.itemOffset} + d.itemSize) return nullptr;
  return base_ + at;
}

void DataOnlyBuilder::Word(DWORD value) {
  // A word that does not fit is refused, not cut: at length 1022 it would end at 1026, past 1024.
  // The flag then keeps the rest of the item from being appended.
  if (itemFailed_ || length_ + 4 > kDataOnlyBlockSize) {
    itemFailed_ = true;
    return;
  }
  for (int i = 0; i < 4; ++i) block_[length_ + i] = static_cast<uint8_t>(value >> (8 * i));
  length_ += 4;
}

void DataOnlyBuilder::Field(DWORD offset, DWORD size, bool wide) {
  if (itemFailed_) return;
  // A field outside what the structure holds reads as absent.
  const bool present = offset != 0 && size != 0 && uint64_t{offset} + size <= lci_->dwTotalSize;
  // An absent text still takes a terminator, two zero bytes if wide and one otherwise, so that a
  // reader walking the block without descriptors keeps its place.
  const DWORD bytes = present ? size : (wide ? 2 : 1);
  if (uint64_t{length_} + bytes > kDataOnlyBlockSize) {
    itemFailed_ = true;
    return;
  }
  if (present) {
    std::memcpy(block_ + length_, base_ + offset, size);
  } else {
    std::memset(block_ + length_, 0, bytes);
  }
  length_ += bytes;
}

template <class Append>
void DataOnlyBuilder::Item(DWORD bit, DWORD minVersion, const char* name, bool needsDescriptor, DWORD descriptorAt,
                           Append append) {
  if (!Masked(bit) || v_ < minVersion) return;
  OVQScope scope(OVQScope::Copied{name}, 1);
  const DWORD start = length_;
  // When dwTotalSize is below dwNeededSize the part may lack elements, so the item fails before
  // anything is read.
  itemFailed_ = lci_->dwTotalSize < lci_->dwNeededSize;
  Descriptor d;
  if (!itemFailed_ && needsDescriptor) {
    d = DescriptorAt(descriptorAt);
    if (d.itemOffset == 0 || d.itemSize == 0) itemFailed_ = true;
  }
  if (!itemFailed_) append(d);
  if (itemFailed_) {
    // The rollback drops what the item had appended. The next item starts at the same place and
    // may still fit if it is shorter.
    length_ = start;
    anyFailed_ = true;
    scope.Trace(kDetailed, "result=0x%08X", static_cast<unsigned>(LINEERR_STRUCTURETOOSMALL));
  }
}

LONG DataOnlyBuilder::Build() {
  const DWORD fixedSize = DevSpecificFixedSize(v_);
  // The fixed part is copied only when all of it for this version lies inside the structure; a
  // shorter one counts as none.
  if (fixedSize != 0 && lci_->dwDevSpecificSize >= fixedSize &&
      uint64_t{lci_->dwDevSpecificOffset} + fixedSize <= lci_->dwTotalSize && lci_->dwDevSpecificOffset != 0) {
    std::memcpy(fixed_, base_ + lci_->dwDevSpecificOffset, fixedSize);
  }
  const auto element = [this](const Descriptor& d, DWORD size, DWORD index = 0) -> const uint8_t* {
    const uint8_t* e = Element(d, index);
    // An element shorter than the bytes the item reads is a miss, as is one outside the structure.
    if (e == nullptr || d.fixedSize < size) itemFailed_ = true;
    return itemFailed_ ? nullptr : e;
  };

  Item(0x100, 0x60000, "CTspCallInfo::AddUnicodeDataOnly()", false, 0, [&](const Descriptor&) {
    // Name entries are 12 bytes: offset, size, locale. The five locales go first, then the five
    // names.
    for (int i = 0; i < 5; ++i) Word(Get(fixed_ + 12 * i + 8));
    for (int i = 0; i < 5; ++i) Field(Get(fixed_ + 12 * i), Get(fixed_ + 12 * i + 4), true);
  });
  Item(0x200, 0x70000, "CTspCallInfo::AddDSCPDataOnly()", true, 76, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 4)) Word(Get(e));
  });
  Item(0x400, 0x70000, "CTspCallInfo::AddSRTPDataOnly()", true, 60, [&](const Descriptor& d) {
    // Takes the first two words of both directions, whose blocks are 36 bytes apart. The keys and
    // salts the element points to are left out.
    if (const uint8_t* e = element(d, 72)) {
      Word(Get(e));
      Word(Get(e + 4));
      Word(Get(e + 36));
      Word(Get(e + 40));
    }
  });
  Item(0x800, 0x70000, "CTspCallInfo::AddPartitionDataOnly()", true, 92, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 40)) {
      for (int i = 0; i < 5; ++i) FieldPair(e + 8 * i);
    }
  });
  Item(0x1000, 0x70000, "CTspCallInfo::AddCallReasonDataOnly()", true, 108, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 4)) Word(Get(e));
  });
  Item(0x2000, 0x80000, "CTspCallInfo::AddSecurityStatusDataOnly()", true, 124, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 4)) Word(Get(e));
  });
  Item(0x4000, 0x80000, "CTspCallInfo::AddCallAttributeDataOnly()", true, 156, [&](const Descriptor& d) {
    OVQScope scope("CTspCallInfo::AddCallAttributeDataOnly() list", 1);
    scope.Trace(kDetailed, "dwItemOffset=%u, dwElementFixedSize=%u, dwElementCount=%u", d.itemOffset, d.fixedSize,
                d.count);
    // A count of 0 appends nothing. A miss at a later element fails the whole list, since Item
    // rolls back to its start.
    for (DWORD i = 0; i < d.count && !itemFailed_; ++i) {
      const uint8_t* e = element(d, 28, i);
      if (e == nullptr) break;
      scope.Trace(kDetailed, "element %u: type=%u, DN offset=%u, size=%u", i, Get(e), Get(e + 4), Get(e + 8));
      Word(Get(e));
      FieldPair(e + 4);
      FieldPair(e + 12);
      FieldPair(e + 20);
      // Both the version and the element's own size must allow the trailing words: 32 bytes hold
      // the one at 28, 36 bytes the one at 32.
      if (v_ >= 0xA0000 && !Masked(kBlockServerIds) && d.fixedSize >= 32) Word(Get(e + 28));
      if (v_ >= 0xB0000 && d.fixedSize >= 36) Word(Get(e + 32));
    }
  });
  Item(0x8000, 0x80000, "CTspCallInfo::AddIntercomSideDataOnly()", false, 0,
       [&](const Descriptor&) { Word(Get(fixed_ + 172)); });
  Item(0x10000, 0x80000, "CTspCallInfo::AddCallingIPAddrDataOnly()", false, 0,
       [&](const Descriptor&) { Word(Get(fixed_ + 176)); });
  Item(0x20000, 0x80001, "CTspCallInfo::AddCPNDataOnly()", true, 180, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 68)) {
      // Redirection before redirecting, words and texts alike.
      for (DWORD at : {0u, 4u, 8u, 16u, 12u}) Word(Get(e + at));
      // These pairs hold the size before the offset, unlike those of the other elements.
      for (DWORD at : {20u, 28u, 36u, 52u, 44u, 60u}) FieldPair(e + at, true);
    }
  });
  Item(0x40000, 0x90000, "CTspCallInfo::AddIPv6DataOnly()", true, 196, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 24)) {
      for (int i = 0; i < 3; ++i) FieldPair(e + 8 * i);
      Word(Get(fixed_ + 212));
    }
  });
  Item(0x80000, 0xA0000, "CTspCallInfo::AddUniqueIDDataOnly()", true, 220, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 8)) FieldPair(e);
  });
  Item(0x200000, 0xA0000, "CTspCallInfo::AddHuntPilotDataOnly()", true, 236, [&](const Descriptor& d) {
    if (const uint8_t* e = element(d, 48)) {
      Word(Get(fixed_ + 216));
      for (int i = 0; i < 6; ++i) FieldPair(e + 8 * i);
      // With the block bit set the two words are left out, not zeroed, so the item is 8 bytes
      // shorter.
      if (!Masked(kBlockServerIds)) {
        Word(Get(fixed_ + 252));
        Word(Get(fixed_ + 256));
      }
    }
  });
  return anyFailed_ ? LINEERR_STRUCTURETOOSMALL : 0;
}

}  // namespace

LONG WriteCallInfoDataOnly(LINECALLINFO* lci, DWORD extVersion, DWORD blockMask) {
  OVQScope scope("CTspCallInfo::FillInLINECALLINFO_ExtDataOnly()", 1);
  if (lci == nullptr) return 0;
  DataOnlyBuilder builder(lci, extVersion & kExtVersionValueMask, blockMask);
  // Must run before the clearing below, as it reads the part that is about to be wiped.
  LONG result = builder.Build();
  scope.Trace(kDetailed, "**** totalSize=%u", builder.Length());
  // Takes the device-specific part to be the last one in use: with dwUsedSize 1500 and
  // dwDevSpecificSize 700 the new form starts at 800.
  const DWORD usedWithout =
      lci->dwUsedSize >= lci->dwDevSpecificSize ? lci->dwUsedSize - lci->dwDevSpecificSize : lci->dwUsedSize;
  // The replaced part may carry what the data-only form leaves out (keys
  // among it): nothing of it stays behind in the application's buffer.
  if (lci->dwUsedSize > usedWithout && lci->dwUsedSize <= lci->dwTotalSize) {
    std::memset(reinterpret_cast<uint8_t*>(lci) + usedWithout, 0, lci->dwUsedSize - usedWithout);
  }
  // Reset before the copy, so an empty block, or one without room, leaves the structure with no
  // device-specific part.
  lci->dwUsedSize = usedWithout;
  lci->dwDevSpecificOffset = 0;
  lci->dwDevSpecificSize = 0;
  if (builder.Length() != 0) {
    if (uint64_t{usedWithout} + builder.Length() <= lci->dwTotalSize) {
      std::memcpy(reinterpret_cast<uint8_t*>(lci) + usedWithout, builder.Bytes(), builder.Length());
      lci->dwDevSpecificOffset = usedWithout;
      lci->dwDevSpecificSize = builder.Length();
      lci->dwUsedSize = usedWithout + builder.Length();
    } else {
      result = LINEERR_STRUCTURETOOSMALL;
    }
  }
  scope.Trace(kDetailed, "result=0x%08X", static_cast<unsigned>(result));
  return result;
}

}  // namespace halvo::calls

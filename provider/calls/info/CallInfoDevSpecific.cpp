/*
 * Appends a call's device-specific information to a LINECALLINFO: a fixed part whose size depends
 * on the version, followed by the elements and texts its descriptors point to.
 * WriteCallInfoDevSpecific runs Writer::Fill, which walks the version tiers in rising order; their
 * writers share one cursor, data, that moves past what has been written. Space is counted in
 * dwNeededSize before it is tested or used. Writers may stop early when room runs out, and
 * CompleteSize then works out the full size on its own, so a change to a layout must be made in
 * both. An error from a tier withdraws the whole part.
 */
#include "provider/calls/info/CallInfoDevSpecific.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/foundation/VarStructAppend.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::calls {
namespace {

using halvo::trace::shorthands::kDetailed;
// Four words: offset, size, element count and the size of one element, as EndElement stores them.
constexpr DWORD kDescriptorSize = 16;
constexpr DWORD kSipUrlElementSize = 28;
constexpr DWORD kDscpElementSize = 4;
constexpr DWORD kSrtpElementSize = 72;
// The SRTP element is two of these blocks, transmission first and reception second.
constexpr DWORD kSrtpDirectionSize = 36;
// Five offset and size pairs of 8 bytes. The extended element puts a reason word before its five
// pairs, which gives 4 + 40 = 44.
constexpr DWORD kPartitionElementSize = 40;
constexpr DWORD kExtendedElementSize = 44;
constexpr DWORD kWordElementSize = 4;
// Five type words and six text pairs: 20 + 48 = 68.
constexpr DWORD kCpnElementSize = 68;
constexpr DWORD kIpv6ElementSize = 24;
constexpr DWORD kUniqueRefElementSize = 8;
constexpr DWORD kHuntPilotElementSize = 48;

// Tier blocks inside the fixed part.
constexpr DWORD kTier60 = 0, kTier70 = 60, kTier80 = 124, kTier81 = 180, kTier90 = 196, kTierA0 = 216;

// Writes one byte at a time, low byte first, so the target needs no alignment; an 8-bit text of
// odd size can leave the cursor at an odd offset.
void Put(uint8_t* at, DWORD value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

// Null and empty text are treated alike: neither takes space, not even for a terminator.
bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Sizes exactly as the appenders count them.
uint64_t Size8(const char* text) { return Empty(text) ? 0 : uint64_t{std::strlen(text)} + 1; }
// Two bytes a character and two for the terminator: "1001" takes 4 * 2 + 2 = 10.
uint64_t SizeWideFromAnsi(const char* text) { return Empty(text) ? 0 : uint64_t{std::strlen(text)} * 2 + 2; }
uint64_t SizeWide(const char16_t* text) {
  if (text == nullptr || text[0] == 0) return 0;
  uint64_t n = 0;
  while (text[n] != 0) ++n;
  return (n + 1) * 2;
}

// The 28 bytes are the type word and three text pairs; the transaction word and the tone word add
// 4 each in the later versions.
DWORD CallAttributeElementSize(DWORD v) { return v >= 0xB0000 ? 36 : v >= 0xA0000 ? 32 : 28; }

// The list's slots in the order they are written; the normal slot alone when no other is present.
int CallAttributeSlots(const CallInfoDevSpecificSource& s, const CallAttributeView* out[3]) {
  int n = 0;
  for (const CallAttributeView* slot : {&s.monitorSupervisor, &s.monitorTarget, &s.recording}) {
    // A type of 0xFFFFFFFF marks a slot as not present. The result lies between 1 and 3, so the
    // list has at least one element.
    if (slot->type != 0xFFFFFFFF) out[n++] = slot;
  }
  if (n == 0) out[n++] = &s.normal;
  return n;
}

// One direction of the SRTP element as it will be reported.
struct SrtpDirection {
  bool present = false;
  DWORD secureMediaIndicator = 0;
  const SRTPKeyInfo* keys = nullptr;  // null: no key bytes
  DWORD keySize = 0, saltSize = 0;
};

void SrtpDirections(const CallInfoDevSpecificSource& s, SrtpDirection out[2]) {
  // A nonzero status takes precedence over the key records: both directions get it as their
  // indicator and neither gets keys, even if records are given.
  if (s.srtpStatus != 0) {
    out[0].present = s.srtpTransmissionSet;
    out[1].present = s.srtpReceptionSet;
    out[0].secureMediaIndicator = out[1].secureMediaIndicator = s.srtpStatus;
    return;
  }
  if (s.keys == nullptr) return;
  const SRTPKeyInfo* records[2] = {&s.keys->transmission, &s.keys->reception};
  for (int i = 0; i < 2; ++i) {
    const SRTPKeyInfo& r = *records[i];
    // A record with rtpType 0 leaves its direction absent with sizes of zero, so it adds no key
    // bytes to the element.
    if (r.rtpType == 0) continue;
    out[i].present = true;
    out[i].secureMediaIndicator = r.SecureMediaIndicator;
    out[i].keys = &r;
    // Sizes come from the server: never more than the record holds.
    out[i].keySize = std::min<DWORD>(r.keySize, sizeof(r.key));
    out[i].saltSize = std::min<DWORD>(r.saltSize, sizeof(r.salt));
  }
}

class Writer {
 public:
  // The source is held by reference and must outlive the writer.
  Writer(LINECALLINFO* lci, const CallInfoDevSpecificSource& s, DWORD version)
      : lci_(lci), base_(reinterpret_cast<uint8_t*>(lci)), s_(s), v_(version) {}

  LONG Fill();
  // The bytes of the complete part, as a fill with room enough would count them.
  uint64_t CompleteSize() const;

 private:
  bool Masked(DWORD bits) const { return (s_.blockMask & bits) == bits; }
  void AddNeeded(uint64_t n) {
    // The count stops at 0xFFFFFFFF instead of wrapping to a small number that would seem to fit.
    lci_->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(uint64_t{lci_->dwNeededSize} + n, 0xFFFFFFFFu));
  }
  // Compares the running count, which also covers items that were skipped. Room checks the actual
  // position, since the cursor starts from dwUsedSize and that may differ from dwNeededSize.
  bool Fits() const { return lci_->dwTotalSize >= lci_->dwNeededSize; }
  // True when n bytes at p stay inside the caller's structure.
  bool Room(const uint8_t* p, uint64_t n) const {
    return p >= base_ && uint64_t(p - base_) + n <= lci_->dwTotalSize;
  }
  DWORD Offset(const uint8_t* p) const { return static_cast<DWORD>(p - base_); }

  // Text appenders that store offset and size (in that order) at pair, or only count with a null pair.
  LONG Append(const void* bytes, size_t byteCount, uint64_t itemSize, uint8_t* pair, bool sizeFirst,
              uint8_t** data);
  LONG Text8(const char* text, uint8_t* pair, uint8_t** data, bool sizeFirst = false);
  LONG TextWide(const char16_t* text, uint8_t* pair, uint8_t** data);

  // The start of an element writer: 1 to go on and write, else the result to return.
  enum class Start { Write, Return };
  Start BeginElement(uint8_t* descriptor, uint8_t** data, DWORD fixedSize, LONG* result);
  void EndElement(uint8_t* descriptor, const uint8_t* start, const uint8_t* end, DWORD count, DWORD fixedSize);

  LONG Ext60(uint8_t* block, uint8_t** data);
  LONG Ext70(uint8_t* block, uint8_t** data);
  LONG Ext80(uint8_t* block, uint8_t** data);
  LONG Ext81(uint8_t* block, uint8_t** data);
  LONG Ext90(uint8_t* block, uint8_t** data);
  LONG ExtA0(uint8_t* block, uint8_t** data);

  LONG AddDevSpecificDSCPInfo(uint8_t* descriptor, uint8_t** data);
  LONG AddDevSpecSRTPInfo(uint8_t* descriptor, uint8_t** data);
  LONG AddDevSpecificPartitionInfo(uint8_t* descriptor, uint8_t** data);
  LONG AddDevSpecificExtendedCallInfo(uint8_t* descriptor, uint8_t** data);
  LONG AddWordElement(uint8_t* descriptor, uint8_t** data, DWORD value);
  LONG AddDevSpecificCallAttributeInfo(uint8_t* descriptor, uint8_t** data);
  LONG PopulateCallAttributeInfo(uint8_t* element, uint8_t** data, const CallAttributeView& slot);
  LONG AddDevSpecificCPNInfo(uint8_t* descriptor, uint8_t** data);
  LONG AddDevSpecificIPv6Info(uint8_t* descriptor, uint8_t** data);
  LONG AddDevSpecificUniqueCallRefIDInfo(uint8_t* descriptor, uint8_t** data);
  LONG AddDevSpecificHuntPilotInfo(uint8_t* descriptor, uint8_t** data);

  LINECALLINFO* lci_;
  uint8_t* base_;
  const CallInfoDevSpecificSource& s_;
  DWORD v_;
};

// Every item is counted in dwNeededSize; it is written (and its offset and
// size stored at pair) only when the structure has room and a pair and a
// position are given. No trace per item: a read of a call's information
// writes dozens of them.
LONG Writer::Append(const void* bytes, size_t byteCount, uint64_t itemSize, uint8_t* pair, bool sizeFirst,
                    uint8_t** data) {
  // The pair is cleared first, so an empty or skipped text reads as offset 0 and size 0.
  if (pair != nullptr) {
    Put(pair, 0);
    Put(pair + 4, 0);
  }
  if (itemSize == 0) return 0;
  AddNeeded(itemSize);
  if (!Fits()) return LINEERR_STRUCTURETOOSMALL;
  if (pair == nullptr || data == nullptr || *data == nullptr) return 0;
  if (!Room(*data, itemSize)) return LINEERR_STRUCTURETOOSMALL;
  std::memcpy(*data, bytes, byteCount);
  // The zeros behind the copied bytes are the terminator: for "1001" byteCount is 4 and itemSize 5
  // as 8-bit text, 8 and 10 as wide text.
  std::memset(*data + byteCount, 0, itemSize - byteCount);
  Put(pair, sizeFirst ? static_cast<DWORD>(itemSize) : Offset(*data));
  Put(pair + 4, sizeFirst ? Offset(*data) : static_cast<DWORD>(itemSize));
  *data += itemSize;
  return 0;
}

LONG Writer::Text8(const char* text, uint8_t* pair, uint8_t** data, bool sizeFirst) {
  const size_t n = Empty(text) ? 0 : std::strlen(text);
  return Append(text, n, n == 0 ? 0 : uint64_t{n} + 1, pair, sizeFirst, data);
}

LONG Writer::TextWide(const char16_t* text, uint8_t* pair, uint8_t** data) {
  const uint64_t size = SizeWide(text);
  return Append(text, size == 0 ? 0 : size - 2, size, pair, false, data);
}

// Clears the descriptor, counts the element's fixed bytes and zeroes them at the cursor without
// moving it. A lack of room gives result 0, so the tier goes on and this element's descriptor
// stays zero. A null descriptor or cursor gives an error instead, which the callers that only
// count discard.
Writer::Start Writer::BeginElement(uint8_t* descriptor, uint8_t** data, DWORD fixedSize, LONG* result) {
  *result = 0;
  if (descriptor != nullptr) std::memset(descriptor, 0, kDescriptorSize);
  AddNeeded(fixedSize);
  // No room for the element: skipped, dwNeededSize tells the application.
  if (!Fits()) return Start::Return;
  if (descriptor == nullptr || data == nullptr || *data == nullptr || !Room(*data, fixedSize)) {
    *result = LINEERR_STRUCTURETOOSMALL;
    return Start::Return;
  }
  std::memset(*data, 0, fixedSize);
  return Start::Write;
}

void Writer::EndElement(uint8_t* descriptor, const uint8_t* start, const uint8_t* end, DWORD count,
                        DWORD fixedSize) {
  Put(descriptor, Offset(start));
  // The size runs up to the cursor and so includes the texts behind the fixed bytes, while
  // fixedSize is the step from one element to the next.
  Put(descriptor + 4, static_cast<DWORD>(end - start));
  Put(descriptor + 8, count);
  Put(descriptor + 12, fixedSize);
}

LONG Writer::AddDevSpecificDSCPInfo(uint8_t* descriptor, uint8_t** data) {
  return AddWordElement(descriptor, data, s_.dscp);
}

LONG Writer::AddWordElement(uint8_t* descriptor, uint8_t** data, DWORD value) {
  LONG r;
  if (BeginElement(descriptor, data, kWordElementSize, &r) == Start::Return) return r;
  uint8_t* start = *data;
  Put(start, value);
  *data += kWordElementSize;
  EndElement(descriptor, start, *data, 1, kWordElementSize);
  return 0;
}

LONG Writer::AddDevSpecSRTPInfo(uint8_t* descriptor, uint8_t** data) {
  SrtpDirection dirs[2];
  SrtpDirections(s_, dirs);
  const DWORD keyBytes = dirs[0].keySize + dirs[0].saltSize + dirs[1].keySize + dirs[1].saltSize;
  // Key and salt bytes are counted with the element, so it is written whole or skipped. Two
  // 16-byte keys and two 14-byte salts make 72 + 60 = 132 bytes, while the descriptor still gives
  // 72 as the fixed size.
  const DWORD fixedSize = kSrtpElementSize + keyBytes;
  LONG r;
  if (BeginElement(descriptor, data, fixedSize, &r) == Start::Return) return r;
  uint8_t* start = *data;
  // Runs through the space behind the two blocks: key and salt of transmission, then key and salt
  // of reception.
  uint8_t* bytes = start + kSrtpElementSize;
  // Blocking the key bytes changes neither offsets nor sizes, so the layout and dwNeededSize are
  // the same with and without it.
  const bool zeroKeys = Masked(kBlockKeyBytes);
  for (int i = 0; i < 2; ++i) {
    const SrtpDirection& d = dirs[i];
    // An absent direction keeps its zeroed block, so the other one stays at its own place.
    if (!d.present) continue;
    uint8_t* block = start + i * kSrtpDirectionSize;
    Put(block, 1);
    Put(block + 4, d.secureMediaIndicator);
    // Without keys the block ends at the indicator, and its words from 8 on stay zero.
    if (d.keys == nullptr) continue;
    if (d.keySize != 0) {
      Put(block + 8, Offset(bytes));
      Put(block + 12, d.keySize);
      if (!zeroKeys) std::memcpy(bytes, d.keys->key, d.keySize);  // zero otherwise, from the element's zero fill
      bytes += d.keySize;
    }
    if (d.saltSize != 0) {
      Put(block + 16, Offset(bytes));
      Put(block + 20, d.saltSize);
      if (!zeroKeys) std::memcpy(bytes, d.keys->salt, d.saltSize);
      bytes += d.saltSize;
    }
    Put(block + 24, d.keys->algorithmID);
    Put(block + 28, d.keys->IsMKIPresent);
    Put(block + 32, d.keys->KeyDerivationRate);
  }
  *data += fixedSize;
  EndElement(descriptor, start, *data, 1, kSrtpElementSize);
  return 0;
}

// The cursor passes the fixed bytes before any text is appended, so the texts land behind the
// element. After one text fails the rest are only counted, and the first error is returned.
LONG Writer::AddDevSpecificPartitionInfo(uint8_t* descriptor, uint8_t** data) {
  LONG r;
  if (BeginElement(descriptor, data, kPartitionElementSize, &r) == Start::Return) return r;
  uint8_t* start = *data;
  *data += kPartitionElementSize;
  for (int i = 0; i < kPartyCount; ++i) {
    if (r == 0) {
      r = Text8(s_.partitions[i], start + 8 * i, data);
    } else {
      Text8(s_.partitions[i], nullptr, nullptr);
    }
  }
  EndElement(descriptor, start, *data, 1, kPartitionElementSize);
  return r;
}

LONG Writer::AddDevSpecificExtendedCallInfo(uint8_t* descriptor, uint8_t** data) {
  LONG r;
  if (BeginElement(descriptor, data, kExtendedElementSize, &r) == Start::Return) return r;
  uint8_t* start = *data;
  Put(start, s_.extendedCallReason);
  *data += kExtendedElementSize;
  for (int i = 0; i < kPartyCount; ++i) {
    // Starting from zero for each party gives one without a URL a zero pair.
    DWORD offset = 0, size = 0;
    if (r == 0) {
      r = AddSIPUrlInfo(lci_, &offset, &size, s_.sipUrls[i], data);
    } else {
      AddSIPUrlInfo(lci_, nullptr, nullptr, s_.sipUrls[i], nullptr);
    }
    Put(start + 4 + 8 * i, offset);
    Put(start + 8 + 8 * i, size);
  }
  EndElement(descriptor, start, *data, 1, kExtendedElementSize);
  return r;
}

// element points into the list of fixed elements, while the texts go to the shared cursor behind
// that list. After a failed text the remaining ones are only counted, and the first error is kept.
LONG Writer::PopulateCallAttributeInfo(uint8_t* element, uint8_t** data, const CallAttributeView& slot) {
  Put(element, slot.type);
  LONG r = Text8(slot.dn, element + 4, data);
  if (r == 0) {
    r = Text8(slot.partition, element + 12, data);
  } else {
    Text8(slot.partition, nullptr, nullptr);
  }
  if (r == 0) {
    r = Text8(slot.deviceName, element + 20, data);
  } else {
    Text8(slot.deviceName, nullptr, nullptr);
  }
  // These checks match CallAttributeElementSize; without them the words would run over into the
  // next element or the first text.
  if (v_ >= 0xA0000) Put(element + 28, slot.transactionId);
  if (v_ >= 0xB0000) Put(element + 32, slot.toneDirection);
  return r;
}

// The fixed elements lie side by side and their texts follow the whole list, so a reader can step
// by the element size. Two slots at version 0xB0000 take 72 bytes, and the first text starts 72
// bytes after the list does. Unlike in BeginElement, a lack of room is returned as an error, which
// makes Fill withdraw the part.
LONG Writer::AddDevSpecificCallAttributeInfo(uint8_t* descriptor, uint8_t** data) {
  const CallAttributeView* slots[3];
  const int count = CallAttributeSlots(s_, slots);
  const DWORD elementSize = CallAttributeElementSize(v_);
  const DWORD listSize = elementSize * static_cast<DWORD>(count);
  AddNeeded(listSize);
  if (!Fits()) {
    OVQScope scope("CTspCallInfo::AddDevSpecificCallAttributeInfo()", 1);
    scope.Trace(kDetailed, "LINECALLINFO dwTotalSize does not provide enough space for CallAttribute Info");
    return LINEERR_STRUCTURETOOSMALL;
  }
  // A call that only counts ends here with the list counted; its texts are left to CompleteSize.
  if (descriptor == nullptr || data == nullptr || *data == nullptr) return 0;
  if (!Room(*data, listSize)) return LINEERR_STRUCTURETOOSMALL;
  uint8_t* start = *data;
  std::memset(start, 0, listSize);
  *data += listSize;
  LONG r = 0;
  for (int i = 0; i < count; ++i) {
    if (r == 0) {
      r = PopulateCallAttributeInfo(start + i * elementSize, data, *slots[i]);
    } else {
      Text8(slots[i]->dn, nullptr, nullptr);
      Text8(slots[i]->partition, nullptr, nullptr);
      Text8(slots[i]->deviceName, nullptr, nullptr);
    }
  }
  EndElement(descriptor, start, *data, static_cast<DWORD>(count), elementSize);
  return r;
}

LONG Writer::AddDevSpecificCPNInfo(uint8_t* descriptor, uint8_t** data) {
  LONG r;
  if (BeginElement(descriptor, data, kCpnElementSize, &r) == Start::Return) return r;
  uint8_t* start = *data;
  // Types: caller, called, connected, redirecting, redirection.
  Put(start, s_.numberTypes[kCaller]);
  Put(start + 4, s_.numberTypes[kCalled]);
  Put(start + 8, s_.numberTypes[kConnected]);
  Put(start + 12, s_.numberTypes[kRedirecting]);
  Put(start + 16, s_.numberTypes[kRedirection]);
  *data += kCpnElementSize;
  // Texts appended caller, called, connected, redirection, redirecting, globalized;
  // their {size, offset} pairs sit in the element's own order.
  const struct {
    const char* text;
    DWORD pairAt;
  } texts[] = {{s_.modifiedNumbers[kCaller], 20},      {s_.modifiedNumbers[kCalled], 28},
               {s_.modifiedNumbers[kConnected], 36},   {s_.modifiedNumbers[kRedirection], 52},
               {s_.modifiedNumbers[kRedirecting], 44}, {s_.globalizedCallingParty, 60}};
  for (const auto& t : texts) {
    if (r == 0) {
      // The last argument stores the size before the offset, the order the data-only reader
      // expects for this element.
      r = Text8(t.text, start + t.pairAt, data, true);
    } else {
      Text8(t.text, nullptr, nullptr);
    }
  }
  EndElement(descriptor, start, *data, 1, kCpnElementSize);
  return r;
}

LONG Writer::AddDevSpecificIPv6Info(uint8_t* descriptor, uint8_t** data) {
  LONG r;
  if (BeginElement(descriptor, data, kIpv6ElementSize, &r) == Start::Return) return r;
  uint8_t* start = *data;
  *data += kIpv6ElementSize;
  const uint8_t* addresses[3] = {s_.farEndIPv6, s_.transmissionIPv6, s_.receptionIPv6};
  for (int i = 0; i < 3; ++i) {
    // Exactly the longest form: eight groups of four digits, seven colons and the terminator make
    // 40.
    char text[40];
    // A null address comes out as "::", so the element has three texts whatever the source gives.
    FormatCallInfoIPv6(addresses[i], text);
    if (r == 0) {
      r = Text8(text, start + 8 * i, data);
    } else {
      Text8(text, nullptr, nullptr);
    }
  }
  EndElement(descriptor, start, *data, 1, kIpv6ElementSize);
  return r;
}

LONG Writer::AddDevSpecificUniqueCallRefIDInfo(uint8_t* descriptor, uint8_t** data) {
  LONG r;
  if (BeginElement(descriptor, data, kUniqueRefElementSize, &r) == Start::Return) return r;
  uint8_t* start = *data;
  *data += kUniqueRefElementSize;
  r = Text8(s_.uniqueCallRefId, start, data);
  EndElement(descriptor, start, *data, 1, kUniqueRefElementSize);
  return r;
}

// Clears, counts and zeroes as BeginElement does, but a lack of room is an error here, which makes
// Fill withdraw the part, and a call that only counts returns 0 once the count fits.
LONG Writer::AddDevSpecificHuntPilotInfo(uint8_t* descriptor, uint8_t** data) {
  if (descriptor != nullptr) std::memset(descriptor, 0, kDescriptorSize);
  AddNeeded(kHuntPilotElementSize);
  if (!Fits()) return LINEERR_STRUCTURETOOSMALL;
  if (descriptor == nullptr || data == nullptr || *data == nullptr) return 0;
  if (!Room(*data, kHuntPilotElementSize)) return LINEERR_STRUCTURETOOSMALL;
  uint8_t* start = *data;
  std::memset(start, 0, kHuntPilotElementSize);
  *data += kHuntPilotElementSize;
  LONG r = 0;
  for (int i = 0; i < 6; ++i) {
    if (r == 0) {
      r = Text8(s_.huntPilots[i], start + 8 * i, data);
    } else {
      Text8(s_.huntPilots[i], nullptr, nullptr);
    }
  }
  EndElement(descriptor, start, *data, 1, kHuntPilotElementSize);
  return r;
}

// Entries are 12 bytes: the name's offset and size, then its locale at 8. The locales are filled
// in only after all names were appended without error.
LONG Writer::Ext60(uint8_t* block, uint8_t** data) {
  LONG r = 0;
  for (int i = 0; i < kPartyCount; ++i) {
    if (r == 0) {
      r = TextWide(s_.names[i].name, block + 12 * i, data);
    } else {
      TextWide(s_.names[i].name, nullptr, nullptr);
    }
  }
  if (r == 0) {
    for (int i = 0; i < kPartyCount; ++i) Put(block + 12 * i + 8, s_.names[i].locale);
  }
  return r;
}

// Once one element writer of a tier fails, the rest only count their fixed parts.
#define HALVO_CHAIN(call_with, call_without) \
  do {                                        \
    if (r == 0) {                             \
      r = (call_with);                        \
    } else {                                  \
      (void)(call_without);                   \
    }                                         \
  } while (0)

// The data follows the order of these calls, while the descriptors have fixed places: DSCP is
// written first although its descriptor, at 16, lies behind the SRTP one at 0.
LONG Writer::Ext70(uint8_t* block, uint8_t** data) {
  LONG r = 0;
  HALVO_CHAIN(AddDevSpecificDSCPInfo(block + 16, data), AddDevSpecificDSCPInfo(nullptr, nullptr));
  HALVO_CHAIN(AddDevSpecSRTPInfo(block + 0, data), AddDevSpecSRTPInfo(nullptr, nullptr));
  HALVO_CHAIN(AddDevSpecificPartitionInfo(block + 32, data), AddDevSpecificPartitionInfo(nullptr, nullptr));
  HALVO_CHAIN(AddDevSpecificExtendedCallInfo(block + 48, data), AddDevSpecificExtendedCallInfo(nullptr, nullptr));
  return r;
}

LONG Writer::Ext80(uint8_t* block, uint8_t** data) {
  LONG r = 0;
  HALVO_CHAIN(AddWordElement(block + 0, data, s_.securityStatus), AddWordElement(nullptr, nullptr, 0));
  // A blocked id is written as zero, not left out, so the element and its descriptor have the same
  // form either way.
  const DWORD kyv = Masked(kBlockServerIds) ? 0 : s_.kyvCallId;
  HALVO_CHAIN(AddWordElement(block + 16, data, kyv), AddWordElement(nullptr, nullptr, 0));
  HALVO_CHAIN(AddDevSpecificCallAttributeInfo(block + 32, data), AddDevSpecificCallAttributeInfo(nullptr, nullptr));
  // Plain words of the fixed part, which Fill has already counted; they have no descriptor.
  if (r == 0) {
    Put(block + 48, s_.intercomSide);
    Put(block + 52, Masked(kBlockCallingIpv4) ? 0 : s_.callingPartyIpAddr);
  }
  return r;
}

LONG Writer::Ext81(uint8_t* block, uint8_t** data) { return AddDevSpecificCPNInfo(block, data); }

LONG Writer::Ext90(uint8_t* block, uint8_t** data) {
  LONG r = 0;
  // When IPv6 is blocked, the element's 24 bytes are counted but not written, and the descriptor
  // keeps the zeros Fill put there. r stays 0, so the addressing mode is still reported.
  if (Masked(kBlockIpv6)) {
    AddDevSpecificIPv6Info(nullptr, nullptr);
  } else {
    r = AddDevSpecificIPv6Info(block, data);
  }
  if (r == 0) Put(block + 16, s_.farEndIPAddressingMode);
  return r;
}

// The bit mask is set before the elements are tried; the two ids at 36 and 40 follow only when
// both element writers returned 0.
LONG Writer::ExtA0(uint8_t* block, uint8_t** data) {
  Put(block, s_.callAttributeBitMask);
  LONG r = 0;
  HALVO_CHAIN(AddDevSpecificUniqueCallRefIDInfo(block + 4, data), AddDevSpecificUniqueCallRefIDInfo(nullptr, nullptr));
  HALVO_CHAIN(AddDevSpecificHuntPilotInfo(block + 20, data), AddDevSpecificHuntPilotInfo(nullptr, nullptr));
  if (r == 0) {
    Put(block + 36, s_.globalCallId);
    Put(block + 40, s_.vormelId);
  }
  return r;
}

#undef HALVO_CHAIN

// Repeats the writers' arithmetic, tier by tier, without touching the structure. At version
// 0x60000 with "Ann" as the only name it gives 60 + (3 + 1) * 2 = 68. A sum that fell short of
// what the writers count would cost the application another retry.
uint64_t Writer::CompleteSize() const {
  uint64_t n = DevSpecificFixedSize(v_);
  if (v_ < 0x60000) return 0;
  for (const UnicodePartyName& name : s_.names) n += SizeWide(name.name);
  if (v_ >= 0x70000) {
    SrtpDirection dirs[2];
    SrtpDirections(s_, dirs);
    n += kDscpElementSize + kSrtpElementSize + dirs[0].keySize + dirs[0].saltSize + dirs[1].keySize +
         dirs[1].saltSize;
    n += kPartitionElementSize;
    for (const char* p : s_.partitions) n += Size8(p);
    n += kExtendedElementSize;
    for (const SipUrlView& url : s_.sipUrls) {
      // A URL of type 0 takes no space, as in AddSIPUrlInfo; otherwise user and host are counted
      // as wide text behind the 28 bytes.
      if (url.urlType != 0) n += kSipUrlElementSize + SizeWideFromAnsi(url.user) + SizeWideFromAnsi(url.host);
    }
  }
  if (v_ >= 0x80000) {
    n += 2 * kWordElementSize;
    const CallAttributeView* slots[3];
    const int count = CallAttributeSlots(s_, slots);
    n += uint64_t{CallAttributeElementSize(v_)} * count;
    for (int i = 0; i < count; ++i) n += Size8(slots[i]->dn) + Size8(slots[i]->partition) + Size8(slots[i]->deviceName);
  }
  if (v_ >= 0x80001) {
    n += kCpnElementSize + Size8(s_.globalizedCallingParty);
    for (const char* m : s_.modifiedNumbers) n += Size8(m);
  }
  if (v_ >= 0x90000) {
    // Counted even when the texts are blocked, because Ext90 counts these bytes in that case too.
    n += kIpv6ElementSize;
    if (!Masked(kBlockIpv6)) {
      for (const uint8_t* a : {s_.farEndIPv6, s_.transmissionIPv6, s_.receptionIPv6}) {
        char text[40];
        FormatCallInfoIPv6(a, text);
        n += Size8(text);
      }
    }
  }
  if (v_ >= 0xA0000) {
    n += kUniqueRefElementSize + Size8(s_.uniqueCallRefId) + kHuntPilotElementSize;
    for (const char* h : s_.huntPilots) n += Size8(h);
  }
  return n;
}

LONG Writer::Fill() {
  OVQScope scope("CTspCallInfo::FillInLINECALLINFO_Ext()", 1);
  lci_->dwDevSpecificSize = 0;
  lci_->dwDevSpecificOffset = 0;
  // Both values are taken before anything is counted: usedBefore is where the part starts,
  // neededBefore the base for the complete size.
  const DWORD usedBefore = lci_->dwUsedSize;
  const DWORD neededBefore = lci_->dwNeededSize;
  if (v_ < 0x60000) return 0;
  const DWORD fixedSize = DevSpecificFixedSize(v_);
  uint8_t* fixed = base_ + usedBefore;
  AddNeeded(fixedSize);
  LONG r = 0;
  uint8_t* data = nullptr;
  // dwUsedSize must already cover the structure itself, or the fixed part would overwrite its
  // members.
  if (!Fits() || usedBefore < sizeof(LINECALLINFO) || !Room(fixed, fixedSize)) {
    r = LINEERR_STRUCTURETOOSMALL;
  } else {
    std::memset(fixed, 0, fixedSize);
    // The cursor starts behind the whole fixed part, which the tiers fill in place through their
    // block pointers.
    data = fixed + fixedSize;
    const struct {
      DWORD minVersion;
      DWORD blockAt;
      LONG (Writer::*write)(uint8_t*, uint8_t**);
    } tiers[] = {{0x60000, kTier60, &Writer::Ext60}, {0x70000, kTier70, &Writer::Ext70},
                 {0x80000, kTier80, &Writer::Ext80}, {0x80001, kTier81, &Writer::Ext81},
                 {0x90000, kTier90, &Writer::Ext90}, {0xA0000, kTierA0, &Writer::ExtA0}};
    for (const auto& tier : tiers) {
      // The table is sorted by version, so the first tier that is too new ends the loop. Version
      // 0x80000 stops after the tier at 124, while 0x80001 goes on to the one at 180.
      if (v_ < tier.minVersion || r != 0) break;
      r = (this->*tier.write)(fixed + tier.blockAt, &data);
    }
  }
  if (r != 0) {
    // A withdrawn part leaves nothing it had written (keys among it) behind.
    if (data != nullptr && data > fixed) std::memset(fixed, 0, static_cast<size_t>(data - fixed));
    lci_->dwUsedSize = usedBefore;
  } else if (data != fixed) {
    lci_->dwDevSpecificOffset = usedBefore;
    // Takes in everything up to the cursor: a fixed part of 260 bytes with 440 bytes of elements
    // and texts behind it gives 700.
    lci_->dwDevSpecificSize = static_cast<DWORD>(data - fixed);
    lci_->dwUsedSize = usedBefore + lci_->dwDevSpecificSize;
  }
  // Whatever is missing, the application learns the whole size at once (not
  // only what was tried before the first failure), so one retry suffices.
  if (r != 0 || !Fits()) {
    const uint64_t complete = uint64_t{neededBefore} + CompleteSize();
    // Taking the larger count keeps the figure from dropping below what the writers counted. With
    // neededBefore 900 and a complete part of 680 bytes the application is told at least 1580.
    lci_->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(std::max<uint64_t>(lci_->dwNeededSize, complete),
                                                               0xFFFFFFFFu));
  }
  scope.Trace(kDetailed, "result=0x%08X, dwDevSpecificOffset=%u, dwDevSpecificSize=%u, dwUsedSize=%u, dwNeededSize=%u",
              static_cast<unsigned>(r), lci_->dwDevSpecificOffset, lci_->dwDevSpecificSize, lci_->dwUsedSize,
              lci_->dwNeededSize);
  return r;
}

}  // namespace

// A size below 260 is also the offset where the next tier begins, such as 124 for kTier80. Exactly
// 0x80000 gives 180, and anything above it but below 0x90000 gives 196. The data-only reader calls
// this too, to know how much to copy, so writer and reader agree on the size.
DWORD DevSpecificFixedSize(DWORD extVersion) {
  const DWORD v = extVersion & kExtVersionValueMask;
  if (v < 0x60000) return 0;
  if (v < 0x70000) return 60;
  if (v < 0x80000) return 124;
  if (v == 0x80000) return 180;
  if (v < 0x90000) return 196;
  if (v < 0xA0000) return 216;
  return 260;
}

// A null structure counts as nothing to do and gives 0. Bits outside kExtVersionValueMask are
// dropped first, since the tiers are chosen by plain comparison.
LONG WriteCallInfoDevSpecific(LINECALLINFO* lci, DWORD extVersion, const CallInfoDevSpecificSource& source) {
  if (lci == nullptr) return 0;
  Writer writer(lci, source, extVersion & kExtVersionValueMask);
  return writer.Fill();
}

// Writes one URL element: the pairs for user and host at 0 and 8, then port, transport and type.
// With a null offset, size or cursor it counts the 28 fixed bytes and goes no further. The size
// reported at the end spans the element and whatever the cursor passed behind it.
LONG AddSIPUrlInfo(LINECALLINFO* lci, DWORD* offset, DWORD* size, const SipUrlView& url, uint8_t** cursor) {
  if (offset != nullptr && size != nullptr) *offset = *size = 0;
  if (url.urlType == 0 || lci == nullptr) return 0;
  lci->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(uint64_t{lci->dwNeededSize} + kSipUrlElementSize,
                                                            0xFFFFFFFFu));
  if (lci->dwTotalSize < lci->dwNeededSize) return LINEERR_STRUCTURETOOSMALL;
  if (offset == nullptr || size == nullptr || cursor == nullptr || *cursor == nullptr) return 0;
  auto* base = reinterpret_cast<uint8_t*>(lci);
  uint8_t* element = *cursor;
  if (element < base || uint64_t(element - base) + kSipUrlElementSize > lci->dwTotalSize) {
    return LINEERR_STRUCTURETOOSMALL;
  }
  std::memset(element, 0, kSipUrlElementSize);
  Put(element + 16, url.port);
  Put(element + 20, url.transportType);
  Put(element + 24, url.urlType);
  *cursor += kSipUrlElementSize;
  DWORD textOffset = 0, textSize = 0;
  LONG r = lds_AddVariableLenData(lci, &textOffset, &textSize, url.user, 0, true, cursor);
  Put(element, textOffset);
  Put(element + 4, textSize);
  if (r == 0) {
    r = lds_AddVariableLenData(lci, &textOffset, &textSize, url.host, 0, true, cursor);
    Put(element + 8, textOffset);
    Put(element + 12, textSize);
  } else {
    // The host is still passed on after the user text failed, but without a position to write to;
    // r keeps the first error.
    lds_AddVariableLenData(lci, nullptr, nullptr, url.host, 0, true, nullptr);
  }
  *offset = static_cast<DWORD>(element - base);
  *size = static_cast<DWORD>(*cursor - element);
  return r;
}

// out must hold 40 bytes. Only the all-zero address is shortened; in other addresses zero groups
// are written out as 0.
void FormatCallInfoIPv6(const uint8_t* a, char* out) {
  static const uint8_t kZero[16] = {};
  if (a == nullptr) a = kZero;
  if (std::memcmp(a, kZero, 16) == 0) {
    std::memcpy(out, "::", 3);
    return;
  }
  size_t n = 0;
  for (int g = 0; g < 8; ++g) {
    // Two bytes, high one first, make a group: 0x0d and 0xb8 give 0x0db8, printed as db8 without
    // the leading zero.
    const unsigned group = (unsigned{a[2 * g]} << 8) | a[2 * g + 1];
    // The text grows by at most 4 characters for the first group and 5 for each of the other
    // seven, 39 in all, so the terminator still fits.
    n += static_cast<size_t>(std::snprintf(out + n, 40 - n, g == 0 ? "%x" : ":%x", group));
  }
}

}  // namespace halvo::calls

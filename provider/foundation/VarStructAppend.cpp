/*
 * Packs variable-length items into the tail of a caller's structure and copies single values or
 * fields out into flat blocks. The three lds_AddVariableLen functions clear the caller's offset
 * and size pair, measure the item and hand it to Append, which raises dwNeededSize first and
 * writes only after the total and the position have both passed. What carries over from call to
 * call belongs to the caller: the two size fields in the header and the write position, set up
 * before the first append. The two DataOnly functions leave the header alone and do not check the
 * room in the destination.
 */
#include "provider/foundation/VarStructAppend.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/Utf.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace {

using halvo::trace::shorthands::kDetailed;

VARSTRUCTHEADER* HeaderOf(void* structure) { return static_cast<VARSTRUCTHEADER*>(structure); }

// Adds an item size to dwNeededSize, saturating instead of wrapping.
void AddNeeded(VARSTRUCTHEADER* header, uint64_t itemSize) {
  // Summed in 64 bits: dwNeededSize 0xFFFFFFF0 plus an item of 0x20 gives 0x100000010, stored as
  // 0xFFFFFFFF. A 32-bit sum would wrap to 0x10 and pass the size check in Append.
  const uint64_t needed = uint64_t{header->dwNeededSize} + itemSize;
  header->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(needed, 0xFFFFFFFFu));
}

// Where the item goes: the byte offset of the write position, when the item
// fits between it and dwTotalSize. Otherwise raises dwNeededSize to cover the
// item at that position (so that a retry with that size succeeds) and fails.
bool PlaceItem(OVQScope& scope, VARSTRUCTHEADER* header, const uint8_t* position, uint64_t itemSize,
               uint64_t* at) {
  const auto* start = reinterpret_cast<const uint8_t*>(header);
  // A position before the end of the header is refused, since a write there would overwrite the
  // size fields. dwNeededSize stays as counted, because a larger structure would not cure this.
  if (position < start + sizeof(VARSTRUCTHEADER)) {
    scope.Error("Write position %p is outside the structure %p", static_cast<const void*>(position),
                static_cast<const void*>(start));
    return false;
  }
  *at = static_cast<uint64_t>(position - start);
  // Still needed after the check in Append, because the write position may be further on than the
  // count. With dwTotalSize 100, a count of 80 including a 20-byte item passes there, but a
  // position at offset 90 ends at 110: the item is refused and dwNeededSize becomes 110.
  if (*at + itemSize > header->dwTotalSize) {
    scope.Error("Item of %llu bytes at offset %llu does not fit in dwTotalSize %u",
                static_cast<unsigned long long>(itemSize), static_cast<unsigned long long>(*at),
                header->dwTotalSize);
    header->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(std::max<uint64_t>(header->dwNeededSize, *at + itemSize), 0xFFFFFFFFu));
    return false;
  }
  return true;
}

// The common rule of the appenders: count the item, and when the structure
// has room and the caller gave the pair and a position, write it there.
LONG Append(OVQScope& scope, void* structure, DWORD* offset, DWORD* size, uint64_t itemSize,
            uint8_t** writePosition, const void* bytes, size_t byteCount) {
  VARSTRUCTHEADER* header = HeaderOf(structure);
  // Counted before any return, so an item that is not written still adds to the size the caller
  // reads afterwards.
  AddNeeded(header, itemSize);
  scope.Trace(kDetailed, "dwItemSize=%llu, dwNeededSize=%u, dwTotalSize=%u", static_cast<unsigned long long>(itemSize),
              header->dwNeededSize, header->dwTotalSize);
  // The count never shrinks here, so once it exceeds the total, later and smaller items fail too,
  // and the write position stays where it was.
  if (header->dwTotalSize < header->dwNeededSize) return LINEERR_STRUCTURETOOSMALL;
  // Count-only call: it succeeds, and the pair keeps the zeros from ClearPair.
  if (offset == nullptr || size == nullptr || writePosition == nullptr || *writePosition == nullptr) return 0;
  uint64_t at = 0;
  if (!PlaceItem(scope, header, *writePosition, itemSize, &at)) return LINEERR_STRUCTURETOOSMALL;
  // The whole item is cleared, not just its last character, because byteCount can fall short of
  // itemSize by more than a terminator.
  std::memset(*writePosition, 0, itemSize);
  std::memcpy(*writePosition, bytes, byteCount);  // the terminator comes from the zero fill
  *offset = static_cast<DWORD>(at);
  *size = static_cast<DWORD>(itemSize);
  *writePosition += itemSize;
  scope.Trace(kDetailed, "dwOffset=%u, dwSize=%u, new write position=%p", *offset, *size,
              static_cast<void*>(*writePosition));
  return 0;
}

// Runs before the argument checks, so a skipped or failed item reads as an empty field. If either
// pointer is null, the other's target is left untouched.
void ClearPair(DWORD* offset, DWORD* size) {
  if (offset != nullptr && size != nullptr) *offset = *size = 0;
}

}  // namespace

// Only pointers and lengths are traced: the items may be key material.
LONG lds_AddVariableLenData(void* structure, DWORD* offset, DWORD* size, const char* data, DWORD length,
                            bool wide, uint8_t** writePosition) {
  OVQScope scope("lds_AddVariableLenData()", 1);
  scope.Trace(kDetailed, "pStruct=%p, pdwOffset=%p, pdwSize=%p, pData=%p, dwLength=%u, bWide=%d, ppWritePos=%p",
              structure, static_cast<void*>(offset), static_cast<void*>(size), static_cast<const void*>(data), length,
              wide ? 1 : 0, static_cast<void*>(writePosition));
  ClearPair(offset, size);
  if (data == nullptr || structure == nullptr) return 0;
  // With an explicit length the data needs no terminator; with length 0 it must have one.
  const size_t count = length != 0 ? length : std::strlen(data);
  if (count == 0) return 0;
  LONG result;
  if (wide) {
    // UTF-8 never gives more UTF-16 units than bytes, so the text fits the item.
    const std::u16string text = halvo::Utf8ToUtf16(std::string_view(data, count));
    const size_t units = std::min(text.size(), count);
    // Sized from the byte count, not the converted text: five UTF-8 bytes that give four units
    // make an item of 12 bytes, 8 of text and 4 of zeros, and 12 is also the size recorded.
    result = Append(scope, structure, offset, size, uint64_t{count} * 2 + 2, writePosition, text.data(),
                    units * sizeof(char16_t));
  } else {
    result = Append(scope, structure, offset, size, uint64_t{count} + 1, writePosition, data, count);
  }
  return result;
}

LONG lds_AddVariableLenWCString(void* structure, DWORD* offset, DWORD* size, const WCHAR* text,
                                uint8_t** writePosition) {
  OVQScope scope("lds_AddVariableLenWCString()", 1);
  scope.Trace(kDetailed, "pStruct=%p, pdwOffset=%p, pdwSize=%p, pText=%p, ppWritePos=%p", structure,
              static_cast<void*>(offset), static_cast<void*>(size), static_cast<const void*>(text),
              static_cast<void*>(writePosition));
  ClearPair(offset, size);
  if (text == nullptr || structure == nullptr || text[0] == 0) return 0;
  const size_t chars = halvo::Utf16Length(text);
  // Sizes are in bytes: three characters make an item of 8, of which 6 are copied.
  const LONG result = Append(scope, structure, offset, size, (uint64_t{chars} + 1) * 2, writePosition, text,
                             chars * sizeof(WCHAR));
  scope.Trace(kDetailed, "result=0x%08X", static_cast<unsigned>(result));
  return result;
}

LONG lds_AddVariableLenAsciiString(void* structure, DWORD* offset, DWORD* size, const char* text,
                                   uint8_t** writePosition) {
  OVQScope scope("lds_AddVariableLenAsciiString()", 1);
  scope.Trace(kDetailed, "pStruct=%p, pdwOffset=%p, pdwSize=%p, pText=%p, ppWritePos=%p", structure,
              static_cast<void*>(offset), static_cast<void*>(size), static_cast<const void*>(text),
              static_cast<void*>(writePosition));
  ClearPair(offset, size);
  if (text == nullptr || structure == nullptr || text[0] == '\0') return 0;
  const size_t chars = std::strlen(text);
  const LONG result = Append(scope, structure, offset, size, uint64_t{chars} + 1, writePosition, text, chars);
  scope.Trace(kDetailed, "result=0x%08X", static_cast<unsigned>(result));
  return result;
}

LONG lds_AppendDWordDataOnly(void* buffer, DWORD* position, const void* value) {
  // Copying bytes lets both the value and the write position be unaligned. None of the three
  // pointers may be null.
  std::memcpy(static_cast<uint8_t*>(buffer) + *position, value, sizeof(DWORD));
  *position += sizeof(DWORD);
  return 0;
}

LONG lds_AppendVarFieldDataOnly(const void* structure, void* buffer, DWORD* position, const DWORD* offset,
                                const DWORD* size, bool wide) {
  // Here nothing is written and *position does not move, unlike the empty-field case below, which
  // still takes one or two bytes.
  if (structure == nullptr || buffer == nullptr || position == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(buffer) + *position;
  const auto* header = static_cast<const VARSTRUCTHEADER*>(structure);
  // A null pointer counts as zero and so leads to the empty text. The 64-bit type keeps an offset
  // of 0xFFFFFFFF plus a size of 2 from wrapping past the bounds check.
  const uint64_t fieldOffset = offset != nullptr ? *offset : 0;
  const uint64_t fieldSize = size != nullptr ? *size : 0;
  // A field is copied only when it lies inside what the structure holds.
  if (fieldOffset != 0 && fieldSize != 0 && fieldOffset + fieldSize <= header->dwTotalSize) {
    // Copied exactly as recorded, with no terminator added; wide plays no part on this path.
    std::memcpy(out, static_cast<const uint8_t*>(structure) + fieldOffset, fieldSize);
    *position += static_cast<DWORD>(fieldSize);
  } else {
    const DWORD empty = wide ? 2 : 1;
    std::memset(out, 0, empty);
    *position += empty;
  }
  return 0;
}

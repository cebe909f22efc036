#include "provider/lines/features/DevSpecificRules.h"

#include <cstring>
#include <iterator>

#include "platform/tapi/LineErr.h"

namespace halvo::features {
namespace {

constexpr KindGate NIP = KindGate::NotIntercomOrPickup;
constexpr KindGate ANY = KindGate::Any;
constexpr bool RTP = true;
constexpr bool N = false;
using C = Completion;

// type, record size, line kinds, minimum version, user RTP control, completion
constexpr DevSpecificType kTypes[] = {
    {1, 16, NIP, 0, N, C::Line},
    {2, 40, NIP, 0, N, C::Line},
    {3, 280, ANY, 0, RTP, C::AtOnce},
    {4, 16, ANY, 0x20001, N, C::AtOnce},
    {6, 0, NIP, 0, N, C::Refused},
    {7, 40, NIP, 0x20003, N, C::Call},
    {8, 64, NIP, 0x40000, N, C::Call},
    {9, 272, ANY, 0x40000, RTP, C::AtOnce},
    {10, 16, ANY, 0x40000, N, C::Device},
    {11, 72, NIP, 0x40000, N, C::Call},
    {12, 96, NIP, 0x50000, N, C::Call},
    {13, 96, NIP, 0x50000, N, C::Call},
    {14, 8, ANY, 0x50000, RTP, C::AtOnce},
    {15, 24, ANY, 0x70000, N, C::Provider},
    {16, 24, ANY, 0x70000, N, C::AtOnce},
    {17, 24, ANY, 0x70000, N, C::AtOnce},
    {18, 0, ANY, 0x70000, N, C::AtOnce},
    {19, 24, NIP, 0x80000, N, C::Line},
    {20, 16, NIP, 0x80000, N, C::Call},
    {21, 8, NIP, 0x80000, N, C::Call},
    {22, 112, KindGate::IntercomOnly, 0x80000, N, C::Line},
    {23, 0, KindGate::IntercomOnly, 0x80000, N, C::Call},
    {24, 40, NIP, 0x80001, N, C::Call},
    {25, 32, ANY, 0x90000, N, C::Device},
    {26, 32, ANY, 0x90000, RTP, C::AtOnce},
    {27, 40, NIP, 0, N, C::Call},
    {28, 16, NIP, 0x90000, N, C::Call},
    {29, 64, NIP, 0, N, C::Line},
    {30, 88, NIP, 0, N, C::Line},
    {31, 128, NIP, 0xA0000, N, C::Provider},
    {32, 8, KindGate::PickupOnly, 0xA0000, N, C::Provider},
    {33, 64, NIP, 0xA0000, N, C::Line},
    {34, 16, NIP, 0xB0000, N, C::Synchronous},
    {35, 112, NIP, 0xB0000, N, C::Call},
    {36, 8, NIP, 0xB0000, N, C::Call},
    {37, 16, NIP, 0xB0000, N, C::Call},
    {38, 16, NIP, 0xB0000, N, C::Device},
    {kDumpDataFlagType, 24, ANY, 0, N, C::AtOnce},
};

// The 8-bit text fields of each record: offset and width.
struct TextField {
  DWORD type;
  uint16_t offset;
  uint16_t width;
};
constexpr TextField kTextFields[] = {
    {2, 12, 25},  {7, 8, 25},   {8, 8, 25},   {8, 33, 25},  {12, 8, 49},  {12, 57, 17}, {12, 74, 17},
    {13, 8, 49},  {13, 57, 17}, {13, 74, 17}, {15, 8, 16},  {16, 8, 16},  {22, 12, 25}, {22, 37, 25},
    {24, 12, 25}, {27, 12, 25}, {30, 12, 25}, {31, 8, 49},  {31, 57, 64}, {33, 12, 49}, {35, 8, 49},
    {35, 57, 49},
};

constexpr DWORD kShortRtpRecordSize = 60;
constexpr DWORD kLongRtpFormVersion = 0x80020000;
constexpr DWORD kThirdPartyMonitorVersion = 0x80050000;
constexpr size_t kSrtpHeadSize = 24;
constexpr DWORD kSrtpElementSize = 4;

bool KindAllowed(KindGate gate, LineKind kind) {
  switch (gate) {
    case KindGate::NotIntercomOrPickup: return kind != LineKind::Intercom && kind != LineKind::Pickup;
    case KindGate::IntercomOnly: return kind == LineKind::Intercom;
    case KindGate::PickupOnly: return kind == LineKind::Pickup;
    case KindGate::Any: return true;
  }
  return false;
}

bool VersionAllows(const DevSpecificType& row, DWORD word) {
  if (row.needsUserRtp && (word & kUserRtpBit) == 0) return false;
  // The third-party monitor request compares the whole word, flags included.
  if (row.type == 14) return word >= kThirdPartyMonitorVersion;
  return (word & kVersionMask) >= row.minVersion;
}

bool NeedsInService(DWORD type) { return type == 1 || type == 2 || type == 29 || type == 30; }

// What a record of the right size must hold before its fields are used.
bool RecordContentValid(DWORD type, DWORD extVersion, const RecordView& record) {
  for (const TextField& f : kTextFields) {
    if (f.type == type && !record.Text(f.offset, f.width, size_t(f.width) - 1, nullptr)) return false;
  }
  switch (type) {
    case 3:
      // The short form carries no capabilities.
      if (extVersion < kLongRtpFormVersion) return true;
      return record.Dword(60) <= kMaxMediaCaps;
    case 9: return record.Dword(52) <= kMaxMediaCaps;
    case 11: {
      const DWORD count = record.Dword(8);
      return count >= 1 && count <= kMaxJoinCalls;
    }
    default: return true;
  }
}

}  // namespace

const DevSpecificType* FindDevSpecificType(DWORD type) {
  for (const DevSpecificType& row : kTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

DWORD RecordView::Dword(size_t offset) const {
  if (!Has(offset, 4)) return 0;
  return DWORD(m_Data[offset]) | DWORD(m_Data[offset + 1]) << 8 | DWORD(m_Data[offset + 2]) << 16 |
         DWORD(m_Data[offset + 3]) << 24;
}

bool RecordView::Text(size_t offset, size_t width, size_t maxChars, std::string* out) const {
  if (!Has(offset, width)) return false;
  const void* end = std::memchr(m_Data + offset, 0, width);
  if (end == nullptr) return false;
  const size_t length = size_t(static_cast<const uint8_t*>(end) - (m_Data + offset));
  if (length > maxChars) return false;
  if (out) out->assign(reinterpret_cast<const char*>(m_Data + offset), length);
  return true;
}

std::u16string RecordView::Text16(size_t offset, size_t units) const {
  std::u16string text;
  for (size_t i = 0; i < units && Has(offset + 2 * i, 2); ++i) {
    const char16_t unit = char16_t(m_Data[offset + 2 * i] | m_Data[offset + 2 * i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

DWORD ExpectedRecordSize(const DevSpecificType& row, DWORD extVersion, const RecordView& record) {
  if (row.type == 3) return extVersion < kLongRtpFormVersion ? kShortRtpRecordSize : row.size;
  if (row.type != 17) return row.size;
  // The id list lies behind the head, inside the record, in elements of one DWORD.
  if (record.Size() < kSrtpHeadSize) return row.size;
  const uint64_t count = record.Dword(8);
  const DWORD elementSize = record.Dword(12);
  const uint64_t offset = record.Dword(16);
  if (elementSize != kSrtpElementSize || offset != kSrtpHeadSize) return 0;
  const uint64_t total = kSrtpHeadSize + count * kSrtpElementSize;
  return total > record.Size() ? 0 : DWORD(total);
}

LONG DevSpecificAdmission(const DevSpecificRequest& request) {
  if (request.kind == LineKind::Park) return LINEERR_OPERATIONUNAVAIL;
  if (request.addressId != 0) return LINEERR_INVALADDRESSID;
  if (request.extVersion == 0) return LINEERR_OPERATIONUNAVAIL;
  if (request.params == nullptr) return LINEERR_OPERATIONFAILED;
  // Not even the type fits: nothing of the record is read.
  if (request.size < sizeof(DWORD)) return LINEERR_OPERATIONFAILED;
  const RecordView record(request.params, request.size);
  const DevSpecificType* row = FindDevSpecificType(record.Dword(0));
  if (row == nullptr) return LINEERR_OPERATIONFAILED;
  if (!KindAllowed(row->gate, request.kind)) return LINEERR_OPERATIONUNAVAIL;
  if (row->completion == Completion::Refused) return LINEERR_OPERATIONUNAVAIL;
  if (!VersionAllows(*row, request.extVersion)) return LINEERR_OPERATIONUNAVAIL;
  if (NeedsInService(row->type) && !request.inService) return LINEERR_RESOURCEUNAVAIL;
  if (row->size == 0) return 0;
  const DWORD expected = ExpectedRecordSize(*row, request.extVersion, record);
  if (expected == 0 || request.size != expected) return LINEERR_OPERATIONFAILED;
  if (!RecordContentValid(row->type, request.extVersion, record)) return LINEERR_OPERATIONFAILED;
  return 0;
}

DWORD LampModeToCti(DWORD lampMode) {
  switch (lampMode) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 5;
    case 32: return 4;
    default: return 1;
  }
}

LONG StatusMessageFlagsAdmission(DWORD flags, DWORD extVersion) {
  const DWORD version = extVersion & kVersionMask;
  if ((flags & 0x4) != 0 && version < 0x60001) return LINEERR_OPERATIONUNAVAIL;
  if ((flags & 0x30) != 0 && version < 0x80000) return LINEERR_OPERATIONUNAVAIL;
  return 0;
}

}  // namespace halvo::features

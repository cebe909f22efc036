#include "provider/lines/features/DevSpecificRules.h"

#include <cstring>
#include <iterator>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneModes.h"
#include "provider/cti/wire/JyrLampModes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/features/LineDevSpecificTypes.h"

namespace halvo::features {
namespace {

constexpr KindGate NIP = KindGate::NotIntercomOrPickup;
constexpr KindGate ANY = KindGate::Any;
constexpr bool RTP = true;
constexpr bool N = false;
using C = Completion;

// type, record size, line kinds, minimum version, user RTP control, completion
constexpr DevSpecificType kTypes[] = {
    {QLDST_MSG_WAITING, 16, NIP, 0, N, C::Line},
    {QLDST_MSG_WAITING_DIRN, 40, NIP, 0, N, C::Line},
    {QLDST_USER_CONTROL_RTP_STREAM, 280, ANY, 0, RTP, C::AtOnce},
    {QLDST_SET_STATUS_MSGS, 16, ANY, kExtVersion2_1, N, C::AtOnce},
    {QLDST_SWAP_HOLD_SETUP_TRANSFER, 0, NIP, 0, N, C::Refused},
    {QLDST_REDIRECT_RESET_ORIG_CALLED, 40, NIP, kExtVersion2_3, N, C::Call},
    {QLDST_REDIRECT_SET_ORIG_CALLED, 64, NIP, kExtVersion4_0, N, C::Call},
    {QLDST_PORT_REGISTRATION_PER_CALL, 272, ANY, kExtVersion4_0, RTP, C::AtOnce},
    {QLDST_SET_RTP_PARAMS_FOR_CALL, 16, ANY, kExtVersion4_0, N, C::Device},
    {QLDST_JOIN, 72, NIP, kExtVersion4_0, N, C::Call},
    {QLDST_REDIRECT_FAC_CMC, 96, NIP, kExtVersion5_0, N, C::Call},
    {QLDST_BLIND_TRANSFER_FAC_CMC, 96, NIP, kExtVersion5_0, N, C::Call},
    {QLDST_CTI_PORT_THIRD_PARTY_MONITOR, 8, ANY, kExtVersion5_0, RTP, C::AtOnce},
    {QLDST_ACQUIRE, 24, ANY, kExtVersion7_0, N, C::Provider},
    {QLDST_DEACQUIRE, 24, ANY, kExtVersion7_0, N, C::AtOnce},
    {QLDST_USER_SET_SRTP_ALGORITHM_ID, 24, ANY, kExtVersion7_0, N, C::AtOnce},
    {QLDST_SEND_LINE_OPEN, 0, ANY, kExtVersion7_0, N, C::AtOnce},
    {QLDST_START_CALL_MONITORING, 24, NIP, kExtVersion8_0, N, C::Line},
    {QLDST_START_CALL_RECORDING, 16, NIP, kExtVersion8_0, N, C::Call},
    {QLDST_STOP_CALL_RECORDING, 8, NIP, kExtVersion8_0, N, C::Call},
    {QLDST_SET_INTERCOM_SPEEDDIAL, 112, KindGate::IntercomOnly, kExtVersion8_0, N, C::Line},
    {QLDST_INTERCOM_TALKBACK, 0, KindGate::IntercomOnly, kExtVersion8_0, N, C::Call},
    {QLDST_REDIRECT_WITH_FEATURE_PRIORITY, 40, NIP, kExtVersion8_1, N, C::Call},
    {QLDST_SET_RTP_PARAMS_FOR_CALL_IPV6, 32, ANY, kExtVersion9_0, N, C::Device},
    {QLDST_SET_IPV6_ADDRESS_AND_MODE, 32, ANY, kExtVersion9_0, RTP, C::AtOnce},
    {QLDST_SETUP_TRANSFER_WITHOUT_MEDIA, 40, NIP, 0, N, C::Call},
    {QLDST_DIRECT_TRANSFER, 16, NIP, kExtVersion9_0, N, C::Call},
    {QLDST_SET_MSG_SUMMARY, 64, NIP, 0, N, C::Line},
    {QLDST_SET_MSG_SUMMARY_DIRN, 88, NIP, 0, N, C::Line},
    {QLDST_CALLPICKUP_GROUP_REGISTER, 128, NIP, kExtVersionA_0, N, C::Provider},
    {QLDST_CALLPICKUP_GROUP_UNREGISTER, 8, KindGate::PickupOnly, kExtVersionA_0, N, C::Provider},
    {QLDST_CALLPICKUP_CALL, 64, NIP, kExtVersionA_0, N, C::Line},
    {QLDST_PLAY_TONE, 16, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_START_SEND_MEDIA_TO_BIB, 112, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_STOP_SEND_MEDIA_TO_BIB, 8, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_UPDATE_MONITOR_MODE, 16, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_ENABLE_FEATURE_SUPPORT, 16, NIP, kExtVersionB_0, N, C::Device},
    {QLDST_SET_DUMP_DATA_FLAG, 24, ANY, 0, N, C::AtOnce},
};

// The 8-bit text fields of each record: offset and width.
struct TextField {
  DWORD type;
  uint16_t offset;
  uint16_t width;
};
constexpr TextField kTextFields[] = {
    {QLDST_MSG_WAITING_DIRN, 12, 25},
    {QLDST_REDIRECT_RESET_ORIG_CALLED, 8, 25},
    {QLDST_REDIRECT_SET_ORIG_CALLED, 8, 25},
    {QLDST_REDIRECT_SET_ORIG_CALLED, 33, 25},
    {QLDST_REDIRECT_FAC_CMC, 8, 49},
    {QLDST_REDIRECT_FAC_CMC, 57, 17},
    {QLDST_REDIRECT_FAC_CMC, 74, 17},
    {QLDST_BLIND_TRANSFER_FAC_CMC, 8, 49},
    {QLDST_BLIND_TRANSFER_FAC_CMC, 57, 17},
    {QLDST_BLIND_TRANSFER_FAC_CMC, 74, 17},
    {QLDST_ACQUIRE, 8, 16},
    {QLDST_DEACQUIRE, 8, 16},
    {QLDST_SET_INTERCOM_SPEEDDIAL, 12, 25},
    {QLDST_SET_INTERCOM_SPEEDDIAL, 37, 25},
    {QLDST_REDIRECT_WITH_FEATURE_PRIORITY, 12, 25},
    {QLDST_SETUP_TRANSFER_WITHOUT_MEDIA, 12, 25},
    {QLDST_SET_MSG_SUMMARY_DIRN, 12, 25},
    {QLDST_CALLPICKUP_GROUP_REGISTER, 8, 49},
    {QLDST_CALLPICKUP_GROUP_REGISTER, 57, 64},
    {QLDST_CALLPICKUP_CALL, 12, 49},
    {QLDST_START_SEND_MEDIA_TO_BIB, 8, 49},
    {QLDST_START_SEND_MEDIA_TO_BIB, 57, 49},
};

constexpr DWORD kShortRtpRecordSize = 60;
constexpr DWORD kLongRtpFormVersion = kExtFlagUserRtpControl | kExtVersion2_0;
constexpr DWORD kThirdPartyMonitorVersion = kExtFlagUserRtpControl | kExtVersion5_0;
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
  if (row.needsUserRtp && (word & kExtFlagUserRtpControl) == 0) return false;
  // The third-party monitor request compares the whole word, flags included.
  if (row.type == QLDST_CTI_PORT_THIRD_PARTY_MONITOR) return word >= kThirdPartyMonitorVersion;
  return (word & kExtVersionMask) >= row.minVersion;
}

bool NeedsInService(DWORD type) {
  return type == QLDST_MSG_WAITING || type == QLDST_MSG_WAITING_DIRN || type == QLDST_SET_MSG_SUMMARY ||
         type == QLDST_SET_MSG_SUMMARY_DIRN;
}

// What a record of the right size must hold before its fields are used.
bool RecordContentValid(DWORD type, DWORD extVersion, const RecordView& record) {
  for (const TextField& f : kTextFields) {
    if (f.type == type && !record.Text(f.offset, f.width, size_t(f.width) - 1, nullptr)) return false;
  }
  switch (type) {
    case QLDST_USER_CONTROL_RTP_STREAM:
      // The short form carries no capabilities.
      if (extVersion < kLongRtpFormVersion) return true;
      return record.Dword(60) <= kMaxMediaCaps;
    case QLDST_PORT_REGISTRATION_PER_CALL: return record.Dword(52) <= kMaxMediaCaps;
    case QLDST_JOIN: {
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
  if (row.type == QLDST_USER_CONTROL_RTP_STREAM) {
    return extVersion < kLongRtpFormVersion ? kShortRtpRecordSize : row.size;
  }
  if (row.type != QLDST_USER_SET_SRTP_ALGORITHM_ID) return row.size;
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
    case PHONELAMPMODE_OFF: return JyrLampMode::Off;
    case PHONELAMPMODE_STEADY: return JyrLampMode::Steady;
    case PHONELAMPMODE_WINK: return JyrLampMode::Wink;
    case PHONELAMPMODE_FLASH: return JyrLampMode::Flash;
    case PHONELAMPMODE_FLUTTER: return JyrLampMode::Flutter;
    default: return JyrLampMode::Off;
  }
}

LONG StatusMessageFlagsAdmission(DWORD flags, DWORD extVersion) {
  const DWORD version = extVersion & kExtVersionMask;
  if ((flags & 0x4) != 0 && version < kExtVersion6_1) return LINEERR_OPERATIONUNAVAIL;
  if ((flags & 0x30) != 0 && version < kExtVersion8_0) return LINEERR_OPERATIONUNAVAIL;
  return 0;
}

}  // namespace halvo::features

/*
 * Decides whether a device-specific request may go on to its handler, and with which error it is
 * refused if not. DevSpecificAdmission finds the type's row in a constant table and tests the line
 * kind, version and service state against it. It then works out the record's exact size and checks
 * text fields and counts. The application's bytes are read through RecordView, which bounds each
 * read by the record's size. Nothing is kept between calls, so a decision depends on the request
 * alone.
 */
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

namespace r = records;
// Short names that keep each row of the table on one line; RTP and N fill the needsUserRtp column.
constexpr KindGate NIP = KindGate::NotIntercomOrPickup;
constexpr KindGate ANY = KindGate::Any;
constexpr bool RTP = true;
constexpr bool N = false;
using C = Completion;

// type, record size, line kinds, minimum version, user RTP control, completion
constexpr DevSpecificType kTypes[] = {
    {QLDST_MSG_WAITING, r::MsgWaiting::SIZE, NIP, 0, N, C::Line},
    {QLDST_MSG_WAITING_DIRN, r::MsgWaitingDirn::SIZE, NIP, 0, N, C::Line},
    {QLDST_USER_CONTROL_RTP_STREAM, r::UserControlRtpStream::SIZE, ANY, 0, RTP, C::AtOnce},
    {QLDST_SET_STATUS_MSGS, r::SetStatusMsgs::SIZE, ANY, kExtVersion2_1, N, C::AtOnce},
    {QLDST_SWAP_HOLD_SETUP_TRANSFER, 0, NIP, 0, N, C::Refused},
    {QLDST_REDIRECT_RESET_ORIG_CALLED, r::RedirectResetOrigCalled::SIZE, NIP, kExtVersion2_3, N, C::Call},
    {QLDST_REDIRECT_SET_ORIG_CALLED, r::RedirectSetOrigCalled::SIZE, NIP, kExtVersion4_0, N, C::Call},
    {QLDST_PORT_REGISTRATION_PER_CALL, r::PortRegistrationPerCall::SIZE, ANY, kExtVersion4_0, RTP, C::AtOnce},
    {QLDST_SET_RTP_PARAMS_FOR_CALL, r::SetRtpParamsForCall::SIZE, ANY, kExtVersion4_0, N, C::Device},
    {QLDST_JOIN, r::Join::SIZE, NIP, kExtVersion4_0, N, C::Call},
    {QLDST_REDIRECT_FAC_CMC, r::RedirectFacCmc::SIZE, NIP, kExtVersion5_0, N, C::Call},
    {QLDST_BLIND_TRANSFER_FAC_CMC, r::RedirectFacCmc::SIZE, NIP, kExtVersion5_0, N, C::Call},
    {QLDST_CTI_PORT_THIRD_PARTY_MONITOR, r::kBareSize, ANY, kExtVersion5_0, RTP, C::AtOnce},
    {QLDST_ACQUIRE, r::Acquire::SIZE, ANY, kExtVersion7_0, N, C::Provider},
    {QLDST_DEACQUIRE, r::Acquire::SIZE, ANY, kExtVersion7_0, N, C::AtOnce},
    {QLDST_USER_SET_SRTP_ALGORITHM_ID, r::SetSrtpAlgorithmIds::SIZE, ANY, kExtVersion7_0, N, C::AtOnce},
    {QLDST_SEND_LINE_OPEN, 0, ANY, kExtVersion7_0, N, C::AtOnce},
    {QLDST_START_CALL_MONITORING, r::StartCallMonitoring::SIZE, NIP, kExtVersion8_0, N, C::Line},
    {QLDST_START_CALL_RECORDING, r::StartCallRecording::SIZE, NIP, kExtVersion8_0, N, C::Call},
    {QLDST_STOP_CALL_RECORDING, r::kBareSize, NIP, kExtVersion8_0, N, C::Call},
    {QLDST_SET_INTERCOM_SPEEDDIAL, r::SetIntercomSpeeddial::SIZE, KindGate::IntercomOnly, kExtVersion8_0, N, C::Line},
    {QLDST_INTERCOM_TALKBACK, 0, KindGate::IntercomOnly, kExtVersion8_0, N, C::Call},
    {QLDST_REDIRECT_WITH_FEATURE_PRIORITY, r::RedirectWithFeaturePriority::SIZE, NIP, kExtVersion8_1, N, C::Call},
    {QLDST_SET_RTP_PARAMS_FOR_CALL_IPV6, r::SetRtpParamsForCallIPv6::SIZE, ANY, kExtVersion9_0, N, C::Device},
    {QLDST_SET_IPV6_ADDRESS_AND_MODE, r::SetIPv6AddressAndMode::SIZE, ANY, kExtVersion9_0, RTP, C::AtOnce},
    {QLDST_SETUP_TRANSFER_WITHOUT_MEDIA, r::SetupTransferWithoutMedia::SIZE, NIP, 0, N, C::Call},
    {QLDST_DIRECT_TRANSFER, r::DirectTransfer::SIZE, NIP, kExtVersion9_0, N, C::Call},
    {QLDST_SET_MSG_SUMMARY, r::SetMsgSummary::SIZE, NIP, 0, N, C::Line},
    {QLDST_SET_MSG_SUMMARY_DIRN, r::SetMsgSummaryDirn::SIZE, NIP, 0, N, C::Line},
    {QLDST_CALLPICKUP_GROUP_REGISTER, r::RegisterPickupGroup::SIZE, NIP, kExtVersionA_0, N, C::Provider},
    {QLDST_CALLPICKUP_GROUP_UNREGISTER, r::kBareSize, KindGate::PickupOnly, kExtVersionA_0, N, C::Provider},
    {QLDST_CALLPICKUP_CALL, r::CallPickup::SIZE, NIP, kExtVersionA_0, N, C::Line},
    {QLDST_PLAY_TONE, r::PlayTone::SIZE, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_START_SEND_MEDIA_TO_BIB, r::StartSendMediaToBib::SIZE, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_STOP_SEND_MEDIA_TO_BIB, r::kBareSize, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_UPDATE_MONITOR_MODE, r::UpdateMonitorMode::SIZE, NIP, kExtVersionB_0, N, C::Call},
    {QLDST_ENABLE_FEATURE_SUPPORT, r::EnableFeatureSupport::SIZE, NIP, kExtVersionB_0, N, C::Device},
    {QLDST_SET_DUMP_DATA_FLAG, r::SetDumpDataFlag::SIZE, ANY, 0, N, C::AtOnce},
};

// The 8-bit text fields of each record: offset and width.
struct TextField {
  // The key is not unique: a type has one row for each of its text fields, and all of them are
  // checked.
  DWORD type;
  uint16_t offset;
  uint16_t width;
};
// A type with text needs its rows here as well as its row in kTypes. Without them its text would
// reach the handler without the check for a closing NUL.
constexpr TextField kTextFields[] = {
    {QLDST_MSG_WAITING_DIRN, r::MsgWaitingDirn::dirn, r::MsgWaitingDirn::DIRN_WIDTH},
    {QLDST_REDIRECT_RESET_ORIG_CALLED, r::RedirectResetOrigCalled::destDirn, r::RedirectResetOrigCalled::DEST_WIDTH},
    {QLDST_REDIRECT_SET_ORIG_CALLED, r::RedirectSetOrigCalled::destDirn, r::RedirectSetOrigCalled::DEST_WIDTH},
    {QLDST_REDIRECT_SET_ORIG_CALLED, r::RedirectSetOrigCalled::setOriginalCalledTo,
     r::RedirectSetOrigCalled::DEST_WIDTH},
    {QLDST_REDIRECT_FAC_CMC, r::RedirectFacCmc::destDirn, r::RedirectFacCmc::DEST_WIDTH},
    {QLDST_REDIRECT_FAC_CMC, r::RedirectFacCmc::fac, r::RedirectFacCmc::CODE_WIDTH},
    {QLDST_REDIRECT_FAC_CMC, r::RedirectFacCmc::cmc, r::RedirectFacCmc::CODE_WIDTH},
    {QLDST_BLIND_TRANSFER_FAC_CMC, r::RedirectFacCmc::destDirn, r::RedirectFacCmc::DEST_WIDTH},
    {QLDST_BLIND_TRANSFER_FAC_CMC, r::RedirectFacCmc::fac, r::RedirectFacCmc::CODE_WIDTH},
    {QLDST_BLIND_TRANSFER_FAC_CMC, r::RedirectFacCmc::cmc, r::RedirectFacCmc::CODE_WIDTH},
    {QLDST_ACQUIRE, r::Acquire::deviceName, r::Acquire::DEVICE_NAME_WIDTH},
    {QLDST_DEACQUIRE, r::Acquire::deviceName, r::Acquire::DEVICE_NAME_WIDTH},
    {QLDST_SET_INTERCOM_SPEEDDIAL, r::SetIntercomSpeeddial::speeddialDN, r::SetIntercomSpeeddial::TEXT_WIDTH},
    {QLDST_SET_INTERCOM_SPEEDDIAL, r::SetIntercomSpeeddial::speeddialName, r::SetIntercomSpeeddial::TEXT_WIDTH},
    {QLDST_REDIRECT_WITH_FEATURE_PRIORITY, r::RedirectWithFeaturePriority::destDirn,
     r::RedirectWithFeaturePriority::DEST_WIDTH},
    {QLDST_SETUP_TRANSFER_WITHOUT_MEDIA, r::SetupTransferWithoutMedia::calledParty,
     r::SetupTransferWithoutMedia::CALLED_WIDTH},
    {QLDST_SET_MSG_SUMMARY_DIRN, r::SetMsgSummaryDirn::dirn, r::SetMsgSummaryDirn::DIRN_WIDTH},
    {QLDST_CALLPICKUP_GROUP_REGISTER, r::RegisterPickupGroup::pickupGroupDN, r::RegisterPickupGroup::DN_WIDTH},
    {QLDST_CALLPICKUP_GROUP_REGISTER, r::RegisterPickupGroup::pickupGroupPartition,
     r::RegisterPickupGroup::PARTITION_WIDTH},
    {QLDST_CALLPICKUP_CALL, r::CallPickup::pickupDN, r::CallPickup::DN_WIDTH},
    {QLDST_START_SEND_MEDIA_TO_BIB, r::StartSendMediaToBib::ivrDN, r::StartSendMediaToBib::DN_WIDTH},
    {QLDST_START_SEND_MEDIA_TO_BIB, r::StartSendMediaToBib::cgpnToIvr, r::StartSendMediaToBib::DN_WIDTH},
};

// Compared with the whole version word. The flag is the top bit, so a word without it is always
// smaller than this value, whatever version it carries.
constexpr DWORD kLongRtpFormVersion = kExtFlagUserRtpControl | kExtVersion2_0;
constexpr DWORD kThirdPartyMonitorVersion = kExtFlagUserRtpControl | kExtVersion5_0;
using Srtp = r::SetSrtpAlgorithmIds;

// Park lines would pass both the Any and the NotIntercomOrPickup gate. They are kept out by the
// first test of DevSpecificAdmission, which therefore has to stay ahead of this one.
bool KindAllowed(KindGate gate, LineKind kind) {
  switch (gate) {
    case KindGate::NotIntercomOrPickup: return kind != LineKind::Intercom && kind != LineKind::Pickup;
    case KindGate::IntercomOnly: return kind == LineKind::Intercom;
    case KindGate::PickupOnly: return kind == LineKind::Pickup;
    case KindGate::Any: return true;
  }
  // Reached only by a gate value outside the enumeration, which is refused.
  return false;
}

bool VersionAllows(const DevSpecificType& row, DWORD word) {
  if (row.needsUserRtp && (word & kExtFlagUserRtpControl) == 0) return false;
  // The third-party monitor request compares the whole word, flags included.
  if (row.type == QLDST_CTI_PORT_THIRD_PARTY_MONITOR) return word >= kThirdPartyMonitorVersion;
  // The flags are masked off so that they cannot pass for a high version: 0x80000001 counts as
  // version 1. A minimum of 0 admits every word that gets this far.
  return (word & kExtVersionMask) >= row.minVersion;
}

// These types set message-waiting lamps or summaries, and are refused with LINEERR_RESOURCEUNAVAIL
// while the line is out of service.
bool NeedsInService(DWORD type) {
  return type == QLDST_MSG_WAITING || type == QLDST_MSG_WAITING_DIRN || type == QLDST_SET_MSG_SUMMARY ||
         type == QLDST_SET_MSG_SUMMARY_DIRN;
}

// What a record of the right size must hold before its fields are used.
bool RecordContentValid(DWORD type, DWORD extVersion, const RecordView& record) {
  for (const TextField& f : kTextFields) {
    // The null output asks for the check without a copy. One byte of the width is kept for the
    // NUL: in a field of width 4, "123" and its NUL pass, while four digits with no NUL fail.
    if (f.type == type && !record.Text(f.offset, f.width, size_t(f.width) - 1, nullptr)) return false;
  }
  switch (type) {
    case QLDST_USER_CONTROL_RTP_STREAM:
      // The short form carries no capabilities.
      if (extVersion < kLongRtpFormVersion) return true;
      // The count comes from the application, so it is bounded before a handler can loop by it: 0
      // to 18 pass, 19 is refused.
      return record.Dword(r::UserControlRtpStream::mediaCapCount) <= kMaxMediaCaps;
    case QLDST_PORT_REGISTRATION_PER_CALL:
      return record.Dword(r::PortRegistrationPerCall::mediaCapCount) <= kMaxMediaCaps;
    case QLDST_JOIN: {
      const DWORD count = record.Dword(r::Join::callIdCount);
      // Unlike the media counts, 0 is refused too, as a join needs at least one other call. 14 is
      // the last count that passes.
      return count >= 1 && count <= kMaxJoinCalls;
    }
    default: return true;
  }
}

}  // namespace

// The row returned belongs to the static table, so it stays valid and must not be freed. Rows are
// searched in order, so the first would win if a type were listed twice.
const DevSpecificType* FindDevSpecificType(DWORD type) {
  for (const DevSpecificType& row : kTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

DWORD RecordView::Dword(size_t offset) const {
  // An absent field and a stored 0 look the same to the caller; where the difference matters, the
  // size has to be tested first.
  if (!Has(offset, 4)) return 0;
  // Built byte by byte, because the record may lie at any address and the order must not depend on
  // the host. The bytes 03 00 01 00 give 0x00010003.
  return DWORD(m_Data[offset]) | DWORD(m_Data[offset + 1]) << 8 | DWORD(m_Data[offset + 2]) << 16 |
         DWORD(m_Data[offset + 3]) << 24;
}

bool RecordView::Text(size_t offset, size_t width, size_t maxChars, std::string* out) const {
  if (!Has(offset, width)) return false;
  // The search stops at the field's width, so a NUL in the next field cannot end this one. With
  // width 4 the bytes 31 32 00 37 give "12", and what follows the NUL is ignored.
  const void* end = std::memchr(m_Data + offset, 0, width);
  if (end == nullptr) return false;
  const size_t length = size_t(static_cast<const uint8_t*>(end) - (m_Data + offset));
  if (length > maxChars) return false;
  // Written only after every check has passed, which is what keeps the output unchanged on
  // failure.
  if (out) out->assign(reinterpret_cast<const char*>(m_Data + offset), length);
  return true;
}

std::u16string RecordView::Text16(size_t offset, size_t units) const {
  std::u16string text;
  // The bound is tested again for each unit, so a record that ends inside the field gives the
  // units that fit. In contrast to Text, a missing NUL is no error here.
  for (size_t i = 0; i < units && Has(offset + 2 * i, 2); ++i) {
    // The low byte comes first: 41 00 is the letter A.
    const char16_t unit = char16_t(m_Data[offset + 2 * i] | m_Data[offset + 2 * i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

DWORD ExpectedRecordSize(const DevSpecificType& row, DWORD extVersion, const RecordView& record) {
  if (row.type == QLDST_USER_CONTROL_RTP_STREAM) {
    // On an older version word only the short form fits, and the long form is refused there by the
    // exact size comparison in DevSpecificAdmission.
    return extVersion < kLongRtpFormVersion ? records::UserControlRtpStream::SHORT_SIZE : row.size;
  }
  if (row.type != QLDST_USER_SET_SRTP_ALGORITHM_ID) return row.size;
  // The id list lies behind the head, inside the record, in elements of one DWORD.
  if (record.Size() < Srtp::HEAD_SIZE) return row.size;
  // Held in 64 bits so that the product below cannot wrap. In 32 bits a count of 0x40000000 with
  // 4-byte elements would come to 0, and a huge list would look like a bare head.
  const uint64_t count = record.Dword(Srtp::count);
  const DWORD elementSize = record.Dword(Srtp::elementSize);
  const uint64_t offset = record.Dword(Srtp::listOffset);
  // The list must begin directly behind the head, with no gap or overlap; otherwise the total
  // below would not describe the record.
  if (elementSize != Srtp::ELEMENT_SIZE || offset != Srtp::HEAD_SIZE) return 0;
  const uint64_t total = Srtp::HEAD_SIZE + count * Srtp::ELEMENT_SIZE;
  // A list that runs past the record gives 0. A record longer than its list gets the smaller
  // total, which the caller then finds unequal to the real size and refuses.
  return total > record.Size() ? 0 : DWORD(total);
}

// The order of the tests fixes which error a request with several faults gets, so moving one
// changes what applications see. The later tests also rely on the earlier ones: content is read
// only once the size is known to be right.
LONG DevSpecificAdmission(const DevSpecificRequest& request) {
  if (request.kind == LineKind::Park) return LINEERR_OPERATIONUNAVAIL;
  if (request.addressId != 0) return LINEERR_INVALADDRESSID;
  if (request.extVersion == 0) return LINEERR_OPERATIONUNAVAIL;
  if (request.params == nullptr) return LINEERR_OPERATIONFAILED;
  // Not even the type fits: nothing of the record is read.
  if (request.size < sizeof(DWORD)) return LINEERR_OPERATIONFAILED;
  const RecordView record(request.params, request.size);
  const DevSpecificType* row = FindDevSpecificType(record.Dword(records::kType));
  // A type that is not in the table is a failed operation, whereas a known type that this line or
  // version does not offer is reported as unavailable.
  if (row == nullptr) return LINEERR_OPERATIONFAILED;
  if (!KindAllowed(row->gate, request.kind)) return LINEERR_OPERATIONUNAVAIL;
  // The row exists so that the type is recognised, yet no line kind or version opens it.
  if (row->completion == Completion::Refused) return LINEERR_OPERATIONUNAVAIL;
  if (!VersionAllows(*row, request.extVersion)) return LINEERR_OPERATIONUNAVAIL;
  if (NeedsInService(row->type) && !request.inService) return LINEERR_RESOURCEUNAVAIL;
  // Nothing behind the type is read for these rows, so any size from 4 bytes up is accepted.
  if (row->size == 0) return 0;
  const DWORD expected = ExpectedRecordSize(*row, request.extVersion, record);
  // Too long is refused just as too short is. The 0 is tested by itself because it marks a
  // malformed list, not a size.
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
    // An unlisted mode turns the lamp off; this function has no way to report an error.
    default: return JyrLampMode::Off;
  }
}

LONG StatusMessageFlagsAdmission(DWORD flags, DWORD extVersion) {
  // Flag bits are dropped from the version word first, or the user RTP flag alone would satisfy
  // both comparisons below.
  const DWORD version = extVersion & kExtVersionMask;
  if ((flags & 0x4) != 0 && version < kExtVersion6_1) return LINEERR_OPERATIONUNAVAIL;
  // The mask holds two bits and either one needs the newer version. Flags of 0x14 on version 7.0
  // pass the test above but fail here, so the 0x4 is refused with them.
  if ((flags & 0x30) != 0 && version < kExtVersion8_0) return LINEERR_OPERATIONUNAVAIL;
  return 0;
}

}  // namespace halvo::features

/*
 * Stores the values CTI delivers for one call and turns the TAPI side of the same record into the
 * LINECALLINFO an application reads. The setters write the Cti fields and call Touch, which moves
 * the record's generation on so that images prepared earlier no longer count as current.
 * GetLineCallInfo reads the template and the Tapi fields, not the Cti ones, so a newly set Cti
 * value shows there only once it has been derived into the TAPI side. SRTP keys live in the secure
 * memory store; the record holds a reference, which ResetSRTP gives back on destruction and when
 * another call's data is copied in.
 */
#include "provider/calls/CTspCallInfo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/Utf.h"

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/calls/info/CallInfoDevSpecific.h"
#include "provider/calls/info/LineCallInfoFiller.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace {

using halvo::trace::shorthands::kDetailed;
// Counts UTF-8 bytes, not characters. A name of 100 UTF-16 units can need up to 300 bytes, so the
// limit can be reached.
constexpr size_t kDisplayUnicodeBytes = 199;

// A null source leaves the field as it was; it does not clear it. To clear a field, pass an empty
// text.
void CopyText(char* dst, size_t dstSize, const char* src) {
  if (src != nullptr) CopyCString(dst, dstSize, src);
}

// Deduces the size from the array itself, so a setter cannot pass a bound that belongs to another
// field. It works only on real arrays, not on pointers.
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}

// Copies at most N - 1 units and always ends the field with a zero; a null source keeps the old
// name. With N = 100 and a source of 120 units, indexes 0 to 98 are copied and index 99 becomes
// zero.
template <size_t N>
void CopyWide(char16_t (&dst)[N], const char16_t* src) {
  if (src == nullptr) return;
  size_t i = 0;
  for (; i + 1 < N && src[i] != 0; ++i) dst[i] = src[i];
  // Clears the whole tail, not just one terminator, so nothing of a longer earlier name stays
  // behind a shorter new one.
  for (; i < N; ++i) dst[i] = 0;
}

}  // namespace

// Sets up the template that fills start from: with no call data yet, the origin and all five party
// ids read as unknown. The remaining members keep the initial values given in the class.
CTspCallInfo::CTspCallInfo() {
  // Needed and used size start at the fixed part alone, because no party text or device-specific
  // data has been added yet.
  m_LineCallInfo.dwNeededSize = kLineCallInfoFixedSize;
  m_LineCallInfo.dwUsedSize = kLineCallInfoFixedSize;
  m_LineCallInfo.dwBearerMode = LINEBEARERMODE_VOICE | LINEBEARERMODE_SPEECH;
  m_LineCallInfo.dwMediaMode = LINEMEDIAMODE_UNKNOWN;
  m_LineCallInfo.dwCallStates = 0xCD07;
  m_LineCallInfo.dwOrigin = LINECALLORIGIN_UNKNOWN;
  m_LineCallInfo.dwTrunk = 0xFFFFFFFF;
  m_LineCallInfo.dwCallerIDFlags = LINECALLPARTYID_UNKNOWN;
  m_LineCallInfo.dwCalledIDFlags = LINECALLPARTYID_UNKNOWN;
  m_LineCallInfo.dwConnectedIDFlags = LINECALLPARTYID_UNKNOWN;
  m_LineCallInfo.dwRedirectionIDFlags = LINECALLPARTYID_UNKNOWN;
  m_LineCallInfo.dwRedirectingIDFlags = LINECALLPARTYID_UNKNOWN;
  // Marks these six slots with the type that SetCTICallAttributeInfo ignores on input, so a slot
  // never filled differs from one holding a record. The CTI and TAPI slots start out equal. The
  // two normal slots are left out and keep type 0.
  for (CallAttributeInfo* slot : {&m_CtiRecording, &m_TapiRecording, &m_CtiMonitorSupervisor,
                                  &m_TapiMonitorSupervisor, &m_CtiMonitorTarget, &m_TapiMonitorTarget}) {
    slot->AttType = 0xFFFFFFFF;
  }
}

// ResetSRTP has to run while the store pointer is still set, or the key block would not be
// released. The store is not deleted here, so it must outlive every record that points to it.
CTspCallInfo::~CTspCallInfo() {
  ResetSRTP();
  m_pSecureMemMgr = nullptr;
}

// Unlike the text setters, this one moves the generation on only when the id really changes, so
// repeating the same handle retires no prepared image.
DWORD CTspCallInfo::SetTapiCallID(const CtiGlobalCallHandle& handle) {
  // Packs the low 10 bits of vormelId above the low 22 bits of callId. For vormelId 2 and callId
  // 0x400005 the parts are 0x800000 and 0x5, giving 0x800005. callId 5 gives the same id, so
  // different handles can share one.
  const DWORD id = (handle.vormelId << 22) | (handle.callId & 0x3FFFFF);
  if (m_LineCallInfo.dwCallID == id) return 0;
  Touch();
  m_LineCallInfo.dwCallID = id;
  return LINECALLINFOSTATE_CALLID;
}

// The text setters share one pattern: Touch comes first, so the generation moves even when the
// text is null or unchanged. That costs at most a needless refresh, whereas a missed Touch would
// let an outdated image be served.
void CTspCallInfo::SetCtiCallingParty(const char* text) { Touch(); CopyText(CtiCallingParty, text); }
void CTspCallInfo::SetCtiCallingPartyName(const char* text) { Touch(); CopyText(CtiCallingPartyName, text); }
void CTspCallInfo::SetCtiCalledParty(const char* text) {
  Touch();
  // Null must be ruled out here because strlen cannot take it. As in the other text setters, the
  // old number then stays.
  if (text == nullptr) return;
  // The text's own length (with its NUL) decides, so a number that exactly
  // fills the field is kept whole and a longer one is reported as cut.
  SafeStringCopy(CtiCalledParty, sizeof(CtiCalledParty), text, std::strlen(text) + 1);
}
void CTspCallInfo::SetCtiCalledPartyName(const char* text) { Touch(); CopyText(CtiCalledPartyName, text); }
void CTspCallInfo::SetCtiOriginalCalledParty(const char* text) { Touch(); CopyText(CtiOriginalCalledParty, text); }
void CTspCallInfo::SetCtiOriginalCalledPartyName(const char* text) {
  Touch();
  CopyText(CtiOriginalCalledPartyName, text);
}
void CTspCallInfo::SetCtiLastRedirectingParty(const char* text) { Touch(); CopyText(CtiLastRedirectingParty, text); }
void CTspCallInfo::SetCtiLastRedirectingPartyName(const char* text) {
  Touch();
  CopyText(CtiLastRedirectingPartyName, text);
}
void CTspCallInfo::SetCtiUnmodifiedCallingParty(const char* text) {
  Touch();
  CopyText(CtiUnmodifiedCallingParty, text);
}
void CTspCallInfo::SetCtiUnmodifiedCalledParty(const char* text) { Touch(); CopyText(CtiUnmodifiedCalledParty, text); }
void CTspCallInfo::SetCtiUnmodifiedOriginalCalledParty(const char* text) {
  Touch();
  CopyText(CtiUnmodifiedOriginalCalledParty, text);
}
void CTspCallInfo::SetCtiCallingPartyPartition(const char* text) {
  Touch();
  CopyText(m_CtiCallingPartyPartition, text);
}
void CTspCallInfo::SetCtiCalledPartyPartition(const char* text) { Touch(); CopyText(m_CtiCalledPartyPartition, text); }
// The source must end with a zero unit or hold at least 99 units, since CopyWide reads until one
// of the two is reached.
void CTspCallInfo::SetCtiCallingPartyNameUnicode(const char16_t* text) {
  Touch();
  CopyWide(CtiCallingPartyNameUnicode, text);
}
void CTspCallInfo::SetCtiCalledPartyNameUnicode(const char16_t* text) {
  Touch();
  CopyWide(CtiCalledPartyNameUnicode, text);
}

// Stores the pilot and member texts exactly as handed in, whatever the pattern usage is; nothing
// is derived from the party's own number here.
void CTspCallInfo::SetCtiCallingPartyHunt(DWORD patternUsage, const char* memberDN, const char* memberPartition,
                                          const char* pilotDN, const char* pilotPartition) {
  Touch();
  m_CtiCallingPartyPatternUsage = patternUsage;
  CopyCString(m_CtiCallingPartyHuntMemberDN, memberDN);
  CopyCString(m_CtiCallingPartyHuntMemberPartition, memberPartition);
  CopyCString(m_CtiCallingPartyHuntPilotDN, pilotDN);
  CopyCString(m_CtiCallingPartyHuntPilotPartition, pilotPartition);
}

void CTspCallInfo::SetCtiCalledPartyHunt(DWORD patternUsage, const char* memberDN, const char* memberPartition,
                                         const char* pilotDN, const char* pilotPartition) {
  Touch();
  m_CtiCalledPartyPatternUsage = patternUsage;
  CopyCString(m_CtiCalledPartyHuntMemberDN, memberDN);
  CopyCString(m_CtiCalledPartyHuntMemberPartition, memberPartition);
  CopyCString(m_CtiCalledPartyHuntPilotDN, pilotDN);
  CopyCString(m_CtiCalledPartyHuntPilotPartition, pilotPartition);
}

// The returned bit tells the caller whether there is a change to report. Starting from 0, setting
// 46 returns 0x2 and setting 46 again returns 0, though the generation moves both times.
DWORD CTspCallInfo::SetTapiDSCPInfo(DWORD dscp) {
  Touch();
  if (TapiDSCPValueForAudioCalls == dscp) return 0;
  TapiDSCPValueForAudioCalls = dscp;
  return 0x2;
}

void CTspCallInfo::SetCtiUniqueCallRefID(const char* text) { Touch(); CopyText(m_CtiUniqueCallRefID, text); }
void CTspCallInfo::SetCtiOwnBridgeParticipantID(const char* text) {
  Touch();
  CopyText(m_CtiOwnBridgeParticipantID, text);
}
void CTspCallInfo::SetCtiRemoteBridgeParticipantID(const char* text) {
  Touch();
  CopyText(m_CtiRemoteBridgeParticipantID, text);
}

// Reads exactly 16 bytes with no length to check against, so the caller must supply a full
// address. Null keeps the previous one. The other three address setters follow the same rule.
void CTspCallInfo::SetCtiTransmissionIPv6Address(const uint8_t* a) {
  Touch();
  if (a != nullptr) std::memcpy(m_CtiTransmissionIPv6Address, a, 16);
}
void CTspCallInfo::SetCtiReceptionIPv6Address(const uint8_t* a) {
  Touch();
  if (a != nullptr) std::memcpy(m_CtiReceptionIPv6Address, a, 16);
}
// Returns no change bit, unlike SetTapiDSCPInfo, so a caller that has to report a change must
// compare the addresses itself beforehand.
void CTspCallInfo::SetTapiTransmissionIPv6Address(const uint8_t* a) {
  Touch();
  if (a != nullptr) std::memcpy(m_TapiTransmissionIPv6Address, a, 16);
}
void CTspCallInfo::SetTapiReceptionIPv6Address(const uint8_t* a) {
  Touch();
  if (a != nullptr) std::memcpy(m_TapiReceptionIPv6Address, a, 16);
}

// Files the whole record in the slot its own type selects, replacing what was there. Types 1 and 4
// share a slot, as do 2 and 5, so a later type 4 record overwrites a type 1 record; the stored
// AttType tells which one is held.
void CTspCallInfo::SetCTICallAttributeInfo(const CallAttributeInfo& info) {
  Touch();
  switch (info.AttType) {
    // The unused marker is dropped, so a record without a type cannot fall through to the default
    // case and overwrite m_CtiNormal.
    case 0xFFFFFFFF: return;
    case 1: case 4: m_CtiMonitorSupervisor = info; break;
    case 2: case 5: m_CtiMonitorTarget = info; break;
    case 3: m_CtiRecording = info; break;
    default: m_CtiNormal = info; break;
  }
}

// Clears a CTI slot only; the matching TAPI slot keeps its last reported value. A cleared slot has
// AttType 0, not the 0xFFFFFFFF the constructor sets, so code looking for an empty slot must
// expect both.
void CTspCallInfo::RemoveCtiCallAttributeInfo(DWORD type) {
  Touch();
  switch (type) {
    case 1: m_CtiMonitorTarget = CallAttributeInfo{}; break;
    case 2: m_CtiMonitorSupervisor = CallAttributeInfo{}; break;
    case 3: m_CtiRecording = CallAttributeInfo{}; break;
    default: m_CtiNormal = CallAttributeInfo{}; break;
  }
}

// Records that a direction was announced, takes over the server's status and, only if that is 0,
// hands the keys to the store. The result is also kept in m_SRTPStatus, which GetSRTPinfo and
// ResetSRTP rely on.
DWORD CTspCallInfo::SetCtiSRTPinfo(const SRTPKeyInfo& info) {
  Touch();
  // The direction flags are set before any check, so they say that a record arrived, not that its
  // keys were kept.
  if (info.rtpType == 1) m_CtiSRTPTransmissionSet = true;
  if (info.rtpType == 2) m_CtiSRTPReceptionSet = true;
  m_SRTPStatus = info.SecureMediaIndicator;
  if (m_SRTPStatus != 0) return m_SRTPStatus;
  // Without a store, or after an earlier failed attempt, the keys are not kept and the status
  // becomes 2. The failure flag lasts until ResetSRTP, so later records of the same call do not
  // try again.
  if (m_pSecureMemMgr == nullptr || m_SRTPKeyBlockFailed) {
    m_SRTPStatus = 2;
    return m_SRTPStatus;
  }
  // The current reference goes in and the returned one replaces it, which lets the records of both
  // directions be kept under a single reference.
  const SecureMemReference ref = m_pSecureMemMgr->SetCtiSRTPInfo(m_SRTPReference, info);
  // A pageId of 0 is how the store's failure shows; the same value marks an empty reference in
  // GetSRTPinfo and ResetSRTP.
  if (ref.pageId == 0) {
    m_SRTPKeyBlockFailed = true;
    m_SRTPStatus = 2;
  } else {
    m_SRTPReference = ref;
    // Kept for the call's own media either way; an application sees keys
    // only when the server allowed every record of them to be passed on.
    if (info.isKeyPassingallowed == 0) m_SRTPKeysPassable = false;
  }
  return m_SRTPStatus;
}

// Returns key material by value, so the caller then holds its own copy outside the store.
// m_SRTPKeysPassable is not consulted: keys come back even when they may not be passed to an
// application, and that decision has to be made elsewhere.
SRTPKeyInfo CTspCallInfo::GetSRTPinfo(DWORD rtpType) const {
  SRTPKeyInfo empty;
  // The status travels in the empty record so the caller can see why there are no keys. On a new
  // record, for example, SecureMediaIndicator comes back as 3.
  if (m_SRTPStatus != 0 || m_pSecureMemMgr == nullptr || m_SRTPReference.pageId == 0) {
    empty.SecureMediaIndicator = m_SRTPStatus;
    return empty;
  }
  if (rtpType == 1) return m_pSecureMemMgr->GetCtiTransmissionSRTPInfo(m_SRTPReference);
  if (rtpType == 2) return m_pSecureMemMgr->GetCtiReceptionSRTPInfo(m_SRTPReference);
  return empty;
}

// Can be called repeatedly: the first call clears the reference, so a second one finds pageId 0
// and releases nothing.
void CTspCallInfo::ResetSRTP() {
  Touch();
  // Status 0 is the only state in which the reference stands for kept keys. The release must come
  // before the reference is cleared below, because the store needs it to find the block.
  if (m_SRTPStatus == 0 && m_SRTPReference.pageId != 0 && m_pSecureMemMgr != nullptr) {
    m_pSecureMemMgr->ReleaseSRTPInfo(m_SRTPReference);
  }
  m_SRTPReference = SecureMemReference{};
  m_SRTPStatus = 3;
  m_CtiSRTPTransmissionSet = false;
  m_CtiSRTPReceptionSet = false;
  // Lifts the failure flag so the next key record may try the store again. Passing keys on also
  // starts out allowed again, until a record forbids it.
  m_SRTPKeyBlockFailed = false;
  m_SRTPKeysPassable = true;
}

// Copies field by field from an explicit list, so a new Cti field reaches the other call only if
// it is added here. The Tapi fields are not written and still show what this call last reported.
// Since a record has no lock, the source's call must be kept from changing during the copy. The
// SRTP reference is left out, as two records would otherwise release the same block.
void CTspCallInfo::CopyCtiCallInfo(const CTspCallInfo& s) {
  Touch();
  // The handle is atomic because other threads read it without the call's lock, so it goes through
  // its getter and setter. From here on both records answer to the same handle.
  SetCtiCallHandle(s.GetCtiCallHandle());
  CtiGlobalCallHandle_ = s.CtiGlobalCallHandle_;
  // Assigned directly, because SetCtiCallOrigin would ignore the source's origin once this record
  // has one other than 99.
  CtiCallOrigin = s.CtiCallOrigin;
  CtiCallReason = s.CtiCallReason;
  m_CtiCallReasonOverride = s.m_CtiCallReasonOverride;
  std::memcpy(CtiCallingParty, s.CtiCallingParty, sizeof(CtiCallingParty));
  std::memcpy(CtiCallingPartyName, s.CtiCallingPartyName, sizeof(CtiCallingPartyName));
  std::memcpy(CtiCalledParty, s.CtiCalledParty, sizeof(CtiCalledParty));
  std::memcpy(CtiCalledPartyName, s.CtiCalledPartyName, sizeof(CtiCalledPartyName));
  std::memcpy(CtiOriginalCalledParty, s.CtiOriginalCalledParty, sizeof(CtiOriginalCalledParty));
  std::memcpy(CtiOriginalCalledPartyName, s.CtiOriginalCalledPartyName, sizeof(CtiOriginalCalledPartyName));
  std::memcpy(CtiLastRedirectingParty, s.CtiLastRedirectingParty, sizeof(CtiLastRedirectingParty));
  std::memcpy(CtiLastRedirectingPartyName, s.CtiLastRedirectingPartyName, sizeof(CtiLastRedirectingPartyName));
  std::memcpy(CtiUnmodifiedCallingParty, s.CtiUnmodifiedCallingParty, sizeof(CtiUnmodifiedCallingParty));
  std::memcpy(CtiUnmodifiedCalledParty, s.CtiUnmodifiedCalledParty, sizeof(CtiUnmodifiedCalledParty));
  std::memcpy(CtiUnmodifiedOriginalCalledParty, s.CtiUnmodifiedOriginalCalledParty,
              sizeof(CtiUnmodifiedOriginalCalledParty));
  std::memcpy(CtiUnmodifiedLastRedirectingParty, s.CtiUnmodifiedLastRedirectingParty,
              sizeof(CtiUnmodifiedLastRedirectingParty));
  CtiCallingPartyPI = s.CtiCallingPartyPI;
  CtiCallingPartyNamePI = s.CtiCallingPartyNamePI;
  CtiCalledPartyPI = s.CtiCalledPartyPI;
  CtiCalledPartyNamePI = s.CtiCalledPartyNamePI;
  CtiOriginalCalledPartyPI = s.CtiOriginalCalledPartyPI;
  CtiOriginalCalledPartyNamePI = s.CtiOriginalCalledPartyNamePI;
  CtiLastRedirectingPartyPI = s.CtiLastRedirectingPartyPI;
  CtiLastRedirectingPartyNamePI = s.CtiLastRedirectingPartyNamePI;
  std::memcpy(CtiCallingPartyNameUnicode, s.CtiCallingPartyNameUnicode, sizeof(CtiCallingPartyNameUnicode));
  std::memcpy(CtiCalledPartyNameUnicode, s.CtiCalledPartyNameUnicode, sizeof(CtiCalledPartyNameUnicode));
  std::memcpy(CtiOriginalCalledPartyNameUnicode, s.CtiOriginalCalledPartyNameUnicode,
              sizeof(CtiOriginalCalledPartyNameUnicode));
  std::memcpy(CtiLastRedirectingPartyNameUnicode, s.CtiLastRedirectingPartyNameUnicode,
              sizeof(CtiLastRedirectingPartyNameUnicode));
  CtiCallingPartyNameLocale = s.CtiCallingPartyNameLocale;
  CtiCalledPartyNameLocale = s.CtiCalledPartyNameLocale;
  CtiOriginalCalledPartyNameLocale = s.CtiOriginalCalledPartyNameLocale;
  CtiLastRedirectingPartyNameLocale = s.CtiLastRedirectingPartyNameLocale;
  // The TAPI value keeps its old content, so a following SetTapiDSCPInfo can still report the
  // copied value as a change.
  CtiDSCPValueForAudioCalls = s.CtiDSCPValueForAudioCalls;
  std::memcpy(m_CtiCallingPartyPartition, s.m_CtiCallingPartyPartition, sizeof(m_CtiCallingPartyPartition));
  std::memcpy(m_CtiCalledPartyPartition, s.m_CtiCalledPartyPartition, sizeof(m_CtiCalledPartyPartition));
  std::memcpy(m_CtiOriginalCalledPartyPartition, s.m_CtiOriginalCalledPartyPartition,
              sizeof(m_CtiOriginalCalledPartyPartition));
  std::memcpy(m_CtiLRPPartition, s.m_CtiLRPPartition, sizeof(m_CtiLRPPartition));
  m_CtiCallingPartyNumbertype = s.m_CtiCallingPartyNumbertype;
  m_CtiCalledPartyNumberType = s.m_CtiCalledPartyNumberType;
  m_CtiOriginalCalledPartyNumberType = s.m_CtiOriginalCalledPartyNumberType;
  m_CtiLastRedirectingPartyNumberType = s.m_CtiLastRedirectingPartyNumberType;
  std::memcpy(m_CtiGlobalizedCallingPartyNumber, s.m_CtiGlobalizedCallingPartyNumber,
              sizeof(m_CtiGlobalizedCallingPartyNumber));
  // The pattern usages must travel with the hunt texts below, since usage 4 decides whether those
  // texts count.
  m_CtiCallingPartyPatternUsage = s.m_CtiCallingPartyPatternUsage;
  m_CtiCalledPartyPatternUsage = s.m_CtiCalledPartyPatternUsage;
  std::memcpy(m_CtiCallingPartyHuntPilotDN, s.m_CtiCallingPartyHuntPilotDN, sizeof(m_CtiCallingPartyHuntPilotDN));
  std::memcpy(m_CtiCallingPartyHuntPilotPartition, s.m_CtiCallingPartyHuntPilotPartition,
              sizeof(m_CtiCallingPartyHuntPilotPartition));
  std::memcpy(m_CtiCalledPartyHuntPilotDN, s.m_CtiCalledPartyHuntPilotDN, sizeof(m_CtiCalledPartyHuntPilotDN));
  std::memcpy(m_CtiCalledPartyHuntPilotPartition, s.m_CtiCalledPartyHuntPilotPartition,
              sizeof(m_CtiCalledPartyHuntPilotPartition));
  std::memcpy(m_CtiCallingPartyHuntMemberDN, s.m_CtiCallingPartyHuntMemberDN, sizeof(m_CtiCallingPartyHuntMemberDN));
  std::memcpy(m_CtiCallingPartyHuntMemberPartition, s.m_CtiCallingPartyHuntMemberPartition,
              sizeof(m_CtiCallingPartyHuntMemberPartition));
  std::memcpy(m_CtiCalledPartyHuntMemberDN, s.m_CtiCalledPartyHuntMemberDN, sizeof(m_CtiCalledPartyHuntMemberDN));
  std::memcpy(m_CtiCalledPartyHuntMemberPartition, s.m_CtiCalledPartyHuntMemberPartition,
              sizeof(m_CtiCalledPartyHuntMemberPartition));
  // The keys stay with the call that received them.
  ResetSRTP();
}

namespace {
// A text field read no further than its own size, terminated or not.
template <size_t N>
std::string_view BoundedText(const char (&field)[N]) {
  // The view points into the record and owns nothing, so it is valid only while the field stays
  // unchanged. A 49-byte field without a NUL gives a view of 49 characters.
  return std::string_view(field, strnlen(field, N));
}
}  // namespace

// Gathers the line's settings and the party texts, lets FillLineCallInfo write the fixed part and
// the texts, then adds the device-specific part. It does not refresh the TAPI side, so the caller
// must have brought that up to date. The caller must also keep the record from changing until it
// returns.
LONG CTspCallInfo::GetLineCallInfo(LINECALLINFO* info, DWORD lineDeviceId, DWORD mediaMode, DWORD extVersion,
                                   bool calledPartyDisplay) const {
  halvo::calls::LineCallInfoLine line;
  line.tapiDeviceId = lineDeviceId;
  line.calledPartyDisplay = calledPartyDisplay;
  // The call's media mode carries automated voice only for a line whose
  // device is opened first-party with media (never a park or pickup line).
  line.firstPartyWithMedia = (mediaMode & LINEMEDIAMODE_AUTOMATEDVOICE) != 0;
  halvo::calls::LineCallInfoTexts texts;
  texts.callerId = BoundedText(m_TapiParties.callerId);
  texts.callerIdName = BoundedText(m_TapiParties.callerIdName);
  texts.calledId = BoundedText(m_TapiParties.calledId);
  texts.calledIdName = BoundedText(m_TapiParties.calledIdName);
  texts.connectedId = BoundedText(m_TapiParties.connectedId);
  texts.connectedIdName = BoundedText(m_TapiParties.connectedIdName);
  texts.redirectionId = BoundedText(m_TapiParties.redirectionId);
  texts.redirectionIdName = BoundedText(m_TapiParties.redirectionIdName);
  texts.redirectingId = BoundedText(m_TapiParties.redirectingId);
  texts.redirectingIdName = BoundedText(m_TapiParties.redirectingIdName);
  // Declared outside the block below so that its bytes still exist during the fill, even if texts
  // merely refers to them.
  std::string displayUnicode;
  // Without this option the display texts stay at their defaults, and the fill is told so through
  // line.calledPartyDisplay as well.
  if (calledPartyDisplay) {
    texts.displayCalledParty = BoundedText(m_TapiDisplayableCalledParty);
    texts.displayCalledPartyName = BoundedText(m_TapiDisplayableCalledPartyName);
    // The Unicode name joins the other parts as UTF-8, at most 199 bytes.
    const char16_t* wide = m_TapiDisplayableCalledPartyNameUnicode;
    // Counts units up to the field size, so a name that fills all 100 units without a zero is not
    // read past its end.
    size_t units = 0;
    while (units < kPartyNameSize && wide[units] != 0) ++units;
    displayUnicode = halvo::Utf16ToUtf8(std::u16string_view(wide, units));
    if (displayUnicode.size() > kDisplayUnicodeBytes) {
      // Cut before the character that would not fit whole.
      size_t cut = kDisplayUnicodeBytes;
      while (cut > 0 && (static_cast<unsigned char>(displayUnicode[cut]) & 0xC0) == 0x80) --cut;
      // For example, 67 characters of three bytes each make 201 bytes. Byte 199 is in the middle
      // of the last character, so the cut steps back to 198, where that character begins, and 66
      // whole characters remain.
      displayUnicode.resize(cut);
    }
    texts.displayCalledPartyNameUnicode = displayUnicode;
    texts.displayCalledPartyPartition = BoundedText(m_TapiDisplayableCalledPartyPartition);
  }
  // This must come first: the device-specific steps below work on the structure it has filled.
  halvo::calls::FillLineCallInfo(info, m_LineCallInfo, line, texts);
  LONG result = FillInLINECALLINFO_Ext(extVersion, info);
  // Any one of the selection bits is enough here, whereas IsBlockDynamicDataSet demands all the
  // bits it is given. If the first step failed, its error is returned as it is and the replacement
  // is not tried.
  if (result == 0 && (m_BlockDynamicData & halvo::calls::kDataOnlySelection) != 0) {
    result = FillInLINECALLINFO_ExtDataOnly(extVersion, info);
  }
  return result;
}

// Reads the fields directly, so the caller must hold the call's lock for the lines to belong to
// one consistent state.
void CTspCallInfo::Print() const {
  OVQScope scope("CTspCallInfo::Print()", 1);
  // Loaded once for both lines below, so they cannot mix halves of two handles if another thread
  // reads or sets it meanwhile.
  const CtiCallHandle handle = GetCtiCallHandle();
  scope.Trace(kDetailed, "CtiCallHandle.vormelId = 0x%08X", handle.vormelId);
  scope.Trace(kDetailed, "CtiCallHandle.callLegId = 0x%08X", handle.callLegId);
  scope.Trace(kDetailed, "CtiGlobalCallHandle = 0x%08X/0x%08X", CtiGlobalCallHandle_.vormelId,
              CtiGlobalCallHandle_.callId);
  scope.Trace(kDetailed, "CtiCallOrigin = %u, CtiCallReason = %u", CtiCallOrigin, CtiCallReason);
  scope.Trace(kDetailed, "LINECALLINFO.dwCallID = 0x%08X", m_LineCallInfo.dwCallID);
  scope.Trace(kDetailed, "CtiCallingParty = %s", CtiCallingParty);
  scope.Trace(kDetailed, "CtiCalledParty = %s", CtiCalledParty);
  scope.Trace(kDetailed, "CtiUnmodifiedCallingParty = %s", CtiUnmodifiedCallingParty);
  scope.Trace(kDetailed, "CtiCallingPartyPI = %u", CtiCallingPartyPI);
  scope.Trace(kDetailed, "InternalConnectedID = %s", m_TapiParties.internalConnectedId);
  scope.Trace(kDetailed, "InternalConnectedIDName = %s", m_TapiParties.internalConnectedIdName);
  // The rows point straight into the record, and %s reads up to the NUL, so a field listed here
  // must always be terminated. To trace another text, add a row.
  const struct {
    const char* label;
    const char* value;
  } parties[] = {{"LINECALLINFO.dwCallerID", m_TapiParties.callerId},
                 {"LINECALLINFO.dwCallerIDName", m_TapiParties.callerIdName},
                 {"LINECALLINFO.dwCalledID", m_TapiParties.calledId},
                 {"LINECALLINFO.dwCalledIDName", m_TapiParties.calledIdName},
                 {"LINECALLINFO.dwConnectedID", m_TapiParties.connectedId},
                 {"LINECALLINFO.dwConnectedIDName", m_TapiParties.connectedIdName},
                 {"LINECALLINFO.dwRedirectionID", m_TapiParties.redirectionId},
                 {"LINECALLINFO.dwRedirectionIDName", m_TapiParties.redirectionIdName},
                 {"LINECALLINFO.dwRedirectingID", m_TapiParties.redirectingId},
                 {"LINECALLINFO.dwRedirectingIDName", m_TapiParties.redirectingIdName},
                 {"m_TapiUniqueCallRefID", m_TapiUniqueCallRefID},
                 {"m_CtiUniqueCallRefID", m_CtiUniqueCallRefID},
                 {"m_TapiOwnBridgeParticipantID", m_TapiOwnBridgeParticipantID},
                 {"m_TapiRemoteBridgeParticipantID", m_TapiRemoteBridgeParticipantID},
                 {"m_CtiOwnBridgeParticipantID", m_CtiOwnBridgeParticipantID},
                 {"m_CtiRemoteBridgeParticipantID", m_CtiRemoteBridgeParticipantID}};
  for (const auto& party : parties) scope.Trace(kDetailed, "%s = %s", party.label, party.value);
  scope.Trace(kDetailed, "m_UpdatingFromExistingCall = %d, m_TapiExtendedCallReason = %u",
              int(m_UpdatingFromExistingCall), m_TapiExtendedCallReason);
  scope.Trace(kDetailed, "m_CallAttributeType = %u, m_CallingPartySide = %u, m_FarEndEndpointType = %u",
              m_CallAttributeType, m_CallingPartySide, m_FarEndEndpointType);
  scope.Trace(kDetailed, "m_TapiCallAttributeBitMask = 0x%08X, m_CtiCallAttributeBitMask = 0x%08X",
              m_TapiCallAttributeBitMask, m_CtiCallAttributeBitMask);
  scope.Trace(kDetailed, "m_devSpecInfoState = 0x%08X, m_devSpecInfoReady = %d", m_devSpecInfoState,
              int(m_devSpecInfoReady));
  const struct {
    const char* label;
    const uint8_t* address;
  } addresses[] = {{"m_CtiFarEndIPv6Address", m_CtiFarEndIPv6Address},
                   {"m_CtiTransmissionIPv6Address", m_CtiTransmissionIPv6Address},
                   {"m_CtiReceptionIPv6Address", m_CtiReceptionIPv6Address},
                   {"m_TapiFarEndIPv6Address", m_TapiFarEndIPv6Address},
                   {"m_TapiTransmissionIPv6Address", m_TapiTransmissionIPv6Address},
                   {"m_TapiReceptionIPv6Address", m_TapiReceptionIPv6Address}};
  for (const auto& a : addresses) {
    // Sixteen bytes give 32 hex digits plus a NUL, 33 characters in all, so 40 is enough.
    char text[40] = {};
    // The size 3 covers two digits and a NUL, and each pass overwrites the NUL of the one before.
    // Byte 1 with value 0x0A puts "0a" at positions 2 and 3 and the NUL at 4. The result is plain
    // hex without colons.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", a.address[i]);
    scope.Trace(kDetailed, "%s = %s", a.label, text);
  }
  scope.Trace(kDetailed, "m_CtiFarEndIPAddressingMode = %u, m_TapiFarEndIPAddressingMode = %u",
              m_CtiFarEndIPAddressingMode, m_TapiFarEndIPAddressingMode);
  scope.Trace(kDetailed, "CtiDSCPValueForAudioCalls = %u", CtiDSCPValueForAudioCalls);
  scope.Trace(kDetailed, "m_CtiCallSecurityStatus = %u", m_CtiCallSecurityStatus);
  scope.Trace(kDetailed, "m_CallingPartyIpAddr = 0x%08X", m_CallingPartyIpAddr);
  scope.Trace(kDetailed, "m_TapiKYVCallID = 0x%08X", m_TapiKYVCallID);
  // Only the key parameters; key and salt bytes never reach a trace.
  scope.Trace(kDetailed, "SRTP status = %u, transmission set = %d, reception set = %d", m_SRTPStatus,
              m_CtiSRTPTransmissionSet, m_CtiSRTPReceptionSet);
  // The second label differs from its field: the value traced as m_VormelID is m_TapiVormelID.
  scope.Trace(kDetailed, "m_TapiGlobalCallID = 0x%08X, m_VormelID = 0x%08X", m_TapiGlobalCallID, m_TapiVormelID);
}

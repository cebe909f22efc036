#include "provider/cti/session/events/NewCallEventObjects.h"

#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

namespace {

// The party block at `b`: four unmodified numbers, eight presentation flags,
// four Unicode names, four locales, four party DN information records.
void ReadParties(CtiPartyBlock& p, const JyrMessageView& msg, size_t b) {
  for (int i = 0; i < 4; ++i) {
    Text(p.unmodified[i], msg, b + 8 * i);
    Unicode(p.unicodeNames[i], msg, b + 64 + 16 * i);
    p.locales[i] = msg.Dword(b + 128 + 4 * i);
    CopyPartyDNRecord(p.dnInfo[i], msg, b + 144 + 12 * i);
  }
  for (int i = 0; i < 8; ++i) p.presentation[i] = msg.Dword(b + 32 + 4 * i);
}

void ReadHunt(CtiHuntFields& h, const JyrMessageView& msg, size_t b) {
  TextsAt(msg, b, h.cgpnHuntMemberDN, h.cgpnHuntMemberPartition, h.cdpnHuntMemberDN, h.cdpnHuntMemberPartition);
  DwordsAt(msg, b + 32, h.cgpnPatternUsage, h.cdpnPatternUsage);
}

// The byte block: its size cut to the buffer and only bytes that are there.
template <size_t N>
DWORD ReadBlock(BYTE (&dst)[N], const JyrMessageView& msg, size_t pos) {
  return DWORD(Bytes(dst, msg, pos));
}

void ReadParticipantAt(CtiParticipantRecord& r, const JyrMessageView& msg, size_t at) {
  using P = JyrLayout::ParticipantInfo_t;
  Text(r.ParticipantNumber, msg, at + P::ParticipantNumber);
  Text(r.ParticipantUnmodifiedNumber, msg, at + P::ParticipantUnmodifiedNumber);
  Text(r.ParticipantName, msg, at + P::ParticipantName);
  r.bParticipantNumberPi = msg.Dword(at + P::bParticipantNumberPi);
  r.bParticipantNamePi = msg.Dword(at + P::bParticipantNamePi);
  r.dwEndpointType = msg.Dword(at + P::dwEndpointType);
  r.dwCallState = msg.Dword(at + P::dwCallState);
  Unicode(r.unicodeParticipantName, msg, at + P::unicodeParticipantName);
  r.unicodeParticipantNameLocale = msg.Dword(at + P::unicodeParticipantNameLocale);
  CopyPartyDNRecord(r.ParticipantDNInfo, msg, at + P::ParticipantDNInfo);
  r.ParticipantCallHandle = CallHandleAt(msg, at + P::ParticipantCallHandle);
  Text(r.BridgeParticipantID, msg, at + P::BridgeParticipantID);
  Text(r.participantHuntMemberDN, msg, at + P::participantHuntMemberDN);
  Text(r.participantHuntMemberPartition, msg, at + P::participantHuntMemberPartition);
}

void ReadParticipant(CtiParticipantRecord& r, const JyrMessageView& msg, size_t descriptorPos) {
  if (size_t at = RecordAt(msg, descriptorPos, JyrLayout::ParticipantInfo_t::SIZE)) ReadParticipantAt(r, msg, at);
}

// Up to the room of participants; the count kept never exceeds it.
DWORD ReadParticipants(CtiParticipantRecord (&dst)[kParticipantSlots], const JyrMessageView& msg, size_t pos,
                       const char* owner) {
  ArrayRange a = ArrayAt(msg, pos, JyrLayout::ParticipantInfo_t::SIZE, kParticipantSlots);
  if (a.announced > kParticipantSlots && int32_t(a.announced) > 0) {
    OVQScope scope(owner, halvo::trace::kCategoryGeneral);
    scope.Error("%u participants; the first %u are kept", a.announced, unsigned(kParticipantSlots));
  }
  for (size_t i = 0; i < a.count; ++i) ReadParticipantAt(dst[i], msg, a.offset + i * a.elementSize);
  return DWORD(a.count);
}

// What the new and existing call share: the head at 32 to 84 and the state
// block from statePos on (state, origin, the byte block, far end, endpoint
// type, reason).
void ReadOfferHead(CtiCallOfferData& d, const JyrMessageView& msg, size_t statePos) {
  d.bLineHandleSpecified = msg.Dword(40);
  if (d.bLineHandleSpecified) d.lineHandle = LineHandleAt(msg, 32);
  Text(d.DeviceName, msg, 44);
  d.CallHandle = CallHandleAt(msg, 52);
  d.GlobalCallHandle = GlobalHandleAt(msg, 60);
  TextsAt(msg, 68, d.CallingParty, d.CalledParty, d.OriginalCalledParty);
  DwordsAt(msg, statePos, d.dwState, d.dwOrigin);
  d.dwBytesSize = ReadBlock(d.Bytes, msg, statePos + 8);
  DwordsAt(msg, statePos + 16, d.bFarEndpointSpecified, d.dwFarEndpointVormelId, d.dwEndpointType, d.dwCallReason);
}

// The far-end line, presentation, priority, globalized number, IPv6 address
// and rollover flag both lay out alike from pos on.
void ReadOfferTail(CtiCallOfferData& d, const JyrMessageView& msg, size_t pos, char (&globalized)[49],
                   BYTE& rollover) {
  TextsAt(msg, pos, d.farEndLineIdDN, d.farEndLineIdPartition);
  d.CallPresentable = FlagTrue(msg, pos + 16);
  d.FeaturePriority = msg.Dword(pos + 20);
  Text(globalized, msg, pos + 24);
  Bytes(d.IPv6Address, msg, pos + 32);
  d.dwIPv6AddressingMode = msg.Dword(pos + 40);
  rollover = FlagTrue(msg, pos + 44);
  Text(d.UniqueCallRefID, msg, pos + 48);
}

}  // namespace

CTapiApiCtiLineNewCallEvent::CTapiApiCtiLineNewCallEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  ReadOfferHead(d, msg, 92);
  TextsAt(msg, 124, d.CallingPartyName, d.CalledPartyName, d.OriginalCalledPartyName, d.LastRedirectingParty,
          d.LastRedirectingPartyName, d.CallingPartyDeviceName);
  Text(d.MediaDeviceName, msg, 188);
  d.dwMediaResourceId = msg.Dword(196);
  d.bRemoteInUse = msg.Dword(172);
  d.HeldCallHandle = CallHandleAt(msg, 176);
  d.bPrivacy = msg.Dword(184);
  ReadParties(d.parties, msg, 200);
  DwordsAt(msg, 392, d.dwCallAttributeType, d.dwCallingPartyIpAddr);
  ReadOfferTail(d, msg, 400, d.GlobalizedCallingParty, d.bIsRolloverCall);
  TextsAt(msg, 456, d.hunt.cgpnHuntMemberDN, d.hunt.cgpnHuntMemberPartition);
  DwordsAt(msg, 472, d.hunt.cgpnPatternUsage, d.hunt.cdpnPatternUsage);
}

CTapiApiCtiLineExistingCallEvent::CTapiApiCtiLineExistingCallEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  ReadOfferHead(d, msg, 100);
  Text(d.LastRedirectingParty, msg, 92);
  d.dwUnnamed132 = msg.Dword(132);
  d.dwOtherParticipantCount =
      ReadParticipants(d.OtherParticipants, msg, 136, "CTapiApiCtiLineExistingCallEvent()");
  TextsAt(msg, 152, d.CallingPartyName, d.CalledPartyName, d.OriginalCalledPartyName, d.LastRedirectingPartyName,
          d.CallingPartyDeviceName);
  ReadParticipant(d.ControllerParticipant, msg, 192);
  Text(d.MediaDeviceName, msg, 204);
  DwordsAt(msg, 212, d.dwMediaResourceId, d.dwUnnamed216, d.dwUnnamed220, d.bRemoteInUse);
  d.HeldCallHandle = CallHandleAt(msg, 228);
  DwordsAt(msg, 236, d.bPrivacy, d.dwUnnamed240);
  ReadParties(d.parties, msg, 244);
  d.dwUnnamed436 = msg.Dword(436);
  TextsAt(msg, 440, d.LocalConferenceBridgeId, d.LocalConferenceBridgeName);
  DwordsAt(msg, 456, d.AdvanceAdhocConferenceEnabled, d.dwUnnamed460, d.dwCallingPartyIpAddr,
           d.dwOverallCallSecurityStatus);
  ReadOfferTail(d, msg, 472, d.globalizedCallingPartyNumber, d.bCallSetupByRollover);
  ReadHunt(d.hunt, msg, 528);
  Text(d.calledPartyDeviceName, msg, 568);
}

CTapiApiCtiLineCallStateEvent::CTapiApiCtiLineCallStateEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  DwordsAt(msg, 48, d.dwState, d.dwCause, d.bFarEndpointSpecified, d.dwFarEndpointVormelId, d.dwEndpointType);
  Text(d.FwdDestAddress, msg, 68);
  d.dwCallReason = msg.Dword(76);
  d.ReadSideBySide(msg, 80);
  TextsAt(msg, 144, d.CallingPartyDeviceName, d.MediaDeviceName);
  DwordsAt(msg, 160, d.dwMediaResourceId, d.bRemoteInUse, d.bPrivacy, d.dwCallSelectStatus);
  ReadParties(d.parties, msg, 176);
  CopyPartyDNRecord(d.fwdDestPartyDNInfo, msg, 368);
  DwordsAt(msg, 380, d.dwCallingPartyIpAddr, d.dwOverallCallSecurityStatus);
  Text(d.globalizedCallingPartyNumber, msg, 388);
  Bytes(d.IPv6Address, msg, 396);
  d.dwIPv6AddressingMode = msg.Dword(404);
  d.bIsConsultSetupByRollover = FlagTrue(msg, 408);
  Text(d.calledPartyDeviceName, msg, 456);
  ReadHunt(d.hunt, msg, 416);
}

CTapiApiCtiLineCallPartyInfoChangedEvent::CTapiApiCtiLineCallPartyInfoChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  d.bCallingPartyChanged = msg.Dword(48);
  TextsAt(msg, 52, d.CallingParty, d.CallingPartyName);
  d.bCalledPartyChanged = msg.Dword(68);
  TextsAt(msg, 72, d.CalledParty, d.CalledPartyName, d.OriginalCalledParty, d.OriginalCalledPartyName,
          d.LastRedirectingParty, d.LastRedirectingPartyName);
  DwordsAt(msg, 120, d.dwEndpointType, d.dwCallReason, d.bRemoteInUse, d.bPrivacy);
  ReadParties(d.parties, msg, 136);
  TextsAt(msg, 328, d.farEndLineIdDN, d.farEndLineIdPartition, d.globalizedCallingPartyNumber);
  TextsAt(msg, 392, d.callingPartyDeviceName, d.calledPartyDeviceName);
  ReadHunt(d.hunt, msg, 352);
  d.CallAttributeType = msg.Dword(408);
}

CTapiApiCtiLineGlobalCallHandleChangedEvent::CTapiApiCtiLineGlobalCallHandleChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  d.newGlobalCallHandle = GlobalHandleAt(msg, 48);
  d.dwCallReason = msg.Dword(56);
  TextsAt(msg, 60, d.callingParty, d.callingPartyName, d.calledParty, d.calledPartyName, d.originalCalledParty,
          d.originalCalledPartyName, d.lastRedirectingParty, d.lastRedirectingPartyName);
  DwordsAt(msg, 124, d.bRemoteInUse, d.bPrivacy);
  ReadParties(d.parties, msg, 132);
  TextsAt(msg, 324, d.globalCallHandleChangeString, d.UniqueCallRefID);
}

namespace {

template <size_t N>
void ReadPrivacyLike(CtiPrivacyLikeData<N>& d, const JyrMessageView& msg, size_t shift, bool select) {
  CallHandlesAt32(d, msg);
  TextsAt(msg, 48, d.CallingParty, d.CallingPartyName, d.CalledParty, d.CalledPartyName);
  DwordsAt(msg, 80, d.dwCallReason, d.bPrivacy, d.bRemoteInUse);
  if (select) d.dwCallSelectStatus = msg.Dword(92);
  TextsAt(msg, 92 + shift, d.UnmodifiedCallingParty, d.UnmodifiedCalledParty);
  for (int i = 0; i < 4; ++i) d.presentation[i] = msg.Dword(108 + shift + 4 * i);
  Unicode(d.unicodeCallingPartyName, msg, 124 + shift);
  Unicode(d.unicodeCalledPartyName, msg, 140 + shift);
  DwordsAt(msg, 156 + shift, d.UnicodeCallingPartyLocale, d.UnicodeCalledPartyLocale);
  if (select) {
    CopyPartyDNRecord(d.callingPartyDNInfo, msg, 164 + shift);
    CopyPartyDNRecord(d.calledPartyDNInfo, msg, 176 + shift);
    Text(d.trailingPartyString, msg, 188 + shift);
  } else {
    CopyPartyDNSIPInfo(d.callingPartyDNInfo.sip, msg, 164 + shift);
    CopyPartyDNSIPInfo(d.calledPartyDNInfo.sip, msg, 176 + shift);
  }
}

}  // namespace

CTapiApiCtiLineCallPrivacyChangedEvent::CTapiApiCtiLineCallPrivacyChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  ReadPrivacyLike(m_Data, msg, 0, false);
}

CTapiApiCtiLineCallSelectChangedEvent::CTapiApiCtiLineCallSelectChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  ReadPrivacyLike(m_Data, msg, 4, true);
}

CTapiApiCtiLineCallConferenceStateChangedEvent::CTapiApiCtiLineCallConferenceStateChangedEvent(
    const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  d.dwConferenceStateChangedId = msg.Dword(48);
  d.globalCallHandle = GlobalHandleAt(msg, 52);
  d.dwPartyModified = msg.Dword(60);
  ReadParticipant(d.ChangedParticipant, msg, 64);
  d.dwOtherParticipantCount =
      ReadParticipants(d.OtherParticipants, msg, 76, "CTapiApiCtiLineCallConferenceStateChangedEvent()");
  ReadParticipant(d.ControllerParticipant, msg, 92);
  DwordsAt(msg, 104, d.dwCallReason, d.bRemoteInUse, d.bPrivacy);
  Text(d.ControllerDeviceName, msg, 116);
  ArrayRange idle = ArrayAt(msg, 124, 8, kIdleCallHandleSlots);
  for (size_t i = 0; i < idle.count; ++i) d.IdleCallHandles[i] = CallHandleAt(msg, idle.offset + i * idle.elementSize);
  d.dwIdleCallHandleCount = DWORD(idle.count);
  ReadParticipant(d.RequestorParticipant, msg, 140);
  TextsAt(msg, 152, d.RequestorDeviceName, d.LocalConferenceBridgeId, d.LocalConferenceBridgeName);
  d.AdvanceAdhocConferenceEnabled = msg.Dword(176);
}

#include "provider/cti/session/events/NewCallEventObjects.h"

#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/cti/wire/messages/NewCallEvents.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

namespace {

// The party block: four unmodified numbers, eight presentation flags, four
// Unicode names, four locales, four party DN information records. Every call
// event that carries it lays it out alike; offsets count from its first field.
namespace PartyBlock {
using S = JyrLayout::CallStateChangedEvent;
constexpr size_t presentation = S::bCallingPartyPi - S::UnmodifiedCallingParty,
                 unicodeNames = S::unicodeCallingPartyName - S::UnmodifiedCallingParty,
                 locales = S::UnicodeCallingPartyLocale - S::UnmodifiedCallingParty,
                 dnInfo = S::callingPartyDNInfo - S::UnmodifiedCallingParty;
}  // namespace PartyBlock

// Where the party block of the event laid out as L begins (its layout checked).
template <class L>
constexpr size_t PartyBlockOf() {
  constexpr size_t b = L::UnmodifiedCallingParty;
  static_assert(L::UnmodifiedLastRedirectingParty == b + 3 * sizeof(JYR_ByteArray) &&
                L::bCallingPartyPi == b + PartyBlock::presentation &&
                L::bLastRedirectingPartyNamePi == b + PartyBlock::presentation + 7 * sizeof(DWORD) &&
                L::unicodeCallingPartyName == b + PartyBlock::unicodeNames &&
                L::unicodeLastRedirectingPartyName == b + PartyBlock::unicodeNames + 3 * sizeof(JYR_Array) &&
                L::UnicodeCallingPartyLocale == b + PartyBlock::locales &&
                L::UnicodeLastRedirectingPartyLocale == b + PartyBlock::locales + 3 * sizeof(DWORD) &&
                L::callingPartyDNInfo == b + PartyBlock::dnInfo &&
                L::lastRedirectingPartyDNInfo == b + PartyBlock::dnInfo + 3 * sizeof(JYR_Struct));
  return b;
}

void ReadParties(CtiPartyBlock& p, const JyrMessageView& msg, size_t b) {
  for (int i = 0; i < 4; ++i) {
    Text(p.unmodified[i], msg, b + sizeof(JYR_ByteArray) * i);
    Unicode(p.unicodeNames[i], msg, b + PartyBlock::unicodeNames + sizeof(JYR_Array) * i);
    p.locales[i] = msg.Dword(b + PartyBlock::locales + sizeof(DWORD) * i);
    CopyPartyDNRecord(p.dnInfo[i], msg, b + PartyBlock::dnInfo + sizeof(JYR_Struct) * i);
  }
  for (int i = 0; i < 8; ++i) p.presentation[i] = msg.Dword(b + PartyBlock::presentation + sizeof(DWORD) * i);
}

// The hunt block: four hunt member strings, then the two pattern usages.
template <class L>
constexpr size_t HuntBlockOf() {
  constexpr size_t b = L::cgpnHuntMemberDN;
  static_assert(L::cdpnHuntMemberPartition == b + 3 * sizeof(JYR_ByteArray) &&
                L::cgpnPatternUsage == b + 4 * sizeof(JYR_ByteArray) && L::cdpnPatternUsage == L::cgpnPatternUsage + 4);
  return b;
}

void ReadHunt(CtiHuntFields& h, const JyrMessageView& msg, size_t b) {
  TextsAt(msg, b, h.cgpnHuntMemberDN, h.cgpnHuntMemberPartition, h.cdpnHuntMemberDN, h.cdpnHuntMemberPartition);
  DwordsAt(msg, b + 4 * sizeof(JYR_ByteArray), h.cgpnPatternUsage, h.cdpnPatternUsage);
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
    OVQScope scope(OVQScope::Copied{owner}, halvo::trace::kCategoryGeneral);
    scope.Error("%u participants; the first %u are kept", a.announced, unsigned(kParticipantSlots));
  }
  for (size_t i = 0; i < a.count; ++i) ReadParticipantAt(dst[i], msg, a.offset + i * a.elementSize);
  return DWORD(a.count);
}

// What the new and existing call share: the head (the same in both) and the
// state block from the state on (state, origin, the byte block, far end,
// endpoint type, reason), whose offsets count from the state.
using NewCall = JyrLayout::NewCallEvent;
using ExistingCall = JyrLayout::ExistingCallEvent;
static_assert(ExistingCall::bLineHandleSpecified == NewCall::bLineHandleSpecified &&
              ExistingCall::DeviceName == NewCall::DeviceName && ExistingCall::CallHandle == NewCall::CallHandle &&
              ExistingCall::GlobalCallHandle == NewCall::GlobalCallHandle &&
              ExistingCall::CallingParty == NewCall::CallingParty &&
              NewCall::OriginalCalledParty == NewCall::CallingParty + 2 * sizeof(JYR_ByteArray) &&
              ExistingCall::OriginalCalledParty == NewCall::OriginalCalledParty);
namespace OfferState {
constexpr size_t bytes = NewCall::unnamedBytes100 - NewCall::dwState,
                 farEnd = NewCall::bFarEndpointSpecified - NewCall::dwState;
static_assert(NewCall::dwOrigin == NewCall::dwState + 4 && NewCall::dwCallReason == NewCall::dwState + farEnd + 12 &&
              ExistingCall::dwOrigin == ExistingCall::dwState + 4 &&
              ExistingCall::unnamedBytes108 == ExistingCall::dwState + bytes &&
              ExistingCall::bFarEndpointSpecified == ExistingCall::dwState + farEnd &&
              ExistingCall::dwCallReason == ExistingCall::dwState + farEnd + 12);
}  // namespace OfferState

void ReadOfferHead(CtiCallOfferData& d, const JyrMessageView& msg, size_t statePos) {
  d.bLineHandleSpecified = msg.Dword(NewCall::bLineHandleSpecified);
  if (d.bLineHandleSpecified) d.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  Text(d.DeviceName, msg, NewCall::DeviceName);
  d.CallHandle = CallHandleAt(msg, NewCall::CallHandle);
  d.GlobalCallHandle = GlobalHandleAt(msg, NewCall::GlobalCallHandle);
  TextsAt(msg, NewCall::CallingParty, d.CallingParty, d.CalledParty, d.OriginalCalledParty);
  DwordsAt(msg, statePos, d.dwState, d.dwOrigin);
  d.dwBytesSize = ReadBlock(d.Bytes, msg, statePos + OfferState::bytes);
  DwordsAt(msg, statePos + OfferState::farEnd, d.bFarEndpointSpecified, d.dwFarEndpointVormelId, d.dwEndpointType,
           d.dwCallReason);
}

// The far-end line, presentation, priority, globalized number, IPv6 address
// and rollover flag both lay out alike from the far-end line on.
namespace OfferTail {
constexpr size_t presentable = NewCall::CallPresentable - NewCall::farEndLineIdDN,
                 priority = NewCall::FeaturePriority - NewCall::farEndLineIdDN,
                 globalized = NewCall::GlobalizedCallingParty - NewCall::farEndLineIdDN,
                 ipv6 = NewCall::IPv6Address - NewCall::farEndLineIdDN,
                 ipv6Mode = NewCall::dwIPv6AddressingMode - NewCall::farEndLineIdDN,
                 rollover = NewCall::bIsRolloverCall - NewCall::farEndLineIdDN,
                 callRef = NewCall::UniqueCallRefID - NewCall::farEndLineIdDN;
constexpr size_t e = ExistingCall::farEndLineIdDN;
static_assert(NewCall::farEndLineIdPartition == NewCall::farEndLineIdDN + sizeof(JYR_ByteArray) &&
              ExistingCall::farEndLineIdPartition == e + sizeof(JYR_ByteArray) &&
              ExistingCall::CallPresentable == e + presentable && ExistingCall::FeaturePriority == e + priority &&
              ExistingCall::globalizedCallingPartyNumber == e + globalized && ExistingCall::IPv6Address == e + ipv6 &&
              ExistingCall::dwIPv6AddressingMode == e + ipv6Mode &&
              ExistingCall::bCallSetupByRollover == e + rollover &&
              ExistingCall::UniqueCallRefID == e + callRef);
}  // namespace OfferTail

void ReadOfferTail(CtiCallOfferData& d, const JyrMessageView& msg, size_t pos, char (&globalized)[49],
                   BYTE& rollover) {
  TextsAt(msg, pos, d.farEndLineIdDN, d.farEndLineIdPartition);
  d.CallPresentable = FlagTrue(msg, pos + OfferTail::presentable);
  d.FeaturePriority = msg.Dword(pos + OfferTail::priority);
  Text(globalized, msg, pos + OfferTail::globalized);
  Bytes(d.IPv6Address, msg, pos + OfferTail::ipv6);
  d.dwIPv6AddressingMode = msg.Dword(pos + OfferTail::ipv6Mode);
  rollover = FlagTrue(msg, pos + OfferTail::rollover);
  Text(d.UniqueCallRefID, msg, pos + OfferTail::callRef);
}

// The global call handle change spells its unmodified numbers with a small letter.
struct GlobalHandleChangedParties : JyrLayout::CallGlobalCallHandleChangedEvent {
  static constexpr size_t UnmodifiedCallingParty = unmodifiedCallingParty,
                          UnmodifiedLastRedirectingParty = unmodifiedLastRedirectingParty;
};

}  // namespace

CTapiApiCtiLineNewCallEvent::CTapiApiCtiLineNewCallEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using L = NewCall;
  auto& d = m_Data;
  ReadOfferHead(d, msg, L::dwState);
  TextsAt(msg, L::CallingPartyName, d.CallingPartyName, d.CalledPartyName, d.OriginalCalledPartyName,
          d.LastRedirectingParty, d.LastRedirectingPartyName, d.CallingPartyDeviceName);
  Text(d.MediaDeviceName, msg, L::MediaDeviceName);
  d.dwMediaResourceId = msg.Dword(L::dwMediaResourceId);
  d.bRemoteInUse = msg.Dword(L::bRemoteInUse);
  d.HeldCallHandle = CallHandleAt(msg, L::HeldCallHandle);
  d.bPrivacy = msg.Dword(L::bPrivacy);
  ReadParties(d.parties, msg, PartyBlockOf<L>());
  DwordsAt(msg, L::dwCallAttributeType, d.dwCallAttributeType, d.dwCallingPartyIpAddr);
  ReadOfferTail(d, msg, L::farEndLineIdDN, d.GlobalizedCallingParty, d.bIsRolloverCall);
  // The new call names the calling side's hunt member only.
  TextsAt(msg, L::cgpnHuntMemberDN, d.hunt.cgpnHuntMemberDN, d.hunt.cgpnHuntMemberPartition);
  DwordsAt(msg, L::cgpnPatternUsage, d.hunt.cgpnPatternUsage, d.hunt.cdpnPatternUsage);
}

CTapiApiCtiLineExistingCallEvent::CTapiApiCtiLineExistingCallEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = ExistingCall;
  auto& d = m_Data;
  ReadOfferHead(d, msg, L::dwState);
  Text(d.LastRedirectingParty, msg, L::LastRedirectingParty);
  // The words the table leaves unnamed are kept as received: the one before
  // the participants, two after the media resource, one after the privacy
  // flag, one after the party block and one after the bridge flag.
  d.dwUnnamed132 = msg.Dword(L::dwCallReason + 4);
  d.dwOtherParticipantCount =
      ReadParticipants(d.OtherParticipants, msg, L::OtherParticipants, "CTapiApiCtiLineExistingCallEvent()");
  TextsAt(msg, L::CallingPartyName, d.CallingPartyName, d.CalledPartyName, d.OriginalCalledPartyName,
          d.LastRedirectingPartyName, d.CallingPartyDeviceName);
  ReadParticipant(d.ControllerParticipant, msg, L::ControllerParticipant);
  Text(d.MediaDeviceName, msg, L::MediaDeviceName);
  static_assert(L::bRemoteInUse == L::dwMediaResourceId + 12 &&
                L::dwCallingPartyIpAddr == L::AdvanceAdhocConferenceEnabled + 8);
  DwordsAt(msg, L::dwMediaResourceId, d.dwMediaResourceId, d.dwUnnamed216, d.dwUnnamed220, d.bRemoteInUse);
  d.HeldCallHandle = CallHandleAt(msg, L::HeldCallHandle);
  DwordsAt(msg, L::bPrivacy, d.bPrivacy, d.dwUnnamed240);
  ReadParties(d.parties, msg, PartyBlockOf<L>());
  d.dwUnnamed436 = msg.Dword(L::lastRedirectingPartyDNInfo + sizeof(JYR_Struct));
  TextsAt(msg, L::LocalConferenceBridgeId, d.LocalConferenceBridgeId, d.LocalConferenceBridgeName);
  DwordsAt(msg, L::AdvanceAdhocConferenceEnabled, d.AdvanceAdhocConferenceEnabled, d.dwUnnamed460,
           d.dwCallingPartyIpAddr, d.dwOverallCallSecurityStatus);
  ReadOfferTail(d, msg, L::farEndLineIdDN, d.globalizedCallingPartyNumber, d.bCallSetupByRollover);
  ReadHunt(d.hunt, msg, HuntBlockOf<L>());
  Text(d.calledPartyDeviceName, msg, L::calledPartyDeviceName);
}

CTapiApiCtiLineCallStateEvent::CTapiApiCtiLineCallStateEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using L = JyrLayout::CallStateChangedEvent;
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  DwordsAt(msg, L::dwState, d.dwState, d.dwCause, d.bFarEndpointSpecified, d.dwFarEndpointVormelId, d.dwEndpointType);
  Text(d.FwdDestAddress, msg, L::FwdDestAddress);
  d.dwCallReason = msg.Dword(L::dwCallReason);
  d.ReadSideBySide(msg, L::CallingParty);
  TextsAt(msg, L::CallingPartyDeviceName, d.CallingPartyDeviceName, d.MediaDeviceName);
  DwordsAt(msg, L::dwMediaResourceId, d.dwMediaResourceId, d.bRemoteInUse, d.bPrivacy, d.dwCallSelectStatus);
  ReadParties(d.parties, msg, PartyBlockOf<L>());
  CopyPartyDNRecord(d.fwdDestPartyDNInfo, msg, L::fwdDestPartyDNInfo);
  DwordsAt(msg, L::dwCallingPartyIpAddr, d.dwCallingPartyIpAddr, d.dwOverallCallSecurityStatus);
  Text(d.globalizedCallingPartyNumber, msg, L::globalizedCallingPartyNumber);
  Bytes(d.IPv6Address, msg, L::IPv6Address);
  d.dwIPv6AddressingMode = msg.Dword(L::dwIPv6AddressingMode);
  d.bIsConsultSetupByRollover = FlagTrue(msg, L::bIsConsultSetupByRollover);
  Text(d.calledPartyDeviceName, msg, L::calledPartyDeviceName);
  ReadHunt(d.hunt, msg, HuntBlockOf<L>());
}

CTapiApiCtiLineCallPartyInfoChangedEvent::CTapiApiCtiLineCallPartyInfoChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = JyrLayout::CallPartyInfoChangedEvent;
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  d.bCallingPartyChanged = msg.Dword(L::bCallingPartyChanged);
  TextsAt(msg, L::CallingParty, d.CallingParty, d.CallingPartyName);
  d.bCalledPartyChanged = msg.Dword(L::bCalledPartyChanged);
  TextsAt(msg, L::CalledParty, d.CalledParty, d.CalledPartyName, d.OriginalCalledParty, d.OriginalCalledPartyName,
          d.LastRedirectingParty, d.LastRedirectingPartyName);
  DwordsAt(msg, L::dwEndpointType, d.dwEndpointType, d.dwCallReason, d.bRemoteInUse, d.bPrivacy);
  ReadParties(d.parties, msg, PartyBlockOf<L>());
  TextsAt(msg, L::farEndLineIdDN, d.farEndLineIdDN, d.farEndLineIdPartition, d.globalizedCallingPartyNumber);
  TextsAt(msg, L::callingPartyDeviceName, d.callingPartyDeviceName, d.calledPartyDeviceName);
  ReadHunt(d.hunt, msg, HuntBlockOf<L>());
  d.CallAttributeType = msg.Dword(L::CallAttributeType);
}

CTapiApiCtiLineGlobalCallHandleChangedEvent::CTapiApiCtiLineGlobalCallHandleChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = JyrLayout::CallGlobalCallHandleChangedEvent;
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  d.newGlobalCallHandle = GlobalHandleAt(msg, L::newGlobalCallHandle);
  d.dwCallReason = msg.Dword(L::dwCallReason);
  TextsAt(msg, L::callingParty, d.callingParty, d.callingPartyName, d.calledParty, d.calledPartyName,
          d.originalCalledParty, d.originalCalledPartyName, d.lastRedirectingParty, d.lastRedirectingPartyName);
  DwordsAt(msg, L::bRemoteInUse, d.bRemoteInUse, d.bPrivacy);
  ReadParties(d.parties, msg, PartyBlockOf<GlobalHandleChangedParties>());
  TextsAt(msg, L::globalCallHandleChangeString, d.globalCallHandleChangeString, d.UniqueCallRefID);
}

namespace {

// The privacy event's fields; the select event's lie `shift` further on
// behind its select status.
template <size_t N>
void ReadPrivacyLike(CtiPrivacyLikeData<N>& d, const JyrMessageView& msg, size_t shift, bool select) {
  using P = JyrLayout::CallPrivacyChangedEvent;
  using S = JyrLayout::CallSelectChangedEvent;
  static_assert(S::UnmodifiedCallingParty == P::UnmodifiedCallingParty + 4 &&
                S::trailingPartyString == P::trailingPartyString + 4 && S::CallingParty == P::CallingParty &&
                S::dwCallReason == P::dwCallReason);
  static_assert(P::bRemoteInUse == P::dwCallReason + 8 &&
                P::UnicodeCalledPartyLocale == P::UnicodeCallingPartyLocale + 4);
  CallHandlesAt32(d, msg);
  TextsAt(msg, P::CallingParty, d.CallingParty, d.CallingPartyName, d.CalledParty, d.CalledPartyName);
  DwordsAt(msg, P::dwCallReason, d.dwCallReason, d.bPrivacy, d.bRemoteInUse);
  if (select) d.dwCallSelectStatus = msg.Dword(S::dwCallSelectStatus);
  TextsAt(msg, P::UnmodifiedCallingParty + shift, d.UnmodifiedCallingParty, d.UnmodifiedCalledParty);
  for (int i = 0; i < 4; ++i) d.presentation[i] = msg.Dword(P::bCallingPartyPi + shift + sizeof(DWORD) * i);
  Unicode(d.unicodeCallingPartyName, msg, P::unicodeCallingPartyName + shift);
  Unicode(d.unicodeCalledPartyName, msg, P::unicodeCalledPartyName + shift);
  DwordsAt(msg, P::UnicodeCallingPartyLocale + shift, d.UnicodeCallingPartyLocale, d.UnicodeCalledPartyLocale);
  if (select) {
    CopyPartyDNRecord(d.callingPartyDNInfo, msg, P::callingPartyDNInfo + shift);
    CopyPartyDNRecord(d.calledPartyDNInfo, msg, P::calledPartyDNInfo + shift);
    Text(d.trailingPartyString, msg, P::trailingPartyString + shift);
  } else {
    CopyPartyDNSIPInfo(d.callingPartyDNInfo.sip, msg, P::callingPartyDNInfo + shift);
    CopyPartyDNSIPInfo(d.calledPartyDNInfo.sip, msg, P::calledPartyDNInfo + shift);
  }
}

// How far the select event's fields lie behind the privacy event's.
constexpr size_t kSelectShift = JyrLayout::CallSelectChangedEvent::UnmodifiedCallingParty -
                                JyrLayout::CallPrivacyChangedEvent::UnmodifiedCallingParty;

}  // namespace

CTapiApiCtiLineCallPrivacyChangedEvent::CTapiApiCtiLineCallPrivacyChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  ReadPrivacyLike(m_Data, msg, 0, false);
}

CTapiApiCtiLineCallSelectChangedEvent::CTapiApiCtiLineCallSelectChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  ReadPrivacyLike(m_Data, msg, kSelectShift, true);
}

CTapiApiCtiLineCallConferenceStateChangedEvent::CTapiApiCtiLineCallConferenceStateChangedEvent(
    const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = JyrLayout::CallConferenceStateChangedEvent;
  auto& d = m_Data;
  CallHandlesAt32(d, msg);
  d.dwConferenceStateChangedId = msg.Dword(L::dwConferenceStateChangedId);
  d.globalCallHandle = GlobalHandleAt(msg, L::globalCallHandle);
  d.dwPartyModified = msg.Dword(L::dwPartyModified);
  ReadParticipant(d.ChangedParticipant, msg, L::ChangedParticipantInfo);
  d.dwOtherParticipantCount = ReadParticipants(d.OtherParticipants, msg, L::OtherParticipantsInfo,
                                               "CTapiApiCtiLineCallConferenceStateChangedEvent()");
  ReadParticipant(d.ControllerParticipant, msg, L::ControllerParticipantInfo);
  DwordsAt(msg, L::dwCallReason, d.dwCallReason, d.bRemoteInUse, d.bPrivacy);
  Text(d.ControllerDeviceName, msg, L::ControllerDeviceName);
  ArrayRange idle = ArrayAt(msg, L::IdleCallHandles, sizeof(CtiCallHandle), kIdleCallHandleSlots);
  for (size_t i = 0; i < idle.count; ++i) d.IdleCallHandles[i] = CallHandleAt(msg, idle.offset + i * idle.elementSize);
  d.dwIdleCallHandleCount = DWORD(idle.count);
  ReadParticipant(d.RequestorParticipant, msg, L::RequestorParticipantInfo);
  TextsAt(msg, L::RequestorDeviceName, d.RequestorDeviceName, d.LocalConferenceBridgeId, d.LocalConferenceBridgeName);
  d.AdvanceAdhocConferenceEnabled = msg.Dword(L::AdvanceAdhocConferenceEnabled);
}

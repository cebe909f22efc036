/*
 * Turns call event messages from the CTI server into the m_Data record of one session object per
 * event kind. A constructor hands the message view to its CTapiApiEventOf base, then copies fields
 * from fixed byte offsets that belong to that event alone. Groups that recur at different places,
 * such as the parties, the hunt fields and conference participants, go through local readers that
 * take a start offset. The objects share no state, and the order of reads matters only where a
 * later line uses a value already stored in the record.
 */
#include "provider/cti/session/NewCallEventObjects.h"

#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

namespace {

// The party block at `b`: four unmodified numbers, eight presentation flags,
// four Unicode names, four locales, four party DN information records.
void ReadParties(CtiPartyBlock& p, const JyrMessageView& msg, size_t b) {
  // The strides are 8 bytes for a number, 16 for a Unicode name, 4 for a locale and 12 for a DN
  // record, which makes the block 192 bytes long. With b = 200 the last DN record starts at 380
  // and ends at 392, where the new call event reads its next field.
  for (int i = 0; i < 4; ++i) {
    Text(p.unmodified[i], msg, b + 8 * i);
    Unicode(p.unicodeNames[i], msg, b + 64 + 16 * i);
    p.locales[i] = msg.Dword(b + 128 + 4 * i);
    CopyPartyDNRecord(p.dnInfo[i], msg, b + 144 + 12 * i);
  }
  // The flags lie between the numbers and the names, at b + 32 to b + 63, and need their own loop
  // because there are eight of them, not four.
  for (int i = 0; i < 8; ++i) p.presentation[i] = msg.Dword(b + 32 + 4 * i);
}

// The hunt block takes 40 bytes: four strings of 8 and two numbers of 4. With b = 528 it ends at
// 568, where the existing call event reads its next string.
void ReadHunt(CtiHuntFields& h, const JyrMessageView& msg, size_t b) {
  Text(h.cgpnHuntMemberDN, msg, b);
  Text(h.cgpnHuntMemberPartition, msg, b + 8);
  Text(h.cdpnHuntMemberDN, msg, b + 16);
  Text(h.cdpnHuntMemberPartition, msg, b + 24);
  h.cgpnPatternUsage = msg.Dword(b + 32);
  h.cdpnPatternUsage = msg.Dword(b + 36);
}

// The byte block: its size cut to the buffer and only bytes that are there.
template <size_t N>
DWORD ReadBlock(BYTE (&dst)[N], const JyrMessageView& msg, size_t pos) {
  // The result is what Bytes reports as copied, not the size the message announces, so it is the
  // length to store beside the buffer.
  return DWORD(Bytes(dst, msg, pos));
}

// `at` is the position of the record itself, not of the descriptor that points to it. The
// single-record and the array reader both end here, so a change to the record layout is made once.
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

// Follows the 12-byte descriptor of a single record. RecordAt gives 0 when there is no record to
// read; r then keeps its earlier contents and the caller gets no sign of it.
void ReadParticipant(CtiParticipantRecord& r, const JyrMessageView& msg, size_t descriptorPos) {
  if (size_t at = RecordAt(msg, descriptorPos, JyrLayout::ParticipantInfo_t::SIZE)) ReadParticipantAt(r, msg, at);
}

// Up to the room of participants; the count kept never exceeds it.
DWORD ReadParticipants(CtiParticipantRecord (&dst)[kParticipantSlots], const JyrMessageView& msg, size_t pos,
                       const char* owner) {
  ArrayRange a = ArrayAt(msg, pos, JyrLayout::ParticipantInfo_t::SIZE, kParticipantSlots);
  // The signed test keeps counts with the top bit set out of the log: 0xFFFFFFFF is above the room
  // but is -1 as a signed number, so no error is written for it.
  if (a.announced > kParticipantSlots && int32_t(a.announced) > 0) {
    OVQScope scope(owner, 1);
    scope.Error("%u participants; the first %u are kept", a.announced, unsigned(kParticipantSlots));
  }
  // The step is the element size that ArrayAt returned, not the SIZE constant passed in. The loop
  // has no bound of its own for dst and relies on a.count staying within the room given to
  // ArrayAt.
  for (size_t i = 0; i < a.count; ++i) ReadParticipantAt(dst[i], msg, a.offset + i * a.elementSize);
  return DWORD(a.count);
}

}  // namespace

CTapiApiCtiLineNewCallEvent::CTapiApiCtiLineNewCallEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.bLineHandleSpecified = msg.Dword(40);
  // The flag at 40 lies behind the handle at 32 but has to be read first: when it is zero the
  // handle is not taken and lineHandle stays as the base left it.
  if (d.bLineHandleSpecified) d.lineHandle = LineHandleAt(msg, 32);
  Text(d.DeviceName, msg, 44);
  d.CallHandle = CallHandleAt(msg, 52);
  d.GlobalCallHandle = GlobalHandleAt(msg, 60);
  Text(d.CallingParty, msg, 68);
  Text(d.CalledParty, msg, 76);
  Text(d.OriginalCalledParty, msg, 84);
  d.dwState = msg.Dword(92);
  d.dwOrigin = msg.Dword(96);
  // dwBytesSize is the length kept in d.Bytes, so it can be smaller than what the server sent.
  d.dwBytesSize = ReadBlock(d.Bytes, msg, 100);
  d.bFarEndpointSpecified = msg.Dword(108);
  d.dwFarEndpointVormelId = msg.Dword(112);
  d.dwEndpointType = msg.Dword(116);
  d.dwCallReason = msg.Dword(120);
  Text(d.CallingPartyName, msg, 124);
  Text(d.CalledPartyName, msg, 132);
  Text(d.OriginalCalledPartyName, msg, 140);
  Text(d.LastRedirectingParty, msg, 148);
  Text(d.LastRedirectingPartyName, msg, 156);
  Text(d.CallingPartyDeviceName, msg, 164);
  // These five reads are not in offset order: 188 and 196 come before 172, 176 and 184. Take a
  // field's place from its own offset, never from the line above it.
  Text(d.MediaDeviceName, msg, 188);
  d.dwMediaResourceId = msg.Dword(196);
  d.bRemoteInUse = msg.Dword(172);
  d.HeldCallHandle = CallHandleAt(msg, 176);
  d.bPrivacy = msg.Dword(184);
  ReadParties(d.parties, msg, 200);
  d.dwCallAttributeType = msg.Dword(392);
  d.dwCallingPartyIpAddr = msg.Dword(396);
  Text(d.farEndLineIdDN, msg, 400);
  Text(d.farEndLineIdPartition, msg, 408);
  d.CallPresentable = FlagTrue(msg, 416);
  d.FeaturePriority = msg.Dword(420);
  Text(d.GlobalizedCallingParty, msg, 424);
  // The copied length is dropped here, so this constructor does not record how many address bytes
  // arrived.
  Bytes(d.IPv6Address, msg, 432);
  d.dwIPv6AddressingMode = msg.Dword(440);
  d.bIsRolloverCall = FlagTrue(msg, 444);
  Text(d.UniqueCallRefID, msg, 448);
  // ReadHunt does not fit this message, which has no strings for the called side's hunt member, so
  // cdpnHuntMemberDN and cdpnHuntMemberPartition are not filled. Called with 456, it would read
  // cgpnPatternUsage at 488 instead of 472.
  Text(d.hunt.cgpnHuntMemberDN, msg, 456);
  Text(d.hunt.cgpnHuntMemberPartition, msg, 464);
  d.hunt.cgpnPatternUsage = msg.Dword(472);
  d.hunt.cdpnPatternUsage = msg.Dword(476);
}

// The layout matches the new call event up to offset 91. There this message inserts
// LastRedirectingParty, which moves dwState from 92 to 100, and later offsets differ as well, so
// the two constructors cannot share their numbers.
CTapiApiCtiLineExistingCallEvent::CTapiApiCtiLineExistingCallEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.bLineHandleSpecified = msg.Dword(40);
  if (d.bLineHandleSpecified) d.lineHandle = LineHandleAt(msg, 32);
  Text(d.DeviceName, msg, 44);
  d.CallHandle = CallHandleAt(msg, 52);
  d.GlobalCallHandle = GlobalHandleAt(msg, 60);
  Text(d.CallingParty, msg, 68);
  Text(d.CalledParty, msg, 76);
  Text(d.OriginalCalledParty, msg, 84);
  Text(d.LastRedirectingParty, msg, 92);
  d.dwState = msg.Dword(100);
  d.dwOrigin = msg.Dword(104);
  d.dwBytesSize = ReadBlock(d.Bytes, msg, 108);
  d.bFarEndpointSpecified = msg.Dword(116);
  d.dwFarEndpointVormelId = msg.Dword(120);
  d.dwEndpointType = msg.Dword(124);
  d.dwCallReason = msg.Dword(128);
  // The dwUnnamed fields carry their own byte offset as their name; keep the two equal when one is
  // moved.
  d.dwUnnamed132 = msg.Dword(132);
  // The array descriptor takes 16 bytes, 136 to 151. The stored count is the number of slots
  // filled, not the number announced, so it is the limit for reading OtherParticipants.
  d.dwOtherParticipantCount =
      ReadParticipants(d.OtherParticipants, msg, 136, "CTapiApiCtiLineExistingCallEvent()");
  Text(d.CallingPartyName, msg, 152);
  Text(d.CalledPartyName, msg, 160);
  Text(d.OriginalCalledPartyName, msg, 168);
  Text(d.LastRedirectingPartyName, msg, 176);
  Text(d.CallingPartyDeviceName, msg, 184);
  ReadParticipant(d.ControllerParticipant, msg, 192);
  Text(d.MediaDeviceName, msg, 204);
  d.dwMediaResourceId = msg.Dword(212);
  d.dwUnnamed216 = msg.Dword(216);
  d.dwUnnamed220 = msg.Dword(220);
  d.bRemoteInUse = msg.Dword(224);
  d.HeldCallHandle = CallHandleAt(msg, 228);
  d.bPrivacy = msg.Dword(236);
  d.dwUnnamed240 = msg.Dword(240);
  ReadParties(d.parties, msg, 244);
  d.dwUnnamed436 = msg.Dword(436);
  Text(d.LocalConferenceBridgeId, msg, 440);
  Text(d.LocalConferenceBridgeName, msg, 448);
  d.AdvanceAdhocConferenceEnabled = msg.Dword(456);
  d.dwUnnamed460 = msg.Dword(460);
  d.dwCallingPartyIpAddr = msg.Dword(464);
  d.dwOverallCallSecurityStatus = msg.Dword(468);
  Text(d.farEndLineIdDN, msg, 472);
  Text(d.farEndLineIdPartition, msg, 480);
  d.CallPresentable = FlagTrue(msg, 488);
  d.FeaturePriority = msg.Dword(492);
  Text(d.globalizedCallingPartyNumber, msg, 496);
  Bytes(d.IPv6Address, msg, 504);
  d.dwIPv6AddressingMode = msg.Dword(512);
  d.bCallSetupByRollover = FlagTrue(msg, 516);
  Text(d.UniqueCallRefID, msg, 520);
  ReadHunt(d.hunt, msg, 528);
  Text(d.calledPartyDeviceName, msg, 568);
}

// Unlike the new and existing call events, this message is read without a flag for the line
// handle, so the handle is taken unconditionally.
CTapiApiCtiLineCallStateEvent::CTapiApiCtiLineCallStateEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.callHandle = CallHandleAt(msg, 40);
  // Copied out of the handle just read, so it has to stay below the callHandle line.
  d.vormelId = d.callHandle.vormelId;
  d.dwState = msg.Dword(48);
  d.dwCause = msg.Dword(52);
  d.bFarEndpointSpecified = msg.Dword(56);
  d.dwFarEndpointVormelId = msg.Dword(60);
  d.dwEndpointType = msg.Dword(64);
  Text(d.FwdDestAddress, msg, 68);
  d.dwCallReason = msg.Dword(76);
  Text(d.CallingParty, msg, 80);
  Text(d.CallingPartyName, msg, 88);
  Text(d.CalledParty, msg, 96);
  Text(d.CalledPartyName, msg, 104);
  Text(d.OriginalCalledParty, msg, 112);
  Text(d.OriginalCalledPartyName, msg, 120);
  Text(d.LastRedirectingParty, msg, 128);
  Text(d.LastRedirectingPartyName, msg, 136);
  Text(d.CallingPartyDeviceName, msg, 144);
  Text(d.MediaDeviceName, msg, 152);
  d.dwMediaResourceId = msg.Dword(160);
  d.bRemoteInUse = msg.Dword(164);
  d.bPrivacy = msg.Dword(168);
  d.dwCallSelectStatus = msg.Dword(172);
  // Covers 176 to 367; the DN record of the forward destination follows directly at 368.
  ReadParties(d.parties, msg, 176);
  CopyPartyDNRecord(d.fwdDestPartyDNInfo, msg, 368);
  d.dwCallingPartyIpAddr = msg.Dword(380);
  d.dwOverallCallSecurityStatus = msg.Dword(384);
  Text(d.globalizedCallingPartyNumber, msg, 388);
  Bytes(d.IPv6Address, msg, 396);
  d.dwIPv6AddressingMode = msg.Dword(404);
  d.bIsConsultSetupByRollover = FlagTrue(msg, 408);
  Text(d.calledPartyDeviceName, msg, 456);
  // Covers 416 to 455, so it ends where calledPartyDeviceName, read one line earlier, begins.
  ReadHunt(d.hunt, msg, 416);
}

// The strings of both sides are read whatever the two changed flags say. A filled name is
// therefore no sign of a change; only bCallingPartyChanged and bCalledPartyChanged tell that.
CTapiApiCtiLineCallPartyInfoChangedEvent::CTapiApiCtiLineCallPartyInfoChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.callHandle = CallHandleAt(msg, 40);
  d.vormelId = d.callHandle.vormelId;
  d.bCallingPartyChanged = msg.Dword(48);
  Text(d.CallingParty, msg, 52);
  Text(d.CallingPartyName, msg, 60);
  d.bCalledPartyChanged = msg.Dword(68);
  Text(d.CalledParty, msg, 72);
  Text(d.CalledPartyName, msg, 80);
  Text(d.OriginalCalledParty, msg, 88);
  Text(d.OriginalCalledPartyName, msg, 96);
  Text(d.LastRedirectingParty, msg, 104);
  Text(d.LastRedirectingPartyName, msg, 112);
  d.dwEndpointType = msg.Dword(120);
  d.dwCallReason = msg.Dword(124);
  d.bRemoteInUse = msg.Dword(128);
  d.bPrivacy = msg.Dword(132);
  ReadParties(d.parties, msg, 136);
  Text(d.farEndLineIdDN, msg, 328);
  Text(d.farEndLineIdPartition, msg, 336);
  Text(d.globalizedCallingPartyNumber, msg, 344);
  Text(d.callingPartyDeviceName, msg, 392);
  Text(d.calledPartyDeviceName, msg, 400);
  // Covers 352 to 391, in front of the two device names read above it at 392 and 400.
  ReadHunt(d.hunt, msg, 352);
  d.CallAttributeType = msg.Dword(408);
}

// The message is read for the new global handle only, and the previous one is not stored here. The
// call it applies to is identified by callHandle.
CTapiApiCtiLineGlobalCallHandleChangedEvent::CTapiApiCtiLineGlobalCallHandleChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.callHandle = CallHandleAt(msg, 40);
  d.newGlobalCallHandle = GlobalHandleAt(msg, 48);
  d.dwCallReason = msg.Dword(56);
  Text(d.callingParty, msg, 60);
  Text(d.callingPartyName, msg, 68);
  Text(d.calledParty, msg, 76);
  Text(d.calledPartyName, msg, 84);
  Text(d.originalCalledParty, msg, 92);
  Text(d.originalCalledPartyName, msg, 100);
  Text(d.lastRedirectingParty, msg, 108);
  Text(d.lastRedirectingPartyName, msg, 116);
  d.bRemoteInUse = msg.Dword(124);
  d.bPrivacy = msg.Dword(128);
  ReadParties(d.parties, msg, 132);
  Text(d.globalCallHandleChangeString, msg, 324);
  Text(d.UniqueCallRefID, msg, 332);
}

namespace {

// Reads the layout that the privacy and select events have in common. Up to offset 91 they agree;
// `shift` moves everything behind that, and `select` picks the fields only the select event has.
// The two arguments belong together, as 0 with false or 4 with true: a shift of 0 with select set
// would read the status and the unmodified calling number from the same offset, 92.
template <size_t N>
void ReadPrivacyLike(CtiPrivacyLikeData<N>& d, const JyrMessageView& msg, size_t shift, bool select) {
  d.lineHandle = LineHandleAt(msg, 32);
  d.callHandle = CallHandleAt(msg, 40);
  d.vormelId = d.callHandle.vormelId;
  Text(d.CallingParty, msg, 48);
  Text(d.CallingPartyName, msg, 56);
  Text(d.CalledParty, msg, 64);
  Text(d.CalledPartyName, msg, 72);
  d.dwCallReason = msg.Dword(80);
  d.bPrivacy = msg.Dword(84);
  d.bRemoteInUse = msg.Dword(88);
  if (select) d.dwCallSelectStatus = msg.Dword(92);
  // The inserted status is the reason for the shift: this string is at 92 in the privacy event and
  // at 96 in the select event.
  Text(d.UnmodifiedCallingParty, msg, 92 + shift);
  Text(d.UnmodifiedCalledParty, msg, 100 + shift);
  // Four flags here, not the eight of ReadParties. With a shift of 4 they are at 112, 116, 120 and
  // 124, and the first Unicode name follows at 128.
  for (int i = 0; i < 4; ++i) d.presentation[i] = msg.Dword(108 + shift + 4 * i);
  Unicode(d.unicodeCallingPartyName, msg, 124 + shift);
  Unicode(d.unicodeCalledPartyName, msg, 140 + shift);
  d.UnicodeCallingPartyLocale = msg.Dword(156 + shift);
  d.UnicodeCalledPartyLocale = msg.Dword(160 + shift);
  // The select event carries whole DN records and one more string, at 192 after the shift. From
  // the privacy event only the sip part of each record is filled, so the rest of
  // callingPartyDNInfo and calledPartyDNInfo is not set on that path.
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
  d.lineHandle = LineHandleAt(msg, 32);
  d.callHandle = CallHandleAt(msg, 40);
  d.vormelId = d.callHandle.vormelId;
  d.dwConferenceStateChangedId = msg.Dword(48);
  d.globalCallHandle = GlobalHandleAt(msg, 52);
  d.dwPartyModified = msg.Dword(60);
  // The changed, controller and requestor participants each have a 12-byte descriptor, and any of
  // them may lack a record; its fields then stay as they were.
  ReadParticipant(d.ChangedParticipant, msg, 64);
  d.dwOtherParticipantCount =
      ReadParticipants(d.OtherParticipants, msg, 76, "CTapiApiCtiLineCallConferenceStateChangedEvent()");
  ReadParticipant(d.ControllerParticipant, msg, 92);
  d.dwCallReason = msg.Dword(104);
  d.bRemoteInUse = msg.Dword(108);
  d.bPrivacy = msg.Dword(112);
  Text(d.ControllerDeviceName, msg, 116);
  // An element is one 8-byte call handle. The loop relies on ArrayAt to keep the count within
  // kIdleCallHandleSlots, and unlike surplus participants, surplus handles are dropped without a
  // log entry.
  ArrayRange idle = ArrayAt(msg, 124, 8, kIdleCallHandleSlots);
  for (size_t i = 0; i < idle.count; ++i) d.IdleCallHandles[i] = CallHandleAt(msg, idle.offset + i * idle.elementSize);
  // The number of handles copied, so entries of IdleCallHandles from this index on were not
  // written here.
  d.dwIdleCallHandleCount = DWORD(idle.count);
  ReadParticipant(d.RequestorParticipant, msg, 140);
  Text(d.RequestorDeviceName, msg, 152);
  Text(d.LocalConferenceBridgeId, msg, 160);
  Text(d.LocalConferenceBridgeName, msg, 168);
  d.AdvanceAdhocConferenceEnabled = msg.Dword(176);
}

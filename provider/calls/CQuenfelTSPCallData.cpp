// The call's data: setters of the CTI side of its call information, media
// bookkeeping, and the copies between calls.
#include <cstring>
#include <mutex>

#include "platform/memory/SecureWipe.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/trace/OVQScope.h"

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
// Null and "" both count as "no value", so a caller that has no hunt member may pass either one to
// the party setters below.
bool IsEmpty(const char* text) { return text == nullptr || text[0] == 0; }
}  // namespace

// Takes no lock, unlike most accessors here. The call list compares this handle for its calls
// while holding its own lock, so locking here would make that scan wait on call locks and nest
// them inside the list's lock.
CtiCallHandle CQuenfelTSPCall::GetCtiCallHandle() const { return m_CallInfo.GetCtiCallHandle(); }
void CQuenfelTSPCall::SetCtiCallHandle(const CtiCallHandle& handle) { m_CallInfo.SetCtiCallHandle(handle); }
// A default-constructed handle is the "no handle" value. Once it is stored, a list lookup by the
// call's former handle no longer matches this call.
void CQuenfelTSPCall::ClearCtiCallHandle() { SetCtiCallHandle(CtiCallHandle{}); }
CtiGlobalCallHandle CQuenfelTSPCall::GetCtiGlobalCallHandle() const {
  // The mutex is recursive, so a thread that already holds this call's lock can still use the
  // locking accessors.
  Guard lock(m_Lock);
  return m_CallInfo.GetCtiGlobalCallHandle();
}
void CQuenfelTSPCall::SetCtiGlobalCallHandle(const CtiGlobalCallHandle& handle) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiGlobalCallHandle(handle);
}
void CQuenfelTSPCall::SetCtiCallOrigin(DWORD origin) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCallOrigin(origin);
}
DWORD CQuenfelTSPCall::GetCtiCallReason() const {
  Guard lock(m_Lock);
  return m_CallInfo.GetCtiCallReason();
}
void CQuenfelTSPCall::SetCtiCallReason(DWORD reason) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCallReason(reason);
}

// Writes the whole calling side under one lock, so a reader that takes the lock never sees a new
// number beside an old name or partition. The Unicode name is not part of this set and has its own
// setter.
void CQuenfelTSPCall::SetCtiCallingParty(const char* unmodifiedNumber, const char* number, const char* name,
                                         const char* partition, DWORD numberType, const char* huntMemberDN,
                                         const char* huntMemberPartition) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiUnmodifiedCallingParty(unmodifiedNumber);
  m_CallInfo.SetCtiCallingParty(number);
  m_CallInfo.SetCtiCallingPartyName(name);
  m_CallInfo.SetCtiCallingPartyPartition(partition);
  m_CallInfo.SetCtiCallingPartyNumberType(numberType);
  if (!IsEmpty(huntMemberDN)) {
    // The member comes first and the dialled pair last. With number "5000" and huntMemberDN
    // "5012", the hunt record gets "5012" as member and "5000" as the number it belongs to, while
    // the calling party itself stays "5000".
    m_CallInfo.SetCtiCallingPartyHunt(4, huntMemberDN, huntMemberPartition, number, partition);
  } else {
    // Without a member the hunt record is still written, with empty values, so a member from an
    // earlier update does not stay attached to the new party.
    m_CallInfo.SetCtiCallingPartyHunt(0, "", "", "", "");
  }
}

// Works like SetCtiCallingParty, but reportMember can put the hunt member in place of the called
// number. The flag has no effect when huntMemberDN is null or empty.
void CQuenfelTSPCall::SetCtiCalledParty(const char* unmodifiedNumber, const char* number, const char* name,
                                        const char* partition, DWORD numberType, const char* huntMemberDN,
                                        const char* huntMemberPartition, bool reportMember) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiUnmodifiedCalledParty(unmodifiedNumber);
  m_CallInfo.SetCtiCalledParty(number);
  m_CallInfo.SetCtiCalledPartyName(name);
  m_CallInfo.SetCtiCalledPartyPartition(partition);
  m_CallInfo.SetCtiCalledPartyNumberType(numberType);
  if (!IsEmpty(huntMemberDN)) {
    m_CallInfo.SetCtiCalledPartyHunt(4, huntMemberDN, huntMemberPartition, number, partition);
    // Must come after the plain writes above, which would otherwise put the group's number back.
    // With number "5000", huntMemberDN "5012" and reportMember true, the called and unmodified
    // called party end as "5012", while the hunt record still holds "5000". Name and number type
    // stay as passed in.
    if (reportMember) {
      m_CallInfo.SetCtiUnmodifiedCalledParty(huntMemberDN);
      m_CallInfo.SetCtiCalledParty(huntMemberDN);
      // A null member partition is written as "", so that the group's partition set above is not
      // left paired with the member's number.
      m_CallInfo.SetCtiCalledPartyPartition(huntMemberPartition != nullptr ? huntMemberPartition : "");
    }
  } else {
    m_CallInfo.SetCtiCalledPartyHunt(0, "", "", "", "");
  }
}

void CQuenfelTSPCall::SetCTICallingPartySIPDNInfo(const PartyDNSIPInfo& info) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCallingPartyDNSIPInfo(info);
}
void CQuenfelTSPCall::SetCTICalledPartyDNSIPInfo(const PartyDNSIPInfo& info) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCalledPartyDNSIPInfo(info);
}
void CQuenfelTSPCall::SetCtiCallingPartyPI(DWORD numberPI, DWORD namePI) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCallingPartyPI(numberPI);
  m_CallInfo.SetCtiCallingPartyNamePI(namePI);
}
void CQuenfelTSPCall::SetCtiCalledPartyPI(DWORD numberPI, DWORD namePI) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCalledPartyPI(numberPI);
  m_CallInfo.SetCtiCalledPartyNamePI(namePI);
}
void CQuenfelTSPCall::SetCtiCallingPartyNameUnicode(const char16_t* name) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCallingPartyNameUnicode(name);
}
void CQuenfelTSPCall::SetCtiCalledPartyNameUnicode(const char16_t* name) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCalledPartyNameUnicode(name);
}
// The unmodified form of the original called number is not touched here; unlike for the calling
// and called party, it has a separate setter that the caller must use as well.
void CQuenfelTSPCall::SetCtiOriginalCalledPartyInfo(const char* number, const char* name) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiOriginalCalledParty(number);
  m_CallInfo.SetCtiOriginalCalledPartyName(name);
}
void CQuenfelTSPCall::SetCtiUnmodifiedOriginalCalledParty(const char* number) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiUnmodifiedOriginalCalledParty(number);
}
// Changes the CTI value only. The TAPI value is held separately and is what
// GetTapiCallSecurityStatus returns.
void CQuenfelTSPCall::SetCtiCallSecurityStatus(DWORD status) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCallSecurityStatus(status);
}
DWORD CQuenfelTSPCall::GetCtiCallSecurityStatus() const {
  Guard lock(m_Lock);
  return m_CallInfo.GetCtiCallSecurityStatus();
}
DWORD CQuenfelTSPCall::GetTapiCallSecurityStatus() const {
  Guard lock(m_Lock);
  return m_CallInfo.GetTapiCallSecurityStatus();
}
void CQuenfelTSPCall::SetCtiUniqueCallRefID(const char* text) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiUniqueCallRefID(text);
}
void CQuenfelTSPCall::SetCtiCallAttributeBitMask(DWORD mask) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiCallAttributeBitMask(mask);
}
bool CQuenfelTSPCall::IsCallAttributeBit5Set() const {
  Guard lock(m_Lock);
  // 0x20 is 1 << 5, counting bits from 0: a mask of 0x21 gives true, 0x1F gives false.
  return (m_CallInfo.GetCtiCallAttributeBitMask() & 0x20) != 0;
}
void CQuenfelTSPCall::SetCtiOwnBridgeParticipantID(const char* text) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiOwnBridgeParticipantID(text);
}
void CQuenfelTSPCall::SetCtiRemoteBridgeParticipantID(const char* text) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiRemoteBridgeParticipantID(text);
}
void CQuenfelTSPCall::SetCtiTransmissionIPv6Address(const uint8_t* address16) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiTransmissionIPv6Address(address16);
}
void CQuenfelTSPCall::SetCtiReceptionIPv6Address(const uint8_t* address16) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiReceptionIPv6Address(address16);
}
// Writes the CTI and the TAPI copy together under one lock so the two agree;
// SetCtiTransmissionIPv6Address changes the CTI copy alone. The reception pair below is split in
// the same way.
void CQuenfelTSPCall::SetTransmissionIPv6Address(const uint8_t* address16) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiTransmissionIPv6Address(address16);
  m_CallInfo.SetTapiTransmissionIPv6Address(address16);
}
void CQuenfelTSPCall::SetReceptionIPv6Address(const uint8_t* address16) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiReceptionIPv6Address(address16);
  m_CallInfo.SetTapiReceptionIPv6Address(address16);
}
// Stores the value on both sides but returns only the TAPI setter's result. GetDSCPValue also
// reads the TAPI side.
DWORD CQuenfelTSPCall::SetDSCPInfo(DWORD dscp) {
  Guard lock(m_Lock);
  m_CallInfo.SetCtiDSCPInfo(dscp);
  return m_CallInfo.SetTapiDSCPInfo(dscp);
}
DWORD CQuenfelTSPCall::GetDSCPValue() const {
  Guard lock(m_Lock);
  return m_CallInfo.GetTapiDSCPInfo();
}
// The key info arrives by value, so this method owns a private copy and can erase it without
// touching the caller's. Callers remain responsible for their own copy.
DWORD CQuenfelTSPCall::SetSRTPinfo(SRTPKeyInfo info) {
  Guard lock(m_Lock);
  const DWORD result = m_CallInfo.SetCtiSRTPinfo(info);
  // Has to follow the store, which still reads the keys; the result is kept in a local so that the
  // wipe can run before the return.
  halvo::SecureWipe(&info, sizeof(info));
  return result;
}
SRTPKeyInfo CQuenfelTSPCall::GetSRTPinfo(DWORD rtpType) const {
  Guard lock(m_Lock);
  return m_CallInfo.GetSRTPinfo(rtpType);
}
void CQuenfelTSPCall::RemoveCTICallAttributeInfo(DWORD type) {
  Guard lock(m_Lock);
  m_CallInfo.RemoveCtiCallAttributeInfo(type);
}
// Locks this call only. The source is a bare CTspCallInfo with no lock taken for it here, so the
// caller must keep it from changing during the copy.
void CQuenfelTSPCall::CopyCtiCallInfo(const CTspCallInfo& source) {
  Guard lock(m_Lock);
  m_CallInfo.CopyCtiCallInfo(source);
}

// Keeps the four values as one set in the call's own members, without touching m_CallInfo. The
// getter reads them under the same lock, so it cannot mix values from two updates.
void CQuenfelTSPCall::SetPendingTransmissionParams(DWORD address, DWORD port, DWORD packetSizeMs, DWORD dscp) {
  Guard lock(m_Lock);
  m_PendingTxAddress = address;
  m_PendingTxPort = port;
  m_PendingTxPacketSize = packetSizeMs;
  m_PendingTxDscp = dscp;
}
void CQuenfelTSPCall::GetPendingTransmissionParams(DWORD* address, DWORD* port, DWORD* packetSizeMs,
                                                   DWORD* dscp) const {
  Guard lock(m_Lock);
  // Each output is optional: a null pointer skips that value, so a caller can ask for the port
  // alone.
  if (address) *address = m_PendingTxAddress;
  if (port) *port = m_PendingTxPort;
  if (packetSizeMs) *packetSizeMs = m_PendingTxPacketSize;
  if (dscp) *dscp = m_PendingTxDscp;
}
void CQuenfelTSPCall::SetPendingReceptionParams(DWORD address, DWORD port, DWORD packetSizeMs) {
  Guard lock(m_Lock);
  m_PendingRxAddress = address;
  m_PendingRxPort = port;
  m_PendingRxPacketSize = packetSizeMs;
}
void CQuenfelTSPCall::GetPendingReceptionParams(DWORD* address, DWORD* port, DWORD* packetSizeMs) const {
  Guard lock(m_Lock);
  if (address) *address = m_PendingRxAddress;
  if (port) *port = m_PendingRxPort;
  if (packetSizeMs) *packetSizeMs = m_PendingRxPacketSize;
}

// Resets just the handle, the unique reference, the attribute mask and the participant type.
// Addresses, bridge participant ids and the global call handle stay, so a caller that needs them
// cleared must do so itself, as MoveCallInfoForConference does for the first two.
void CQuenfelTSPCall::ResetCallMemberVars(CQuenfelTSPCall& call) {
  OVQScope scope("CQuenfelTSPCall::ResetCallMemberVars()", 1);
  Guard lock(call.m_Lock);
  call.m_CallInfo.SetCtiCallHandle(CtiCallHandle{});
  call.m_CallInfo.SetCtiUniqueCallRefID("");
  call.m_CallInfo.SetCtiCallAttributeBitMask(0);
  call.m_ConferenceParticipantType = 0;
}

// Hands the source's CTI identity and media state to the target in two phases: copy under both
// locks and update the target, then clear the source and update it too.
void CQuenfelTSPCall::MoveCallInfoForConference(CQuenfelTSPCall& target, CQuenfelTSPCall& source) {
  // Needed for correctness, not just speed: moving a call onto itself would go on to the clearing
  // phase and erase its own handle and addresses.
  if (&target == &source) return;
  OVQScope scope(1, "CQuenfelTSPCall::MoveCallInfoForConference() [0x%08X]", source.GetCtiCallHandle().callLegId);
  {
    // scoped_lock takes both mutexes with deadlock avoidance, so two threads moving between the
    // same calls in opposite directions cannot block each other, provided neither already holds
    // one of the locks.
    std::scoped_lock lock(target.m_Lock, source.m_Lock);
    CTspCallInfo& t = target.m_CallInfo;
    const CTspCallInfo& s = source.m_CallInfo;
    // The target gets the handle before the source loses it, so both carry it until the reset
    // below.
    t.SetCtiCallHandle(s.GetCtiCallHandle());
    t.SetCtiTransmissionIPv6Address(s.GetCtiTransmissionIPv6Address());
    t.SetCtiReceptionIPv6Address(s.GetCtiReceptionIPv6Address());
    t.SetCtiUniqueCallRefID(s.GetCtiUniqueCallRefID());
    t.SetCtiGlobalCallHandle(s.GetCtiGlobalCallHandle());
    t.SetCtiOwnBridgeParticipantID(s.GetCtiOwnBridgeParticipantID());
    t.SetCtiRemoteBridgeParticipantID(s.GetCtiRemoteBridgeParticipantID());
    t.SetCtiCallAttributeBitMask(s.GetCtiCallAttributeBitMask());
    target.m_StartTransmissionEvt = source.m_StartTransmissionEvt;
    target.m_StartReceptionEvt = source.m_StartReceptionEvt;
    target.m_TransmissionKeyEvt = source.m_TransmissionKeyEvt;
    target.m_ReceptionKeyEvt = source.m_ReceptionKeyEvt;
    target.m_ConferenceParticipantType = source.m_ConferenceParticipantType;
  }
  // Runs after the block has released both locks, and before the source is cleared.
  target.UpdateTspCallInfo();
  ResetCallMemberVars(source);
  {
    // ResetCallMemberVars has released its lock by now, so it is taken again for the fields that
    // method leaves alone.
    Guard lock(source.m_Lock);
    static const uint8_t kZero[16] = {};
    source.m_CallInfo.SetCtiTransmissionIPv6Address(kZero);
    source.m_CallInfo.SetCtiReceptionIPv6Address(kZero);
    source.m_CallInfo.SetCtiOwnBridgeParticipantID("");
    source.m_CallInfo.SetCtiRemoteBridgeParticipantID("");
  }
  // Comes last so that the update works from the fully cleared source.
  source.UpdateTspCallInfo();
}

// Copies state, monitoring, media and conference members to another call. It does not copy
// m_CallInfo as a whole, so handles and party data need their own copy.
void CQuenfelTSPCall::CopyCallMemberVar(CQuenfelTSPCall& target, const CQuenfelTSPCall& source) {
  if (&target == &source) return;
  std::scoped_lock lock(target.m_Lock, source.m_Lock);
  // Goes through the accessors while both locks are held, which the recursive mutexes allow even
  // if an accessor locks again.
  target.SetCtiCallState(source.GetCtiCallState());
  target.m_Cause = source.m_Cause;
  target.m_Reason = source.m_Reason;
  target.m_UseNoAnswerDisconnectReason = source.m_UseNoAnswerDisconnectReason;
  // A new call starts with its own close, drop and generation state: the
  // application must be able to drop and close it, and to generate on it.
  target.m_RingCount = source.m_RingCount;
  target.m_NoAnswerTimeoutMs = source.m_NoAnswerTimeoutMs;
  target.m_dwToneListID = source.m_dwToneListID;
  target.m_MonitoredDigitModes = source.m_MonitoredDigitModes;
  target.m_MonitoredTone = source.m_MonitoredTone;
  target.m_SilenceDetectionState = source.m_SilenceDetectionState;
  target.m_DisconnectMode = source.m_DisconnectMode;
  target.m_RemoteInUse = source.m_RemoteInUse;
  target.m_CallSelectStatus = source.m_CallSelectStatus;
  target.m_ProgressCause = source.m_ProgressCause;
  target.m_StartTransmissionEvt = source.m_StartTransmissionEvt;
  target.m_StartReceptionEvt = source.m_StartReceptionEvt;
  target.m_TransmissionKeyEvt = source.m_TransmissionKeyEvt;
  target.m_ReceptionKeyEvt = source.m_ReceptionKeyEvt;
  target.m_PendingTxAddress = source.m_PendingTxAddress;
  target.m_PendingTxPort = source.m_PendingTxPort;
  target.m_PendingTxPacketSize = source.m_PendingTxPacketSize;
  target.m_PendingTxDscp = source.m_PendingTxDscp;
  target.m_PendingRxAddress = source.m_PendingRxAddress;
  target.m_PendingRxPort = source.m_PendingRxPort;
  target.m_PendingRxPacketSize = source.m_PendingRxPacketSize;
  // Copies the entire buffer, sized by the member itself. This holds only while the member is an
  // array; as a pointer, sizeof would give the pointer's size.
  std::memcpy(target.m_LocalConferenceBridgeId, source.m_LocalConferenceBridgeId,
              sizeof(target.m_LocalConferenceBridgeId));
  std::memcpy(target.m_LocalConferenceBridgeName, source.m_LocalConferenceBridgeName,
              sizeof(target.m_LocalConferenceBridgeName));
  target.m_AdvanceAdhocConferenceEnabled = source.m_AdvanceAdhocConferenceEnabled;
  target.m_CallPresentable = source.m_CallPresentable;
  target.m_FeaturePriority = source.m_FeaturePriority;
}

// Gives the conference parent the original call's security status and attribute records, on the
// CTI and TAPI sides alike. Handles, parties and addresses of the parent are left as they are.
void CQuenfelTSPCall::CopyCallAttributeInfoToConferenceParent(CQuenfelTSPCall& parent,
                                                              const CQuenfelTSPCall& original) {
  if (&parent == &original) return;
  std::scoped_lock lock(parent.m_Lock, original.m_Lock);
  CTspCallInfo& p = parent.m_CallInfo;
  const CTspCallInfo& o = original.m_CallInfo;
  p.SetCtiCallSecurityStatus(o.GetCtiCallSecurityStatus());
  p.SetTapiCallSecurityStatus(o.GetTapiCallSecurityStatus());
  // One CTI setter serves all four records, so the argument alone decides which is stored; the
  // TAPI side below has a setter for each kind.
  p.SetCTICallAttributeInfo(o.GetCtiRecording());
  p.SetCTICallAttributeInfo(o.GetCtiMonitorSupervisor());
  p.SetCTICallAttributeInfo(o.GetCtiMonitorTarget());
  p.SetCTICallAttributeInfo(o.GetCtiNormal());
  p.SetTapiRecordingCallAttributeInfo(o.GetTapiRecording());
  p.SetTapiMonitorSupvisorCallAttributeInfo(o.GetTapiMonitorSupervisor());
  p.SetTapiMonitorTargetCallAttributeInfo(o.GetTapiMonitorTarget());
  p.SetTapiNormalCallAttributeInfo(o.GetTapiNormal());
  // Copied under the same locks as the recording records, so the parent's flag and records come
  // from the same moment of the original call.
  parent.m_RecordingInProgress = original.m_RecordingInProgress;
}

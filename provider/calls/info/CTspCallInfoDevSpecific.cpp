// The device-specific part of a call's LINECALLINFO, written from the TAPI
// side of its information.
#include "platform/memory/SecureWipe.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/CallInfoDataOnly.h"
#include "provider/calls/info/CallInfoDevSpecific.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"

using halvo::calls::CallAttributeView;
using halvo::calls::CallInfoDevSpecificSource;

namespace {

// Gathers what a call holds for TAPI into one CallInfoDevSpecificSource and hands that to the
// writer for LINECALLINFO's device-specific part. The extension version decides how much is
// gathered: below 0x60000 only the block mask, from there on the parties, security, attribute and
// address data as well. SRTP keys take a separate path through the secure memory manager into a
// local copy that is wiped when the fill ends. A second entry point passes just the block mask to
// the data-only writer.
CallAttributeView ViewOf(const CallAttributeInfo& slot) {
  CallAttributeView v;
  v.type = slot.AttType;
  v.dn = slot.DN;
  v.partition = slot.Partition;
  v.deviceName = slot.DeviceName;
  v.transactionId = slot.transID;
  v.toneDirection = slot.ToneDir;
  return v;
}

// Holds a copy of the call's TAPI key pair for one fill and wipes it after.
class KeyPairCopy {
 public:
  // Runs when the fill returns, so the wipe comes after the writer has read the keys, and on each
  // way out of the scope.
  ~KeyPairCopy() { halvo::SecureWipe(&pair_, sizeof(pair_)); }
  SRTPKeyInfoPair* Get() { return &pair_; }

 private:
  SRTPKeyInfoPair pair_{};
};

}  // namespace

LONG CTspCallInfo::FillInLINECALLINFO_Ext(DWORD extVersion, LINECALLINFO* info) const {
  if (info == nullptr) return 0;
  const DWORD version = extVersion & halvo::calls::kExtVersionValueMask;
  CallInfoDevSpecificSource s;
  s.blockMask = m_BlockDynamicData;
  // An early extension gets a source with nothing but the block mask set, so version 0x50000
  // leaves here while 0x60000 goes on.
  if (version < 0x60000) return halvo::calls::WriteCallInfoDevSpecific(info, version, s);

  const halvo::calls::TapiPartyExtension* parties = m_TapiPartyExt.party;
  for (int i = 0; i < halvo::calls::kPartyCount; ++i) {
    s.names[i] = {parties[i].nameUnicode, parties[i].locale};
    s.partitions[i] = parties[i].partition;
    s.numberTypes[i] = parties[i].numberType;
  }
  s.dscp = TapiDSCPValueForAudioCalls;
  // Keys the server did not let pass are reported as not kept.
  s.srtpStatus = m_SRTPStatus == 0 && !m_SRTPKeysPassable ? 2 : m_SRTPStatus;
  s.srtpTransmissionSet = m_CtiSRTPTransmissionSet;
  s.srtpReceptionSet = m_CtiSRTPReceptionSet;
  KeyPairCopy keys;
  // Keys are fetched only for a late enough extension, a final status of 0, a present store and a
  // reference with a page. Status 0 with keys not passable has become 2 above, so those keys never
  // leave the store.
  if (version >= 0x70000 && s.srtpStatus == 0 && m_pSecureMemMgr != nullptr && m_SRTPReference.pageId != 0) {
    *keys.Get() = m_pSecureMemMgr->GetTapiSRTPInfo(m_SRTPReference);
    // The source only points at the copy, so keys has to stay in scope until the writer returns.
    s.keys = keys.Get();
  }
  s.extendedCallReason = m_TapiExtendedCallReason;
  for (int i = 0; i < halvo::calls::kPartyCount; ++i) s.sipUrls[i] = parties[i].sip.View();
  s.securityStatus = m_TapiCallSecurityStatus;
  s.kyvCallId = m_TapiKYVCallID;
  s.monitorSupervisor = ViewOf(m_TapiMonitorSupervisor);
  s.monitorTarget = ViewOf(m_TapiMonitorTarget);
  s.recording = ViewOf(m_TapiRecording);
  s.normal = ViewOf(m_TapiNormal);
  s.intercomSide = m_CallAttributeType;
  s.callingPartyIpAddr = m_CallingPartyIpAddr;
  s.modifiedNumbers[halvo::calls::kCaller] = m_TapiParties.modifiedCallerParty;
  s.modifiedNumbers[halvo::calls::kCalled] = m_TapiParties.modifiedCalledParty;
  s.modifiedNumbers[halvo::calls::kConnected] = m_TapiParties.modifiedConnectedParty;
  s.modifiedNumbers[halvo::calls::kRedirection] = m_TapiParties.modifiedRedirectionParty;
  s.modifiedNumbers[halvo::calls::kRedirecting] = m_TapiParties.modifiedRedirectingParty;
  s.globalizedCallingParty = m_TapiGlobalizedCallingPartyNumber;
  s.farEndIPv6 = m_TapiFarEndIPv6Address;
  s.transmissionIPv6 = m_TapiTransmissionIPv6Address;
  s.receptionIPv6 = m_TapiReceptionIPv6Address;
  s.farEndIPAddressingMode = m_TapiFarEndIPAddressingMode;
  s.callAttributeBitMask = m_TapiCallAttributeBitMask;
  s.uniqueCallRefId = m_TapiUniqueCallRefID;
  // The slots run calling, called, connected, with the number before its partition in each pair.
  s.huntPilots[0] = m_TapiParties.callingHuntPilotDN;
  s.huntPilots[1] = m_TapiParties.callingHuntPilotPartition;
  s.huntPilots[2] = m_TapiParties.calledHuntPilotDN;
  s.huntPilots[3] = m_TapiParties.calledHuntPilotPartition;
  s.huntPilots[4] = m_TapiParties.connectedHuntPilotDN;
  s.huntPilots[5] = m_TapiParties.connectedHuntPilotPartition;
  s.globalCallId = m_TapiGlobalCallID;
  s.vormelId = m_TapiVormelID;
  return halvo::calls::WriteCallInfoDevSpecific(info, version, s);
}

LONG CTspCallInfo::FillInLINECALLINFO_ExtDataOnly(DWORD extVersion, LINECALLINFO* info) const {
  return halvo::calls::WriteCallInfoDataOnly(info, extVersion, m_BlockDynamicData);
}

// The party extensions, media, security and attribute values of a call's
// information: CTI-side setters and their derivation to the TAPI side.
#include <cstring>

#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/TapiPartyIdsText.inl"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"

using halvo::calls::CtiPartyExtView;
using halvo::calls::TapiSipUrl;
using halvo::calls::TextOf;

namespace {

template <size_t N>
void CopyWideText(char16_t (&dst)[N], const char16_t* src) {
  char16_t next[N] = {};
  for (size_t i = 0; src != nullptr && i + 1 < N && src[i] != 0; ++i) next[i] = src[i];
  std::memcpy(dst, next, sizeof(next));
}

// The TAPI form of a SIP URL record from the CTI server: texts cut to their
// fields and terminated, lengths no longer than what was kept.
TapiSipUrl ToTapiSip(const SIPUrlInfo& in) {
  TapiSipUrl out;
  const size_t user = strnlen(in.user, std::min<size_t>(in.userLength, sizeof(out.user) - 1));
  const size_t host = strnlen(in.host, std::min<size_t>(in.hostLength, sizeof(out.host) - 1));
  std::memcpy(out.user, in.user, user);
  std::memcpy(out.host, in.host, host);
  out.userLength = static_cast<DWORD>(user);
  out.hostLength = static_cast<DWORD>(host);
  out.port = in.port;
  out.transportType = in.transportType;
  out.urlType = in.urlType;
  return out;
}

// Device-specific change bits of the media and attribute values.
constexpr DWORD kChangeAttributes = 0x10;
constexpr DWORD kChangeKYVCallID = 0x20;
constexpr DWORD kChangeGlobalizedNumber = 0x100;
constexpr DWORD kChangeFarEndIPv6 = 0x200;
constexpr DWORD kChangeUniqueCallRef = 0x400;

bool SameAttribute(const CallAttributeInfo& a, const CallAttributeInfo& b) {
  return a.AttType == b.AttType && a.transID == b.transID && a.ToneDir == b.ToneDir &&
         std::memcmp(a.DeviceName, b.DeviceName, sizeof(a.DeviceName)) == 0 &&
         std::memcmp(a.DN, b.DN, sizeof(a.DN)) == 0 && std::memcmp(a.Partition, b.Partition, sizeof(a.Partition)) == 0;
}

}  // namespace

void CTspCallInfo::SetCtiOriginalCalledPartyNameUnicode(const char16_t* text) {
  Touch();
  CopyWideText(CtiOriginalCalledPartyNameUnicode, text);
}
void CTspCallInfo::SetCtiLastRedirectingPartyNameUnicode(const char16_t* text) {
  Touch();
  CopyWideText(CtiLastRedirectingPartyNameUnicode, text);
}
void CTspCallInfo::SetCtiOriginalCalledPartyPartition(const char* text) {
  Touch();
  CopyCString(m_CtiOriginalCalledPartyPartition, text);
}
void CTspCallInfo::SetCtiLRPPartition(const char* text) { Touch(); CopyCString(m_CtiLRPPartition, text); }
void CTspCallInfo::SetCtiUnmodifiedLastRedirectingParty(const char* text) {
  Touch();
  CopyCString(CtiUnmodifiedLastRedirectingParty, text);
}
void CTspCallInfo::SetCtiGlobalizedCallingPartyNumber(const char* text) {
  Touch();
  CopyCString(m_CtiGlobalizedCallingPartyNumber, text);
}
void CTspCallInfo::SetCtiFarEndIPv6Address(const uint8_t* a) {
  Touch();
  if (a != nullptr) std::memcpy(m_CtiFarEndIPv6Address, a, 16);
}

namespace {

template <size_t P>
CtiPartyExtView PartyView(const char16_t* name, DWORD locale, const char (&partition)[P], DWORD numberType,
                          const TapiSipUrl* sip, DWORD pi, DWORD namePi) {
  CtiPartyExtView v;
  v.nameUnicode = name;
  v.locale = locale;
  v.partition = TextOf(partition);
  v.numberType = numberType;
  v.sip = sip;
  v.pi = pi;
  v.namePi = namePi;
  return v;
}

}  // namespace

CtiPartyExtView CTspCallInfo::CallingExtView(TapiSipUrl* sip) const {
  *sip = ToTapiSip(m_CtiCallingPartyDNInfo.second);
  CtiPartyExtView v = PartyView(CtiCallingPartyNameUnicode, CtiCallingPartyNameLocale, m_CtiCallingPartyPartition,
                                m_CtiCallingPartyNumbertype, sip, CtiCallingPartyPI, CtiCallingPartyNamePI);
  v.patternUsage = m_CtiCallingPartyPatternUsage;
  v.huntMemberDN = TextOf(m_CtiCallingPartyHuntMemberDN);
  v.huntMemberPartition = TextOf(m_CtiCallingPartyHuntMemberPartition);
  return v;
}

CtiPartyExtView CTspCallInfo::CalledExtView(TapiSipUrl* sip) const {
  *sip = ToTapiSip(m_CtiCalledPartyDNInfo.second);
  CtiPartyExtView v = PartyView(CtiCalledPartyNameUnicode, CtiCalledPartyNameLocale, m_CtiCalledPartyPartition,
                                m_CtiCalledPartyNumberType, sip, CtiCalledPartyPI, CtiCalledPartyNamePI);
  v.patternUsage = m_CtiCalledPartyPatternUsage;
  v.huntMemberDN = TextOf(m_CtiCalledPartyHuntMemberDN);
  v.huntMemberPartition = TextOf(m_CtiCalledPartyHuntMemberPartition);
  return v;
}

CtiPartyExtView CTspCallInfo::OriginalCalledExtView(TapiSipUrl* sip) const {
  *sip = ToTapiSip(m_CtiOriginalCalledPartyDNInfo.second);
  return PartyView(CtiOriginalCalledPartyNameUnicode, CtiOriginalCalledPartyNameLocale,
                   m_CtiOriginalCalledPartyPartition, m_CtiOriginalCalledPartyNumberType, sip,
                   CtiOriginalCalledPartyPI, CtiOriginalCalledPartyNamePI);
}

CtiPartyExtView CTspCallInfo::LastRedirectingExtView(TapiSipUrl* sip) const {
  *sip = ToTapiSip(m_CtiLastRedirectingPartyDNInfo.second);
  return PartyView(CtiLastRedirectingPartyNameUnicode, CtiLastRedirectingPartyNameLocale, m_CtiLRPPartition,
                   m_CtiLastRedirectingPartyNumberType, sip, CtiLastRedirectingPartyPI, CtiLastRedirectingPartyNamePI);
}

DWORD CTspCallInfo::UpdateTapiMediaAndAttributes(DWORD extVersion) {
  Touch();
  DWORD dev = SetTapiDSCPInfo(CtiDSCPValueForAudioCalls);
  // The server's call id is the call leg; 0 is never reported as a change.
  const DWORD kyv = GetCtiCallHandle().callLegId;
  if (kyv != 0 && kyv != m_TapiKYVCallID) {
    m_TapiKYVCallID = kyv;
    dev |= kChangeKYVCallID;
  }
  const struct {
    const CallAttributeInfo& cti;
    CallAttributeInfo& tapi;
  } slots[] = {{m_CtiNormal, m_TapiNormal},
               {m_CtiRecording, m_TapiRecording},
               {m_CtiMonitorSupervisor, m_TapiMonitorSupervisor},
               {m_CtiMonitorTarget, m_TapiMonitorTarget}};
  for (const auto& slot : slots) {
    if (SameAttribute(slot.cti, slot.tapi)) continue;
    slot.tapi = slot.cti;
    dev |= kChangeAttributes;
  }
  if (halvo::calls::StoreText(m_TapiGlobalizedCallingPartyNumber, TextOf(m_CtiGlobalizedCallingPartyNumber))) {
    dev |= kChangeGlobalizedNumber;
  }
  if (std::memcmp(m_TapiFarEndIPv6Address, m_CtiFarEndIPv6Address, 16) != 0) {
    std::memcpy(m_TapiFarEndIPv6Address, m_CtiFarEndIPv6Address, 16);
    dev |= kChangeFarEndIPv6;
  }
  m_TapiFarEndIPAddressingMode = m_CtiFarEndIPAddressingMode;
  std::memcpy(m_TapiReceptionIPv6Address, m_CtiReceptionIPv6Address, 16);
  std::memcpy(m_TapiTransmissionIPv6Address, m_CtiTransmissionIPv6Address, 16);
  // The keys reported to TAPI are the ones received last (no change bit).
  if (m_SRTPStatus == 0 && m_pSecureMemMgr != nullptr && m_SRTPReference.pageId != 0) {
    m_pSecureMemMgr->SetTapiSRTPInfo(m_SRTPReference);
  }
  if (extVersion >= 0xA0000) {
    if (halvo::calls::StoreText(m_TapiUniqueCallRefID, TextOf(m_CtiUniqueCallRefID))) dev |= kChangeUniqueCallRef;
    halvo::calls::StoreText(m_TapiOwnBridgeParticipantID, TextOf(m_CtiOwnBridgeParticipantID));
    halvo::calls::StoreText(m_TapiRemoteBridgeParticipantID, TextOf(m_CtiRemoteBridgeParticipantID));
    m_TapiCallAttributeBitMask = m_CtiCallAttributeBitMask;
  }
  return dev;
}

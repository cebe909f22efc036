#pragma once
// The call information of one call: every party and attribute value twice,
// as the CTI server last delivered it (Cti side) and as last reported to TAPI
// (Tapi side, with the LINECALLINFO template of the fixed part).
//
// The record has no lock of its own: its call's lock guards it.
// Every text setter bounds its copy to the field and terminates it.
// Every change moves the record's generation on, which retires the prepared
// LINECALLINFO image that applications' reads are copied from.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/calls/info/CallInfoUpdateContext.h"
#include "provider/calls/info/PreparedCallInfoImage.h"
#include "provider/calls/info/TapiPartyExtensions.h"
#include "provider/calls/info/TapiPartyIds.h"
#include "provider/foundation/SRTPKeyInfo.h"

class CQuenfelTSPSecureMemMgr;
struct CtiCallOfferData;
struct CtiCallPickupAlertData;
struct CtiCallStateEventData;
struct CtiGlobalCallHandleChangedData;
struct CtiPartyNames;
template <size_t CalledNameSize>
struct CtiPrivacyLikeData;
struct CtiNewCallEventData;
struct CtiExistingCallEventData;
struct CtiPartyBlock;
struct CtiPartyInfoChangedData;
struct CtiSecurityStatusFields;
struct CtiCallAttributeFields;
template <class Extra>
struct CtiCallEventDataOf;

// One call attribute slot (144 bytes).
struct CallAttributeInfo {
  DWORD AttType = 0;
  char DeviceName[16] = {};
  char DN[49] = {};
  char Partition[64] = {};
  DWORD transID = 0;
  DWORD ToneDir = 0;
};
static_assert(sizeof(CallAttributeInfo) == 144);

// Party text widths of the CTI protocol.
inline constexpr size_t kPartyNumberSize = 49;
inline constexpr size_t kPartyNameSize = 100;
inline constexpr size_t kPartitionSize = 64;
inline constexpr size_t kUniqueCallRefSize = 33;
inline constexpr size_t kBridgeParticipantIdSize = 256;

// The fixed size of a TAPI 2.x LINECALLINFO.
inline constexpr DWORD kLineCallInfoFixedSize = sizeof(LINECALLINFO);

class CTspCallInfo {
 public:
  CTspCallInfo();
  virtual ~CTspCallInfo();
  CTspCallInfo(const CTspCallInfo&) = delete;
  CTspCallInfo& operator=(const CTspCallInfo&) = delete;

  // --- Settings from the provider, stored by the call's constructor.
  void SetSecureMemMgr(CQuenfelTSPSecureMemMgr* store) { m_pSecureMemMgr = store; Touch(); }
  void SetBlockDynamicData(DWORD mask) { m_BlockDynamicData = mask; Touch(); }
  void SetUseModifiedDNForExternalParty(bool on) { m_UseModifiedDNForExternalParty = on; Touch(); }
  CQuenfelTSPSecureMemMgr* GetSecureMemMgr() const { return m_pSecureMemMgr; }
  DWORD GetBlockDynamicData() const { return m_BlockDynamicData; }
  bool IsUseModifiedDNForExternalParty() const { return m_UseModifiedDNForExternalParty; }

  // --- The line the call is on: whose side the calling party is on is told
  // against its number, display names and partition.
  void SetLineIdentity(const char* dn, const char* name, const char16_t* nameUnicode, const char* partition);
  // 1 when the line itself is the calling party (hunt member standing in for
  // the number and partition under pattern usage 4), 2 when another party is.
  void SetCallingPartySide(const char* number, const char* name, const char* partition,
                           const char16_t* nameUnicode, DWORD patternUsage, const char* huntMemberDN,
                           const char* huntMemberPartition);
  DWORD GetCallingPartySide() const { return m_CallingPartySide; }

  // --- Handles, origin, reason.
  // Readable from any thread without the call's lock: the call list looks
  // calls up by it while their owners may be changing them.
  CtiCallHandle GetCtiCallHandle() const {
    const uint64_t q = CtiCallHandle_.load(std::memory_order_acquire);
    return CtiCallHandle{DWORD(q), DWORD(q >> 32)};
  }
  void SetCtiCallHandle(const CtiCallHandle& h) {
    CtiCallHandle_.store(h.ToQword(), std::memory_order_release);
    Touch();
  }
  CtiGlobalCallHandle GetCtiGlobalCallHandle() const { return CtiGlobalCallHandle_; }
  void SetCtiGlobalCallHandle(const CtiGlobalCallHandle& h) { CtiGlobalCallHandle_ = h; Touch(); }
  DWORD GetCtiCallOrigin() const { return CtiCallOrigin; }
  // Only the first origin delivered sticks (99: not yet known).
  void SetCtiCallOrigin(DWORD origin) {
    if (CtiCallOrigin == 99) CtiCallOrigin = origin;
    Touch();
  }
  DWORD GetCtiCallReason() const { return CtiCallReason; }
  void SetCtiCallReason(DWORD reason) { CtiCallReason = reason; Touch(); }
  DWORD GetCtiCallReasonOverride() const { return m_CtiCallReasonOverride; }
  void SetCtiCallReasonOverride(DWORD reason) { m_CtiCallReasonOverride = reason; Touch(); }
  void SetCtiBearerMode(DWORD mode) { m_CtiBearerMode = mode; Touch(); }

  // dwCallID = (vormelId << 22) | (callId & 0x3FFFFF); LINECALLINFOSTATE_CALLID when it changed, else 0.
  DWORD SetTapiCallID(const CtiGlobalCallHandle& handle);
  DWORD GetTapiCallID() const { return m_LineCallInfo.dwCallID; }

  // --- CTI parties.
  const char* GetCtiCallingParty() const { return CtiCallingParty; }
  const char* GetCtiCallingPartyName() const { return CtiCallingPartyName; }
  const char* GetCtiCalledParty() const { return CtiCalledParty; }
  const char* GetCtiCalledPartyName() const { return CtiCalledPartyName; }
  const char* GetCtiOriginalCalledParty() const { return CtiOriginalCalledParty; }
  const char* GetCtiOriginalCalledPartyName() const { return CtiOriginalCalledPartyName; }
  const char* GetCtiLastRedirectingParty() const { return CtiLastRedirectingParty; }
  const char* GetCtiLastRedirectingPartyName() const { return CtiLastRedirectingPartyName; }
  const char* GetCtiUnmodifiedCallingParty() const { return CtiUnmodifiedCallingParty; }
  const char* GetCtiUnmodifiedCalledParty() const { return CtiUnmodifiedCalledParty; }
  const char* GetCtiUnmodifiedOriginalCalledParty() const { return CtiUnmodifiedOriginalCalledParty; }
  const char* GetCtiCallingPartyPartition() const { return m_CtiCallingPartyPartition; }
  const char* GetCtiCalledPartyPartition() const { return m_CtiCalledPartyPartition; }
  const char16_t* GetCtiCallingPartyNameUnicode() const { return CtiCallingPartyNameUnicode; }
  const char16_t* GetCtiCalledPartyNameUnicode() const { return CtiCalledPartyNameUnicode; }
  void SetCtiCallingParty(const char* text);
  void SetCtiCallingPartyName(const char* text);
  // Keeps at most 48 characters; a longer number is cut, with the truncation traces.
  void SetCtiCalledParty(const char* text);
  void SetCtiCalledPartyName(const char* text);
  void SetCtiOriginalCalledParty(const char* text);
  void SetCtiOriginalCalledPartyName(const char* text);
  void SetCtiLastRedirectingParty(const char* text);
  void SetCtiLastRedirectingPartyName(const char* text);
  void SetCtiUnmodifiedCallingParty(const char* text);
  void SetCtiUnmodifiedCalledParty(const char* text);
  void SetCtiUnmodifiedOriginalCalledParty(const char* text);
  void SetCtiCallingPartyPartition(const char* text);
  void SetCtiCalledPartyPartition(const char* text);
  void SetCtiCallingPartyNumberType(DWORD type) { m_CtiCallingPartyNumbertype = type; Touch(); }
  void SetCtiCalledPartyNumberType(DWORD type) { m_CtiCalledPartyNumberType = type; Touch(); }
  DWORD GetCtiCallingPartyNumberType() const { return m_CtiCallingPartyNumbertype; }
  DWORD GetCtiCalledPartyNumberType() const { return m_CtiCalledPartyNumberType; }
  void SetCtiOriginalCalledPartyNumberType(DWORD type) { m_CtiOriginalCalledPartyNumberType = type; Touch(); }
  void SetCtiLastRedirectingPartyNumberType(DWORD type) { m_CtiLastRedirectingPartyNumberType = type; Touch(); }
  void SetCtiCallingPartyNameLocale(DWORD locale) { CtiCallingPartyNameLocale = locale; Touch(); }
  void SetCtiCalledPartyNameLocale(DWORD locale) { CtiCalledPartyNameLocale = locale; Touch(); }
  void SetCtiOriginalCalledPartyNameLocale(DWORD locale) { CtiOriginalCalledPartyNameLocale = locale; Touch(); }
  void SetCtiLastRedirectingPartyNameLocale(DWORD locale) { CtiLastRedirectingPartyNameLocale = locale; Touch(); }
  void SetCtiOriginalCalledPartyNameUnicode(const char16_t* text);
  void SetCtiLastRedirectingPartyNameUnicode(const char16_t* text);
  void SetCtiOriginalCalledPartyPartition(const char* text);
  void SetCtiLRPPartition(const char* text);
  void SetCtiUnmodifiedLastRedirectingParty(const char* text);
  void SetCtiOriginalCalledPartyPI(DWORD pi) { CtiOriginalCalledPartyPI = pi; Touch(); }
  void SetCtiLastRedirectingPartyPI(DWORD pi) { CtiLastRedirectingPartyPI = pi; Touch(); }
  void SetCTIOriginalCalledPartyDNSIPInfo(const PartyDNSIPInfo& info) {
    m_CtiOriginalCalledPartyDNInfo = info;
    Touch();
  }
  void SetCTILastRedirectingPartyDNSIPInfo(const PartyDNSIPInfo& info) {
    m_CtiLastRedirectingPartyDNInfo = info;
    Touch();
  }
  void SetCtiGlobalizedCallingPartyNumber(const char* text);
  void SetCtiFarEndIPv6Address(const uint8_t* address16);
  void SetCtiFarEndIPAddressingMode(DWORD mode) { m_CtiFarEndIPAddressingMode = mode; Touch(); }
  void SetCallingPartyIpAddr(DWORD address) { m_CallingPartyIpAddr = address; Touch(); }
  void SetCallAttributeType(DWORD type) { m_CallAttributeType = type; Touch(); }
  void SetCtiCallingPartyPI(DWORD pi) { CtiCallingPartyPI = pi; Touch(); }
  void SetCtiCallingPartyNamePI(DWORD pi) { CtiCallingPartyNamePI = pi; Touch(); }
  void SetCtiCalledPartyPI(DWORD pi) { CtiCalledPartyPI = pi; Touch(); }
  void SetCtiCalledPartyNamePI(DWORD pi) { CtiCalledPartyNamePI = pi; Touch(); }
  void SetCtiCallingPartyNameUnicode(const char16_t* text);
  void SetCtiCalledPartyNameUnicode(const char16_t* text);
  void SetCtiCallingPartyDNSIPInfo(const PartyDNSIPInfo& info) { m_CtiCallingPartyDNInfo = info; Touch(); }
  void SetCtiCalledPartyDNSIPInfo(const PartyDNSIPInfo& info) { m_CtiCalledPartyDNInfo = info; Touch(); }
  // Hunt data of the calling and called party (pattern usage 4 marks a hunt pilot).
  void SetCtiCallingPartyHunt(DWORD patternUsage, const char* memberDN, const char* memberPartition,
                              const char* pilotDN, const char* pilotPartition);
  void SetCtiCalledPartyHunt(DWORD patternUsage, const char* memberDN, const char* memberPartition,
                             const char* pilotDN, const char* pilotPartition);
  DWORD GetCtiCallingPartyPatternUsage() const { return m_CtiCallingPartyPatternUsage; }
  DWORD GetCtiCalledPartyPatternUsage() const { return m_CtiCalledPartyPatternUsage; }
  const char* GetCtiCalledPartyHuntPilotDN() const { return m_CtiCalledPartyHuntPilotDN; }
  const char* GetCtiCalledPartyHuntPilotPartition() const { return m_CtiCalledPartyHuntPilotPartition; }
  const char* GetCtiCalledPartyHuntMemberDN() const { return m_CtiCalledPartyHuntMemberDN; }
  const char* GetCtiCalledPartyHuntMemberPartition() const { return m_CtiCalledPartyHuntMemberPartition; }
  const char* GetCtiCallingPartyHuntPilotDN() const { return m_CtiCallingPartyHuntPilotDN; }
  const char* GetCtiCallingPartyHuntMemberDN() const { return m_CtiCallingPartyHuntMemberDN; }
  // The hunt data of both parties as the events carry it: under pattern
  // usage 4 a party is its own hunt pilot (its number and partition), else it
  // has none; the member DN and partition are kept as they come.
  void SetCtiHuntListData(DWORD callingUsage, const char* callingMemberDN, const char* callingMemberPartition,
                          DWORD calledUsage, const char* calledMemberDN, const char* calledMemberPartition);
  // The displayable called party as last reported to TAPI.
  const char* GetTapiDisplayableCalledParty() const { return m_TapiDisplayableCalledParty; }

  // --- Media, security and attributes (CTI side).
  void SetCtiDSCPInfo(DWORD dscp) { CtiDSCPValueForAudioCalls = dscp; Touch(); }
  // LINECALLINFOSTATE_DEVSPECIFIC-style change bit 0x2 when the TAPI value changed.
  DWORD SetTapiDSCPInfo(DWORD dscp);
  DWORD GetTapiDSCPInfo() const { return TapiDSCPValueForAudioCalls; }
  DWORD GetCtiCallSecurityStatus() const { return m_CtiCallSecurityStatus; }
  DWORD GetTapiCallSecurityStatus() const { return m_TapiCallSecurityStatus; }
  void SetCtiCallSecurityStatus(DWORD status) { m_CtiCallSecurityStatus = status; Touch(); }
  void SetTapiCallSecurityStatus(DWORD status) { m_TapiCallSecurityStatus = status; Touch(); }
  DWORD GetCtiCallAttributeBitMask() const { return m_CtiCallAttributeBitMask; }
  void SetCtiCallAttributeBitMask(DWORD mask) { m_CtiCallAttributeBitMask = mask; Touch(); }
  const char* GetCtiUniqueCallRefID() const { return m_CtiUniqueCallRefID; }
  void SetCtiUniqueCallRefID(const char* text);
  const char* GetCtiOwnBridgeParticipantID() const { return m_CtiOwnBridgeParticipantID; }
  const char* GetCtiRemoteBridgeParticipantID() const { return m_CtiRemoteBridgeParticipantID; }
  void SetCtiOwnBridgeParticipantID(const char* text);
  void SetCtiRemoteBridgeParticipantID(const char* text);
  const uint8_t* GetCtiTransmissionIPv6Address() const { return m_CtiTransmissionIPv6Address; }
  const uint8_t* GetCtiReceptionIPv6Address() const { return m_CtiReceptionIPv6Address; }
  void SetCtiTransmissionIPv6Address(const uint8_t* address16);
  void SetCtiReceptionIPv6Address(const uint8_t* address16);
  void SetTapiTransmissionIPv6Address(const uint8_t* address16);
  void SetTapiReceptionIPv6Address(const uint8_t* address16);
  // The CTI attribute record filed by its own type (1/4 supervisor, 2/5 target, 3 recording, else normal).
  void SetCTICallAttributeInfo(const CallAttributeInfo& info);
  const CallAttributeInfo& GetCtiNormal() const { return m_CtiNormal; }
  const CallAttributeInfo& GetCtiRecording() const { return m_CtiRecording; }
  const CallAttributeInfo& GetCtiMonitorSupervisor() const { return m_CtiMonitorSupervisor; }
  const CallAttributeInfo& GetCtiMonitorTarget() const { return m_CtiMonitorTarget; }
  const CallAttributeInfo& GetTapiNormal() const { return m_TapiNormal; }
  const CallAttributeInfo& GetTapiRecording() const { return m_TapiRecording; }
  const CallAttributeInfo& GetTapiMonitorSupervisor() const { return m_TapiMonitorSupervisor; }
  const CallAttributeInfo& GetTapiMonitorTarget() const { return m_TapiMonitorTarget; }
  void SetTapiNormalCallAttributeInfo(const CallAttributeInfo& info) { m_TapiNormal = info; Touch(); }
  void SetTapiRecordingCallAttributeInfo(const CallAttributeInfo& info) { m_TapiRecording = info; Touch(); }
  void SetTapiMonitorSupvisorCallAttributeInfo(const CallAttributeInfo& info) {
    m_TapiMonitorSupervisor = info;
    Touch();
  }
  void SetTapiMonitorTargetCallAttributeInfo(const CallAttributeInfo& info) { m_TapiMonitorTarget = info; Touch(); }
  // Zeroes the CTI slot of the type (1 monitor target, 2 monitor supervisor, 3 recording, else normal).
  void RemoveCtiCallAttributeInfo(DWORD type);

  // --- SRTP keys: kept in the provider's locked key store, never in this record.
  // Stores the record by its rtpType; returns the SRTP status (0 kept, 2 not kept, 3 none).
  DWORD SetCtiSRTPinfo(const SRTPKeyInfo& info);
  // A copy of the direction's CTI record (1 transmission, 2 reception); an
  // empty record carrying the SRTP status when no keys are kept.
  SRTPKeyInfo GetSRTPinfo(DWORD rtpType) const;
  uint16_t GetSRTPStatus() const { return m_SRTPStatus; }
  // Releases the key block and forgets the keys (status 3).
  void ResetSRTP();

  // --- The extension values the CTI call events carry (the call's
  // UpdateTspCallInfo derives the TAPI side afterwards).
  void Update(const CtiCallOfferData& offer);
  void Update(const CtiNewCallEventData& event);
  // A snapshot of a call that was there before the line opened: the offer's
  // values with the called hunt member and the security status.
  void Update(const CtiExistingCallEventData& event);
  // Set while an existing call's snapshot is taken and its TAPI side derived:
  // a transferred call then shows as a direct one.
  void SetUpdatingFromExistingCall(bool on) { m_UpdatingFromExistingCall = on; Touch(); }
  void Update(const CtiPartyInfoChangedData& event);
  void Update(const CtiCallEventDataOf<CtiSecurityStatusFields>& event);
  // A recording or monitoring record is filed by its type.
  void Update(const CtiCallEventDataOf<CtiCallAttributeFields>& event);
  // A conference parent (keepParties) keeps its parties, security status and
  // hunt data; every call takes the endpoint type, number types, side and
  // globalized number.
  void Update(const CtiCallStateEventData& event, bool keepParties);
  // No origin, hunt data or side; a called party named "Conference" leaves the parties alone.
  void Update(const CtiGlobalCallHandleChangedData& event);
  // Calling and called parties only (the original called and last redirecting stay).
  void Update(const CtiPrivacyLikeData<49>& event);
  void Update(const CtiPrivacyLikeData<100>& event);
  // A pickup alert's call: origin 1 (while unknown), reason 1, the two parties, side without hunt data.
  void Update(const CtiCallPickupAlertData& event);
  // A park DN line's pseudo call carries the park through party fields: the
  // slot as caller, the parked party as called, their partitions as the
  // names, the transaction id as the last redirecting name, reason 10 and
  // the park status as the bearer mode.
  void UpdateParkStatus(const CtiGlobalCallHandle& globalCallHandle, DWORD transactionId, const char* parkSlot,
                        const char* parkSlotPartition, const char* parkedParty, const char* parkedPartyPartition,
                        DWORD parkStatus);

  // --- Copies between calls.
  // The CTI side of another call's information (the SRTP bookkeeping starts empty).
  void CopyCtiCallInfo(const CTspCallInfo& source);

  // --- TAPI side.
  const LINECALLINFO& GetTemplate() const { return m_LineCallInfo; }
  // Fills an application's LINECALLINFO: the fixed part from the template
  // (keeping its dwTotalSize; the caller checked it holds the fixed size), the
  // party texts and, from extension version 6.0, the device-specific part.
  // Returns the device-specific part's result (0 or LINEERR_STRUCTURETOOSMALL).
  // calledPartyDisplay: the line shows the called party as the displayable address.
  LONG GetLineCallInfo(LINECALLINFO* info, DWORD lineDeviceId, DWORD mediaMode, DWORD extVersion = 0,
                       bool calledPartyDisplay = false) const;
  // An application's read: brings the TAPI side up to date (only when the
  // record or the context moved on since the last refresh; context.notify
  // must be false) and fills info, from the prepared image when info holds
  // the complete structure and it carries no keys, else directly. Returns
  // what the refresh found changed; *fillResult gets GetLineCallInfo's result.
  halvo::calls::CallInfoChanges ReadLineCallInfo(LINECALLINFO* info,
                                                 const halvo::calls::CallInfoUpdateContext& context,
                                                 DWORD lineDeviceId, DWORD mediaMode, DWORD extVersion,
                                                 LONG* fillResult = nullptr);
  // Lets lock-free readers copy the image the last read was answered from,
  // or (false) no longer; the owner publishes only when nothing but the
  // record, the call state and the line's inputs decides that read.
  void PublishPreparedImage(bool on);
  // Inside a read section, without the owner's lock: the published image
  // copied into info when it is still what a read with this call state and
  // count of line input changes would give (see ReadLineCallInfo); false
  // touches nothing.
  bool CopyPublishedLineCallInfo(LINECALLINFO* info, DWORD ctiCallState, uint64_t lineInputs, LONG* result) const {
    return m_Image.CopyPublishedTo(info, Generation(), ctiCallState, lineInputs, result);
  }
  // Moves on with every change of the record.
  uint64_t Generation() const { return m_Generation.load(std::memory_order_relaxed); }
  // The size of the prepared image reads are copied from (0: none kept).
  DWORD PreparedImageSize() const { return m_Image.UsedSize(); }

  // The device-specific part of info for the extension version, and its
  // data-only replacement when the BlockDynamicData setting selects items.
  LONG FillInLINECALLINFO_Ext(DWORD extVersion, LINECALLINFO* info) const;
  LONG FillInLINECALLINFO_ExtDataOnly(DWORD extVersion, LINECALLINFO* info) const;
  // All of bits are set in the BlockDynamicData setting.
  bool IsBlockDynamicDataSet(DWORD bits) const { return (m_BlockDynamicData & bits) == bits; }
  const halvo::calls::TapiPartyExtensions& GetTapiPartyExtensions() const { return m_TapiPartyExt; }

  const halvo::calls::TapiPartyIds& GetTapiParties() const { return m_TapiParties; }
  // Derives the TAPI side from the CTI side and says what changed; bits
  // that must wait for the application's first read are kept.
  halvo::calls::CallInfoChanges UpdateLineCallInfo(const halvo::calls::CallInfoUpdateContext& context);
  // The device-specific bits held back so far; from now on they go out at once.
  DWORD TakeHeldDevSpecificBits();

  // Writes every field (no key or salt bytes) to the trace at the detailed level.
  void Print() const;

 private:
  void Touch() { m_Generation.fetch_add(1, std::memory_order_relaxed); }
  // The context of the last refresh, to tell whether a read needs another.
  struct RefreshContext {
    DWORD ctiCallState = 0;
    bool validConferenceParent = false;
    std::string lineDN, lineName;
    DWORD extVersion = 0;
    bool parkedReasonEnabled = false;
    bool idleTransferReasonEnabled = false;
    bool calledPartyDisplay = false;
    bool Same(const halvo::calls::CallInfoUpdateContext& c) const;
    void Take(const halvo::calls::CallInfoUpdateContext& c);
  };
  // The fill at this extension version would carry SRTP keys.
  bool FillCarriesKeys(DWORD extVersion) const;

  // The CTI party extension values of the calling, called, original called
  // and last redirecting parties, for the derivation of the TAPI side.
  halvo::calls::CtiPartyExtView CallingExtView(halvo::calls::TapiSipUrl* sip) const;
  halvo::calls::CtiPartyExtView CalledExtView(halvo::calls::TapiSipUrl* sip) const;
  halvo::calls::CtiPartyExtView OriginalCalledExtView(halvo::calls::TapiSipUrl* sip) const;
  halvo::calls::CtiPartyExtView LastRedirectingExtView(halvo::calls::TapiSipUrl* sip) const;
  // Unicode names, locales, SIP records, number types and presentation of
  // the parties whose bits are set (1 calling, 2 called, 4 original called
  // and last redirecting).
  void TakeCtiPartyBlock(const CtiPartyBlock& parties, DWORD which);
  // The four parties' numbers and names, and of the block their unmodified
  // numbers, presentation, Unicode names, locales, SIP records, number types and partitions.
  void TakeFullPartyBlock(const CtiPartyNames& names, const CtiPartyBlock& parties);
  // The calling and called parties of a selection or privacy change.
  template <class Event>
  void TakeTwoParties(const Event& event);
  // Media, security, attribute and reference values of the TAPI side; device-specific bits.
  DWORD UpdateTapiMediaAndAttributes(DWORD extVersion);

  std::atomic<uint64_t> m_Generation{1};
  uint64_t m_RefreshedGeneration = 0;  // the generation the last refresh left behind
  RefreshContext m_RefreshedContext;
  halvo::calls::PreparedCallInfoImage m_Image;
  std::atomic<uint64_t> CtiCallHandle_{0};
  CtiGlobalCallHandle CtiGlobalCallHandle_;
  DWORD CtiCallOrigin = 99;
  DWORD CtiCallReason = 99;
  DWORD m_CtiCallReasonOverride = 99;
  char CtiCallingParty[kPartyNumberSize] = {};
  char CtiCallingPartyName[kPartyNameSize] = {};
  char CtiCalledParty[kPartyNumberSize] = {};
  char CtiCalledPartyName[kPartyNameSize] = {};
  char CtiOriginalCalledParty[kPartyNumberSize] = {};
  char CtiOriginalCalledPartyName[kPartyNameSize] = {};
  char CtiLastRedirectingParty[kPartyNumberSize] = {};
  char CtiLastRedirectingPartyName[kPartyNameSize] = {};
  char CtiUnmodifiedCallingParty[kPartyNumberSize] = {};
  char CtiUnmodifiedCalledParty[kPartyNumberSize] = {};
  char CtiUnmodifiedOriginalCalledParty[kPartyNumberSize] = {};
  char CtiUnmodifiedLastRedirectingParty[kPartyNumberSize] = {};
  DWORD CtiCallingPartyPI = 0xFFFFFFFF;
  DWORD CtiCallingPartyNamePI = 0xFFFFFFFF;
  DWORD CtiCalledPartyPI = 0xFFFFFFFF;
  DWORD CtiCalledPartyNamePI = 0xFFFFFFFF;
  DWORD CtiOriginalCalledPartyPI = 0xFFFFFFFF;
  DWORD CtiOriginalCalledPartyNamePI = 0xFFFFFFFF;
  DWORD CtiLastRedirectingPartyPI = 0xFFFFFFFF;
  DWORD CtiLastRedirectingPartyNamePI = 0xFFFFFFFF;
  char16_t CtiCallingPartyNameUnicode[kPartyNameSize] = {};
  char16_t CtiCalledPartyNameUnicode[kPartyNameSize] = {};
  char16_t CtiOriginalCalledPartyNameUnicode[kPartyNameSize] = {};
  char16_t CtiLastRedirectingPartyNameUnicode[kPartyNameSize] = {};
  DWORD CtiCallingPartyNameLocale = 1;
  DWORD CtiCalledPartyNameLocale = 1;
  DWORD CtiOriginalCalledPartyNameLocale = 1;
  DWORD CtiLastRedirectingPartyNameLocale = 1;
  LINECALLINFO m_LineCallInfo{};
  // The party ids as last reported to TAPI (and the internal connected party).
  halvo::calls::TapiPartyIds m_TapiParties;
  DWORD TapiDSCPValueForAudioCalls = 0;
  DWORD CtiDSCPValueForAudioCalls = 0;
  DWORD m_CtiBearerMode = 3;
  char m_CtiCallingPartyPartition[kPartitionSize] = {};
  char m_CtiCalledPartyPartition[kPartitionSize] = {};
  char m_CtiOriginalCalledPartyPartition[kPartitionSize] = {};
  char m_CtiLRPPartition[kPartitionSize] = {};
  bool m_UpdatingFromExistingCall = false;
  DWORD m_TapiExtendedCallReason = 99;
  PartyDNSIPInfo m_CtiCallingPartyDNInfo;
  PartyDNSIPInfo m_CtiCalledPartyDNInfo;
  PartyDNSIPInfo m_CtiOriginalCalledPartyDNInfo;
  PartyDNSIPInfo m_CtiLastRedirectingPartyDNInfo;
  DWORD m_TapiKYVCallID = 0;
  CallAttributeInfo m_CtiNormal, m_TapiNormal, m_CtiRecording, m_TapiRecording, m_CtiMonitorSupervisor,
      m_TapiMonitorSupervisor, m_CtiMonitorTarget, m_TapiMonitorTarget;
  DWORD m_CallAttributeType = 0;
  DWORD m_CallingPartyIpAddr = 0;
  DWORD m_CtiCallSecurityStatus = 1;
  DWORD m_TapiCallSecurityStatus = 1;
  SecureMemReference m_SRTPReference;
  uint16_t m_SRTPStatus = 3;
  bool m_CtiSRTPTransmissionSet = false;
  bool m_CtiSRTPReceptionSet = false;
  CQuenfelTSPSecureMemMgr* m_pSecureMemMgr = nullptr;
  bool m_SRTPKeyBlockFailed = false;
  bool m_SRTPKeysPassable = true;
  DWORD m_BlockDynamicData = 0;
  bool m_UseModifiedDNForExternalParty = false;
  DWORD m_CallingPartySide = 0;
  char m_LineDN[kPartyNumberSize] = {};
  char m_LineName[kPartyNameSize] = {};
  char16_t m_LineNameUnicode[kPartyNameSize] = {};
  char m_LinePartition[kPartitionSize] = {};
  char m_TapiDisplayableCalledParty[kPartyNumberSize] = {};
  char m_TapiDisplayableCalledPartyName[kPartyNameSize] = {};
  char16_t m_TapiDisplayableCalledPartyNameUnicode[kPartyNameSize] = {};
  char m_TapiDisplayableCalledPartyPartition[kPartitionSize] = {};
  DWORD m_FarEndEndpointType = 0;
  DWORD m_CtiCallingPartyNumbertype = 0;
  DWORD m_CtiCalledPartyNumberType = 0;
  DWORD m_CtiOriginalCalledPartyNumberType = 0;
  DWORD m_CtiLastRedirectingPartyNumberType = 0;
  char m_CtiGlobalizedCallingPartyNumber[kPartyNumberSize] = {};
  uint8_t m_CtiFarEndIPv6Address[16] = {};
  uint8_t m_CtiTransmissionIPv6Address[16] = {};
  uint8_t m_CtiReceptionIPv6Address[16] = {};
  uint8_t m_TapiFarEndIPv6Address[16] = {};
  uint8_t m_TapiTransmissionIPv6Address[16] = {};
  uint8_t m_TapiReceptionIPv6Address[16] = {};
  DWORD m_CtiFarEndIPAddressingMode = 3;
  DWORD m_TapiFarEndIPAddressingMode = 3;
  halvo::calls::TapiPartyExtensions m_TapiPartyExt;
  char m_TapiGlobalizedCallingPartyNumber[kPartyNumberSize] = {};
  DWORD m_devSpecInfoState = 0;
  bool m_devSpecInfoReady = false;
  char m_TapiUniqueCallRefID[kUniqueCallRefSize] = {};
  char m_CtiUniqueCallRefID[kUniqueCallRefSize] = {};
  char m_TapiOwnBridgeParticipantID[kBridgeParticipantIdSize] = {};
  char m_TapiRemoteBridgeParticipantID[kBridgeParticipantIdSize] = {};
  char m_CtiOwnBridgeParticipantID[kBridgeParticipantIdSize] = {};
  char m_CtiRemoteBridgeParticipantID[kBridgeParticipantIdSize] = {};
  DWORD m_TapiCallAttributeBitMask = 0;
  DWORD m_CtiCallAttributeBitMask = 0;
  DWORD m_CtiCallingPartyPatternUsage = 0;
  DWORD m_CtiCalledPartyPatternUsage = 0;
  DWORD m_TapiGlobalCallID = 0;
  DWORD m_TapiVormelID = 0;
  char m_CtiCallingPartyHuntPilotDN[kPartyNumberSize] = {};
  char m_CtiCallingPartyHuntPilotPartition[kPartitionSize] = {};
  char m_CtiCalledPartyHuntPilotDN[kPartyNumberSize] = {};
  char m_CtiCalledPartyHuntPilotPartition[kPartitionSize] = {};
  char m_CtiCallingPartyHuntMemberDN[kPartyNumberSize] = {};
  char m_CtiCallingPartyHuntMemberPartition[kPartitionSize] = {};
  char m_CtiCalledPartyHuntMemberDN[kPartyNumberSize] = {};
  char m_CtiCalledPartyHuntMemberPartition[kPartitionSize] = {};
};

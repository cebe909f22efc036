#pragma once
// Event objects of one device: registration, open and close, service state,
// display, keys, lamps and ringer, do-not-disturb, device data, the snapshot
// of its calls, its media streams, the SRTP keys of a call and media
// resources.
#include <vector>

#include "provider/cti/session/events/EventObjectBase.h"
#include "provider/foundation/SRTPKeyInfo.h"

// One class for the six state changes (31 to 36).
struct CtiDeviceStateEventData {
  DWORD reserved = 0;
  CtiDeviceHandle deviceHandle;
  DWORD kind = 0;  // 0 mode, 1 key, 2 feature button, 3 lamp, 4 ringer mode, 5 display
  DWORD deviceMode = 0;
  DWORD key = 0;
  DWORD buttonOrLamp = 0;
  DWORD instance = 0;
  DWORD lampMode = 0;
  DWORD ringerMode = 0;
  char display[33] = {};
  char16_t unicodeDisplay[100] = {};
};
class CTapiApiCtiDeviceStateEvent : public CTapiApiEventOf<CtiDeviceStateEventData> {
 public:
  explicit CTapiApiCtiDeviceStateEvent(const JyrMessageView& msg);
};

// What the register and unregister events both keep of a device.
struct CtiDeviceRegistrationData {
  char DeviceName[16] = {};
  DWORD dwType = 0;
  DWORD dwDeviceId = 0;
  char16_t unicodeLoginUserID[129] = {};
  DWORD dwControllable = 0;
  DWORD dwReason = 0;
  DWORD bDeviceRestricted = 0;
  char DeviceTypeName[101] = {};
  DWORD dwDNDOption = 0;
  DWORD dwOutboundCallRollOverMode = 0;
  BYTE bBIBEnabled = 0;
  DWORD dwControlFlags = 0;
};

struct CtiDeviceRegisterEventData : CtiDeviceRegistrationData {
  DWORD dwLoginAllowed = 0;
  DWORD dwSupportedEncoding = 0;
  DWORD dwCtiControl = 0;
  char AltScript[21] = {};
  DWORD dwUnnamed20 = 0;
  DWORD dwDeviceSupportsFeature = 0;
  DWORD dwDeviceIpAddrMode = 0;
  DWORD activeIpAddrMode = 0;
  DWORD ipV4Addr = 0;
  BYTE ipV6Addr[16] = {};
  DWORD deviceUserPolicy = 0;
  DWORD deviceAppPolicy = 0;
};
class CTapiApiCtiDeviceRegisterEvent : public CTapiApiEventOf<CtiDeviceRegisterEventData> {
 public:
  explicit CTapiApiCtiDeviceRegisterEvent(const JyrMessageView& msg);
};

struct CtiDeviceUnRegisterEventData : CtiDeviceRegistrationData {
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiDeviceUnRegisterEvent, CtiDeviceUnRegisterEventData)

struct CtiDeviceReasonData {
  CtiDeviceHandle deviceHandle;
  DWORD dwReason = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiDeviceCloseEvent, CtiDeviceReasonData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceOutOfServiceEvent, CtiDeviceReasonData)

struct CtiDeviceInServiceData {
  CtiDeviceHandle deviceHandle;
  DWORD dwLocale = 0;
  DWORD dwSupportedEncoding = 0;
  char AltScript[21] = {};
  DWORD dndStatus = 0;  // 1 on, 2 off
  DWORD dwDNDOption = 0;
};
class CTapiApiCtiDeviceInServiceEvent : public CTapiApiEventOf<CtiDeviceInServiceData> {
 public:
  explicit CTapiApiCtiDeviceInServiceEvent(const JyrMessageView& msg);
};

struct CtiDeviceDataPassthroughEventData {
  CtiDeviceHandle deviceHandle;
  DWORD dwMediaResourceId = 0;
  char DeviceData[2000] = {};
};
class CTapiApiDeviceDataPassthroughEvent : public CTapiApiEventOf<CtiDeviceDataPassthroughEventData> {
 public:
  explicit CTapiApiDeviceDataPassthroughEvent(const JyrMessageView& msg);
};

struct CtiDeviceDndData {
  CtiDeviceHandle deviceHandle;
  DWORD value = 0;  // status (1 on, 2 off) or option (0, 1, 2)
};
class CTapiApiDeviceDNDStatusChangedEvent : public CTapiApiEventOf<CtiDeviceDndData> {
 public:
  explicit CTapiApiDeviceDNDStatusChangedEvent(const JyrMessageView& msg);
};
class CTapiApiDeviceDNDOptionChangedEvent : public CTapiApiEventOf<CtiDeviceDndData> {
 public:
  explicit CTapiApiDeviceDNDOptionChangedEvent(const JyrMessageView& msg);
};

struct CtiSoftkeyPressedData : CtiPartyNames {
  CtiDeviceHandle deviceHandle;
  DWORD dwSoftkeyID = 0;
  CtiGlobalCallHandle GlobalCallHandle;
  CtiCallHandle CallHandle;
  DWORD reserved = 0;
  char Unmodified[4][49] = {};
  DWORD numberPi[4] = {};
  DWORD namePi[4] = {};
  char16_t unicodeNames[4][200] = {};
  DWORD locales[4] = {};
  PartyDNSIPInfo dnInfo[4];
};
class CTapiApiCtiDeviceSoftkeyPressedEvent : public CTapiApiEventOf<CtiSoftkeyPressedData> {
 public:
  explicit CTapiApiCtiDeviceSoftkeyPressedEvent(const JyrMessageView& msg);
};

struct CtiDeviceOnlyData {
  CtiDeviceHandle deviceHandle;
  void Read(const JyrMessageView& msg) { deviceHandle = ctiobj::DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE); }
};
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStateIdleEvent, CtiDeviceOnlyData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStateHeldEvent, CtiDeviceOnlyData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStateAlertingEvent, CtiDeviceOnlyData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStateActiveEvent, CtiDeviceOnlyData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStateWhisperEvent, CtiDeviceOnlyData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceSnapshotCompletedEvent, CtiDeviceOnlyData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceExistingMediaResourcesCompletedEvent, CtiDeviceOnlyData)

inline constexpr size_t kSnapshotEntries = 200;
struct CtiCallSnapshotInfo {
  DWORD vormelId = 0;
  DWORD callLegId = 0;
  DWORD securityStatusType = 0;
};
struct CtiDeviceSnapshotData {
  CtiDeviceHandle deviceHandle;
  DWORD dwCount = 0;  // never above the room
  CtiCallSnapshotInfo calls[kSnapshotEntries];
};
class CTapiApiCtiDeviceSnapshotEvent : public CTapiApiEventOf<CtiDeviceSnapshotData> {
 public:
  explicit CTapiApiCtiDeviceSnapshotEvent(const JyrMessageView& msg);
};

// What the start-reception and start-transmission events both carry: the
// stream's head at 32 to 60, its tail from the bit rate on (where the two
// differ by the transmission's extra words in between).
struct CtiMediaStreamData {
  CtiDeviceHandle deviceHandle;
  CtiCallHandle CallHandle;
  DWORD ipAddr = 0;
  DWORD rtpPortNumber = 0;
  DWORD dwMillisecondPacketSize = 0;
  DWORD dwCompressionType = 0;
  DWORD dwBitRate = 0;
  char MediaDeviceName[32] = {};
  DWORD MediaResourceId = 0;
  DWORD MediaConnType = 0;
  BYTE ipv6Address[16] = {};
  DWORD dwIPv6AddressMode = 0;
  // Layout: the event's field names (the wire table of reception or transmission).
  template <class Layout>
  void ReadStream(const JyrMessageView& msg);
};

struct CtiStartReceptionData : CtiMediaStreamData {
  DWORD bUseEchoCancellation = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStartReceptionEvent, CtiStartReceptionData)

struct CtiStartTransmissionData : CtiMediaStreamData {
  DWORD dwPrecedenceValue = 0;
  DWORD bUseSilenceCancellation = 0;
  WORD dwMaxFramesPerPacket = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStartTransmissionEvent, CtiStartTransmissionData)

struct CtiStopMediaData {
  CtiDeviceHandle deviceHandle;
  CtiCallHandle CallHandle;
  char MediaDeviceName[32] = {};
  DWORD MediaResourceId = 0;
  DWORD MediaConnType = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStopReceptionEvent, CtiStopMediaData)
HALVO_EVENT_CLASS(CTapiApiCtiDeviceStopTransmissionEvent, CtiStopMediaData)

struct CtiOpenLogicalChannelData {
  CtiDeviceHandle deviceHandle;
  CtiCallHandle CallHandle;
  DWORD dwMillisecondPacketSize = 0;
  DWORD dwCompressionType = 0;
  DWORD MediaConnType = 0;
  DWORD MediaIPAddrMode = 0;
  BYTE bSetRTP = 0;
};
class CTapiApiCtiDeviceOpenLogicalChannelEvent : public CTapiApiEventOf<CtiOpenLogicalChannelData> {
 public:
  explicit CTapiApiCtiDeviceOpenLogicalChannelEvent(const JyrMessageView& msg);
};

struct CtiOpenMediaPortData {
  CtiDeviceHandle deviceHandle;
  CtiCallHandle CallHandle;
  DWORD MediaIPAddrMode = 0;
};
class CTapiApiCtiDeviceOpenMediaPortForCallEvent : public CTapiApiEventOf<CtiOpenMediaPortData> {
 public:
  explicit CTapiApiCtiDeviceOpenMediaPortForCallEvent(const JyrMessageView& msg);
};

// The key events hold SRTP master keys and salts: wiped when the object goes.
struct CtiCallKeyEventData {
  CtiDeviceHandle deviceHandle;
  CtiCallHandle CallHandle;
  SRTPKeyInfo keyInfo;
};
class CTapiApiCtiCallKeyEvent : public CTapiApiEventOf<CtiCallKeyEventData> {
 public:
  CTapiApiCtiCallKeyEvent(const JyrMessageView& msg, uint16_t rtpType);
  ~CTapiApiCtiCallKeyEvent() override;
};
class CTapiApiCtiCallReceptionKeyEvent : public CTapiApiCtiCallKeyEvent {
 public:
  explicit CTapiApiCtiCallReceptionKeyEvent(const JyrMessageView& msg) : CTapiApiCtiCallKeyEvent(msg, 2) {}
};
class CTapiApiCtiCallTransmissionKeyEvent : public CTapiApiCtiCallKeyEvent {
 public:
  explicit CTapiApiCtiCallTransmissionKeyEvent(const JyrMessageView& msg) : CTapiApiCtiCallKeyEvent(msg, 1) {}
};

struct CtiMediaResourceAllocatedData {
  CtiDeviceHandle deviceHandle;
  DWORD dwMediaResourceID = 0;
  char MediaResourceName[32] = {};
  DWORD dwNumberOfPorts = 0;
  char AppData[25] = {};
  DWORD dwCreatorApplicationId = 0;
  DWORD dwCreatorProviderId = 0;
  DWORD dwMediaResourceType = 0;
};
class CTapiApiDeviceMediaResourceAllocatedEvent : public CTapiApiEventOf<CtiMediaResourceAllocatedData> {
 public:
  explicit CTapiApiDeviceMediaResourceAllocatedEvent(const JyrMessageView& msg);
};

struct CtiMediaResourceDeallocatedData {
  CtiDeviceHandle deviceHandle;
  DWORD dwMediaResourceID = 0;
  DWORD dwReason = 0;
};
class CTapiApiDeviceMediaResourceDeallocatedEvent : public CTapiApiEventOf<CtiMediaResourceDeallocatedData> {
 public:
  explicit CTapiApiDeviceMediaResourceDeallocatedEvent(const JyrMessageView& msg);
};

struct CtiMediaResourceUpdatedData {
  CtiDeviceHandle deviceHandle;
  DWORD dwMediaResourceID = 0;
  DWORD dwNumberOfPorts = 0;
  char AppData[25] = {};
  DWORD dwUpdatorApplicationId = 0;
  DWORD dwUpdatorProviderId = 0;
  DWORD dwReason = 0;
};
class CTapiApiDeviceMediaResourceUpdatedEvent : public CTapiApiEventOf<CtiMediaResourceUpdatedData> {
 public:
  explicit CTapiApiDeviceMediaResourceUpdatedEvent(const JyrMessageView& msg);
};

struct CtiMediaConnectionData {
  CtiDeviceHandle deviceHandle;
  DWORD dwMediaResourceID = 0;
  DWORD dwReason = 0;
  DWORD dwConnectionCi = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiDeviceMediaConnectionAddedEvent, CtiMediaConnectionData)
HALVO_EVENT_CLASS(CTapiApiDeviceMediaConnectionRemovedEvent, CtiMediaConnectionData)

struct CtiExistingMediaResourceData {
  CtiDeviceHandle deviceHandle;
  DWORD dwMediaResourceID = 0;
  DWORD dwMediaResourceType = 0;
  char MediaResourceName[32] = {};
  DWORD dwNumberOfPorts = 0;
  char AppData[25] = {};
  DWORD dwCreatorApplicationId = 0;
  DWORD dwConnectionCount = 0;
};
// Holds a list (the first word of each connection element); the object owns it.
class CTapiApiDeviceExistingMediaResourceEvent : public CTapiApiEventOf<CtiExistingMediaResourceData> {
 public:
  explicit CTapiApiDeviceExistingMediaResourceEvent(const JyrMessageView& msg);
  std::vector<DWORD> m_Connections;
};

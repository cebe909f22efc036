#pragma once
// One CTI device the configured user may control (a phone, a CTI port of type
// 72 or a CTI route point of type 73): TAPI sees it as a phone, and it owns
// the lines of its directory numbers (the line list holds the line objects;
// the device keeps a map from permanent line id to line).
//
// Only the device list creates and owns devices, through std::shared_ptr;
// TAPI and queued work name a device by its live handle
// (halvo::LiveObjectRegistry), never by its address, so a removed device is
// simply not found. checkSignature stays as a second check on a found device.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/devices/phone/PhoneState.h"
#include "provider/foundation/LiveObjectRegistry.h"
#include "provider/foundation/RecordSlab.h"
#include "provider/foundation/SRTPKeyInfo.h"
#include "provider/lines/ILineDevice.h"
#include "provider/wavelist/DeviceWaveChannel.h"
#include "provider/media/MediaChnl.h"

class ICtiSynchronousRequests;
class ICtiCompletion;
class OVQScope;
class TapiRequestToken;
struct CtiRequest;
namespace halvo::devices {
struct PhoneDevSpecificRequest;
}
class CQuenfelTSPDeviceList;
class CQuenfelTSPLine;
class CQuenfelTSPCall;
class CQuenfelTSPLineList;
struct LineInfo_t;
struct LineInfoFetchResult;
struct CtiDeviceSnapshotData;
class CTapiResponse;
class CTapiResponseFailure;
struct CtiDeviceStateEventData;
struct CtiDeviceLineAssociatedInfoData;
struct CtiIPv6Address;
struct CtiStartReceptionData;
struct CtiStartTransmissionData;
struct CtiStopMediaData;
struct CtiMediaStreamData;
struct CtiOpenLogicalChannelData;
struct CtiOpenMediaPortData;
struct CtiCallKeyEventData;
class CHalvoTSP_MediaMgr;
struct PHONECAPS;
struct PHONESTATUS;
struct VARSTRING;

namespace halvo::devices {

inline constexpr DWORD kDeviceSignature = 0xFFFFB0B0;
// The device types and CTI open modes the lines know too.
inline constexpr DWORD kDeviceTypeCtiPort = kCtiDeviceTypeCtiPort;
inline constexpr DWORD kDeviceTypeCtiRoutePoint = kCtiDeviceTypeRoutePoint;
inline constexpr DWORD kOpenModeFirstParty = kCtiOpenModeFirstParty;
inline constexpr DWORD kOpenModeThirdParty = kCtiOpenModeThirdParty;
inline constexpr DWORD kOpenModeNotOpened = kCtiOpenModeNotOpen;

// Device state idle (also after a loss of service or of the link).
inline constexpr DWORD kDeviceStateIdle = 5;

// The media capabilities an open announces at most.
inline constexpr DWORD kMaxMediaCaps = 18;

// Media termination types of an open: by the provider, by the application,
// and the same two with early offer.
inline constexpr DWORD kMediaByProvider = 1;
inline constexpr DWORD kMediaByApplication = 2;
inline constexpr DWORD kMediaByProviderEarlyOffer = 5;
inline constexpr DWORD kMediaByApplicationEarlyOffer = 6;
inline constexpr bool MediaByApplication(DWORD mediaTermination) {
  return mediaTermination == kMediaByApplication || mediaTermination == kMediaByApplicationEarlyOffer;
}

// Registered active IP addressing mode "none".
inline constexpr DWORD kActiveIpAddrModeNone = 3;

// Device groups: the reasons the provider holds a device.
inline constexpr DWORD kGroupControlList = 1;
inline constexpr DWORD kGroupLoggedOn = 2;
inline constexpr DWORD kGroupAcquired = 3;
inline constexpr DWORD kGroupControlFlag8 = 4;
inline constexpr DWORD kGroupRegistered = 5;

// Control flags of the device information.
inline constexpr DWORD kControlFlagLoggedOn = 0x4;
inline constexpr DWORD kControlFlag8 = 0x8;

// The 31 flags of the device event filter every open sends: all wanted but
// soft keys (10), the logical channel (11, as asked), pass-through data and
// the media-resource events (12 to 19).
void BuildDeviceEventFilter(BYTE filter[31], bool openLogicalChannel);

// The media an open request announces (none for a third-party open).
struct DeviceOpenMedia {
  DWORD ipAddress = 0;
  DWORD recvPort = 0;
  DWORD capCount = 0;
  const CtiMediaCapabilityStructure* caps = nullptr;
  const BYTE* ipv6Address = nullptr;  // with the IPv6 form (addressing mode not 0)
  DWORD ipv6RecvPort = 0;
  DWORD addressingMode = 0;
};

// A device's line map: permanent line id -> line (nodes beside the lines).
using LineMap = halvo::RecordSlabMap<DWORD, std::shared_ptr<CQuenfelTSPLine>>;

}  // namespace halvo::devices

// The base phone capabilities a device starts from (the phone fields of
// PHONECAPS that depend on the device type).
struct DevicePhoneCapsBase {
  DWORD dwPermanentPhoneID = 0;
  DWORD dwPhoneStates = 0;
  DWORD dwHookSwitchDevs = 0;
  DWORD dwHandsetHookSwitchModes = 0;
  DWORD dwMonitoredHandsetHookSwitchModes = 0;
  DWORD dwDisplayNumRows = 0;
  DWORD dwDisplayNumColumns = 0;
  DWORD dwNumRingModes = 0;
  DWORD dwPhoneFeatures = 0;
};

class CQuenfelTSPDevice : public ILineDevice, public std::enable_shared_from_this<CQuenfelTSPDevice> {
 public:
  CQuenfelTSPDevice();
  ~CQuenfelTSPDevice() override;
  CQuenfelTSPDevice(const CQuenfelTSPDevice&) = delete;
  CQuenfelTSPDevice& operator=(const CQuenfelTSPDevice&) = delete;

  // ---- construction (device list only) ----
  // Stores the device's identity, fills the base phone capabilities and,
  // when the device may be offered to TAPI, fetches its lines and creates
  // them through the line list. 0 or the error of the line fetch.
  DWORD Initialize(DWORD deviceType, const char* deviceName, DWORD permDeviceId, CQuenfelTSPDeviceList* deviceList,
                   CQuenfelTSPLineList* lineList, bool sendCreateMessages, ICtiSynchronousRequests* cti,
                   const char* deviceTypeName, DWORD supportedFeatures, bool restricted, DWORD rollOverMode,
                   DWORD controlFlags);
  // The live handle the device list registered the device under (0 before).
  halvo::LiveHandle GetHandle() const { return m_Handle.load(); }
  void SetHandle(halvo::LiveHandle handle) { m_Handle = handle; }
  // A live device of this class: the pointer is looked up among the devices
  // not yet destroyed before anything is read through it, so a stale or
  // foreign pointer is refused without touching freed memory.
  static bool checkSignature(const CQuenfelTSPDevice* device);

  // ---- line map ----
  void ClearLines();
  DWORD GetNumLines();
  void AddToLines(DWORD permLineId, std::shared_ptr<CQuenfelTSPLine> line);
  void RemoveFromLines(DWORD permLineId);
  bool FindLine(DWORD permLineId, std::shared_ptr<CQuenfelTSPLine>* line);
  // A copy of the line map taken under its lock (walks then run without it).
  halvo::devices::LineMap CopyLines();
  // Every line leaves the line list with LINE_REMOVE (ascending id).
  void RemoveLines();
  // LINE_CREATE for every line not yet reported to TAPI.
  void FireLineCreateEvents();
  void LockLines() { m_LineMapLock.lock(); }
  void UnlockLines() { m_LineMapLock.unlock(); }

  // ---- device lines and inactive lines ----
  void CompareAndProcessNewLines(const LineInfoFetchResult& result);
  DWORD CalculatePermLineId(DWORD permLineId) const;
  std::shared_ptr<CQuenfelTSPLine> AddLineToDevice(DWORD permLineId, const LineInfo_t& record, bool reuse,
                                                   DWORD reuseTapiId);
  void RemoveLineFromDevice(DWORD permLineId, const std::shared_ptr<CQuenfelTSPLine>& line, bool makeInactive);
  bool FindInactiveLine(DWORD permLineId, DWORD* tapiLineDeviceId);
  void AddInactiveLine(DWORD permLineId, DWORD tapiLineDeviceId);
  void RemoveInactiveLine(DWORD permLineId);
  void RemoveAllInactiveLines();
  void ClearInactiveLines();
  // Look-ups over the open lines, in permanent-id order; the first found.
  std::shared_ptr<CQuenfelTSPCall> FindCallByCallID(DWORD tapiCallId);
  std::shared_ptr<CQuenfelTSPCall> FindCallBySCMHandle(const CtiCallHandle& handle);
  // The first open line whose DN, display names and partition all equal these.
  std::shared_ptr<CQuenfelTSPLine> FindLineByDNInfo(const char* dn, const char* name, const char16_t* unicodeName,
                                                    const char* partition) override;
  std::shared_ptr<CQuenfelTSPLine> FindLineOfCall(const CtiCallHandle& handle) override;

  // ---- open and close at the CTI server ----
  DWORD OpenDevice(DWORD mode, bool customMedia, bool check) override;
  DWORD ReOpenDevice();
  DWORD ReOpenDeviceAndLines();
  DWORD CloseDevice() override;
  void LostCtiConnection();
  void DeviceCloseEvent(DWORD reason);
  void DeviceOutOfServiceEvent(DWORD reason);
  void DeviceInServiceEvent(DWORD dndOption, DWORD dndStatus);
  // User RTP: the application's receive addresses and media capabilities
  // (at most kMaxMediaCaps; a larger count is refused before anything is
  // kept or sent). The line's open was counted already.
  DWORD SetUserIPAndRecvPort(DWORD ipAddress, DWORD recvPort, DWORD capCount,
                             const CtiMediaCapabilityStructure* caps, CQuenfelTSPLine* line, DWORD mediaTermination,
                             const BYTE ipv6Address[16], DWORD ipv6RecvPort, DWORD addressingMode) override;
  DWORD OpenThirdPartyForLine() override;
  void SetUserRTPControl(bool on);
  bool IsUserRTPControl() const { return m_UserRTPControl.load(); }
  bool IsUserRTPIPSet() const;
  DWORD GetMediaCapCount() const;
  // Early offer: the capability asked for the next open, or switched on an
  // open port (completed by the server's answer).
  LONG updateEarlyOfferSupportCapability(DWORD capability, TapiRequestToken& request, bool* complete);
  // The server switched early offer: the static media termination swaps.
  void EarlyOfferSwitched();
  bool IsEarlyOfferWanted() const { return m_EarlyOffer.load(); }
  void SendInService();
  void SendOutOfService(DWORD reason);
  void FirePhoneClose();
  DWORD GetSendDevSpecific() const { return m_SendDevSpecific.load(); }
  void SetSendDevSpecific(DWORD mask) { m_SendDevSpecific = mask; }
  // TAPI's phone handle and event procedure (set by the phone open).
  void SetPhoneEventProc(HTAPIPHONE phone, PHONEEVENT proc) {
    m_TAPIPhoneHandle = phone;
    m_PhoneEvent = proc;
  }
  void LockDeviceOpen() override { m_DeviceOpenLock.lock(); }
  void UnlockDeviceOpen() override { m_DeviceOpenLock.unlock(); }

  // ---- the legacy wave path (CQuenfelTSPDeviceWave.cpp) ----
  // Whether the provider started on the legacy wave path: the media
  // channel operations below then use the device's wave channel.
  static bool OnWavePath();
  // Takes a wave channel of the provider's wave list and sets the path's
  // capabilities (mu-law and A-law): 0, or -1 (traced) without a list or a
  // free channel.
  DWORD ReserveWaveChannel();
  void UnReserveWaveChannel();
  // The device's wave channel, made by its first use.
  DeviceWaveChannel& WaveChannel();
  // The system wave device of the held channel's unit ("wave/in" 0,
  // "wave/out" 1), or -1 without a channel.
  LONG GetAssociatedWaveSystemHandle(DWORD direction) const override;
  LONG SilenceDetectionOn(uintptr_t call, DWORD durationMs) override;
  LONG SilenceDetectionOff() override;
  // ---- media channel: a CTI port whose media the provider terminates ----
  // Takes a channel of the media library under the TAPI phone id: 0, 18101
  // (the id is registered already) or -1 (no media plane, no TAPI id yet, no
  // port).
  DWORD ReserveMediaChannel(DWORD addrMode);
  // Gives the channel back and forgets the registered receive addresses.
  void UnReserveMediaChannel();
  bool IsMediaChannelAssociated() const;
  // 0 IPv4, 1 IPv6, 2 both, 3 no channel.
  DWORD GetMediaChannelAddressingMode() const;
  // The channel id an audio consumer opens ("halvowave/in" and "out").
  bool GetMediaChannelSystemId(DWORD direction, DWORD* id) const override;
  // The CTI media events of the device's calls (event thread); negative when
  // the channel refused.
  int32_t StartTransmissionEvent(const CtiStartTransmissionData& e);
  int32_t StartReceptionEvent(const CtiStartReceptionData& e);
  int32_t StopTransmissionEvent(const CtiStopMediaData& e) { return StopMediaEvent(e, true); }
  int32_t StopReceptionEvent(const CtiStopMediaData& e) { return StopMediaEvent(e, false); }
  // The codec of a call whose application gives its RTP address (163), to
  // the lines that registered their ports per call; 0.
  int32_t OpenLogicalChannelEvent(const CtiOpenLogicalChannelData& e);
  // Early offer: the receive side made ready for the offered call, and the
  // lines that asked told (276); 0.
  int32_t DeviceOpenMediaPortEvent(const CtiOpenMediaPortData& e);
  // The SRTP keys of one direction (transmission true: 222, else 221).
  int32_t CallKeyEvent(const CtiCallKeyEventData& e, bool transmission);
  // The line's delayed open of a CTI port: reserves the channel, registers
  // the device with it and opens the line (device-open lock held).
  DWORD DelayedOpen(CQuenfelTSPLine* line) override;
  // Kept for the next open; on an open device they must equal those it
  // registered with.
  LONG SetSRTPAlgorithmIDs(DWORD count, const DWORD* ids) override;
  LONG UpdateEarlyOfferSupport(DWORD capability, TapiRequestToken& request, bool* complete) override {
    return updateEarlyOfferSupportCapability(capability, request, complete);
  }
  DWORD GetIPv6Capability() const override { return m_IPAddressingMode.load(); }

  // ---- events (event thread) ----
  DWORD DeviceDataPassthroughEvent(const char* data, size_t size);
  DWORD DeviceSoftkeyPressedEvent(DWORD softkey);
  // True when the stored status changed (the lines are to be told).
  bool DeviceDNDStatusChangedEvent(DWORD status);
  DWORD DeviceDNDOptionChangedEvent(DWORD option);
  DWORD DeviceStateChangedEvent(DWORD state);
  DWORD DeviceSnapshotEvent(const CtiDeviceSnapshotData& snapshot);
  // LINE_DEVSPECIFIC (16, addressing mode) on every open line.
  void DeviceConfigurationChangedEvent();
  // The voice-mail pilot of the lines with the event's DN and partition.
  void ProviderDeviceLineAssociatedInfoEvent(const CtiDeviceLineAssociatedInfoData& info);
  DWORD GetDeviceState();
  void SetDeviceStateEventFlag(bool on);
  // The last device data from the phone (terminated).
  size_t GetDeviceData(char* out, size_t size);

  // ---- device groups and registration ----
  bool addToDeviceGroup(DWORD group);
  bool removeFromDeviceGroup(DWORD group);
  bool isInDeviceGroup(DWORD group) const;
  bool isInAnyDeviceGroup() const;
  bool IsEMControlGroup() const;
  bool IsEMLoggedIn() const;
  void UpdateControlInfo(DWORD event, DWORD reason, DWORD controlFlags);
  DWORD SetRegisteredDeviceInfo(DWORD locale, DWORD ipAddressingMode, const char* alternateScript,
                                DWORD activeIpAddrMode, DWORD ipv4Address, const BYTE ipv6Address[16],
                                DWORD userPolicy, DWORD applicationPolicy);
  static void UpdatePolicyChangeType(DWORD newPolicy, DWORD oldPolicy, DWORD* phoneBits, DWORD* lineBits);
  void SetAlternateScript(const char* script);
  void ResetActiveIpAddrMode() {
    m_RegisteredActiveIpAddrMode = halvo::devices::kActiveIpAddrModeNone;
    NoteCapsChanged();
  }
  bool IsSupportedDeviceTypeAndConfiguration() const;
  // Acquires the device at the server (synchronously), takes it into group
  // 3 with its information and fetches its lines; what a reconnect does for
  // every acquired device. 0 or the first error.
  DWORD AcquireDevice();
  DWORD SendSingleGetDeviceInfoFetch(const char* deviceName);

  // ---- accessors ----
  DWORD GetPermDeviceID() const override { return m_BasePhoneCaps.dwPermanentPhoneID; }
  const char* GetDeviceName() const override { return m_DeviceName; }
  DWORD GetDeviceType() const override { return m_DeviceType; }
  const char* GetDeviceTypeName() const { return m_DeviceTypeName; }
  const DevicePhoneCapsBase& GetBasePhoneCaps() const { return m_BasePhoneCaps; }
  CtiDeviceHandle GetCtiDeviceHandle() const override;
  bool IsCtiDeviceHandleValid() const override;
  void ClearCtiDeviceHandle();
  DWORD GetCtiOpenMode() const override { return m_CtiOpenMode.load(); }
  DWORD GetOpenCount() const { return m_OpenCount.load(); }
  bool IsOpen() const override { return m_OpenCount.load() != 0; }
  bool IsInService() const { return m_InService.load(); }
  void SetInService(bool on) { m_InService = on; }
  bool IsInServiceReported() const { return m_InServiceReported.load(); }
  void SetInServiceReported(bool on) { m_InServiceReported = on; }
  DWORD GetCloseReason() const override { return m_CloseReason.load(); }
  DWORD GetMediaTermination() const { return m_MediaTerminationType.load(); }
  void SetTapiDeviceID(DWORD id);
  DWORD GetTapiDeviceID() const override { return m_TapiPhoneDeviceId.load(); }
  bool HasTapiDeviceID() const override { return m_HasTapiPhoneDeviceId.load(); }
  void SetHasTapiDeviceID(bool on) { m_HasTapiPhoneDeviceId = on; }
  void SetMarked(bool on) { m_Marked = on; }
  bool IsMarked() const { return m_Marked.load(); }
  DWORD GetSupportedFeatures() const { return m_SupportedFeatures.load(); }
  void SetSupportedFeatures(DWORD features) { m_SupportedFeatures = features; }
  bool IsRestricted() const { return m_Restricted.load(); }
  void SetRestricted(bool on) { m_Restricted = on; }
  DWORD GetLocale() const { return m_Locale.load(); }
  void SetLocale(DWORD locale) {
    m_Locale = locale;
    NoteCapsChanged();
  }
  DWORD GetEncoding() const { return m_SupportedEncoding.load(); }
  void SetEncoding(DWORD encoding) { m_SupportedEncoding = encoding; }
  DWORD GetDNDStatus() const override { return m_DNDStatus.load(); }
  DWORD GetDNDOption() const override { return m_DNDOption.load(); }
  // What the device's lines show of its registration in their capabilities.
  bool GetLineCapsValues(LineDeviceCapsValues* values) const override;
  uint64_t GetCapsGeneration() const override { return m_CapsGeneration.load(std::memory_order_acquire); }
  std::shared_ptr<const LineDeviceState> GetLineDeviceState() const override { return m_LineState; }
  void SetDNDOption(DWORD option) {
    m_DNDOption = option;
    NoteCapsChanged();
  }
  DWORD GetControlFlags() const { return m_ControlFlags.load(); }
  DWORD GetIPAddressingMode() const { return m_IPAddressingMode.load(); }
  void SetIPAddressingMode(DWORD mode) {
    m_IPAddressingMode = mode;
    NoteCapsChanged();
  }
  DWORD GetRegisteredActiveIpAddrMode() const { return m_RegisteredActiveIpAddrMode.load(); }
  DWORD GetRegisteredIPv4Address();
  bool IsSRTPKeyPassingAllowed() const { return m_SRTPKeyPassingAllowed; }
  CQuenfelTSPDeviceList* GetDeviceList() const { return m_DeviceList; }
  CQuenfelTSPLineList* GetLineList() const { return m_LineList; }
  static DWORD MapOutOfServiceReason(DWORD reason) { return reason >= 1 && reason <= 6 ? reason : 0; }

  // ---- TAPI phone (provider/devices/phone) ----
  LONG OpenPhone(HTAPIPHONE htPhone, HDRVPHONE* hdPhone, DWORD tspiVersion, PHONEEVENT callback);
  LONG ClosePhone();
  LONG PhoneGetDevCaps(DWORD tspiVersion, DWORD extVersion, PHONECAPS* caps,
                       const halvo::devices::PhoneCapsSettings& settings);
  LONG PhoneGetStatus(PHONESTATUS* status);
  // The asynchronous phone requests (phone/PhoneRequests.cpp) take the TAPI
  // request as a token and bind it to the phone, whose close ends it.
  LONG PhoneSetDisplay(TapiRequestToken& request, DWORD row, DWORD column, const void* display, DWORD size);
  LONG PhoneGetDisplay(VARSTRING* display);
  LONG PhoneSetLamp(TapiRequestToken& request, DWORD buttonLampId, DWORD lampMode);
  LONG PhoneGetLamp(DWORD buttonLampId, DWORD* lampMode);
  LONG PhoneGetRing(DWORD* ringMode, DWORD* volume);
  LONG PhoneSetStatusMessages(DWORD phoneStates, DWORD buttonModes, DWORD buttonStates);
  // *complete: carried out at once (the caller completes the request).
  LONG PhoneDevSpecific(TapiRequestToken& request, const void* params, DWORD size, bool* complete);
  LONG SelectExtVersion(DWORD version);
  LONG NegotiateExtVersion(DWORD lowVersion, DWORD highVersion, DWORD* version);
  DWORD GetPhoneExtVersion() const { return m_PhoneExtVersion.load(); }
  DWORD SetLampMode(DWORD feature, DWORD instance, DWORD ctiLampMode) override;
  DWORD GetLampMode(DWORD buttonLampId);
  DWORD GetRingMode();
  void SetRingMode(DWORD ctiRingMode);
  void DeviceStateEvent(const CtiDeviceStateEventData& data);
  bool FirePhoneButtonEvent(DWORD buttonId, DWORD feature);
  bool TAPIButtonID(DWORD buttonLampId, DWORD ctiLampMode);
  bool FireDevSpecific(DWORD eventType, DWORD param2, DWORD param3);
  // From the device's responses and events: the last device data the phone
  // sent (kept for PHONESTATUS). Its state (1 active ... 5 idle) changes
  // through DeviceStateChangedEvent.
  void SetPhoneDeviceData(const char* data, DWORD length);
  // Ends every phone request still waiting for the server, with an error,
  // and shows unconfirmed lamps as they were.
  void EndPhoneRequests();
  // The answer to a lamp request (BeginLampRequest's number): kept on
  // success, put back on a refusal unless the server reported a change since.
  void EndLampRequest(uint64_t lampRequest, bool refused);
  // Writes at most count entries (one per line, each 0: line handles do not
  // fit 32 bits and are only traced); returns the entries written.
  DWORD GetTAPILineHandles(DWORD* handles, DWORD count);

 private:
  // Fills an open request's media from the held channel (receive addresses
  // by its addressing mode, the codec list's capabilities); false without a
  // channel.
  bool ProviderOpenMedia(halvo::devices::DeviceOpenMedia* media);
  // The same from the held wave channel: its IPv4 receive address only.
  bool WaveOpenMedia(halvo::devices::DeviceOpenMedia* media);
  // A direction's start at the wave channel with the record of its key.
  int32_t WaveMediaStart(DWORD direction, const sRTPInfo2& srtp);
  // On the wave path a device that offered no SRTP algorithm gets no key
  // events: its start events start the streams themselves.
  bool WaveStartsWithoutKey() const;
  CHalvoTSP_MediaMgr* MediaManager() const;
  int32_t MediaStartEvent(DWORD direction, const sRTPInfo2& srtp);
  // Builds the channel's SRTP record from the key (both wiped after).
  int32_t MediaStartWithKey(DWORD direction, SRTPKeyInfo key);
  int32_t MediaStopEvent(DWORD direction);
  // Silence detection on the held media channel (unavailable without one).
  LONG MediaSilenceOn(uintptr_t call, int32_t durationMs);
  LONG MediaSilenceOff();
  // Walks the open lines for a media event's call: sets its flags and tells
  // the lines' applications; the call found, or null.
  struct MediaNotice;
  std::shared_ptr<CQuenfelTSPCall> MediaEventWalk(const CtiCallHandle& call, const MediaNotice& notice);
  // One direction starts (its far end or own receive side) or stops.
  int32_t StartMediaEvent(const CtiMediaStreamData& e, bool transmission, DWORD word, DWORD precedence);
  int32_t StopMediaEvent(const CtiStopMediaData& e, bool transmission);

  // Sends the open request under the device list's CTI-handle map lock and
  // enters the new handle there; retries once after closing a handle the
  // server still holds for nobody of ours.
  DWORD SendOpenRequest(DWORD mode, const BYTE* eventFilter, DWORD mediaTermination,
                        const halvo::devices::DeviceOpenMedia& media);
  // The message-waiting lamp changed: every line of the device hears it.
  void SetMessageWaitingLampOnLines(DWORD ctiLampMode);
  // Whether the application asked for this phone state or button event.
  bool WantsPhoneState(DWORD state);
  bool WantsPhoneButton(DWORD mode, DWORD state);
  // Shows the lamp as asked until the answer; the lamp request's number.
  uint64_t BeginLampRequest(DWORD buttonLampId, DWORD ctiMode);
  DRV_REQUESTID BindToPhone(TapiRequestToken& request);
  // Sends a built phone request with its completion; the id, or failure
  // when it was not built or did not leave.
  LONG SendPhoneRequest(OVQScope& scope, DRV_REQUESTID id, DWORD built, CtiRequest message,
                        std::unique_ptr<ICtiCompletion> completion, LONG failure, const char* what);
  // Sends display text (8-bit, or 16-bit when non-empty) and keeps it for
  // reading back once it left.
  LONG SendDisplayText(OVQScope& scope, TapiRequestToken& request, const char* text, const char16_t* unicodeText);
  LONG AcquireOrDeacquire(TapiRequestToken& request, const halvo::devices::PhoneDevSpecificRequest& block, DWORD size,
                          bool* complete);
  void FirePhoneEvent(DWORD message, DWORD_PTR param1, DWORD_PTR param2, DWORD_PTR param3);
  void FillBasePhoneCaps();
  void SetCtiDeviceHandle(const CtiDeviceHandle& handle);
  // Initialize's line fetch and creation; 0 or the fetch's error.
  DWORD CreateInitialLines(bool sendCreateMessages);
  // LINE_DEVSPECIFIC (10, bits, 0) on every open line (intercom lines
  // without the policy bits).
  void FireRegistrationChangeOnLines(DWORD lineBits);
  // True when an open line of the device terminates its media itself.
  bool OpenLinesUseCustomMedia();
  // Re-opens the open lines that have no CTI line handle; 0 or the first
  // error that is not a CTI error.
  DWORD ReOpenLines();
  // True when the link a re-open just used is down by now. The lost-link
  // work runs on the event thread and may already have cleared the handles
  // before the re-open stored its own: such a handle names an open of the
  // lost session and must not survive to the next reconnect.
  bool LinkLostDuringReOpen() const;
  // The server closed the device: its open lines close with LINE_CLOSE.
  void CloseLinesForDeviceClose(DWORD reason);

  std::atomic<DWORD> m_Signature{halvo::devices::kDeviceSignature};
  const CQuenfelTSPDevice* m_Self = this;
  std::atomic<halvo::LiveHandle> m_Handle{0};
  CQuenfelTSPLineList* m_LineList = nullptr;
  CQuenfelTSPDeviceList* m_DeviceList = nullptr;
  ICtiSynchronousRequests* m_CtiInterface = nullptr;

  std::atomic<bool> m_ClosedByServer{false};

  // The application's media of a user-RTP open, kept for the re-open.
  struct UserMedia {
    bool set = false;
    DWORD ipAddress = 0;
    DWORD recvPort = 0;
    DWORD capCount = 0;
    CtiMediaCapabilityStructure caps[halvo::devices::kMaxMediaCaps] = {};
    BYTE ipv6Address[16] = {};
    DWORD ipv6RecvPort = 0;
    DWORD addressingMode = 0;
  };
  // Made by the application's first user-RTP open (most devices never have
  // one); under m_DataLock.
  std::unique_ptr<UserMedia> m_UserMedia;
  const UserMedia& UserMediaOrNone() const {
    static const UserMedia kNone;
    return m_UserMedia ? *m_UserMedia : kNone;
  }
  UserMedia& UserMediaRecord() {
    if (!m_UserMedia) m_UserMedia = std::make_unique<UserMedia>();
    return *m_UserMedia;
  }
  std::atomic<bool> m_UserRTPControl{false};
  std::atomic<bool> m_EarlyOffer{false};

  // TAPI phone side (set by the phone open, which comes with the phones).
  std::atomic<PHONEEVENT> m_PhoneEvent{nullptr};
  std::atomic<HTAPIPHONE> m_TAPIPhoneHandle{nullptr};
  std::atomic<DWORD> m_TSPIVersion{0};
  std::atomic<DWORD> m_PhoneExtVersion{0};
  std::atomic<DWORD> m_SendDevSpecific{0};
  // The phone's state, made by its first use: most devices are never used
  // as phones, and a provider holds thousands of devices.
  halvo::devices::PhoneState& Phone() const {
    std::call_once(m_PhoneStateMade, [this] { m_PhoneState = std::make_unique<halvo::devices::PhoneState>(); });
    return *m_PhoneState;
  }
  mutable std::once_flag m_PhoneStateMade;
  mutable std::unique_ptr<halvo::devices::PhoneState> m_PhoneState;

  DevicePhoneCapsBase m_BasePhoneCaps;
  char m_DeviceName[16] = {};
  char m_DeviceTypeName[101] = {};
  char m_AlternateScript[21] = {};  // under m_DataLock

  CtiDeviceHandle m_CtiDeviceHandle;  // under m_DataLock
  // The open mode and capability generation live in the state the lines read.
  const std::shared_ptr<LineDeviceState> m_LineState = std::make_shared<LineDeviceState>();
  std::atomic<DWORD>& m_CtiOpenMode = m_LineState->openMode;
  std::atomic<DWORD> m_OpenCount{0};
  std::atomic<bool> m_InService{false};
  std::atomic<bool> m_InServiceReported{false};
  std::atomic<DWORD> m_DeviceType{0};
  std::atomic<bool> m_Marked{false};
  std::atomic<DWORD> m_MediaTerminationType{0};
  std::atomic<DWORD> m_CloseReason{0};
  std::atomic<DWORD> m_Locale{0};
  // Counts the changes of what the lines' capabilities take from the device.
  std::atomic<uint64_t>& m_CapsGeneration = m_LineState->capsGeneration;
  void NoteCapsChanged() { m_CapsGeneration.fetch_add(1, std::memory_order_acq_rel); }
  std::atomic<DWORD> m_SupportedEncoding{1};
  std::atomic<bool> m_Groups[5] = {};
  bool m_SRTPKeyPassingAllowed = true;
  std::atomic<DWORD> m_DNDOption{0};
  std::atomic<DWORD> m_DNDStatus{0};
  std::atomic<DWORD> m_IPAddressingMode{0};
  std::atomic<DWORD> m_SupportedFeatures{0};
  std::atomic<bool> m_Restricted{false};
  std::atomic<DWORD> m_RollOverMode{0};
  std::atomic<DWORD> m_ControlFlags{0};
  std::atomic<DWORD> m_LastControlEvent{0};
  std::atomic<DWORD> m_LastControlReason{0};

  // Registration data (written on the worker and event threads; under m_DataLock).
  std::atomic<DWORD> m_RegisteredActiveIpAddrMode{halvo::devices::kActiveIpAddrModeNone};
  DWORD m_RegisteredIPv4Address = 0;
  BYTE m_RegisteredIPv6Address[16] = {};
  DWORD m_DeviceUserPolicy = 0;
  DWORD m_DeviceApplicationPolicy = 0;

  // The media channel and what the last open registered of it. The event
  // thread and the TSPI threads both reach it: one lock, held only across
  // the media library's (local, shared-memory) calls. Made by the first
  // reservation or media event (most devices carry no media) and kept to the
  // device's end: an open's request points at its capabilities.
  struct DeviceMedia {
    CHalvoTSP_MediaChnl channel;
    CtiMediaCapabilityStructure caps[halvo::devices::kMaxMediaCaps] = {};
    DWORD capCount = 0;
    DWORD userIP = 0;
    DWORD userRecvPort = 0;
    BYTE userIpv6IP[16] = {};
    DWORD userIpv6RecvPort = 0;
  };
  mutable std::mutex m_MediaLock;
  std::unique_ptr<DeviceMedia> m_Media;  // under m_MediaLock
  // Under m_MediaLock: the record, made when missing.
  DeviceMedia& Media() {
    if (!m_Media) m_Media = std::make_unique<DeviceMedia>();
    return *m_Media;
  }
  // Under m_MediaLock: the record holds an allocated channel.
  bool MediaChannelHeld() const {
    return m_Media && m_Media->channel.GetMediaChannelId() != INVALID_MEDIA_CHANNEL_ID;
  }
  // The SRTP algorithms the next open offers (at most 64); under m_DataLock.
  std::vector<DWORD> m_SrtpAlgorithmIds;

  std::atomic<DWORD> m_TapiPhoneDeviceId{0};
  std::atomic<bool> m_HasTapiPhoneDeviceId{false};

  std::recursive_mutex m_DeviceOpenLock;
  std::recursive_mutex m_LineMapLock;
  halvo::devices::LineMap m_Lines;
  // One line comparison at a time per device (worker, event and connector
  // threads may each start one).
  std::mutex m_CompareLinesLock;
  // Permanent line ids; a few at most, nothing allocated while none. Under m_DataLock.
  std::vector<DWORD> m_InactiveLines;

  // The held wave channel on the legacy wave path, made by its first use
  // (devices of the media library's path never make one); the channel locks
  // itself. Silence detection on.
  std::atomic<DeviceWaveChannel*> m_WaveChannel{nullptr};
  bool WaveChannelAssociated() const;
  bool WaveSystemId(DWORD direction, DWORD* id) const;
  std::atomic<bool> m_SilenceDetecting{false};

  // One lock for the device's own values (user media, alternate script, CTI
  // device handle, registration, SRTP algorithms, inactive lines): a provider
  // holds thousands of devices. Held only to read or write them: nothing is
  // sent, no event fired and no other lock taken under it.
  mutable std::mutex m_DataLock;
};

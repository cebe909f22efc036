#pragma once
// Event objects of the provider scope: rights and device-list changes,
// feature activation, park-number and pickup notifications, device
// de-acquisition and configuration changes.
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/session/events/EventObjectBase.h"

struct CtiProviderUserChangedEventData {
  DWORD dwTypeOfNotification = 0;
  char DeviceName[16] = {};
  DWORD dwType = 0;
  DWORD dwDeviceId = 0;
  char AltScript[21] = {};
  char DeviceTypeName[101] = {};
  BYTE bControlAnyDevice = 0;
  DWORD dwMaximumNumberDevicesOpened = 0;
  BYTE bMonitorParkDNs = 0;
  BYTE bAllowCallMoniroting = 0;
  BYTE bAllowCallRecording = 0;
  DWORD dwUserPermSystemConfig = 0;
  BYTE bAutoPickupEnabled = 0;
  // The same device as a device record (with a device type name of 101 bytes).
  DeviceInfoRecord device;
  DWORD dwControlFlags = 0;
};
class CTapiApiCtiProviderUserChangedEvent : public CTapiApiEventOf<CtiProviderUserChangedEventData> {
 public:
  explicit CTapiApiCtiProviderUserChangedEvent(const JyrMessageView& msg);
};

struct CtiFeaturePartyInfo {
  DWORD dwCause = 0;
  CtiCallHandle callHandle;
  DWORD dwDeviceType = 0;
  DWORD dwIsHolding = 0;
  char Partition[65] = {};
  char Pattern[65] = {};
  char PartyDN[26] = {};
  char DisplayName[83] = {};
  char VoiceMailbox[26] = {};
  char16_t unicodeName[166] = {};
  DWORD dwLast = 0;
};
struct CtiFeatureRedirectInfo {
  DWORD dwOriginalCause = 0;
  DWORD dwOriginalCalledPartyRedirectReason = 0;
  char OriginalPartition[65] = {};
  char OriginalPattern[65] = {};
  char OriginalCalledPartyDN[26] = {};
  char OriginalCalledPartyVoiceMailbox[26] = {};
  DWORD dwLastRedirectingCause = 0;
  DWORD dwLastRedirectingRedirectReason = 0;
  char LastRedirectingPartition[65] = {};
  char LastRedirectingPattern[65] = {};
  char LastRedirectingNumber[26] = {};
  char LastRedirectingNumberVoiceMailbox[26] = {};
};
struct CtiProviderFeatureActivatedEventData {
  DWORD dwFeatureID = 0;
  CtiGlobalCallHandle GlobalCallHandle;
  char DeviceName[16] = {};
  DWORD dwCallState = 0;
  char DialedDigits[26] = {};
  CtiCallHandle FeatureActivatingCallHandle;
  CtiFeaturePartyInfo CallingPartyInfo;
  CtiFeaturePartyInfo CalledPartyInfo;
  CtiFeatureRedirectInfo RedirectPartyInfo;
};
class CTapiApiCtiProviderFeatureActivatedEvent : public CTapiApiEventOf<CtiProviderFeatureActivatedEventData> {
 public:
  explicit CTapiApiCtiProviderFeatureActivatedEvent(const JyrMessageView& msg);
};

struct CtiFeatureActivationUnRegisteredData {
  DWORD dwFeatureId = 0;
  DWORD dwreason = 0;
};
class CTapiApiCtiProviderFeatureActivationUnRegisteredEvent
    : public CTapiApiEventOf<CtiFeatureActivationUnRegisteredData> {
 public:
  explicit CTapiApiCtiProviderFeatureActivationUnRegisteredEvent(const JyrMessageView& msg);
};

struct CtiNoData {};
class CTapiApiCtiProviderCallParkDNChangedEvent : public CTapiApiEventOf<CtiNoData> {
 public:
  using CTapiApiEventOf::CTapiApiEventOf;
};

struct CtiDeviceLineAssociatedInfoData {
  char deviceName[16] = {};
  char lineDN[49] = {};
  char linePartition[64] = {};
  char vmpilotDN[49] = {};
};
class CTapiApiCtiProviderDeviceLineAssociatedInfoEvent : public CTapiApiEventOf<CtiDeviceLineAssociatedInfoData> {
 public:
  explicit CTapiApiCtiProviderDeviceLineAssociatedInfoEvent(const JyrMessageView& msg);
};

struct CtiPickupGroupRegistrationClosedData {
  DWORD dwReason = 0;
  char CallPickupGroupNumber[49] = {};
  char CallPickupGroupPartition[64] = {};
};
class CTapiApiCtiProviderPickupGroupRegistrationClosedEvent
    : public CTapiApiEventOf<CtiPickupGroupRegistrationClosedData> {
 public:
  explicit CTapiApiCtiProviderPickupGroupRegistrationClosedEvent(const JyrMessageView& msg);
};

struct CtiPickupAlertParty {
  char Party[49] = {};
  char UnmodifiedParty[49] = {};
  char PartyName[100] = {};
  char16_t unicodePartyName[200] = {};
  DWORD bPartyPi = 0;
  DWORD bPartyNamePi = 0;
  DWORD UnicodePartyLocale = 0;
  PartyDNRecordCopy dnInfo;
};
struct CtiCallPickupAlertData {
  DWORD transactionId = 0;
  char CallPickupGroupNumber[49] = {};
  char CallPickupGroupPartition[64] = {};
  CtiGlobalCallHandle GlobalCallHandle;
  CtiPickupAlertParty calling;
  CtiPickupAlertParty called;
};
class CTapiApiCtiProviderCallPickupAlertEvent : public CTapiApiEventOf<CtiCallPickupAlertData> {
 public:
  explicit CTapiApiCtiProviderCallPickupAlertEvent(const JyrMessageView& msg);
};

struct CtiDeviceDeacquiredData {
  DWORD messageNumber = 0;
  char DeviceName[16] = {};
  DWORD dwReason = 0;
};
class CTapiApiCtiProviderDeviceDeacquiredEvent : public CTapiApiEventOf<CtiDeviceDeacquiredData> {
 public:
  explicit CTapiApiCtiProviderDeviceDeacquiredEvent(const JyrMessageView& msg);
};

inline constexpr size_t kConfigurationEntries = 49;
struct CtiDeviceConfigurationEntry {
  char DeviceName[16] = {};
  DWORD dwDeviceIpAddrMode = 0;
};
struct CtiDeviceConfigurationChangedData {
  DWORD dwCount = 0;  // never above the room
  CtiDeviceConfigurationEntry entries[kConfigurationEntries];
};
class CTapiApiCtiDeviceConfigurationChangedEvent : public CTapiApiEventOf<CtiDeviceConfigurationChangedData> {
 public:
  explicit CTapiApiCtiDeviceConfigurationChangedEvent(const JyrMessageView& msg);
};

#include "provider/cti/session/events/ProviderEventObjects.h"

#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/ProviderFeatureMessages.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

CTapiApiCtiProviderUserChangedEvent::CTapiApiCtiProviderUserChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using D = JyrLayout::DeviceInfo_t;
  using C = JyrLayout::CapabilitiesInfo;
  using E = ProviderUserChangedEvent;
  auto& d = m_Data;
  d.dwTypeOfNotification = msg.Dword(E::OFF_dwTypeOfNotification);
  if (size_t at = RecordAt(msg, E::OFF_DeviceInfo, D::SIZE)) {
    Text(d.DeviceName, msg, at + D::DeviceName);
    d.dwType = msg.Dword(at + D::dwType);
    d.dwDeviceId = msg.Dword(at + D::dwDeviceId);
    TextIfPresent(d.AltScript, msg, at + D::AltScript);
    Text(d.DeviceTypeName, msg, at + D::DeviceTypeName);
    DeviceInfoRecord& r = d.device;
    Text(r.DeviceName, msg, at + D::DeviceName);
    r.dwType = d.dwType;
    r.dwDeviceId = d.dwDeviceId;
    r.bAllowsRegistration = FlagTrue(msg, at + D::bAllowsRegistration);
    r.dwUnnamed20 = msg.Dword(at + D::unnamed20);
    r.bDeviceRestricted = FlagTrue(msg, at + D::bDeviceRestricted);
    TextIfPresent(r.AltScript, msg, at + D::AltScript);
    Text(r.DeviceTypeName, msg, at + D::DeviceTypeName);
    r.dwDNDOption = NormalizeCtiModeValue(msg.Dword(at + D::dwDNDOption));
    r.dwOutboundCallRollOverMode = NormalizeCtiModeValue(msg.Dword(at + D::dwOutboundCallRollOverMode));
    r.bBIBEnabled = FlagTrue(msg, at + D::bBIBEnabled);
    r.dwDeviceIpAddrMode = msg.Dword(at + D::dwDeviceIpAddrMode);
    r.dwDeviceSupportsFeature = msg.Dword(at + D::dwDeviceSupportsFeature);
  }
  if (size_t at = RecordAt(msg, E::OFF_CapabilitiesInfo, C::SIZE)) {
    d.bControlAnyDevice = FlagNonZero(msg, at + C::bControlAnyDevice);
    d.dwMaximumNumberDevicesOpened = msg.Dword(at + C::dwMaximumNumberDevicesOpened);
    d.bMonitorParkDNs = FlagNonZero(msg, at + C::bMonitorParkDNs);
    d.bAllowCallMoniroting = FlagNonZero(msg, at + C::bAllowCallMoniroting);
    d.bAllowCallRecording = FlagNonZero(msg, at + C::bAllowCallRecording);
    d.dwUserPermSystemConfig = msg.Dword(at + C::dwUserPermSystemConfig);
    d.bAutoPickupEnabled = FlagNonZero(msg, at + C::bAutoPickupEnabled);
  }
  d.dwControlFlags = msg.Dword(E::OFF_dwControlFlags);
  d.device.dwControlFlags = d.dwControlFlags;
}

namespace {

void CopyFeatureParty(CtiFeaturePartyInfo& p, const JyrMessageView& msg, size_t descriptorPos) {
  using F = JyrLayout::FeaturePartyInfo;
  size_t at = RecordAt(msg, descriptorPos, F::SIZE);
  if (at == 0) return;
  p.dwCause = msg.Dword(at + F::dwCause);
  p.callHandle = CallHandleAt(msg, at + F::CtiCallHandle);
  p.dwDeviceType = msg.Dword(at + F::dwDeviceType);
  p.dwIsHolding = msg.Dword(at + F::dwIsHolding);
  Text(p.Partition, msg, at + F::Partition);
  Text(p.Pattern, msg, at + F::Pattern);
  Text(p.PartyDN, msg, at + F::PartyDN);
  Text(p.DisplayName, msg, at + F::DisplayName);
  Text(p.VoiceMailbox, msg, at + F::VoiceMailbox);
  Unicode(p.unicodeName, msg, at + F::unicodeArray);
  p.dwLast = msg.Dword(at + F::unnamed76);
}

}  // namespace

CTapiApiCtiProviderFeatureActivatedEvent::CTapiApiCtiProviderFeatureActivatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = ProviderFeatureActivatedEvent;
  auto& d = m_Data;
  d.dwFeatureID = msg.Dword(E::OFF_dwFeatureID);
  d.GlobalCallHandle = GlobalHandleAt(msg, E::OFF_GlobalCallHandle);
  Text(d.DeviceName, msg, E::OFF_DeviceName);
  d.dwCallState = msg.Dword(E::OFF_dwCallState);
  Text(d.DialedDigits, msg, E::OFF_DialedDigits);
  d.FeatureActivatingCallHandle = CallHandleAt(msg, E::OFF_FeatureActivatingCallHandle);
  CopyFeatureParty(d.CallingPartyInfo, msg, E::OFF_CallingPartyInfo);
  CopyFeatureParty(d.CalledPartyInfo, msg, E::OFF_CalledPartyInfo);
  using R = JyrLayout::FeatureRedirectInfo;
  if (size_t at = RecordAt(msg, E::OFF_RedirectPartyInfo, R::SIZE)) {
    auto& r = d.RedirectPartyInfo;
    r.dwOriginalCause = msg.Dword(at + R::dwOriginalCause);
    r.dwOriginalCalledPartyRedirectReason = msg.Dword(at + R::dwOriginalCalledPartyRedirectReason);
    Text(r.OriginalPartition, msg, at + R::OriginalPartition);
    Text(r.OriginalPattern, msg, at + R::OriginalPattern);
    Text(r.OriginalCalledPartyDN, msg, at + R::OriginalCalledPartyDN);
    Text(r.OriginalCalledPartyVoiceMailbox, msg, at + R::OriginalCalledPartyVoiceMailbox);
    r.dwLastRedirectingCause = msg.Dword(at + R::dwLastRedirectingCause);
    r.dwLastRedirectingRedirectReason = msg.Dword(at + R::dwLastRedirectingRedirectReason);
    Text(r.LastRedirectingPartition, msg, at + R::LastRedirectingPartition);
    Text(r.LastRedirectingPattern, msg, at + R::LastRedirectingPattern);
    Text(r.LastRedirectingNumber, msg, at + R::LastRedirectingNumber);
    Text(r.LastRedirectingNumberVoiceMailbox, msg, at + R::LastRedirectingNumberVoiceMailbox);
  }
}

CTapiApiCtiProviderFeatureActivationUnRegisteredEvent::CTapiApiCtiProviderFeatureActivationUnRegisteredEvent(
    const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = ProviderFeatureActivationUnRegisteredEvent;
  m_Data.dwFeatureId = msg.Dword(E::OFF_dwFeatureId);
  m_Data.dwreason = msg.Dword(E::OFF_dwreason);
}

CTapiApiCtiProviderDeviceLineAssociatedInfoEvent::CTapiApiCtiProviderDeviceLineAssociatedInfoEvent(
    const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = ProviderDeviceLineAssociatedInfoEvent;
  Text(m_Data.deviceName, msg, E::OFF_deviceName);
  Text(m_Data.lineDN, msg, E::OFF_lineDN);
  Text(m_Data.linePartition, msg, E::OFF_linePartition);
  Text(m_Data.vmpilotDN, msg, E::OFF_vmpilotDN);
}

CTapiApiCtiProviderPickupGroupRegistrationClosedEvent::CTapiApiCtiProviderPickupGroupRegistrationClosedEvent(
    const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = ProviderPickupNotificationRegistrationClosedEvent;
  m_Data.dwReason = msg.Dword(E::OFF_dwReason);
  Text(m_Data.CallPickupGroupNumber, msg, E::OFF_CallPickupGroupNumber);
  Text(m_Data.CallPickupGroupPartition, msg, E::OFF_CallPickupGroupPartition);
}

namespace {

// A party of the pickup alert from its number on: the called party's fields
// lie as the calling party's, one block further.
namespace AlertParty {
using A = ProviderCallPickupAlertEvent;
constexpr size_t Unmodified = A::OFF_UnmodifiedCallingParty - A::OFF_CallingParty,
                 Name = A::OFF_CallingPartyName - A::OFF_CallingParty,
                 UnicodeName = A::OFF_unicodeCallingPartyName - A::OFF_CallingParty,
                 Pi = A::OFF_bCallingPartyPi - A::OFF_CallingParty,
                 NamePi = A::OFF_bCallingPartyNamePi - A::OFF_CallingParty,
                 Locale = A::OFF_UnicodeCallingPartyLocale - A::OFF_CallingParty,
                 DNInfo = A::OFF_callingPartyDNInfo - A::OFF_CallingParty;
static_assert(A::OFF_UnmodifiedCalledParty == A::OFF_CalledParty + Unmodified &&
              A::OFF_CalledPartyName == A::OFF_CalledParty + Name &&
              A::OFF_unicodeCalledPartyName == A::OFF_CalledParty + UnicodeName &&
              A::OFF_bCalledPartyPi == A::OFF_CalledParty + Pi &&
              A::OFF_bCalledPartyNamePi == A::OFF_CalledParty + NamePi &&
              A::OFF_UnicodeCalledPartyLocale == A::OFF_CalledParty + Locale &&
              A::OFF_calledPartyDNInfo == A::OFF_CalledParty + DNInfo);
}  // namespace AlertParty

void CopyAlertParty(CtiPickupAlertParty& p, const JyrMessageView& msg, size_t base) {
  Text(p.Party, msg, base);
  Text(p.UnmodifiedParty, msg, base + AlertParty::Unmodified);
  Text(p.PartyName, msg, base + AlertParty::Name);
  Unicode(p.unicodePartyName, msg, base + AlertParty::UnicodeName);
  p.bPartyPi = msg.Dword(base + AlertParty::Pi);
  p.bPartyNamePi = msg.Dword(base + AlertParty::NamePi);
  p.UnicodePartyLocale = msg.Dword(base + AlertParty::Locale);
  CopyPartyDNRecord(p.dnInfo, msg, base + AlertParty::DNInfo);
}

}  // namespace

CTapiApiCtiProviderCallPickupAlertEvent::CTapiApiCtiProviderCallPickupAlertEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = ProviderCallPickupAlertEvent;
  m_Data.transactionId = msg.Dword(E::OFF_transactionId);
  Text(m_Data.CallPickupGroupNumber, msg, E::OFF_CallPickupGroupNumber);
  Text(m_Data.CallPickupGroupPartition, msg, E::OFF_CallPickupGroupPartition);
  m_Data.GlobalCallHandle = GlobalHandleAt(msg, E::OFF_GlobalCallHandle);
  CopyAlertParty(m_Data.calling, msg, E::OFF_CallingParty);
  CopyAlertParty(m_Data.called, msg, E::OFF_CalledParty);
}

CTapiApiCtiProviderDeviceDeacquiredEvent::CTapiApiCtiProviderDeviceDeacquiredEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.messageNumber = msg.PduNumber();
  Text(m_Data.DeviceName, msg, ProviderDeviceDeacquiredEvent::OFF_DeviceName);
  m_Data.dwReason = msg.Dword(ProviderDeviceDeacquiredEvent::OFF_dwReason);
}

CTapiApiCtiDeviceConfigurationChangedEvent::CTapiApiCtiDeviceConfigurationChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = JyrLayout::DeviceAddrMode;
  ArrayRange a = ArrayAt(msg, ProviderDeviceConfigurationChangedEvent::OFF_ChangedDevices, E::SIZE,
                         kConfigurationEntries);
  if (a.announced > kConfigurationEntries && int32_t(a.announced) > 0) {
    OVQScope scope("CTapiApiCtiDeviceConfigurationChangedEvent()", halvo::trace::kCategoryGeneral);
    scope.Error("Configuration change of %u devices; the first %u are kept", a.announced,
                unsigned(kConfigurationEntries));
  }
  for (size_t i = 0; i < a.count; ++i) {
    size_t at = a.offset + i * a.elementSize;
    Text(m_Data.entries[i].DeviceName, msg, at + E::DeviceName);
    if (size_t mode = RecordAt(msg, at + E::modeRecord, E::MODE_RECORD_SIZE)) {
      m_Data.entries[i].dwDeviceIpAddrMode = msg.Dword(mode);
    }
  }
  m_Data.dwCount = DWORD(a.count);
}

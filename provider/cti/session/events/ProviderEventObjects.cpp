#include "provider/cti/session/events/ProviderEventObjects.h"

#include "provider/cti/wire/SharedStructures.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

CTapiApiCtiProviderUserChangedEvent::CTapiApiCtiProviderUserChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using D = JyrLayout::DeviceInfo_t;
  using C = JyrLayout::CapabilitiesInfo;
  auto& d = m_Data;
  d.dwTypeOfNotification = msg.Dword(32);
  if (size_t at = RecordAt(msg, 36, D::SIZE)) {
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
  if (size_t at = RecordAt(msg, 48, C::SIZE)) {
    d.bControlAnyDevice = FlagNonZero(msg, at + C::bControlAnyDevice);
    d.dwMaximumNumberDevicesOpened = msg.Dword(at + C::dwMaximumNumberDevicesOpened);
    d.bMonitorParkDNs = FlagNonZero(msg, at + C::bMonitorParkDNs);
    d.bAllowCallMoniroting = FlagNonZero(msg, at + C::bAllowCallMoniroting);
    d.bAllowCallRecording = FlagNonZero(msg, at + C::bAllowCallRecording);
    d.dwUserPermSystemConfig = msg.Dword(at + C::dwUserPermSystemConfig);
    d.bAutoPickupEnabled = FlagNonZero(msg, at + C::bAutoPickupEnabled);
  }
  d.dwControlFlags = msg.Dword(60);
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
  auto& d = m_Data;
  d.dwFeatureID = msg.Dword(32);
  d.GlobalCallHandle = GlobalHandleAt(msg, 36);
  Text(d.DeviceName, msg, 44);
  d.dwCallState = msg.Dword(52);
  Text(d.DialedDigits, msg, 56);
  d.FeatureActivatingCallHandle = CallHandleAt(msg, 64);
  CopyFeatureParty(d.CallingPartyInfo, msg, 72);
  CopyFeatureParty(d.CalledPartyInfo, msg, 84);
  using R = JyrLayout::FeatureRedirectInfo;
  if (size_t at = RecordAt(msg, 96, R::SIZE)) {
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
  m_Data.dwFeatureId = msg.Dword(32);
  m_Data.dwreason = msg.Dword(36);
}

CTapiApiCtiProviderDeviceLineAssociatedInfoEvent::CTapiApiCtiProviderDeviceLineAssociatedInfoEvent(
    const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  Text(m_Data.deviceName, msg, 32);
  Text(m_Data.lineDN, msg, 40);
  Text(m_Data.linePartition, msg, 48);
  Text(m_Data.vmpilotDN, msg, 56);
}

CTapiApiCtiProviderPickupGroupRegistrationClosedEvent::CTapiApiCtiProviderPickupGroupRegistrationClosedEvent(
    const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.dwReason = msg.Dword(32);
  Text(m_Data.CallPickupGroupNumber, msg, 36);
  Text(m_Data.CallPickupGroupPartition, msg, 44);
}

namespace {

void CopyAlertParty(CtiPickupAlertParty& p, const JyrMessageView& msg, size_t base) {
  Text(p.Party, msg, base);
  Text(p.UnmodifiedParty, msg, base + 8);
  Text(p.PartyName, msg, base + 16);
  Unicode(p.unicodePartyName, msg, base + 24);
  p.bPartyPi = msg.Dword(base + 40);
  p.bPartyNamePi = msg.Dword(base + 44);
  p.UnicodePartyLocale = msg.Dword(base + 48);
  CopyPartyDNRecord(p.dnInfo, msg, base + 52);
}

}  // namespace

CTapiApiCtiProviderCallPickupAlertEvent::CTapiApiCtiProviderCallPickupAlertEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.transactionId = msg.Dword(32);
  Text(m_Data.CallPickupGroupNumber, msg, 36);
  Text(m_Data.CallPickupGroupPartition, msg, 44);
  m_Data.GlobalCallHandle = GlobalHandleAt(msg, 52);
  CopyAlertParty(m_Data.calling, msg, 60);
  CopyAlertParty(m_Data.called, msg, 124);
}

CTapiApiCtiProviderDeviceDeacquiredEvent::CTapiApiCtiProviderDeviceDeacquiredEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.messageNumber = msg.PduNumber();
  Text(m_Data.DeviceName, msg, 32);
  m_Data.dwReason = msg.Dword(40);
}

CTapiApiCtiDeviceConfigurationChangedEvent::CTapiApiCtiDeviceConfigurationChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = JyrLayout::DeviceAddrMode;
  ArrayRange a = ArrayAt(msg, 32, E::SIZE, kConfigurationEntries);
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

#include "provider/cti/session/events/DeviceEventObjects.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/CallMediaEvents.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;
using D = JyrLayout::DeviceInfo_t;

CTapiApiCtiDeviceStateEvent::CTapiApiCtiDeviceStateEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  switch (msg.PduNumber()) {
    case JyrMsg::DeviceModeChangedEvent:
      d.kind = 0;
      d.deviceMode = msg.Dword(40);
      break;
    case JyrMsg::DisplayChangedEvent:
      d.kind = 5;
      Text(d.display, msg, 40);
      Unicode(d.unicodeDisplay, msg, 48);
      break;
    case JyrMsg::FeatureButtonPressedEvent:
      d.kind = 2;
      d.buttonOrLamp = msg.Dword(40);
      d.instance = msg.Dword(44);
      break;
    case JyrMsg::KeyPressedEvent:
      d.kind = 1;
      d.key = msg.Dword(40);
      break;
    case JyrMsg::LampModeChangedEvent:
      d.kind = 3;
      d.buttonOrLamp = msg.Dword(40);
      d.instance = msg.Dword(44);
      d.lampMode = msg.Dword(48);
      break;
    case JyrMsg::RingModeChangedEvent:
      d.kind = 4;
      d.ringerMode = msg.Dword(40);
      break;
    default:
      break;
  }
}

namespace {

// The device record at 32 and the login user, controllable and reason words
// from loginPos on; returns the record's offset (0 when absent).
size_t ReadRegistration(CtiDeviceRegistrationData& d, const JyrMessageView& msg, size_t loginPos) {
  Unicode(d.unicodeLoginUserID, msg, loginPos);
  DwordsAt(msg, loginPos + 16, d.dwControllable, d.dwReason);
  size_t at = RecordAt(msg, 32, D::SIZE);
  if (at == 0) return 0;
  Text(d.DeviceName, msg, at + D::DeviceName);
  d.dwType = msg.Dword(at + D::dwType);
  d.dwDeviceId = msg.Dword(at + D::dwDeviceId);
  d.bDeviceRestricted = msg.Dword(at + D::bDeviceRestricted);
  Text(d.DeviceTypeName, msg, at + D::DeviceTypeName);
  d.dwDNDOption = NormalizeCtiModeValue(msg.Dword(at + D::dwDNDOption));
  d.dwOutboundCallRollOverMode = NormalizeCtiModeValue(msg.Dword(at + D::dwOutboundCallRollOverMode));
  d.bBIBEnabled = FlagTrue(msg, at + D::bBIBEnabled);
  return at;
}

}  // namespace

CTapiApiCtiDeviceRegisterEvent::CTapiApiCtiDeviceRegisterEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.dwLoginAllowed = msg.Dword(44);
  if (size_t at = ReadRegistration(d, msg, 48)) {
    TextIfPresent(d.AltScript, msg, at + D::AltScript);
    d.dwUnnamed20 = msg.Dword(at + D::unnamed20);
    d.dwDeviceSupportsFeature = msg.Dword(at + D::dwDeviceSupportsFeature);
    d.dwDeviceIpAddrMode = msg.Dword(at + D::dwDeviceIpAddrMode);
  }
  DwordsAt(msg, 76, d.dwSupportedEncoding, d.dwCtiControl, d.ipV4Addr);
  Bytes(d.ipV6Addr, msg, 88);
  DwordsAt(msg, 96, d.activeIpAddrMode, d.deviceUserPolicy, d.deviceAppPolicy, d.dwControlFlags);
}

void CtiDeviceUnRegisterEventData::Read(const JyrMessageView& msg) {
  ReadRegistration(*this, msg, 44);
  dwControlFlags = msg.Dword(68);
}

void CtiDeviceReasonData::Read(const JyrMessageView& msg) {
  deviceHandle = DeviceHandleAt(msg, 32);
  dwReason = msg.Dword(40);
}

CTapiApiCtiDeviceInServiceEvent::CTapiApiCtiDeviceInServiceEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwLocale = msg.Dword(40);
  d.dwSupportedEncoding = msg.Dword(44);
  TextIfPresent(d.AltScript, msg, 48);
  d.dndStatus = msg.Dword(56) == 0xFFFFFFFF ? 1 : 2;
  d.dwDNDOption = NormalizeCtiModeValue(msg.Dword(60));
}

CTapiApiDeviceDataPassthroughEvent::CTapiApiDeviceDataPassthroughEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.dwMediaResourceId = msg.Dword(48);
  Text(m_Data.DeviceData, msg, 40);
}

CTapiApiDeviceDNDStatusChangedEvent::CTapiApiDeviceDNDStatusChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.value = msg.Dword(40) == 0xFFFFFFFF ? 1 : 2;
}

CTapiApiDeviceDNDOptionChangedEvent::CTapiApiDeviceDNDOptionChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.value = NormalizeCtiModeValue(msg.Dword(40));
}

CTapiApiCtiDeviceSoftkeyPressedEvent::CTapiApiCtiDeviceSoftkeyPressedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwSoftkeyID = msg.Dword(40);
  d.GlobalCallHandle = GlobalHandleAt(msg, 44);
  d.CallHandle = CallHandleAt(msg, 52);
  d.reserved = msg.Dword(60);
  d.ReadSideBySide(msg, 64);
  for (int i = 0; i < 4; ++i) {
    Text(d.Unmodified[i], msg, 128 + 8 * i);
    d.numberPi[i] = msg.Dword(160 + 4 * i);
    d.namePi[i] = msg.Dword(176 + 4 * i);
    Unicode(d.unicodeNames[i], msg, 192 + 16 * i);
    d.locales[i] = msg.Dword(256 + 4 * i);
    CopyPartyDNSIPInfo(d.dnInfo[i], msg, 272 + 12 * i);
  }
}

CTapiApiCtiDeviceSnapshotEvent::CTapiApiCtiDeviceSnapshotEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using S = JyrLayout::CallSnapshotInfo;
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  ArrayRange a = ArrayAt(msg, 40, S::SIZE, kSnapshotEntries);
  if (a.announced > kSnapshotEntries && int32_t(a.announced) > 0) {
    OVQScope scope("CTapiApiCtiDeviceSnapshotEvent()", halvo::trace::kCategoryGeneral);
    scope.Error("Snapshot of %u calls; the first %u are kept", a.announced, unsigned(kSnapshotEntries));
  }
  for (size_t i = 0; i < a.count; ++i) {
    size_t at = a.offset + i * a.elementSize;
    m_Data.calls[i] = {msg.Dword(at + S::vormelId), msg.Dword(at + S::callLegId), msg.Dword(at + S::securityStatusType)};
  }
  m_Data.dwCount = DWORD(a.count);
}

namespace {

// The 16 address bytes of the IPv6 record at descriptor pos (when the mode
// word is not 0), and the record's port.
DWORD CopyIPv6(BYTE (&dst)[16], const JyrMessageView& msg, size_t descriptorPos, DWORD mode) {
  std::memset(dst, 0, sizeof dst);
  size_t at = RecordAt(msg, descriptorPos, JyrLayout::IPv6_FIXED);
  if (at == 0) return 0;
  if (mode != 0) Bytes(dst, msg, at + JyrLayout::IPv6_address);
  return msg.Dword(at + JyrLayout::IPv6_port);
}

}  // namespace

void CtiMediaStreamData::ReadStream(const JyrMessageView& msg, size_t bitRatePos) {
  deviceHandle = DeviceHandleAt(msg, 32);
  CallHandle = CallHandleAt(msg, 40);
  DwordsAt(msg, 48, ipAddr, rtpPortNumber, dwMillisecondPacketSize, dwCompressionType);
  dwBitRate = msg.Dword(bitRatePos);
  Text(MediaDeviceName, msg, bitRatePos + 4);
  DwordsAt(msg, bitRatePos + 12, MediaResourceId, MediaConnType);
  dwIPv6AddressMode = msg.Dword(bitRatePos + 32);
  DWORD port = CopyIPv6(ipv6Address, msg, bitRatePos + 20, dwIPv6AddressMode);
  if (dwIPv6AddressMode == 1 && rtpPortNumber == 0) rtpPortNumber = port;
}

void CtiStartReceptionData::Read(const JyrMessageView& msg) {
  ReadStream(msg, 68);
  bUseEchoCancellation = msg.Dword(64);
}

void CtiStartTransmissionData::Read(const JyrMessageView& msg) {
  ReadStream(msg, 76);
  DwordsAt(msg, 64, dwPrecedenceValue, bUseSilenceCancellation);
  dwMaxFramesPerPacket = WORD(msg.Dword(72));
}

void CtiStopMediaData::Read(const JyrMessageView& msg) {
  deviceHandle = DeviceHandleAt(msg, 32);
  CallHandle = CallHandleAt(msg, 40);
  Text(MediaDeviceName, msg, 48);
  DwordsAt(msg, 56, MediaResourceId, MediaConnType);
}

CTapiApiCtiDeviceOpenLogicalChannelEvent::CTapiApiCtiDeviceOpenLogicalChannelEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.CallHandle = CallHandleAt(msg, 40);
  d.dwMillisecondPacketSize = msg.Dword(48);
  d.dwCompressionType = msg.Dword(52);
  d.MediaConnType = msg.Dword(56);
  d.MediaIPAddrMode = msg.Dword(60);
  d.bSetRTP = FlagTrue(msg, 64);
}

CTapiApiCtiDeviceOpenMediaPortForCallEvent::CTapiApiCtiDeviceOpenMediaPortForCallEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.CallHandle = CallHandleAt(msg, 40);
  m_Data.MediaIPAddrMode = msg.Dword(48);
}

CTapiApiCtiCallKeyEvent::CTapiApiCtiCallKeyEvent(const JyrMessageView& msg, uint16_t rtpType)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.CallHandle = CallHandleAt(msg, 40);
  SRTPKeyInfo& k = d.keyInfo;
  k.isKeyPassingallowed = 0;
  k.rtpType = rtpType;
  if (msg.Dword(JyrLayout::CallReceptionKeyEvent::dwSRTPInfoOffset) == 0) return;  // the event names no keys
  // Keys are taken only through the wire layer's checked reader: a key or
  // salt longer than its field, or lying outside the message, is refused
  // whole (a cut key would secure nothing) and nothing of it is kept.
  SRTPKeyMaterial keys;
  if (jyrReadSRTPKeyMaterial(msg, &keys) != 0) {
    OVQScope scope("CTapiApiCtiCallKeyEvent()", halvo::trace::kCategoryGeneral);
    const DWORD keySize = keys.info.dwKeySize & 0xFFFF;
    const DWORD saltSize = keys.info.dwSaltSize & 0xFFFF;
    if (keySize > sizeof k.key) {
      scope.Error("Incorrect keylen - 0x%08X. Keys refused", keySize);
    } else if (saltSize > sizeof k.salt) {
      scope.Error("Incorrect saltlen - 0x%08X. Keys refused", saltSize);
    } else {
      scope.Error("SRTP key record does not lie inside the message. Keys refused");
    }
    return;
  }
  const SRTPInfo_t& info = keys.info;
  k.IsMKIPresent = info.bIsMKIPresent != 0 ? 1 : 0;
  k.SecureMediaIndicator = WORD(info.dwSecurityIndicator);
  k.algorithmID = WORD(info.dwAlgorithmID);
  k.KeyDerivationRate = info.dwKeyDerivationRate;
  static_assert(sizeof k.key == SRTP_MAX_KEY_BYTES && sizeof k.salt == SRTP_MAX_SALT_BYTES);
  std::memcpy(k.key, keys.key, keys.keySize);
  std::memcpy(k.salt, keys.salt, keys.saltSize);
  k.keySize = keys.keySize;
  k.saltSize = keys.saltSize;
}

CTapiApiCtiCallKeyEvent::~CTapiApiCtiCallKeyEvent() { halvo::SecureWipe(&m_Data.keyInfo, sizeof m_Data.keyInfo); }

CTapiApiDeviceMediaResourceAllocatedEvent::CTapiApiDeviceMediaResourceAllocatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwMediaResourceID = msg.Dword(40);
  Text(d.MediaResourceName, msg, 44);
  d.dwNumberOfPorts = msg.Dword(52);
  Text(d.AppData, msg, 56);
  DwordsAt(msg, 64, d.dwCreatorApplicationId, d.dwCreatorProviderId, d.dwMediaResourceType);
}

CTapiApiDeviceMediaResourceDeallocatedEvent::CTapiApiDeviceMediaResourceDeallocatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  DwordsAt(msg, 40, m_Data.dwMediaResourceID, m_Data.dwReason);
}

CTapiApiDeviceMediaResourceUpdatedEvent::CTapiApiDeviceMediaResourceUpdatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  DwordsAt(msg, 40, d.dwMediaResourceID, d.dwNumberOfPorts);
  Text(d.AppData, msg, 48);
  DwordsAt(msg, 56, d.dwUpdatorApplicationId, d.dwUpdatorProviderId, d.dwReason);
}

void CtiMediaConnectionData::Read(const JyrMessageView& msg) {
  deviceHandle = DeviceHandleAt(msg, 32);
  DwordsAt(msg, 40, dwMediaResourceID, dwReason, dwConnectionCi);
}

CTapiApiDeviceExistingMediaResourceEvent::CTapiApiDeviceExistingMediaResourceEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  DwordsAt(msg, 40, d.dwMediaResourceID, d.dwMediaResourceType);
  Text(d.MediaResourceName, msg, 48);
  d.dwNumberOfPorts = msg.Dword(56);
  Text(d.AppData, msg, 60);
  d.dwCreatorApplicationId = msg.Dword(68);
  ArrayRange a = ArrayAt(msg, 72, 4, SIZE_MAX);
  m_Connections.reserve(a.count);
  for (size_t i = 0; i < a.count; ++i) m_Connections.push_back(msg.Dword(a.offset + i * a.elementSize));
  d.dwConnectionCount = DWORD(a.count);
}

/*
 * Turns raw device messages into typed event data. Each constructor hands the message to its base,
 * then copies fields from fixed byte offsets into its data member; the device handle sits at
 * offset 32 in the events that carry one. Names, records and arrays are reached through
 * descriptors stored at such offsets, which shared helpers follow. A record that cannot be found
 * comes back as offset 0, and the fields that depend on it are then skipped. Two pairs of events
 * have identical layouts and so share a copy function. The call key event also wipes its key data
 * when it is destroyed.
 */
#include "provider/cti/session/DeviceEventObjects.h"

#include "platform/memory/SecureWipe.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;
using D = JyrLayout::DeviceInfo_t;

// Six message numbers share this class, and kind tells a reader which of the other fields were
// filled. The kinds do not follow the message numbers: 32 gives kind 5, 33 gives kind 2 and 34
// gives kind 1. For message 35, kind becomes 3 and the lamp, instance and mode come from offsets
// 40, 44 and 48.
CTapiApiCtiDeviceStateEvent::CTapiApiCtiDeviceStateEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  switch (msg.PduNumber()) {
    case 31:
      d.kind = 0;
      d.deviceMode = msg.Dword(40);
      break;
    case 32:
      d.kind = 5;
      Text(d.display, msg, 40);
      Unicode(d.unicodeDisplay, msg, 48);
      break;
    case 33:
      d.kind = 2;
      d.buttonOrLamp = msg.Dword(40);
      d.instance = msg.Dword(44);
      break;
    case 34:
      d.kind = 1;
      d.key = msg.Dword(40);
      break;
    case 35:
      d.kind = 3;
      d.buttonOrLamp = msg.Dword(40);
      d.instance = msg.Dword(44);
      d.lampMode = msg.Dword(48);
      break;
    case 36:
      d.kind = 4;
      d.ringerMode = msg.Dword(40);
      break;
    // An unexpected number sets nothing beyond the device handle, so kind keeps the value m_Data
    // started with.
    default:
      break;
  }
}

CTapiApiCtiDeviceRegisterEvent::CTapiApiCtiDeviceRegisterEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  // The descriptor at 32 leads to a device record elsewhere in the message, and reads inside that
  // record add at to the record's own field offset. Without a record, only the fields stored
  // directly in the message are filled.
  size_t at = RecordAt(msg, 32, D::SIZE);
  // With at equal to 0, the record offsets would address the start of the message itself and fill
  // these fields with unrelated bytes.
  if (at) {
    Text(d.DeviceName, msg, at + D::DeviceName);
    d.dwType = msg.Dword(at + D::dwType);
    d.dwDeviceId = msg.Dword(at + D::dwDeviceId);
  }
  d.dwLoginAllowed = msg.Dword(44);
  Unicode(d.unicodeLoginUserID, msg, 48);
  d.dwControllable = msg.Dword(64);
  d.dwReason = msg.Dword(68);
  d.dwSupportedEncoding = msg.Dword(76);
  d.dwCtiControl = msg.Dword(80);
  if (at) {
    d.bDeviceRestricted = msg.Dword(at + D::bDeviceRestricted);
    TextIfPresent(d.AltScript, msg, at + D::AltScript);
    Text(d.DeviceTypeName, msg, at + D::DeviceTypeName);
    d.dwDNDOption = NormalizeCtiModeValue(msg.Dword(at + D::dwDNDOption));
    d.dwUnnamed20 = msg.Dword(at + D::unnamed20);
    d.dwOutboundCallRollOverMode = NormalizeCtiModeValue(msg.Dword(at + D::dwOutboundCallRollOverMode));
    d.bBIBEnabled = FlagTrue(msg, at + D::bBIBEnabled);
    d.dwDeviceSupportsFeature = msg.Dword(at + D::dwDeviceSupportsFeature);
    d.dwDeviceIpAddrMode = msg.Dword(at + D::dwDeviceIpAddrMode);
  }
  d.activeIpAddrMode = msg.Dword(96);
  d.ipV4Addr = msg.Dword(84);
  Bytes(d.ipV6Addr, msg, 88);
  d.deviceUserPolicy = msg.Dword(100);
  d.deviceAppPolicy = msg.Dword(104);
  d.dwControlFlags = msg.Dword(108);
}

// This layout lacks the login-allowed word of the register message, so the fields after the record
// descriptor sit 4 bytes lower: the user ID at 44 instead of 48, controllable at 60 instead of 64,
// the reason at 64 instead of 68. The offsets of the two constructors are therefore not
// interchangeable.
CTapiApiCtiDeviceUnRegisterEvent::CTapiApiCtiDeviceUnRegisterEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  size_t at = RecordAt(msg, 32, D::SIZE);
  if (at) {
    Text(d.DeviceName, msg, at + D::DeviceName);
    d.dwType = msg.Dword(at + D::dwType);
    d.dwDeviceId = msg.Dword(at + D::dwDeviceId);
  }
  Unicode(d.unicodeLoginUserID, msg, 44);
  d.dwControllable = msg.Dword(60);
  d.dwReason = msg.Dword(64);
  if (at) {
    d.bDeviceRestricted = msg.Dword(at + D::bDeviceRestricted);
    Text(d.DeviceTypeName, msg, at + D::DeviceTypeName);
    d.dwDNDOption = NormalizeCtiModeValue(msg.Dword(at + D::dwDNDOption));
    d.dwOutboundCallRollOverMode = NormalizeCtiModeValue(msg.Dword(at + D::dwOutboundCallRollOverMode));
    d.bBIBEnabled = FlagTrue(msg, at + D::bBIBEnabled);
  }
  d.dwControlFlags = msg.Dword(68);
}

CTapiApiCtiDeviceCloseEvent::CTapiApiCtiDeviceCloseEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.dwReason = msg.Dword(40);
}

CTapiApiCtiDeviceOutOfServiceEvent::CTapiApiCtiDeviceOutOfServiceEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.dwReason = msg.Dword(40);
}

CTapiApiCtiDeviceInServiceEvent::CTapiApiCtiDeviceInServiceEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwLocale = msg.Dword(40);
  d.dwSupportedEncoding = msg.Dword(44);
  TextIfPresent(d.AltScript, msg, 48);
  // All bits set gives 1 and every other value, 0 included, gives 2, so the field does not hold
  // the raw word.
  d.dndStatus = msg.Dword(56) == 0xFFFFFFFF ? 1 : 2;
  d.dwDNDOption = NormalizeCtiModeValue(msg.Dword(60));
}

CTapiApiDeviceDataPassthroughEvent::CTapiApiDeviceDataPassthroughEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.dwMediaResourceId = msg.Dword(48);
  // The text descriptor lies at 40, ahead of the resource ID at 48; the order of the reads does
  // not matter.
  Text(m_Data.DeviceData, msg, 40);
}

CTapiApiDeviceDNDStatusChangedEvent::CTapiApiDeviceDNDStatusChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  // Uses the mapping of dndStatus in the in-service event: 0xFFFFFFFF becomes 1, while 0 or 1
  // becomes 2. The two must stay in step, or a status learned at in-service would not compare with
  // a later change.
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
  // Eight text descriptors of 8 bytes each fill offsets 64 to 127, number and name alternating for
  // each party.
  Text(d.CallingParty, msg, 64);
  Text(d.CallingPartyName, msg, 72);
  Text(d.CalledParty, msg, 80);
  Text(d.CalledPartyName, msg, 88);
  Text(d.OriginalCalledParty, msg, 96);
  Text(d.OriginalCalledPartyName, msg, 104);
  Text(d.LastRedirectingParty, msg, 112);
  Text(d.LastRedirectingPartyName, msg, 120);
  // Six arrays of four entries follow one another without gaps, each with its own stride. For i =
  // 3 the reads land at 152, 172, 188, 240, 268 and 308.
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
  // The signed cast leaves out announced counts with the top bit set: 0xFFFFFFFF reads as -1 and
  // is not reported as a shortened snapshot. This test decides only about the trace, while a.count
  // governs the copying.
  if (a.announced > kSnapshotEntries && int32_t(a.announced) > 0) {
    OVQScope scope("CTapiApiCtiDeviceSnapshotEvent()", 1);
    scope.Error("Snapshot of %u calls; the first %u are kept", a.announced, unsigned(kSnapshotEntries));
  }
  // The loop has no bound of its own on calls and relies on ArrayAt to keep count within the
  // kSnapshotEntries passed to it. The step between entries is the element size held in the range,
  // not S::SIZE: with offset 100 and element size 12, entry 2 is read from 124.
  for (size_t i = 0; i < a.count; ++i) {
    size_t at = a.offset + i * a.elementSize;
    m_Data.calls[i] = {msg.Dword(at + S::vormelId), msg.Dword(at + S::callLegId), msg.Dword(at + S::securityStatusType)};
  }
  // Holds the number of entries copied, which can be lower than the number announced.
  m_Data.dwCount = DWORD(a.count);
}

namespace {

// The 16 address bytes of the IPv6 record at descriptor pos (when the mode
// word is not 0), and the record's port.
DWORD CopyIPv6(BYTE (&dst)[16], const JyrMessageView& msg, size_t descriptorPos, DWORD mode) {
  // Cleared first, so that a missing record or a mode of 0 leaves an all-zero address instead of
  // old bytes.
  std::memset(dst, 0, sizeof dst);
  size_t at = RecordAt(msg, descriptorPos, JyrLayout::IPv6_FIXED);
  if (at == 0) return 0;
  if (mode != 0) Bytes(dst, msg, at + JyrLayout::IPv6_address);
  // The port is returned even when the mode is 0 and no address was copied; the caller decides
  // whether to use it.
  return msg.Dword(at + JyrLayout::IPv6_port);
}

}  // namespace

CTapiApiCtiDeviceStartReceptionEvent::CTapiApiCtiDeviceStartReceptionEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.CallHandle = CallHandleAt(msg, 40);
  d.ipAddr = msg.Dword(48);
  d.rtpPortNumber = msg.Dword(52);
  d.dwMillisecondPacketSize = msg.Dword(56);
  d.dwCompressionType = msg.Dword(60);
  d.bUseEchoCancellation = msg.Dword(64);
  d.dwBitRate = msg.Dword(68);
  Text(d.MediaDeviceName, msg, 72);
  d.MediaResourceId = msg.Dword(80);
  d.MediaConnType = msg.Dword(84);
  // Read ahead of the address, because CopyIPv6 needs the mode to decide whether to copy it.
  d.dwIPv6AddressMode = msg.Dword(100);
  DWORD port = CopyIPv6(d.ipv6Address, msg, 88, d.dwIPv6AddressMode);
  // The record's port is a fallback for mode 1 when the message's own port is 0. A record port of
  // 24576 is then taken over, but if the message already says 5004, 5004 stays.
  if (d.dwIPv6AddressMode == 1 && d.rtpPortNumber == 0) d.rtpPortNumber = port;
}

// Precedence and frames per packet are two words the reception message does not have, so the text
// descriptor, the IPv6 descriptor and the mode each sit 8 bytes higher, at 80, 96 and 108.
CTapiApiCtiDeviceStartTransmissionEvent::CTapiApiCtiDeviceStartTransmissionEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.CallHandle = CallHandleAt(msg, 40);
  d.ipAddr = msg.Dword(48);
  d.rtpPortNumber = msg.Dword(52);
  d.dwMillisecondPacketSize = msg.Dword(56);
  d.dwCompressionType = msg.Dword(60);
  d.dwPrecedenceValue = msg.Dword(64);
  d.bUseSilenceCancellation = msg.Dword(68);
  // Only the low 16 bits are kept, so 0x00010002 would be stored as 2.
  d.dwMaxFramesPerPacket = WORD(msg.Dword(72));
  d.dwBitRate = msg.Dword(76);
  Text(d.MediaDeviceName, msg, 80);
  d.MediaResourceId = msg.Dword(88);
  d.MediaConnType = msg.Dword(92);
  d.dwIPv6AddressMode = msg.Dword(108);
  DWORD port = CopyIPv6(d.ipv6Address, msg, 96, d.dwIPv6AddressMode);
  if (d.dwIPv6AddressMode == 1 && d.rtpPortNumber == 0) d.rtpPortNumber = port;
}

namespace {

// Stopping reception and stopping transmission use one layout, so an offset changed here changes
// both events.
void CopyStopMedia(CtiStopMediaData& d, const JyrMessageView& msg) {
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.CallHandle = CallHandleAt(msg, 40);
  Text(d.MediaDeviceName, msg, 48);
  d.MediaResourceId = msg.Dword(56);
  d.MediaConnType = msg.Dword(60);
}

}  // namespace

CTapiApiCtiDeviceStopReceptionEvent::CTapiApiCtiDeviceStopReceptionEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  CopyStopMedia(m_Data, msg);
}

CTapiApiCtiDeviceStopTransmissionEvent::CTapiApiCtiDeviceStopTransmissionEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  CopyStopMedia(m_Data, msg);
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

// The caller supplies rtpType; it is not read from the message. The key info is filled in steps,
// and a step that fails leaves the results of the earlier ones in place.
CTapiApiCtiCallKeyEvent::CTapiApiCtiCallKeyEvent(const JyrMessageView& msg, uint16_t rtpType)
    : CTapiApiEventOf(msg) {
  using S = JyrLayout::SRTPInfo;
  constexpr size_t kRecordSize = 40;
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.CallHandle = CallHandleAt(msg, 40);
  SRTPKeyInfo& k = d.keyInfo;
  // Set before the record is looked up, so that both fields are defined even when the constructor
  // returns early.
  k.isKeyPassingallowed = 0;
  k.rtpType = rtpType;
  // This word is a plain offset from the start of the message, hence the explicit test that all 40
  // bytes of the record lie inside before its fields are read.
  size_t at = msg.Dword(48);
  if (at == 0 || !msg.Has(at, kRecordSize)) return;  // no record inside the message: no keys
  k.IsMKIPresent = FlagNonZero(msg, at + S::bIsMKIPresent);
  k.SecureMediaIndicator = WORD(msg.Dword(at + S::dwSecurityIndicator));
  k.algorithmID = WORD(msg.Dword(at + S::dwAlgorithmID));
  k.KeyDerivationRate = msg.Dword(at + S::dwKeyDerivationRate);
  WORD keySize = WORD(msg.Dword(at + S::dwKeySize));
  WORD saltSize = WORD(msg.Dword(at + S::dwSaltSize));
  if (keySize > sizeof k.key || saltSize > sizeof k.salt) {
    OVQScope scope("CTapiApiCtiCallKeyEvent()", 1);
    if (keySize > sizeof k.key) {
      scope.Error("Incorrect keylen - 0x%08X. Trancated to 0x%08X", DWORD(keySize), DWORD(sizeof k.key));
      // The size is cut down before the lookup and the copy use it, so memcpy cannot run past
      // k.key. An oversized key is kept as its leading bytes.
      keySize = sizeof k.key;
    }
    if (saltSize > sizeof k.salt) {
      scope.Error("Incorrect saltlen - 0x%08X. Trancated to 0x%08X", DWORD(saltSize), DWORD(sizeof k.salt));
      saltSize = sizeof k.salt;
    }
  }
  // Key and salt are taken only when they lie inside the message.
  auto key = msg.Bytes(msg.Dword(at + S::dwKeyOffset), keySize);
  // The sizes match only when the whole range was found. Otherwise nothing is copied and k.keySize
  // is not set, so a length is not stored without its bytes.
  if (keySize != 0 && key.size() == keySize) {
    std::memcpy(k.key, key.data(), keySize);
    k.keySize = keySize;
  }
  // The salt is judged on its own: if its range is bad, a key already copied stays.
  auto salt = msg.Bytes(msg.Dword(at + S::dwSaltOffset), saltSize);
  if (saltSize != 0 && salt.size() == saltSize) {
    std::memcpy(k.salt, salt.data(), saltSize);
    k.saltSize = saltSize;
  }
}

// Key material should not linger in released memory, so it is overwritten here. Copies that
// readers made are not covered.
CTapiApiCtiCallKeyEvent::~CTapiApiCtiCallKeyEvent() { halvo::SecureWipe(&m_Data.keyInfo, sizeof m_Data.keyInfo); }

CTapiApiDeviceMediaResourceAllocatedEvent::CTapiApiDeviceMediaResourceAllocatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwMediaResourceID = msg.Dword(40);
  Text(d.MediaResourceName, msg, 44);
  d.dwNumberOfPorts = msg.Dword(52);
  Text(d.AppData, msg, 56);
  d.dwCreatorApplicationId = msg.Dword(64);
  d.dwCreatorProviderId = msg.Dword(68);
  d.dwMediaResourceType = msg.Dword(72);
}

CTapiApiDeviceMediaResourceDeallocatedEvent::CTapiApiDeviceMediaResourceDeallocatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, 32);
  m_Data.dwMediaResourceID = msg.Dword(40);
  m_Data.dwReason = msg.Dword(44);
}

CTapiApiDeviceMediaResourceUpdatedEvent::CTapiApiDeviceMediaResourceUpdatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwMediaResourceID = msg.Dword(40);
  d.dwNumberOfPorts = msg.Dword(44);
  Text(d.AppData, msg, 48);
  d.dwUpdatorApplicationId = msg.Dword(56);
  d.dwUpdatorProviderId = msg.Dword(60);
  d.dwReason = msg.Dword(64);
}

namespace {

// Added and removed connections share this layout; the class of the event, not its data, tells
// which of the two happened.
void CopyConnection(CtiMediaConnectionData& d, const JyrMessageView& msg) {
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwMediaResourceID = msg.Dword(40);
  d.dwReason = msg.Dword(44);
  d.dwConnectionCi = msg.Dword(48);
}

}  // namespace

CTapiApiDeviceMediaConnectionAddedEvent::CTapiApiDeviceMediaConnectionAddedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  CopyConnection(m_Data, msg);
}

CTapiApiDeviceMediaConnectionRemovedEvent::CTapiApiDeviceMediaConnectionRemovedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  CopyConnection(m_Data, msg);
}

CTapiApiDeviceExistingMediaResourceEvent::CTapiApiDeviceExistingMediaResourceEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, 32);
  d.dwMediaResourceID = msg.Dword(40);
  d.dwMediaResourceType = msg.Dword(44);
  Text(d.MediaResourceName, msg, 48);
  d.dwNumberOfPorts = msg.Dword(56);
  Text(d.AppData, msg, 60);
  d.dwCreatorApplicationId = msg.Dword(68);
  // The elements are single 4-byte words. SIZE_MAX sets no limit of its own here, unlike in the
  // snapshot event, because m_Connections grows as needed instead of being a fixed array.
  ArrayRange a = ArrayAt(msg, 72, 4, SIZE_MAX);
  m_Connections.reserve(a.count);
  for (size_t i = 0; i < a.count; ++i) m_Connections.push_back(msg.Dword(a.offset + i * a.elementSize));
  // Taken from the same range as the loop, so it agrees with the number of words added to
  // m_Connections.
  d.dwConnectionCount = DWORD(a.count);
}

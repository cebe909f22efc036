/*
 * Turns device-level messages into event payloads: device state, registration, service state,
 * do-not-disturb, softkeys, call snapshots, media streams, SRTP keys and media resources. Each
 * reader takes the device handle or device record first and then copies fields by offset through
 * the ctiobj helpers. Messages with matching layouts share one reader, and static_asserts hold
 * many of the offsets that the readers treat as adjacent or equal. Variable parts such as records,
 * arrays and keys are located first and read only when found. The key event is the one that also
 * cleans up, wiping its key data on destruction.
 */
#include "provider/cti/session/events/DeviceEventObjects.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/CallMediaEvents.h"
#include "provider/cti/wire/messages/DeviceControlMessages.h"
#include "provider/cti/wire/messages/DeviceEvents.h"
#include "provider/cti/wire/messages/DeviceMediaMessages.h"
#include "provider/cti/wire/messages/DeviceOpenMessages.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;
using D = JyrLayout::DeviceInfo_t;

CTapiApiCtiDeviceStateEvent::CTapiApiCtiDeviceStateEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  // Six messages share this event, and kind tells a consumer which fields were filled. The kind
  // numbers do not follow the case order: display is 5 and key is 1. For any other message number
  // the body stores only the device handle.
  switch (msg.PduNumber()) {
    case JyrMsg::DeviceModeChangedEvent:
      d.kind = 0;
      d.deviceMode = msg.Dword(DeviceModeChangedEvent::OFF_dwMode);
      break;
    case JyrMsg::DisplayChangedEvent:
      d.kind = 5;
      Text(d.display, msg, DisplayChangedEvent::OFF_DisplayString);
      Unicode(d.unicodeDisplay, msg, DisplayChangedEvent::OFF_unicodeDisplayString);
      break;
    case JyrMsg::FeatureButtonPressedEvent:
      d.kind = 2;
      // Buttons (kind 2) and lamps (kind 3) use the same field, so its meaning depends on kind.
      d.buttonOrLamp = msg.Dword(FeatureButtonPressedEvent::OFF_dwButton);
      d.instance = msg.Dword(FeatureButtonPressedEvent::OFF_dwInstance);
      break;
    case JyrMsg::KeyPressedEvent:
      d.kind = 1;
      d.key = msg.Dword(KeyPressedEvent::OFF_dwKey);
      break;
    case JyrMsg::LampModeChangedEvent:
      d.kind = 3;
      d.buttonOrLamp = msg.Dword(LampModeChangedEvent::OFF_dwLamp);
      d.instance = msg.Dword(LampModeChangedEvent::OFF_dwInstance);
      d.lampMode = msg.Dword(LampModeChangedEvent::OFF_dwMode);
      break;
    case JyrMsg::RingModeChangedEvent:
      d.kind = 4;
      d.ringerMode = msg.Dword(RingModeChangedEvent::OFF_dwMode);
      break;
    default:
      break;
  }
}

namespace {

// The device record and the login user, controllable and reason words of the
// registered or unregistered event (E: its field names); returns the record's
// offset (0 when absent).
template <class E>
size_t ReadRegistration(CtiDeviceRegistrationData& d, const JyrMessageView& msg) {
  // The login name and the two words below belong to the message itself, not to the device record,
  // so they are read before the record is looked up and are filled even when it is absent.
  Unicode(d.unicodeLoginUserID, msg, E::OFF_unicodeLoginUserID);
  // DwordsAt takes the reason from the word right after the controllable flag; this stops the
  // build if a layout ever separates them.
  static_assert(E::OFF_dwReason == E::OFF_dwControllable + 4);
  DwordsAt(msg, E::OFF_dwControllable, d.dwControllable, d.dwReason);
  // Offset 0 means there is no record. The D offsets count from the start of the record, so each
  // one is added to at; without the early return they would be read from the message header.
  size_t at = RecordAt(msg, E::OFF_DeviceInfo, D::SIZE);
  if (at == 0) return 0;
  Text(d.DeviceName, msg, at + D::DeviceName);
  d.dwType = msg.Dword(at + D::dwType);
  d.dwDeviceId = msg.Dword(at + D::dwDeviceId);
  d.bDeviceRestricted = msg.Dword(at + D::bDeviceRestricted);
  Text(d.DeviceTypeName, msg, at + D::DeviceTypeName);
  // Both mode words pass through NormalizeCtiModeValue, as the other do-not-disturb options in
  // this file do, so that values from different events can be compared.
  d.dwDNDOption = NormalizeCtiModeValue(msg.Dword(at + D::dwDNDOption));
  d.dwOutboundCallRollOverMode = NormalizeCtiModeValue(msg.Dword(at + D::dwOutboundCallRollOverMode));
  d.bBIBEnabled = FlagTrue(msg, at + D::bBIBEnabled);
  return at;
}

}  // namespace

CTapiApiCtiDeviceRegisterEvent::CTapiApiCtiDeviceRegisterEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using E = DeviceRegisteredEvent;
  auto& d = m_Data;
  d.dwLoginAllowed = msg.Dword(E::OFF_dwLoginAllowed);
  // The returned offset is used again for record fields that only the registered event keeps. When
  // it is 0 they are skipped, while the message-level words after the block are still read.
  if (size_t at = ReadRegistration<E>(d, msg)) {
    TextIfPresent(d.AltScript, msg, at + D::AltScript);
    d.dwUnnamed20 = msg.Dword(at + D::unnamed20);
    d.dwDeviceSupportsFeature = msg.Dword(at + D::dwDeviceSupportsFeature);
    d.dwDeviceIpAddrMode = msg.Dword(at + D::dwDeviceIpAddrMode);
  }
  DwordsAt(msg, E::OFF_dwSupportedEncoding, d.dwSupportedEncoding, d.dwCtiControl, d.ipV4Addr);
  Bytes(d.ipV6Addr, msg, E::OFF_ipV6Addr);
  DwordsAt(msg, E::OFF_activeIpAddrMode, d.activeIpAddrMode, d.deviceUserPolicy, d.deviceAppPolicy, d.dwControlFlags);
}

void CtiDeviceUnRegisterEventData::Read(const JyrMessageView& msg) {
  // The returned offset is not needed: this event keeps nothing from the record beyond the shared
  // part.
  ReadRegistration<DeviceUnRegisteredEvent>(*this, msg);
  dwControlFlags = msg.Dword(DeviceUnRegisteredEvent::OFF_dwControlFlags);
}

// One reader for the device's closed and out-of-service events.
void CtiDeviceReasonData::Read(const JyrMessageView& msg) {
  // One offset is used for both messages, so the build must fail if their reason words ever move
  // apart.
  static_assert(DeviceOutOfServiceEvent::OFF_dwReason == DeviceClosedEvent::OFF_dwReason);
  deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  dwReason = msg.Dword(DeviceClosedEvent::OFF_dwReason);
}

CTapiApiCtiDeviceInServiceEvent::CTapiApiCtiDeviceInServiceEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using E = DeviceInServiceEvent;
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.dwLocale = msg.Dword(E::OFF_dwLocale);
  d.dwSupportedEncoding = msg.Dword(E::OFF_dwSupportedEncoding);
  TextIfPresent(d.AltScript, msg, E::OFF_AltScript);
  // Maps the wire flag to 1 for JYR_TRUE and to 2 for any other value, so 0 never results from
  // this line.
  d.dndStatus = msg.Dword(E::OFF_bDNDStatus) == JYR_TRUE ? 1 : 2;
  d.dwDNDOption = NormalizeCtiModeValue(msg.Dword(E::OFF_dwDNDOption));
}

CTapiApiDeviceDataPassthroughEvent::CTapiApiDeviceDataPassthroughEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  m_Data.dwMediaResourceId = msg.Dword(DeviceDataPassThroughEvent::OFF_dwMediaResourceId);
  Text(m_Data.DeviceData, msg, DeviceDataPassThroughEvent::OFF_DeviceData);
}

CTapiApiDeviceDNDStatusChangedEvent::CTapiApiDeviceDNDStatusChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  // Same mapping to 1 or 2 as dndStatus in the in-service event. The option event below also fills
  // a field called value, but with a normalized option, so the two must not be mixed.
  m_Data.value = msg.Dword(DeviceDNDStatusChangedEvent::OFF_bDNDStatus) == JYR_TRUE ? 1 : 2;
}

CTapiApiDeviceDNDOptionChangedEvent::CTapiApiDeviceDNDOptionChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  m_Data.value = NormalizeCtiModeValue(msg.Dword(DeviceDNDOptionChangedEvent::OFF_dwDNDOption));
}

CTapiApiCtiDeviceSoftkeyPressedEvent::CTapiApiCtiDeviceSoftkeyPressedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = DeviceSoftkeyPressedEvent;
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.dwSoftkeyID = msg.Dword(E::OFF_dwSoftkeyID);
  d.GlobalCallHandle = GlobalHandleAt(msg, E::OFF_GlobalCallHandle);
  d.CallHandle = CallHandleAt(msg, E::OFF_CallHandle);
  d.reserved = msg.Dword(E::OFF_reserved60);
  d.ReadSideBySide(msg, E::OFF_CallingParty);
  // Four parties each (calling, called, original called, last redirecting),
  // one descriptor or word apart; the number flags come before the name flags.
  static_assert(E::OFF_UnmodifiedLastRedirectingParty == E::OFF_UnmodifiedCallingParty + 3 * sizeof(JYR_ByteArray) &&
                E::OFF_bLastRedirectingPartyNamePi == E::OFF_bCallingPartyPi + 7 * sizeof(DWORD) &&
                E::OFF_unicodeLastRedirectingPartyName == E::OFF_unicodeCallingPartyName + 3 * sizeof(JYR_Array) &&
                E::OFF_UnicodeLastRedirectingPartyLocale == E::OFF_UnicodeCallingPartyLocale + 3 * sizeof(DWORD) &&
                E::OFF_lastRedirectingPartyDNInfo == E::OFF_callingPartyDNInfo + 3 * sizeof(JYR_Struct));
  // The name flags start after the four number flags, 4 * 4 = 16 bytes on. For i = 3 the name flag
  // lies at 16 + 12 = 28 bytes, which is the 7 * sizeof(DWORD) asserted above.
  constexpr size_t namePi = E::OFF_bCallingPartyPi + 4 * sizeof(DWORD);
  // Index i means the same party in all six arrays, from 0 for calling to 3 for last redirecting.
  // The step differs per array, because each is made of words or of a different descriptor type.
  for (int i = 0; i < 4; ++i) {
    Text(d.Unmodified[i], msg, E::OFF_UnmodifiedCallingParty + sizeof(JYR_ByteArray) * i);
    d.numberPi[i] = msg.Dword(E::OFF_bCallingPartyPi + sizeof(DWORD) * i);
    d.namePi[i] = msg.Dword(namePi + sizeof(DWORD) * i);
    Unicode(d.unicodeNames[i], msg, E::OFF_unicodeCallingPartyName + sizeof(JYR_Array) * i);
    d.locales[i] = msg.Dword(E::OFF_UnicodeCallingPartyLocale + sizeof(DWORD) * i);
    CopyPartyDNSIPInfo(d.dnInfo[i], msg, E::OFF_callingPartyDNInfo + sizeof(JYR_Struct) * i);
  }
}

CTapiApiCtiDeviceSnapshotEvent::CTapiApiCtiDeviceSnapshotEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using S = JyrLayout::CallSnapshotInfo;
  m_Data.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  // The limit passed here keeps a.count within the entries the payload keeps, and the loop below
  // relies on that. The number the sender stated stays available in a.announced.
  ArrayRange a = ArrayAt(msg, DeviceSnapshotEvent::OFF_CallSnapshots, S::SIZE, kSnapshotEntries);
  // Only a plausible excess is logged. A count with its top bit set, such as 0xFFFFFFFF, turns
  // negative in the cast and passes without a message; the loop is bounded by a.count either way.
  if (a.announced > kSnapshotEntries && int32_t(a.announced) > 0) {
    OVQScope scope("CTapiApiCtiDeviceSnapshotEvent()", halvo::trace::kCategoryGeneral);
    scope.Error("Snapshot of %u calls; the first %u are kept", a.announced, unsigned(kSnapshotEntries));
  }
  for (size_t i = 0; i < a.count; ++i) {
    // Steps by the element size that ArrayAt reports rather than by S::SIZE, so the stride is not
    // tied to the entry size known here.
    size_t at = a.offset + i * a.elementSize;
    m_Data.calls[i] = {msg.Dword(at + S::vormelId), msg.Dword(at + S::callLegId), msg.Dword(at + S::securityStatusType)};
  }
  // Counts the entries stored, not the calls announced.
  m_Data.dwCount = DWORD(a.count);
}

namespace {

// The 16 address bytes of the IPv6 record at descriptor pos (when the mode
// word is not 0), and the record's port.
DWORD CopyIPv6(BYTE (&dst)[16], const JyrMessageView& msg, size_t descriptorPos, DWORD mode) {
  // Cleared first, so that a missing record or mode 0 leaves an all-zero address instead of old
  // bytes.
  std::memset(dst, 0, sizeof dst);
  size_t at = RecordAt(msg, descriptorPos, JyrLayout::IPv6_FIXED);
  if (at == 0) return 0;
  // Mode 0 suppresses only the address. The port is returned whenever the record exists, and the
  // caller decides whether to use it.
  if (mode != 0) Bytes(dst, msg, at + JyrLayout::IPv6_address);
  return msg.Dword(at + JyrLayout::IPv6_port);
}

}  // namespace

template <class Layout>
void CtiMediaStreamData::ReadStream(const JyrMessageView& msg) {
  using L = Layout;
  // The four words from rtpDestination on are read in one go as address, port, packet size and
  // compression type. The checks pin the third and fourth at +8 and +12, and the connection type
  // right after the resource id.
  static_assert(L::dwMillisecondPacketSize == L::rtpDestination + 8 && L::dwCompressionType == L::rtpDestination + 12 &&
                L::MediaConnType == L::MediaResourceId + 4);
  deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  CallHandle = CallHandleAt(msg, L::CallHandle);
  DwordsAt(msg, L::rtpDestination, ipAddr, rtpPortNumber, dwMillisecondPacketSize, dwCompressionType);
  dwBitRate = msg.Dword(L::dwBitRate);
  Text(MediaDeviceName, msg, L::MediaDeviceName);
  DwordsAt(msg, L::MediaResourceId, MediaResourceId, MediaConnType);
  dwIPv6AddressMode = msg.Dword(L::dwIPv6AddressMode);
  DWORD port = CopyIPv6(ipv6Address, msg, L::IPv6AddressInfo, dwIPv6AddressMode);
  // The port of the IPv6 record is only a fallback. With mode 1, port 0 and a record port of 24000
  // the result is 24000; with mode 1 and port 16384 the 16384 stays. In any other mode the
  // record's port is ignored.
  if (dwIPv6AddressMode == 1 && rtpPortNumber == 0) rtpPortNumber = port;
}

void CtiStartReceptionData::Read(const JyrMessageView& msg) {
  using L = JyrLayout::CallStartReceptionEvent;
  ReadStream<L>(msg);
  bUseEchoCancellation = msg.Dword(L::bUseEchoCancellation);
}

// The transmission names its far end remoteRtpDestination; the stream reader
// reads it where the reception has its own.
struct TransmissionStreamLayout : JyrLayout::CallStartTransmissionEvent {
  // Adds the name that ReadStream expects; all other offsets are inherited unchanged from the
  // transmission layout.
  static constexpr size_t rtpDestination = remoteRtpDestination;
};

void CtiStartTransmissionData::Read(const JyrMessageView& msg) {
  using L = JyrLayout::CallStartTransmissionEvent;
  ReadStream<TransmissionStreamLayout>(msg);
  DwordsAt(msg, L::dwPrecedenceValue, dwPrecedenceValue, bUseSilenceCancellation);
  // Only the low 16 bits of the wire word are kept: 0x00010002 would become 2.
  dwMaxFramesPerPacket = WORD(msg.Dword(L::dwMaxFramesPerPacket));
}

// One reader for stop reception and stop transmission (one field list).
void CtiStopMediaData::Read(const JyrMessageView& msg) {
  using L = JyrLayout::CallStopReceptionEvent;
  deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  CallHandle = CallHandleAt(msg, L::CallHandle);
  Text(MediaDeviceName, msg, L::MediaDeviceName);
  // The connection type is taken from the word after the resource id, as in ReadStream.
  DwordsAt(msg, L::MediaResourceId, MediaResourceId, MediaConnType);
}

CTapiApiCtiDeviceOpenLogicalChannelEvent::CTapiApiCtiDeviceOpenLogicalChannelEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = JyrLayout::CallOpenLogicalChannelEvent;
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.CallHandle = CallHandleAt(msg, L::CallHandle);
  // These words are fetched one by one, so this reader does not depend on their being adjacent.
  d.dwMillisecondPacketSize = msg.Dword(L::dwMillisecondPacketSize);
  d.dwCompressionType = msg.Dword(L::dwCompressionType);
  d.MediaConnType = msg.Dword(L::MediaConnType);
  d.MediaIPAddrMode = msg.Dword(L::MediaIPAddrMode);
  d.bSetRTP = FlagTrue(msg, L::bSetRTP);
}

CTapiApiCtiDeviceOpenMediaPortForCallEvent::CTapiApiCtiDeviceOpenMediaPortForCallEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = JyrLayout::DeviceOpenMediaPortForCallEvent;
  m_Data.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  m_Data.CallHandle = CallHandleAt(msg, L::CallHandle);
  m_Data.MediaIPAddrMode = msg.Dword(L::MediaIPAddrMode);
}

CTapiApiCtiCallKeyEvent::CTapiApiCtiCallKeyEvent(const JyrMessageView& msg, uint16_t rtpType)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  // Reception and transmission keys are read through the reception layout. The caller passes
  // rtpType because this constructor does not derive it from the message.
  static_assert(JyrLayout::CallTransmissionKeyEvent::CallHandle == JyrLayout::CallReceptionKeyEvent::CallHandle);
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.CallHandle = CallHandleAt(msg, JyrLayout::CallReceptionKeyEvent::CallHandle);
  SRTPKeyInfo& k = d.keyInfo;
  k.isKeyPassingallowed = 0;
  // Stored ahead of both early returns, so an event without keys, or with refused keys, still
  // carries its type.
  k.rtpType = rtpType;
  // Offset 0 is a normal case and returns without a log entry, unlike a key record that is present
  // but refused below.
  if (msg.Dword(JyrLayout::CallReceptionKeyEvent::dwSRTPInfoOffset) == 0) return;  // the event names no keys
  // Keys are taken only through the wire layer's checked reader: a key or
  // salt longer than its field, or lying outside the message, is refused
  // whole (a cut key would secure nothing) and nothing of it is kept.
  SRTPKeyMaterial keys;
  if (jyrReadSRTPKeyMaterial(msg, &keys) != 0) {
    OVQScope scope("CTapiApiCtiCallKeyEvent()", halvo::trace::kCategoryGeneral);
    // The reader has already refused the record; these sizes only choose the log text. The low 16
    // bits are compared, so 0x00010010 counts as 0x10, and when both sizes are too large only the
    // key is reported.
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
  // Any non-zero wire value becomes 1, so consumers can compare the flag with 1.
  k.IsMKIPresent = info.bIsMKIPresent != 0 ? 1 : 0;
  k.SecureMediaIndicator = WORD(info.dwSecurityIndicator);
  k.algorithmID = WORD(info.dwAlgorithmID);
  k.KeyDerivationRate = info.dwKeyDerivationRate;
  // The copies below use the lengths the reader accepted, which go up to these maxima. If a field
  // were made smaller than its maximum, memcpy could write past it, so the sizes are tied together
  // at build time.
  static_assert(sizeof k.key == SRTP_MAX_KEY_BYTES && sizeof k.salt == SRTP_MAX_SALT_BYTES);
  std::memcpy(k.key, keys.key, keys.keySize);
  std::memcpy(k.salt, keys.salt, keys.saltSize);
  // Consumers must use these lengths, since the arrays may be only partly filled.
  k.keySize = keys.keySize;
  k.saltSize = keys.saltSize;
}

// Wipes the whole key structure so that key and salt do not linger in released memory. A plain
// memset this late in an object's life may be dropped by the compiler as a dead store.
CTapiApiCtiCallKeyEvent::~CTapiApiCtiCallKeyEvent() { halvo::SecureWipe(&m_Data.keyInfo, sizeof m_Data.keyInfo); }

CTapiApiDeviceMediaResourceAllocatedEvent::CTapiApiDeviceMediaResourceAllocatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = DeviceMediaResourceAllocatedEvent;
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.dwMediaResourceID = msg.Dword(E::OFF_dwMediaResourceID);
  Text(d.MediaResourceName, msg, E::OFF_MediaResourceName);
  d.dwNumberOfPorts = msg.Dword(E::OFF_dwNumberOfPorts);
  Text(d.AppData, msg, E::OFF_AppData);
  // Creator application, creator provider and resource type are three words in a row, read in that
  // order.
  DwordsAt(msg, E::OFF_dwCreatorApplicationId, d.dwCreatorApplicationId, d.dwCreatorProviderId,
           d.dwMediaResourceType);
}

CTapiApiDeviceMediaResourceDeallocatedEvent::CTapiApiDeviceMediaResourceDeallocatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  DwordsAt(msg, DeviceMediaResourceDeallocatedEvent::OFF_dwMediaResourceID, m_Data.dwMediaResourceID, m_Data.dwReason);
}

CTapiApiDeviceMediaResourceUpdatedEvent::CTapiApiDeviceMediaResourceUpdatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = DeviceMediaResourceUpdatedEvent;
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  // An update carries neither the resource name nor its type; a consumer that needs them has to
  // match dwMediaResourceID with an earlier event.
  DwordsAt(msg, E::OFF_dwMediaResourceID, d.dwMediaResourceID, d.dwNumberOfPorts);
  Text(d.AppData, msg, E::OFF_AppData);
  DwordsAt(msg, E::OFF_dwUpdatorApplicationId, d.dwUpdatorApplicationId, d.dwUpdatorProviderId, d.dwReason);
}

// One reader for media connection added and removed.
void CtiMediaConnectionData::Read(const JyrMessageView& msg) {
  using E = DeviceMediaConnectionAddedEvent;
  // The first check lets one offset serve both messages. The second puts the connection id in the
  // third word, at +8, which leaves the reason for the word at +4.
  static_assert(DeviceMediaConnectionRemovedEvent::OFF_dwMediaResourceID == E::OFF_dwMediaResourceID &&
                E::OFF_dwConnectionCi == E::OFF_dwMediaResourceID + 8);
  deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  DwordsAt(msg, E::OFF_dwMediaResourceID, dwMediaResourceID, dwReason, dwConnectionCi);
}

CTapiApiDeviceExistingMediaResourceEvent::CTapiApiDeviceExistingMediaResourceEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using E = DeviceExistingMediaResourceEvent;
  auto& d = m_Data;
  d.deviceHandle = DeviceHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  DwordsAt(msg, E::OFF_dwMediaResourceID, d.dwMediaResourceID, d.dwMediaResourceType);
  Text(d.MediaResourceName, msg, E::OFF_MediaResourceName);
  d.dwNumberOfPorts = msg.Dword(E::OFF_dwNumberOfPorts);
  Text(d.AppData, msg, E::OFF_AppData);
  d.dwCreatorApplicationId = msg.Dword(E::OFF_dwCreatorApplicationId);
  // No entry limit is passed here, unlike the snapshot's kSnapshotEntries, because the ids go into
  // a growing vector instead of a fixed array.
  ArrayRange a = ArrayAt(msg, E::OFF_ConnectionCi, sizeof(DWORD), SIZE_MAX);
  // Reserving once avoids repeated reallocation while the ids are appended; a count of 0 leaves
  // the list empty.
  m_Connections.reserve(a.count);
  for (size_t i = 0; i < a.count; ++i) m_Connections.push_back(msg.Dword(a.offset + i * a.elementSize));
  // The payload holds only the number of connections and the ids themselves stay in m_Connections.
  // Both come from a.count, so they agree.
  d.dwConnectionCount = DWORD(a.count);
}

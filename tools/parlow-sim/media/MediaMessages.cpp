/*
 * Builds the binary media events that a device gets about one leg of a call. Each builder starts
 * with DeviceCallEvent, which makes a message of the event's fixed size with the device and call
 * handles in place, then stores the remaining fields at the offsets of the event's layout and
 * returns the finished bytes. Key events also append an SRTP record with the key and salt behind
 * the fixed part. MediaKey handles its own copying and wiping, and the builders keep no state
 * between calls.
 */
#include "tools/parlow-sim/media/MediaMessages.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "provider/cti/wire/messages/CallMediaEvents.h"
#include "tools/parlow-sim/switch/WireMessage.h"

namespace parlowsim {

namespace {

constexpr uint32_t kStartReception = 90, kStartTransmission = 91, kStopReception = 92, kStopTransmission = 93;
constexpr uint32_t kReceptionKey = 221, kTransmissionKey = 222;
constexpr uint32_t kOpenLogicalChannel = 163, kOpenPortForCall = 276;
// Serves both key events, so the transmission key is laid out exactly like the reception key.
constexpr size_t kKeyEventFixedEnd = JyrLayout::CallReceptionKeyEvent::READ_END;

// The device handle behind the header, the call handle at 40.
WireMessage DeviceCallEvent(uint32_t pdu, size_t fixedEnd, uint32_t device, uint32_t leg) {
  WireMessage m(pdu, fixedEnd);
  // The call handle's offset is taken from the start-reception layout for every event built here.
  // An event that keeps its call handle elsewhere can't use this helper.
  m.Handle(JYR_HEADER_SIZE, device).Handle(JyrLayout::CallStartReceptionEvent::CallHandle, leg);
  return m;
}

}  // namespace

MediaKey::MediaKey(const MediaKey& other) { *this = other; }

MediaKey& MediaKey::operator=(const MediaKey& other) {
  // memcpy must not be given overlapping memory, so assigning a key to itself has to skip the
  // copies.
  if (this != &other) {
    algorithm = other.algorithm;
    std::memcpy(key, other.key, sizeof key);
    std::memcpy(salt, other.salt, sizeof salt);
  }
  return *this;
}

// Every copy wipes its own bytes. As the copy operations are declared, no move is generated:
// moving a MediaKey copies it, and the source still holds the key until it is destroyed.
MediaKey::~MediaKey() {
  halvo::SecureWipe(key, sizeof key);
  halvo::SecureWipe(salt, sizeof salt);
}

std::vector<uint8_t> MediaStartReception(uint32_t device, uint32_t leg, const MediaStream& local) {
  using L = JyrLayout::CallStartReceptionEvent;
  // The address and port fill two neighbouring words. The ip goes in as it is, already in network
  // byte order. Frame count and precedence concern only the sender, so they appear in the
  // transmission event alone.
  return DeviceCallEvent(kStartReception, L::FIXED_END, device, leg)
      .Word(L::rtpDestination, local.ip)
      .Word(L::rtpDestination + 4, local.port)
      .Word(L::dwMillisecondPacketSize, local.packetMs)
      .Word(L::dwCompressionType, local.compression)
      .Word(L::dwBitRate, local.bitRate)
      .Finish();
}

std::vector<uint8_t> MediaStartTransmission(uint32_t device, uint32_t leg, const MediaStream& remote) {
  using L = JyrLayout::CallStartTransmissionEvent;
  return DeviceCallEvent(kStartTransmission, L::FIXED_END, device, leg)
      .Word(L::remoteRtpDestination, remote.ip)
      .Word(L::remoteRtpDestination + 4, remote.port)
      .Word(L::dwMillisecondPacketSize, remote.packetMs)
      .Word(L::dwCompressionType, remote.compression)
      .Word(L::dwMaxFramesPerPacket, remote.maxFrames)
      .Word(L::dwPrecedenceValue, remote.precedence)
      .Word(L::dwBitRate, remote.bitRate)
      .Finish();
}

std::vector<uint8_t> MediaStopReception(uint32_t device, uint32_t leg) {
  return DeviceCallEvent(kStopReception, JyrLayout::CallStopReceptionEvent::FIXED_END, device, leg).Finish();
}

std::vector<uint8_t> MediaStopTransmission(uint32_t device, uint32_t leg) {
  return DeviceCallEvent(kStopTransmission, JyrLayout::CallStopTransmissionEvent::FIXED_END, device, leg).Finish();
}

std::vector<uint8_t> MediaOpenPortForCall(uint32_t device, uint32_t leg, uint32_t addressingMode) {
  using L = JyrLayout::DeviceOpenMediaPortForCallEvent;
  return DeviceCallEvent(kOpenPortForCall, L::FIXED_END, device, leg).Word(L::MediaIPAddrMode, addressingMode).Finish();
}

std::vector<uint8_t> MediaOpenLogicalChannel(uint32_t device, uint32_t leg, const MediaStream& stream,
                                             uint32_t addressingMode, bool setRtp) {
  using L = JyrLayout::CallOpenLogicalChannelEvent;
  return DeviceCallEvent(kOpenLogicalChannel, L::FIXED_END, device, leg)
      .Word(L::dwMillisecondPacketSize, stream.packetMs)
      .Word(L::dwCompressionType, stream.compression)
      .Word(L::MediaIPAddrMode, addressingMode)
      .Bool(L::bSetRTP, setRtp)
      .Finish();
}

std::vector<uint8_t> MediaKeyEvent(uint32_t device, uint32_t leg, bool transmission, const MediaKey& key) {
  using S = JyrLayout::SRTPInfo;
  // The SRTPInfo_t record behind the fixed part, then the key and the salt;
  // the record's key and salt offsets count from the start of the message.
  const size_t record = kKeyEventFixedEnd, keyAt = record + SRTPInfo_t::SIZE, saltAt = keyAt + sizeof key.key;
  // The direction changes only the message number, 222 for transmission and 221 for reception.
  WireMessage m = DeviceCallEvent(transmission ? kTransmissionKey : kReceptionKey, kKeyEventFixedEnd, device, leg);
  JyrWriter& out = m.Writer();
  // Zeroed first so that any field of the record not stored below goes out as 0.
  out.Zero(record, SRTPInfo_t::SIZE);
  out.Store32(JyrLayout::CallReceptionKeyEvent::dwSRTPInfoOffset, DWORD(record));
  out.Store32(record + S::dwAlgorithmID, key.algorithm);
  out.Store32(record + S::dwKeyOffset, DWORD(keyAt));
  out.Store32(record + S::dwKeySize, sizeof key.key);
  out.Store32(record + S::dwSaltOffset, DWORD(saltAt));
  out.Store32(record + S::dwSaltSize, sizeof key.salt);
  out.StoreBytes(keyAt, key.key, sizeof key.key);
  out.StoreBytes(saltAt, key.salt, sizeof key.salt);
  // Moves the end of the message past the salt. With a 16-byte key and a 14-byte salt, that is 30
  // bytes after keyAt.
  out.SetNext(saltAt + sizeof key.salt);
  return m.Finish();
}

}  // namespace parlowsim

#pragma once
// The media events the simulated switch sends to a device registered with
// media parameters: start and stop of reception and transmission, and the
// SRTP key of each direction. Laid out at the offsets the provider's
// decoders read.
#include <cstdint>
#include <vector>

namespace parlowsim {

// Where and how one direction of a call's audio flows. ip is the IPv4
// address as the socket holds it (network byte order), port a plain number.
struct MediaStream {
  uint32_t ip = 0;
  uint32_t port = 0;
  uint32_t packetMs = 20;
  uint32_t compression = 4;  // the payload capability, G.711 mu-law
  uint32_t bitRate = 0;
  uint32_t maxFrames = 0;
  uint32_t precedence = 184;  // what the sender marks (DSCP 46, expedited forwarding)
};

// One direction's SRTP key material; wiped when the record goes.
struct MediaKey {
  uint32_t algorithm = 0;
  uint8_t key[16] = {};
  uint8_t salt[14] = {};
  MediaKey() = default;
  MediaKey(const MediaKey& other);
  MediaKey& operator=(const MediaKey& other);
  ~MediaKey();
};

// device and leg: the ids of the device handle and of the call handle.
std::vector<uint8_t> MediaStartReception(uint32_t device, uint32_t leg, const MediaStream& local);
std::vector<uint8_t> MediaStartTransmission(uint32_t device, uint32_t leg, const MediaStream& remote);
std::vector<uint8_t> MediaStopReception(uint32_t device, uint32_t leg);
std::vector<uint8_t> MediaStopTransmission(uint32_t device, uint32_t leg);
// Early offer: the device is to open its receive port for the offered call
// (276). A device whose application gives each call's RTP address learns
// the call's codec and packet size (163; setRtp: the application is to send
// its address now).
std::vector<uint8_t> MediaOpenPortForCall(uint32_t device, uint32_t leg, uint32_t addressingMode);
std::vector<uint8_t> MediaOpenLogicalChannel(uint32_t device, uint32_t leg, const MediaStream& stream,
                                             uint32_t addressingMode, bool setRtp);
// transmission: the key of what the device sends, else of what it receives.
std::vector<uint8_t> MediaKeyEvent(uint32_t device, uint32_t leg, bool transmission, const MediaKey& key);

}  // namespace parlowsim

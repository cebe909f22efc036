#pragma once
// The media side of the simulated switch. It keeps the devices the provider
// registered with media parameters (their receive address, codecs and SRTP
// algorithms) and the far ends that stand for outside RTP phones, and, from
// the calls' legs after each change, tells each registered device when its
// audio starts and stops:
//
//   both legs connected   to each registered leg: the SRTP keys when it
//                         asked for them (reception, transmission), start
//                         reception at its own address, start transmission
//                         to the other leg's address, codec and packet size
//   held, dropped, gone   to each leg that had started: stop reception and
//                         stop transmission
//   offered               to a leg on a device registered with early offer:
//                         open the media port for the call (once a leg)
//   connected, on a device whose application gives each call's RTP
//   address (it asked for the logical-channel event): the call's codec,
//   packet size and the device's IP addressing mode (each time the
//   leg and a peer are connected: the answer, a retrieve); its audio flows once the application named the leg's
//   address with a set-RTP-for-call request
//   re-registered         after a lost link, a device's calls that the
//                         switch kept start again as above
//
// A device registered with no receive address (its application gives one
// per call) receives at the address of the leg's set-RTP-for-call request;
// until that request came, its leg gets nothing. A far end without a named
// address, or a line on a device registered without media, gets nothing and
// sends nothing to its peer. Key material appears in the log only as
// <hidden>.
//
// Not thread-safe: SimSwitch serialises every call.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "provider/cti/wire/JyrMessageView.h"
#include "tools/parlow-sim/media/MediaMessages.h"
#include "tools/parlow-sim/switch/CallModel.h"

namespace parlowsim {

struct MediaRegistration {
  uint32_t device = 0;      // the id of the device handle the switch gave
  uint32_t connection = 0;  // the connection that registered it
  MediaStream receive;      // its receive address; codec its first capability
  std::vector<uint32_t> codecs;      // payload capabilities it offers, in its order
  std::vector<uint32_t> algorithms;  // SRTP algorithms it offers (empty: none)
  uint32_t termination = 0;          // media termination as sent (6 and 7: early offer)
  bool logicalChannel = false;       // asked for the logical-channel event
  uint32_t addressingMode = 0;       // IP addressing mode as registered: 0 IPv4, 1 IPv6, 2 both
  bool EarlyOffer() const { return termination == 6 || termination == 7; }
};

// Parses "ADDRESS PORT [CODEC [MS]]" (an IPv4 address; port 1..65535; the
// payload capability number; packet milliseconds 10..120); false with a
// reason.
bool ParseMediaFarEnd(const std::string& text, MediaStream* out, std::string* error);
// The stream as people read it: "127.0.0.1:4000 codec 4 20 ms".
std::string MediaStreamText(const MediaStream& stream);

class SimMedia {
 public:
  // The line number's device and the connection that opened the line;
  // false when the line is not open.
  using LineDevice = std::function<bool(const std::string& number, std::string* device, uint32_t* connection)>;

  // A device register request (sent by connection) and the switch's
  // answer: a successful answer records the device's media parameters. A
  // device close request forgets them (a registration may start the
  // media of calls kept while the device was away); a port-support request answered
  // with success switches early offer; a set-RTP-for-call request answered
  // with success records where that call's leg of the device receives. True
  // when the request may start media (Update is to run).
  bool ObserveRequest(const std::vector<uint8_t>& request, const std::vector<uint8_t>* answer, uint32_t connection);
  void ConnectionClosed(uint32_t connection);
  void SetFarEnd(const std::string& number, const MediaStream& stream) { m_farEnds[number] = stream; }
  bool Registered(const std::string& device, MediaRegistration* out) const;

  // Compares the legs with the last ones seen and appends the media events
  // the change brings.
  void Update(const std::vector<LegSnapshot>& legs, const LineDevice& lineDevice, std::vector<Outbound>* out);
  void SetLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

 private:
  struct Started {
    uint32_t device = 0;
    uint32_t connection = 0;
  };
  // Where a leg's audio is received, and by which device; false when it has none.
  // A far end's *registration is null and *name empty.
  bool Endpoint(const LegSnapshot& leg, const LineDevice& lineDevice, MediaStream* stream,
                const MediaRegistration** registration, std::string* name) const;
  // The registration of the open line's device a leg is on; null for a far end or none.
  const MediaRegistration* DeviceOf(const LegSnapshot& leg, const LineDevice& lineDevice) const;
  // Early offer's open-port and the logical-channel events a leg is due.
  void Announce(const std::vector<LegSnapshot>& legs, const LineDevice& lineDevice, std::vector<Outbound>* out);
  bool ObservePerCall(const JyrMessageView& request, const JyrMessageView& answer, uint32_t connection);
  void Start(const LegSnapshot& leg, const MediaRegistration& own, const MediaStream& local,
             const MediaStream& remote, const MediaKey* transmitKey, const MediaKey* receiveKey,
             std::vector<Outbound>* out);
  void Log(const std::string& line) const {
    if (m_log) m_log(line);
  }

  std::map<std::string, MediaRegistration> m_devices;  // by device name
  std::map<std::string, MediaStream> m_farEnds;         // by number
  std::map<uint32_t, Started> m_started;                // by leg id
  // Legs told to open their port, and legs told their logical channel
  // while connected: by leg id, the connection told.
  std::map<uint32_t, uint32_t> m_portOpened;
  std::map<uint32_t, uint32_t> m_channelAnnounced;
  // Where a call's leg is received when its device's application names
  // each call's address (registered without one, or asking per call).
  struct PerCall {
    uint32_t device = 0;
    uint32_t connection = 0;
    MediaStream receive;
  };
  std::map<uint32_t, PerCall> m_perCall;  // by leg id
  std::function<void(const std::string&)> m_log;
};

}  // namespace parlowsim

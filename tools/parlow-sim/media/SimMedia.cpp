/*
 * Watches device requests and call legs, and queues the media events each device should get.
 * ObserveRequest learns from answered requests where a device receives, with ObservePerCall
 * handling addresses given for a single call. Update takes the full list of legs each time: it
 * sends the early announcements, starts audio between two connected legs, and stops legs whose
 * audio no longer flows. m_started and the two sets of announced legs remember what was sent, so
 * running Update again on unchanged input queues nothing. ConnectionClosed drops what belonged to
 * a lost connection.
 */
#include "tools/parlow-sim/media/SimMedia.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/messages/DeviceControlMessages.h"
#include "provider/cti/wire/messages/DeviceOpenMessages.h"
#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

namespace {

constexpr uint32_t kDeviceCloseRequest = DeviceCloseRequest::PDU;
constexpr uint32_t kPortSupportRequest = DeviceSetGetPortSupportRequest::PDU;
constexpr uint32_t kSetRtpForCallRequest = DeviceSetRTPForCallRequest::PDU;
// Media termination as sent: by the provider, by the application, and the
// same two with early offer.
constexpr uint32_t kByProvider = 1, kByApplication = 2, kByProviderEarly = 6, kByApplicationEarly = 7;
// Counted in 32-bit flags, not bytes: flag 11 lies 44 bytes into the filter.
constexpr size_t kLogicalChannelFlag = 11;
// The device handle's id in a device request and in the register answer.
constexpr size_t kRequestDeviceId = JYR_OFF_SEQUENCE + 8;
// In an answer the result comes first and the device id 8 bytes after it. A request carries the
// device id at a different place, so the two offsets can't be swapped.
constexpr size_t kAnswerResult = JYR_OFF_SEQUENCE + 4;
constexpr size_t kAnswerDeviceId = JYR_OFF_SEQUENCE + 12;
// Three 32-bit words: the codec, the frames per packet and the bit rate, in the order FirstWords
// splits them.
constexpr size_t kCapabilitySize = 12;
// Capabilities and algorithms kept of one registration.
constexpr DWORD kMaxListed = 32;

// Returns false so that a caller can report and leave in one statement. error may be null.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// The words of an array item whose elements are `size` bytes, the first
// word of each; at most kMaxListed, none when the item lies outside.
std::vector<uint32_t> FirstWords(const JyrMessageView& v, size_t descPos, DWORD size, std::vector<uint32_t>* second,
                                 std::vector<uint32_t>* third) {
  const JYR_Array a = v.ArrayAt(descPos);
  std::vector<uint32_t> words;
  if (a.dwOffset == 0 || a.dwElementSize != size) return words;
  // Capped before the range check, so only the elements that will be read must lie inside the
  // message. A list of 40 capabilities is read as its first 32, or 384 bytes.
  const DWORD count = std::min(a.dwElementCount, kMaxListed);
  // The product is taken in 64 bits, so a large element size can't wrap round and pass the check.
  if (!v.Has(a.dwOffset, uint64_t(count) * size)) return words;
  for (DWORD i = 0; i < count; ++i) {
    const size_t at = a.dwOffset + size_t(i) * size;
    words.push_back(v.Dword(at));
    // Unused
    if (second) second->push_back(v.Dword(at + 4));
    if (third) third->push_back(v.Dword(at + 8));
  }
  return words;
}

std::string LegText(const LegSnapshot& leg) { return leg.number + " leg " + std::to_string(leg.legId); }

// The codec both sides take: the first of a's capabilities that b has, else a's first.
uint32_t Agree(const MediaStream& a, const std::vector<uint32_t>& aCaps, const std::vector<uint32_t>& bCaps) {
  // The order of a decides: with a listing 4 then 18 and b listing 18 then 4, the answer is 4.
  for (uint32_t c : aCaps)
    if (std::find(bCaps.begin(), bCaps.end(), c) != bCaps.end()) return c;
  return a.compression;
}

}  // namespace

bool ParseMediaFarEnd(const std::string& text, MediaStream* out, std::string* error) {
  std::istringstream in(text);
  std::string address, port, codec, ms, extra;
  in >> address >> port >> codec >> ms;
  // A fifth word is an error, while a missing codec or packet size keeps the defaults of
  // MediaStream, codec 4 and 20 ms.
  if (in >> extra) return Fail(error, "too many words");
  // Filled in apart from *out, so the caller's stream is unchanged when the text is refused.
  MediaStream s;
  in_addr ip{};
  if (address.empty() || inet_pton(AF_INET, address.c_str(), &ip) != 1)
    return Fail(error, "not an IPv4 address: \"" + address.substr(0, 64) + "\"");
  // Kept in network byte order, as MediaStream wants it; MediaStreamText hands it back to
  // inet_ntop without a conversion.
  s.ip = ip.s_addr;
  if (!ParseNumber(port, &s.port) || s.port == 0 || s.port > 65535)
    return Fail(error, "not a port (1 to 65535): \"" + port.substr(0, 64) + "\"");
  if (!codec.empty() && !ParseNumber(codec, &s.compression))
    return Fail(error, "not a codec number: \"" + codec.substr(0, 64) + "\"");
  if (!ms.empty() && (!ParseNumber(ms, &s.packetMs) || s.packetMs < 10 || s.packetMs > 120))
    return Fail(error, "not a packet size (10 to 120 ms): \"" + ms.substr(0, 64) + "\"");
  *out = s;
  return true;
}

std::string MediaStreamText(const MediaStream& stream) {
  in_addr ip{};
  ip.s_addr = stream.ip;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &ip, text, sizeof text);
  return std::string(text) + ":" + std::to_string(stream.port) + " codec " + std::to_string(stream.compression) + " " +
         std::to_string(stream.packetMs) + " ms";
}

// Returns true only when a registration or a per-call address was taken in, that is, when audio
// may now be able to start. Closing a device and changing its port support return false. answer
// may be null if the request got none.
bool SimMedia::ObserveRequest(const std::vector<uint8_t>& request, const std::vector<uint8_t>* answer,
                              uint32_t connection) {
  const JyrMessageView v(request.data(), request.size());
  const uint32_t pdu = v.PduNumber();
  if (pdu == kDeviceCloseRequest) {
    const uint32_t device = v.Dword(kRequestDeviceId);
    // A device id counts only together with the connection it was registered on. The close is
    // acted on whatever the answer was. No stop is queued here: the next Update finds no
    // registration for the leg and stops it.
    for (auto it = m_devices.begin(); it != m_devices.end();)
      it = it->second.device == device && it->second.connection == connection ? m_devices.erase(it) : std::next(it);
    return false;
  }
  // A null answer counts as not answered. A result of 0 is success.
  const bool answered = answer && JyrMessageView(answer->data(), answer->size()).Dword(kAnswerResult) == 0;
  if (pdu == kPortSupportRequest && answered) {
    const uint32_t device = v.Dword(kRequestDeviceId);
    const bool enable = v.Dword(DeviceSetGetPortSupportRequest::OFF_bGetPortEnabled) != 0;
    for (auto& [name, r] : m_devices) {
      if (r.device != device || r.connection != connection) continue;
      // Early offer is part of the termination value, so switching it turns 1 into 6 or 2 into 7,
      // and back. Who terminates the media stays the same, and any other value is left alone.
      if (r.termination == kByProvider || r.termination == kByProviderEarly)
        r.termination = enable ? kByProviderEarly : kByProvider;
      else if (r.termination == kByApplication || r.termination == kByApplicationEarly)
        r.termination = enable ? kByApplicationEarly : kByApplication;
      Log("media: " + name + (r.EarlyOffer() ? " offers early" : " no longer offers early"));
    }
    return false;
  }
  if (!answer) return false;
  const JyrMessageView a(answer->data(), answer->size());
  if (pdu == kSetRtpForCallRequest) return ObservePerCall(v, a, connection);
  if (pdu != DeviceRegisterDeviceRequest::PDU) return false;
  // A refused registration must leave an earlier one under the same name as it was.
  if (a.PduNumber() != DeviceRegisterDeviceResponse::PDU || a.Dword(kAnswerResult) != 0) return false;
  using R = DeviceRegisterDeviceRequest;
  const std::string name(v.Text(v.ByteArrayAt(R::OFF_DeviceName)));
  if (name.empty()) return false;
  MediaRegistration r;
  // The id comes from the answer, as it is given out there; later requests from this device carry
  // it.
  r.device = a.Dword(kAnswerDeviceId);
  r.connection = connection;
  r.receive.ip = v.Dword(R::OFF_rtpDestination);
  r.receive.port = v.Dword(R::OFF_rtpDestination + 4);
  std::vector<uint32_t> frames, rates;
  const std::vector<uint32_t> caps = FirstWords(v, R::OFF_MediaCaps, kCapabilitySize, &frames, &rates);
  // A device that lists no capabilities keeps the default codec. frames and rates are filled along
  // with caps, so index 0 exists in all three once caps has an element.
  if (!caps.empty()) {
    r.receive.compression = caps[0];
    r.receive.maxFrames = frames[0];
    r.receive.bitRate = rates[0];
  }
  r.algorithms = FirstWords(v, R::OFF_algorithmIDs, 4, nullptr, nullptr);
  r.codecs = caps;
  r.termination = v.Dword(R::OFF_dwMediaTermination);
  // The addressing mode sits past the fixed part of older registrations.
  if (v.Has(R::OFF_dwIPv6AddressMode, 4)) r.addressingMode = v.Dword(R::OFF_dwIPv6AddressMode);
  // The filter is a structure item of one 32-bit flag per event.
  const JYR_Struct filter = v.StructAt(R::OFF_EventFilter);
  r.logicalChannel = kLogicalChannelFlag < filter.dwFixedSize &&
                     v.Dword(size_t(filter.dwOffset) + 4 * kLogicalChannelFlag) != 0;
  Log("media: " + name + " registered, receives at " + MediaStreamText(r.receive) +
      (r.algorithms.empty() ? "" : ", SRTP offered") + (r.EarlyOffer() ? ", early offer" : "") +
      (r.logicalChannel ? ", addresses given per call" : ""));
  // Replaces any registration under this name, including one from another connection.
  m_devices[name] = r;
  // Calls the switch kept while the device was away (a lost link) start again.
  return true;
}

bool SimMedia::ObservePerCall(const JyrMessageView& v, const JyrMessageView& answer, uint32_t connection) {
  using R = DeviceSetRTPForCallRequest;
  // The request must hold its whole fixed part, and the answer must be a success of the matching
  // type, before any field is used.
  if (answer.PduNumber() != DeviceSetRTPForCallResponse::PDU || answer.Dword(kAnswerResult) != 0 ||
      !v.Has(0, R::FIXED_END))
    return false;
  const uint32_t device = v.Dword(kRequestDeviceId);
  // The call handle is two words, and the second is the leg's id.
  const uint32_t leg = v.Dword(R::OFF_CallHandle + 4);
  for (const auto& [name, r] : m_devices) {
    if (r.device != device || r.connection != connection) continue;
    // Starts from the registered stream, so codec and packet size carry over and only the address
    // and port change.
    PerCall p{device, connection, r.receive};
    p.receive.ip = v.Dword(R::OFF_rtpDestination);
    p.receive.port = v.Dword(R::OFF_rtpDestination + 4);
    if (p.receive.port == 0 || p.receive.port > 65535) return false;
    Log("media: " + name + " leg " + std::to_string(leg) + " receives at " + MediaStreamText(p.receive));
    // A later request for the same leg replaces the address. Audio already running isn't restarted
    // by it, as Update passes over started legs.
    m_perCall[leg] = p;
    return true;
  }
  return false;
}

void SimMedia::ConnectionClosed(uint32_t connection) {
  for (auto it = m_perCall.begin(); it != m_perCall.end();)
    it = it->second.connection == connection ? m_perCall.erase(it) : std::next(it);
  for (auto it = m_devices.begin(); it != m_devices.end();)
    it = it->second.connection == connection ? m_devices.erase(it) : std::next(it);
  // Erased without queuing stop events, since the connection they would go to is gone. With its
  // legs no longer marked as started, a device that registers again can have its audio started
  // anew.
  for (auto it = m_started.begin(); it != m_started.end();)
    it = it->second.connection == connection ? m_started.erase(it) : std::next(it);
  // What that connection was told is told again to the one that comes back.
  for (auto* told : {&m_portOpened, &m_channelAnnounced})
    for (auto it = told->begin(); it != told->end();) it = it->second == connection ? told->erase(it) : std::next(it);
}


bool SimMedia::Registered(const std::string& device, MediaRegistration* out) const {
  auto it = m_devices.find(device);
  if (it == m_devices.end()) return false;
  *out = it->second;
  return true;
}

// Returns null for a far end, for a line with no device, and when the device's registration
// belongs to another connection than the line does now. The pointer leads into m_devices, so it
// must not outlive that entry.
const MediaRegistration* SimMedia::DeviceOf(const LegSnapshot& leg, const LineDevice& lineDevice) const {
  std::string name;
  uint32_t connection = 0;
  if (leg.farEnd || !lineDevice || !lineDevice(leg.number, &name, &connection)) return nullptr;
  auto it = m_devices.find(name);
  return it == m_devices.end() || it->second.connection != connection ? nullptr : &it->second;
}

void SimMedia::Announce(const std::vector<LegSnapshot>& legs, const LineDevice& lineDevice,
                        std::vector<Outbound>* out) {
  std::set<uint32_t> present;
  // Counted over all legs before the main loop, because a leg's peer may come later in the list.
  std::map<uint32_t, int> connectedOfCall;
  // Unused
  for (const LegSnapshot& leg : legs)
    if (leg.state == kStateConnected) ++connectedOfCall[leg.globalId];
  for (const LegSnapshot& leg : legs) {
    present.insert(leg.legId);
    // A leg hears of its channel each time its call's audio can flow: when
    // it and a peer are connected (at the answer, after a retrieve).
    if (leg.state != kStateConnected || connectedOfCall[leg.globalId] < 2) m_channelAnnounced.erase(leg.legId);
    const MediaRegistration* r = DeviceOf(leg, lineDevice);
    if (!r) continue;
    // emplace reports true only the first time, so each offered leg hears this once. It must stay
    // last in the condition: run earlier, it would mark legs as told that got no message.
    if (leg.state == kStateOffering && r->EarlyOffer() && m_portOpened.emplace(leg.legId, r->connection).second) {
      Log("media: " + LegText(leg) + " offered early: open its media port");
      out->push_back({r->connection, MediaOpenPortForCall(r->device, leg.legId, r->addressingMode)});
    }
    // Two or more connected legs are enough here, while Update starts audio only for exactly two.
    // A call with three connected legs can thus have its channels announced without any audio
    // starting.
    if (leg.state == kStateConnected && connectedOfCall[leg.globalId] >= 2 && r->logicalChannel &&
        m_channelAnnounced.emplace(leg.legId, r->connection).second) {
      Log("media: " + LegText(leg) + " logical channel " + MediaStreamText(r->receive));
      out->push_back(
          {r->connection, MediaOpenLogicalChannel(r->device, leg.legId, r->receive, r->addressingMode, true)});
    }
  }
  // Legs that are gone forget what they were told.
  for (auto* told : {&m_portOpened, &m_channelAnnounced})
    for (auto it = told->begin(); it != told->end();) it = present.count(it->first) ? std::next(it) : told->erase(it);
  // The address goes with its leg, so a later leg that gets the same id can't inherit it.
  for (auto it = m_perCall.begin(); it != m_perCall.end();)
    it = present.count(it->first) ? std::next(it) : m_perCall.erase(it);
}

bool SimMedia::Endpoint(const LegSnapshot& leg, const LineDevice& lineDevice, MediaStream* stream,
                        const MediaRegistration** registration, std::string* name) const {
  *registration = nullptr;
  // A far end has no registration and an empty name, only the stream set for its number. Callers
  // tell it from a device by the null registration.
  if (leg.farEnd) {
    auto it = m_farEnds.find(leg.number);
    if (it == m_farEnds.end()) return false;
    *stream = it->second;
    name->clear();
    return true;
  }
  uint32_t connection = 0;
  if (!lineDevice || !lineDevice(leg.number, name, &connection)) return false;
  auto it = m_devices.find(*name);
  // From here on *stream and *registration are set even if the result is false, so callers must
  // look at the result first.
  if (it == m_devices.end() || it->second.connection != connection) return false;
  *registration = &it->second;
  *stream = it->second.receive;
  // The registered address is enough only if it has a port and the device didn't ask for logical
  // channel events.
  if (stream->port != 0 && !it->second.logicalChannel) return true;
  // The application names each call's address; until then nothing flows.
  auto perCall = m_perCall.find(leg.legId);
  // The address must come from the same device on the same connection; one left by an earlier
  // registration doesn't count.
  if (perCall == m_perCall.end() || perCall->second.device != it->second.device ||
      perCall->second.connection != connection)
    return false;
  stream->ip = perCall->second.receive.ip;
  stream->port = perCall->second.receive.port;
  return true;
}

void SimMedia::Update(const std::vector<LegSnapshot>& legs, const LineDevice& lineDevice,
                      std::vector<Outbound>* out) {
  // Announcements are queued ahead of this round's start events, so a device hears of its channel
  // before audio starts on it.
  Announce(legs, lineDevice, out);
  // Each call's legs; the audio flows between exactly two connected ones.
  std::map<uint32_t, std::vector<const LegSnapshot*>> calls;
  // The pointers lead into legs, which stays unchanged for the whole call.
  for (const LegSnapshot& leg : legs) calls[leg.globalId].push_back(&leg);
  std::set<uint32_t> flowing;
  for (const auto& [globalId, members] : calls) {
    std::vector<const LegSnapshot*> connected;
    for (const LegSnapshot* leg : members)
      if (leg->state == kStateConnected) connected.push_back(leg);
    // When one leg is held, or a third one connects, the pair isn't marked as flowing, and the
    // last loop stops its audio.
    if (connected.size() != 2) continue;
    MediaStream streams[2];
    const MediaRegistration* regs[2] = {};
    std::string names[2];
    bool ok = true;
    for (int i = 0; i < 2; ++i) ok = ok && Endpoint(*connected[i], lineDevice, &streams[i], &regs[i], &names[i]);
    // Between two far ends there is no device to tell anything.
    if (!ok || (!regs[0] && !regs[1])) continue;
    // Marked before the test for started legs: audio that is already running must count as flowing
    // too, or the last loop would stop it.
    flowing.insert(connected[0]->legId);
    flowing.insert(connected[1]->legId);
    // Running audio keeps the addresses, codec and keys it began with. Going on would send new
    // keys and second start events.
    if (m_started.count(connected[0]->legId) || m_started.count(connected[1]->legId)) continue;
    // One codec and packet size for both directions: a far end's, else
    // the first the two devices share.
    const int far = regs[0] ? (regs[1] ? -1 : 1) : 0;
    // far is the index of the side without a registration, or -1 when both are devices. With a
    // device as leg 0 and a far end as leg 1, far is 1 and the far end's codec and packet size are
    // used.
    MediaStream agreed = far >= 0 ? streams[far] : streams[0];
    // Only the codec is negotiated between two devices; the packet size is that of the first leg.
    if (far < 0) agreed.compression = Agree(streams[0], regs[0]->codecs, regs[1]->codecs);
    for (MediaStream& s : streams) {
      s.compression = agreed.compression;
      s.packetMs = agreed.packetMs;
    }
    // Keys only when both sides are devices that offer a common algorithm.
    uint32_t algorithm = 0;
    // The first device's order decides, and the test of !algorithm keeps the first match. 0 stands
    // for no common algorithm.
    if (far < 0)
      for (uint32_t id : regs[0]->algorithms)
        if (!algorithm && std::find(regs[1]->algorithms.begin(), regs[1]->algorithms.end(), id) != regs[1]->algorithms.end())
          algorithm = id;
    MediaKey keys[2];  // keys[i]: what leg i sends
    for (MediaKey& k : keys) {
      k.algorithm = algorithm;
      // One algorithm value governs both legs, so they get keys together or not at all. If random
      // bytes can't be had, it drops to 0 and no key events are sent.
      if (algorithm && (RAND_bytes(k.key, sizeof k.key) != 1 || RAND_bytes(k.salt, sizeof k.salt) != 1)) algorithm = 0;
    }
    for (int i = 0; i < 2; ++i) {
      if (!regs[i]) continue;
      // The pairs are crossed: leg i receives at streams[i] and sends to streams[1 - i]. keys[0]
      // is therefore leg 0's transmit key and leg 1's receive key, which lets each side decrypt
      // the other.
      Start(*connected[i], *regs[i], streams[i], streams[1 - i], algorithm ? &keys[i] : nullptr,
            algorithm ? &keys[1 - i] : nullptr, out);
    }
  }
  // A per-call address lasts as long as its leg.
  std::set<uint32_t> present;
  for (const LegSnapshot& leg : legs) present.insert(leg.legId);
  for (auto it = m_perCall.begin(); it != m_perCall.end();) it = present.count(it->first) ? std::next(it) : m_perCall.erase(it);
  // Legs whose audio no longer flows (held, dropped, gone) stop.
  for (auto it = m_started.begin(); it != m_started.end();) {
    if (flowing.count(it->first)) {
      ++it;
      continue;
    }
    Log("media: stop reception and transmission, leg " + std::to_string(it->first));
    // Uses the device and connection noted at the start, because the registration may have been
    // closed or replaced since.
    out->push_back({it->second.connection, MediaStopReception(it->second.device, it->first)});
    out->push_back({it->second.connection, MediaStopTransmission(it->second.device, it->first)});
    // Once erased, the leg can start again, for instance after a retrieve, and then gets fresh
    // keys.
    it = m_started.erase(it);
  }
}

void SimMedia::Start(const LegSnapshot& leg, const MediaRegistration& own, const MediaStream& local,
                     const MediaStream& remote, const MediaKey* transmitKey, const MediaKey* receiveKey,
                     std::vector<Outbound>* out) {
  if (transmitKey && receiveKey) {
    // Keys are queued ahead of the start events, so a device already has them when its streams
    // begin.
    out->push_back({own.connection, MediaKeyEvent(own.device, leg.legId, false, *receiveKey)});
    out->push_back({own.connection, MediaKeyEvent(own.device, leg.legId, true, *transmitKey)});
  }
  out->push_back({own.connection, MediaStartReception(own.device, leg.legId, local)});
  out->push_back({own.connection, MediaStartTransmission(own.device, leg.legId, remote)});
  m_started[leg.legId] = {own.device, own.connection};
  // The log says only that keys were sent; key and salt must stay out of it.
  Log("media: " + LegText(leg) + " receives at " + MediaStreamText(local) + ", sends to " + MediaStreamText(remote) +
      (transmitKey ? ", SRTP keys <hidden>" : ""));
}

}  // namespace parlowsim

// The switch's media events for calls between devices registered with media
// parameters, read back through the provider's own message decoding. The
// requests are built by the provider's encoders; the registrations are
// answered by the population, as in the running simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/messages/CallMediaEvents.h"
#include "provider/cti/wire/messages/DeviceControlMessages.h"
#include "provider/cti/wire/messages/DeviceOpenMessages.h"
#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/media/SimMedia.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

using namespace parlowsim;

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the switch directly, without a network: the provider's encoders build the requests, and
// its decoder reads back the media events that the switch returns. Device requests go to the
// population first, and request and reply are then shown to the switch through
// ObserveDeviceRequest; line and call requests go straight to the switch. The fixture SwitchMedia
// keeps the population, the switch, its log and the running sequence number. MediaEvents, Pdus and
// Target reduce the returned messages to the media events, their numbers and the {device, leg}
// pairs they are for. A usual test registers the devices, opens the lines, calls, answers and
// compares the numbers in order.
constexpr uint32_t kG711Ulaw = 4, kG711Alaw = 2, kG729 = 11;

// Leaves the address in network byte order, the form in which registrations and events carry it,
// so it can be compared with a message word directly.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// The encoder writes into a buffer of the largest message size, which is then cut to what the
// writer used. Without the cut, the trailing zeros would be taken for part of the message.
Bytes Encode(const std::function<DWORD(JyrWriter&)>& encode) {
  Bytes buffer(JYR_MESSAGE_BUFFER_SIZE, 0);
  JyrWriter out(buffer.data(), buffer.size());
  EXPECT_EQ(encode(out), 0u);
  buffer.resize(out.Next());
  return buffer;
}

// One message as the provider decodes it.
struct Decoded {
  // Keeps the raw bytes beside the decoded copy, because the key events have no decoder and can be
  // read only as received. The result is stored and not checked here; MediaEvents checks it for
  // the events that do have a decoder.
  explicit Decoded(const Bytes& raw) : raw(raw), parsed(jyrParsedBufferSizeFor(raw.size())) {
    result = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size(), &length);
  }
  JyrMessageView View() const { return JyrMessageView(parsed.data(), length); }
  // Taken from the raw message, so the number is there even if decoding failed.
  uint32_t Pdu() const { return JyrMessageView(raw.data(), raw.size()).PduNumber(); }
  uint32_t Word(size_t pos) const { return View().Dword(pos); }
  Bytes raw;
  Bytes parsed;
  size_t length = 0;
  DWORD result = 0;
};

// Two CTI ports with one line each (100000 on SEP000000000, 100010 on
// SEP000000001), driven like the provider drives them.
class SwitchMedia : public ::testing::Test {
 protected:
  SwitchMedia() : population(MakePopulation()), handler(population), sw(MakeConfig(population)) {
    // Collects the switch's log lines in one string, in which the tests search for what was said
    // and for what must not be.
    sw.SetLog([this](const std::string& line) { log += line + "\n"; });
  }

  static PopulationConfig MakePopulation() {
    PopulationConfig p;
    p.devices = 2;
    p.linesPerDevice = 1;
    return p;
  }
  static SwitchConfig MakeConfig(const PopulationConfig& p) {
    SwitchConfig c;
    // Captured by copy, since the switch keeps the function longer than this reference parameter
    // is valid.
    c.isLineNumber = [p](const std::string& n) { return SimPopulation::IsLineDN(p, n); };
    return c;
  }

  // Registers the device with media parameters; its device handle's id.
  // The media events the registration brings go to *events when given.
  uint32_t Register(const std::string& name, const char* ip, uint32_t port, std::vector<uint32_t> codecs,
                    std::vector<DWORD> algorithms = {}, DWORD termination = 1, bool logicalChannel = false,
                    DWORD addressingMode = 0, std::vector<Bytes>* events = nullptr) {
    std::vector<CtiMediaCapabilityStructure> caps;
    for (uint32_t c : codecs) caps.push_back({c, 2, 64000});
    const Bytes request = Encode([&](JyrWriter& out) {
      JYR_VarDataTable t(DeviceRegisterDeviceRequest::VARDATA_CAPACITY);
      DeviceRegisterDeviceRequest r;
      r.dwSequenceNumber = ++seq;
      r.DeviceName = t.AddString(name.c_str());
      // One 64-bit value, with the IP in the low half and the port in the high half. The tests
      // therefore read the port four bytes behind the address.
      r.rtpDestination = uint64_t(Ip(ip)) | uint64_t(port) << 32;
      r.MediaCaps = t.AddData(caps.data(), DWORD(caps.size()));
      // No algorithms means a null pointer with a count of 0, and such a device asks for no SRTP
      // keys.
      r.algorithmIDs = t.AddData(algorithms.empty() ? nullptr : algorithms.data(), DWORD(algorithms.size()));
      r.dwMediaTermination = jyrMapMediaTermination(termination);
      // Entry 11 is the logical-channel event. A device that sets it is told when one of its legs
      // needs an address from its application.
      r.EventFilter[11] = logicalChannel ? 1 : 0;
      r.dwIPv6AddressMode = addressingMode;
      return jyrPutDeviceRegisterDeviceRequest(r, out, t);
    });
    std::vector<Bytes> replies;
    EXPECT_TRUE(handler.Handle(request, &replies));
    EXPECT_FALSE(replies.empty());
    // Without a reply there is nothing to show the switch and no id to read, so 0 stands for
    // failure.
    if (replies.empty()) return 0;
    // The switch learns of the registration only here, from the request and the reply together. A
    // line opened without this step has no media.
    sw.ObserveDeviceRequest(request, &replies[0], 0, events);
    return Decoded(replies[0]).Word(44);
  }

  // A device request the population answers, observed by the switch: the
  // media events it brings.
  std::vector<Bytes> DeviceRequest(const Bytes& request) {
    std::vector<Bytes> replies, events;
    EXPECT_TRUE(handler.Handle(request, &replies));
    EXPECT_FALSE(replies.empty());
    // The switch is shown the request even if the population gave no reply; the null pointer then
    // says so.
    sw.ObserveDeviceRequest(request, replies.empty() ? nullptr : &replies[0], 0, &events);
    return events;
  }
  // Switches the device's early offer on or off after it has registered, and returns the media
  // events this brings.
  std::vector<Bytes> EarlyOffer(uint32_t device, bool on) {
    return DeviceRequest(Encode([&](JyrWriter& out) {
      DeviceSetGetPortSupportRequest r;
      r.dwSequenceNumber = ++seq;
      r.device = {1, device};
      r.bGetPortEnabled = on ? 1 : 0;
      return jyrPutDeviceSetGetPortSupportRequest(r, out);
    }));
  }
  // Names the address at which the device receives for this one leg. If that completes a connected
  // call, the starts of both legs are among the returned events.
  std::vector<Bytes> SetRtpForCall(uint32_t device, uint32_t leg, const char* ip, uint32_t port) {
    return DeviceRequest(Encode([&](JyrWriter& out) {
      JYR_VarDataTable t(DeviceSetRTPForCallRequest::VARDATA_CAPACITY);
      DeviceSetRTPForCallRequest r;
      r.dwSequenceNumber = ++seq;
      r.device = {1, device};
      r.CallHandle = {1, leg};
      r.rtpDestination = uint64_t(Ip(ip)) | uint64_t(port) << 32;
      return jyrPutDeviceSetRTPForCallRequest(r, out, t);
    }));
  }

  std::vector<Bytes> Send(const Bytes& request) {
    std::vector<Bytes> replies;
    EXPECT_TRUE(sw.Handle(request, &replies));
    return replies;
  }

  uint32_t OpenLine(const std::string& device, const std::string& number) {
    const auto replies = Send(Encode([&](JyrWriter& out) {
      JYR_VarDataTable t(LineOpenRequest::VARDATA_CAPACITY);
      LineOpenRequest r;
      r.dwSequenceNumber = ++seq;
      r.DeviceName = t.AddString(device.c_str());
      r.LineName = t.AddString(number.c_str());
      return jyrPutLineOpenRequest(r, out, t);
    }));
    return replies.empty() ? 0 : Decoded(replies[0]).Word(44);
  }

  // The line calls the number: the answer and the events it brings.
  std::vector<Bytes> Initiate(uint32_t line, const std::string& number, uint32_t globalCall = 77) {
    return Send(Encode([&](JyrWriter& out) {
      JYR_VarDataTable t(LineCallInitiateRequest::VARDATA_CAPACITY);
      LineCallInitiateRequest r;
      r.dwSequenceNumber = ++seq;
      r.lineHandle = {1, line};
      r.globalCallHandle = {1, globalCall};
      r.DestAddress = t.AddString(number.c_str());
      return jyrPutLineCallInitiateRequest(r, out, t);
    }));
  }
  // The line calls the number; the caller's leg.
  uint32_t Call(uint32_t line, const std::string& number) {
    const auto replies = Initiate(line, number);
    // A call handle is two words, {1, leg}, so the leg is four bytes behind the handle's offset. 0
    // means the request had no answer.
    return replies.empty() ? 0 : Decoded(replies[0]).Word(JyrLayout::LineCallInitiateResponse::callHandle + 4);
  }

  // Serves the requests that consist of nothing but the two handles, such as hold, retrieve and
  // disconnect. The caller passes the record type and the encoder that belongs to it; the answer
  // request needs a table for variable data as well and so has a helper of its own.
  template <typename Record>
  std::vector<Bytes> CallRequest(uint32_t line, uint32_t leg,
                                 DWORD (*put)(Record&, JyrWriter&)) {
    return Send(Encode([&](JyrWriter& out) {
      Record r;
      r.dwSequenceNumber = ++seq;
      r.lineHandle = {1, line};
      r.callHandle = {1, leg};
      return put(r, out);
    }));
  }
  std::vector<Bytes> Answer(uint32_t line, uint32_t leg) {
    return Send(Encode([&](JyrWriter& out) {
      JYR_VarDataTable t(4);
      CallAnswerRequest r;
      r.dwSequenceNumber = ++seq;
      r.lineHandle = {1, line};
      r.callHandle = {1, leg};
      return jyrPutCallAnswerRequest(r, out, t);
    }));
  }

  // Finds the leg a number has at the moment, which is how a test learns the called side's leg
  // after Call has returned only the caller's.
  uint32_t LegOf(const std::string& number) {
    LegSnapshot leg;
    EXPECT_TRUE(sw.LegOf(number, &leg)) << number;
    return leg.legId;
  }

  // Must stay ahead of the handler and the switch: both are constructed from it, and members are
  // initialized in the order of their declaration.
  PopulationConfig population;
  SimPopulation handler;
  SimSwitch sw;
  std::string log;
  // Raised before each use, so the first request carries 1 and no two requests of a test share a
  // number.
  uint32_t seq = 0;
};

// The media events among the messages, decoded; every one must decode.
std::vector<Decoded> MediaEvents(const std::vector<Bytes>& messages) {
  std::vector<Decoded> out;
  for (const Bytes& m : messages) {
    Decoded d(m);
    const uint32_t pdu = d.Pdu();
    // The numbers are 90 and 91 for the starts of reception and transmission, 92 and 93 for their
    // stops, 163 for the logical channel, 276 for opening a port early, and 221 and 222 for the
    // keys. Other messages, such as answers and call states, are dropped here.
    if (pdu == 90 || pdu == 91 || pdu == 92 || pdu == 93 || pdu == 163 || pdu == 276 || pdu == 221 || pdu == 222) {
      // The key events have no decoder: the provider reads them as received.
      if (pdu < 221) {
        EXPECT_EQ(d.result, 0u) << pdu;
      }
      out.push_back(std::move(d));
    }
  }
  return out;
}

// Keeps the order of the events, so comparing with a list checks the sequence and not just which
// events came.
std::vector<uint32_t> Pdus(const std::vector<Decoded>& events) {
  std::vector<uint32_t> out;
  for (const Decoded& d : events) out.push_back(d.Pdu());
  return out;
}

// {device id, leg id} of an event, as received (the key events have no
// parsed copy).
std::pair<uint32_t, uint32_t> Target(const Decoded& d) {
  // Reads every media event at the offsets of the start-reception event, so it relies on all of
  // them having the device handle right behind the header and the call handle in the same place.
  const JyrMessageView raw(d.raw.data(), d.raw.size());
  return {raw.Dword(JYR_HEADER_SIZE + 4), raw.Dword(JyrLayout::CallStartReceptionEvent::CallHandle + 4)};
}

TEST_F(SwitchMedia, AnsweredCallStartsEachLegTowardsTheOther) {
  // The caller prefers G.729 (11), which the other side lacks, so the common choice must be its
  // second codec, mu-law (4), even though the called side lists A-law first.
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG729, kG711Ulaw});
  const uint32_t b = Register("SEP000000001", "127.0.0.2", 20002, {kG711Alaw, kG711Ulaw});
  ASSERT_NE(a, b);
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  const uint32_t legA = Call(lineA, "100010");
  ASSERT_NE(legA, 0u);
  const uint32_t legB = LegOf("100010");
  // Nothing flows while the call rings.
  EXPECT_EQ(log.find("sends to"), std::string::npos);

  const std::vector<Decoded> events = MediaEvents(Answer(lineB, legB));
  // The caller's leg first, then the answerer's.
  ASSERT_EQ(Pdus(events), (std::vector<uint32_t>{90, 91, 90, 91}));
  using R = JyrLayout::CallStartReceptionEvent;
  using T = JyrLayout::CallStartTransmissionEvent;
  struct Expect {
    uint32_t device, leg;
    const char* ownIp;
    uint32_t ownPort;
    const char* peerIp;
    uint32_t peerPort;
  };
  // Each leg receives at its own registered address and sends to the other's, so the second row is
  // the first one with the two addresses exchanged.
  const Expect expect[] = {{a, legA, "127.0.0.1", 20000, "127.0.0.2", 20002},
                           {b, legB, "127.0.0.2", 20002, "127.0.0.1", 20000}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The events come in pairs for each leg: 0 and 1 are the caller's reception and transmission,
    // 2 and 3 the answerer's.
    const Decoded& rx = events[2 * i];
    const Decoded& tx = events[2 * i + 1];
    EXPECT_EQ(Target(rx), std::make_pair(expect[i].device, expect[i].leg));
    EXPECT_EQ(Target(tx), std::make_pair(expect[i].device, expect[i].leg));
    EXPECT_EQ(rx.Word(R::rtpDestination), Ip(expect[i].ownIp));
    // The message stores the 64-bit address with its low half first, so the port is the second
    // word.
    EXPECT_EQ(rx.Word(R::rtpDestination + 4), expect[i].ownPort);
    EXPECT_EQ(tx.Word(T::remoteRtpDestination), Ip(expect[i].peerIp));
    EXPECT_EQ(tx.Word(T::remoteRtpDestination + 4), expect[i].peerPort);
    // The first of the caller's codecs the other side has, both ways.
    EXPECT_EQ(rx.Word(R::dwCompressionType), kG711Ulaw);
    EXPECT_EQ(tx.Word(T::dwCompressionType), kG711Ulaw);
    EXPECT_EQ(rx.Word(R::dwMillisecondPacketSize), 20u);
    EXPECT_EQ(tx.Word(T::dwMillisecondPacketSize), 20u);
  }
}

TEST_F(SwitchMedia, HoldStopsBothLegsRetrieveRestartsAndDropStops) {
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  const uint32_t b = Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw});
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  const uint32_t legA = Call(lineA, "100010");
  const uint32_t legB = LegOf("100010");
  ASSERT_EQ(MediaEvents(Answer(lineB, legB)).size(), 4u);

  // The hold comes from the caller's line alone, yet the called leg has to stop too, since its far
  // side no longer sends or receives.
  const std::vector<Decoded> held = MediaEvents(CallRequest<CallHoldRequest>(lineA, legA, &jyrPutCallHoldRequest));
  ASSERT_EQ(Pdus(held), (std::vector<uint32_t>{92, 93, 92, 93}));
  // A set, because it does not matter here which leg stops first, only that both are named.
  std::set<std::pair<uint32_t, uint32_t>> stopped;
  for (const Decoded& d : held) stopped.insert(Target(d));
  EXPECT_EQ(stopped, (std::set<std::pair<uint32_t, uint32_t>>{{a, legA}, {b, legB}}));

  const std::vector<Decoded> again =
      MediaEvents(CallRequest<CallRetrieveRequest>(lineA, legA, &jyrPutCallRetrieveRequest));
  EXPECT_EQ(Pdus(again), (std::vector<uint32_t>{90, 91, 90, 91}));

  const std::vector<Decoded> dropped =
      MediaEvents(CallRequest<CallDisconnectRequest>(lineB, legB, &jyrPutCallDisconnectRequest));
  // The other side hangs up this time, and again both legs stop.
  ASSERT_EQ(Pdus(dropped), (std::vector<uint32_t>{92, 93, 92, 93}));
  // Nothing more to stop once the call has gone.
  EXPECT_TRUE(MediaEvents(CallRequest<CallDisconnectRequest>(lineA, legA, &jyrPutCallDisconnectRequest)).empty());
}

TEST_F(SwitchMedia, SrtpKeysGoAheadOfTheStartsCrossedAndNeverIntoTheLog) {
  // The first device offers algorithms 3 and 1, the second only 1. The keys must therefore be for
  // 1, although it is not the first device's first choice.
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw}, {3, 1});
  Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw}, {1});
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  const uint32_t legA = Call(lineA, "100010");
  const std::vector<Decoded> events = MediaEvents(Answer(lineB, LegOf("100010")));
  // Four events for each leg, the keys ahead of that leg's own starts, so that a device knows its
  // keys before media begins to flow.
  ASSERT_EQ(Pdus(events), (std::vector<uint32_t>{221, 222, 90, 91, 221, 222, 90, 91}));
  SRTPKeyMaterial keys[4];  // a reception, a transmission, b reception, b transmission
  // The places of the key events among the eight: the caller's at 0 and 1, the answerer's at 4 and
  // 5, with the starts in between skipped.
  const int at[4] = {0, 1, 4, 5};
  for (int i = 0; i < 4; ++i) {
    const Decoded& d = events[at[i]];
    // Reads the raw message, as there is no decoded copy of a key event.
    ASSERT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(d.raw.data(), d.raw.size()), &keys[i]), 0u) << i;
    EXPECT_EQ(keys[i].info.dwAlgorithmID, 1u);  // the one both offer
    EXPECT_EQ(keys[i].keySize, 16u);
    EXPECT_EQ(keys[i].saltSize, 14u);
  }
  EXPECT_EQ(Target(events[0]), std::make_pair(a, legA));
  // What one side sends, the other receives with; the two directions differ.
  EXPECT_EQ(std::memcmp(keys[1].key, keys[2].key, 16), 0);
  EXPECT_EQ(std::memcmp(keys[3].key, keys[0].key, 16), 0);
  EXPECT_EQ(std::memcmp(keys[3].salt, keys[0].salt, 14), 0);
  // Each direction has a key of its own: what a sends with is not what b sends with.
  EXPECT_NE(std::memcmp(keys[1].key, keys[3].key, 16), 0);
  EXPECT_NE(log.find("SRTP keys <hidden>"), std::string::npos) << log;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Writes the first four key bytes as eight hex digits. Finding even this beginning in the log
  // would mean that the key was written out.
  for (int i = 0; i < 4; ++i) hex += {kHex[keys[1].key[i] >> 4], kHex[keys[1].key[i] & 15]};
  EXPECT_EQ(log.find(hex), std::string::npos);
}

TEST_F(SwitchMedia, NoKeysWhenOnlyOneSideAsksForThem) {
  Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw}, {1});
  // Registers with no algorithm list, so the two sides have none in common. The call must still
  // get its starts, just without the events 221 and 222.
  Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw});
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  Call(lineA, "100010");
  EXPECT_EQ(Pdus(MediaEvents(Answer(lineB, LegOf("100010")))), (std::vector<uint32_t>{90, 91, 90, 91}));
}

TEST_F(SwitchMedia, NamedFarEndIsTheRemoteOfAPortItCalls) {
  std::string error;
  // The far end's number is followed by its address, port, codec and packet size, here codec 0 and
  // 30 ms. Both differ from what the port would otherwise use, so their source can be told from
  // the events.
  ASSERT_TRUE(sw.Execute("media-far-end 5550100 127.0.0.9 40000 0 30", &error)) << error;
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  ASSERT_TRUE(sw.Execute("incoming 5550100 100000", &error)) << error;
  const uint32_t legA = LegOf("100000");
  const std::vector<Decoded> events = MediaEvents(Answer(lineA, legA));
  // Only the port's own leg gets events. The far end is no registered device, so there is no
  // second pair.
  ASSERT_EQ(Pdus(events), (std::vector<uint32_t>{90, 91}));
  using R = JyrLayout::CallStartReceptionEvent;
  using T = JyrLayout::CallStartTransmissionEvent;
  EXPECT_EQ(Target(events[1]), std::make_pair(a, legA));
  EXPECT_EQ(events[0].Word(R::rtpDestination), Ip("127.0.0.1"));
  EXPECT_EQ(events[0].Word(R::rtpDestination + 4), 20000u);
  EXPECT_EQ(events[1].Word(T::remoteRtpDestination), Ip("127.0.0.9"));
  EXPECT_EQ(events[1].Word(T::remoteRtpDestination + 4), 40000u);
  // The far end's codec and packet size rule both directions.
  for (const Decoded& d : events) {
    // The offsets of the reception event serve for the transmission event too, because both have
    // codec and packet size in the same places.
    EXPECT_EQ(d.Word(R::dwCompressionType), 0u);
    EXPECT_EQ(d.Word(R::dwMillisecondPacketSize), 30u);
  }
  EXPECT_EQ(Pdus(MediaEvents(CallRequest<CallDisconnectRequest>(lineA, legA, &jyrPutCallDisconnectRequest))),
            (std::vector<uint32_t>{92, 93}));
}

TEST_F(SwitchMedia, NothingForAFarEndWithoutAddressOrALineWithoutMedia) {
  std::string error;
  const uint32_t lineA = OpenLine("SEP000000000", "100000");  // registered without media
  ASSERT_TRUE(sw.Execute("media-far-end 5550100 127.0.0.9 40000", &error)) << error;
  ASSERT_TRUE(sw.Execute("incoming 5550100 100000", &error)) << error;
  // The far end has an address, but the line's device never registered media, so there is nowhere
  // to send the events.
  EXPECT_TRUE(MediaEvents(Answer(lineA, LegOf("100000"))).empty());

  Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw});
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  // The reverse case: this device is registered, but 5550111 was not given an address by a
  // media-far-end command.
  ASSERT_TRUE(sw.Execute("incoming 5550111 100010", &error)) << error;  // no address named
  EXPECT_TRUE(MediaEvents(Answer(lineB, LegOf("100010"))).empty());
}

TEST_F(SwitchMedia, ADeviceRegisteredPerCallReceivesWhereItsApplicationSaidForThatCall) {
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  const uint32_t rp = Register("SEP000000001", "0.0.0.0", 0, {kG711Ulaw});
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  // Without an address for the call, the call connects with no media at all.
  Call(lineA, "100010");
  EXPECT_TRUE(MediaEvents(Answer(lineB, LegOf("100010"))).empty());
  // The first call never started any media, so ending it brings no stops either.
  EXPECT_EQ(Pdus(MediaEvents(CallRequest<CallDisconnectRequest>(lineA, LegOf("100000"), &jyrPutCallDisconnectRequest))),
            (std::vector<uint32_t>{}));

  const uint32_t legA = Call(lineA, "100010");
  const uint32_t legB = LegOf("100010");
  // Given while the call still rings, so the address is known when the answer connects the legs
  // and they can start at once.
  SetRtpForCall(rp, legB, "127.0.0.7", 31000);
  const std::vector<Decoded> events = MediaEvents(Answer(lineB, legB));
  ASSERT_EQ(Pdus(events), (std::vector<uint32_t>{90, 91, 90, 91}));
  using R = JyrLayout::CallStartReceptionEvent;
  using T = JyrLayout::CallStartTransmissionEvent;
  EXPECT_EQ(Target(events[1]), std::make_pair(a, legA));
  EXPECT_EQ(events[1].Word(T::remoteRtpDestination), Ip("127.0.0.7"));
  EXPECT_EQ(events[1].Word(T::remoteRtpDestination + 4), 31000u);
  EXPECT_EQ(Target(events[2]), std::make_pair(rp, legB));
  EXPECT_EQ(events[2].Word(R::rtpDestination), Ip("127.0.0.7"));
  EXPECT_EQ(events[2].Word(R::rtpDestination + 4), 31000u);
  // The other direction is untouched: the per-call device sends to the fixed address the first
  // device registered with.
  EXPECT_EQ(events[3].Word(T::remoteRtpDestination + 4), 20000u);
  EXPECT_NE(log.find("SEP000000001 leg " + std::to_string(legB) + " receives at 127.0.0.7:31000"), std::string::npos)
      << log;
  // The address lasts as long as the leg: a later call needs its own.
  EXPECT_EQ(Pdus(MediaEvents(CallRequest<CallDisconnectRequest>(lineA, legA, &jyrPutCallDisconnectRequest))),
            (std::vector<uint32_t>{92, 93, 92, 93}));
  Call(lineA, "100010");
  EXPECT_TRUE(MediaEvents(Answer(lineB, LegOf("100010"))).empty());
}

TEST_F(SwitchMedia, AClosedDeviceGetsNoMoreMediaEvents) {
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw});
  MediaRegistration r;
  ASSERT_TRUE(sw.MediaRegistered("SEP000000000", &r));
  EXPECT_EQ(r.device, a);
  // The switch keeps the codecs as registered; after the close below, the whole entry must be
  // gone.
  EXPECT_EQ(r.codecs, (std::vector<uint32_t>{kG711Ulaw}));
  const Bytes close = Encode([&](JyrWriter& out) {
    DeviceCloseRequest c;
    c.dwSequenceNumber = ++seq;
    c.device = {1, a};
    return jyrPutDeviceCloseRequest(c, out);
  });
  // The close is shown to the switch with no reply, and the request alone is enough for it to
  // forget the device.
  sw.ObserveDeviceRequest(close, nullptr, 0);
  EXPECT_FALSE(sw.MediaRegistered("SEP000000000", &r));
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  Call(lineA, "100010");
  // Only the device still registered starts, towards nobody it can reach: nothing.
  EXPECT_TRUE(MediaEvents(Answer(lineB, LegOf("100010"))).empty());
}

TEST_F(SwitchMedia, EarlyOfferOpensTheOfferedLegsPortOnceAndCanBeSwitchedOff) {
  Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  // Media termination 5 is what marks this device for early offer, while the first device
  // registers with the default 1. Only the second one may therefore get the open-port event.
  const uint32_t b = Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw}, {}, 5);
  MediaRegistration r;
  ASSERT_TRUE(sw.MediaRegistered("SEP000000001", &r));
  EXPECT_TRUE(r.EarlyOffer());
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  // The event has to be among the answers to the call request itself, before anyone has answered
  // the call.
  const std::vector<Decoded> offered = MediaEvents(Initiate(lineA, "100010"));
  const uint32_t legB = LegOf("100010");
  // Only the early-offer device, for its offered leg, as the provider decodes it.
  ASSERT_EQ(Pdus(offered), (std::vector<uint32_t>{276}));
  EXPECT_EQ(Target(offered[0]), std::make_pair(b, legB));
  EXPECT_EQ(offered[0].Word(JyrLayout::DeviceOpenMediaPortForCallEvent::MediaIPAddrMode), 0u);
  // Answered: the starts, and no second open-port.
  EXPECT_EQ(Pdus(MediaEvents(Answer(lineB, legB))), (std::vector<uint32_t>{90, 91, 90, 91}));
  // Ends the first call so that the next one is a fresh offer to the same line. The stops it
  // brings were covered above and are ignored.
  MediaEvents(CallRequest<CallDisconnectRequest>(lineB, legB, &jyrPutCallDisconnectRequest));

  // Switched off: the next offer brings nothing.
  EXPECT_TRUE(EarlyOffer(b, false).empty());
  ASSERT_TRUE(sw.MediaRegistered("SEP000000001", &r));
  EXPECT_FALSE(r.EarlyOffer());
  // The second call gets global call 78, as 77 was used by the first one.
  EXPECT_TRUE(MediaEvents(Initiate(lineA, "100010", 78)).empty());
  EXPECT_NE(log.find("no longer offers early"), std::string::npos) << log;
}

TEST_F(SwitchMedia, PerCallDeviceLearnsItsLogicalChannelAndStartsOnceItNamesTheAddress) {
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  // Registered with no receive address, its application gives one per call.
  const uint32_t b = Register("SEP000000001", "0.0.0.0", 0, {kG711Alaw, kG711Ulaw}, {}, 2, true);
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  const uint32_t legA = Call(lineA, "100010");
  const uint32_t legB = LegOf("100010");
  const std::vector<Decoded> answered = MediaEvents(Answer(lineB, legB));
  // Nothing but the logical channel: the first device cannot start either, since the address it
  // would send to is not known yet.
  ASSERT_EQ(Pdus(answered), (std::vector<uint32_t>{163}));
  using L = JyrLayout::CallOpenLogicalChannelEvent;
  EXPECT_EQ(answered[0].result, 0u);
  EXPECT_EQ(Target(answered[0]), std::make_pair(b, legB));
  // The channel event names the device's own first codec, A-law, and not mu-law, the only one that
  // both sides have.
  EXPECT_EQ(answered[0].Word(L::dwCompressionType), kG711Alaw);
  EXPECT_EQ(answered[0].Word(L::dwMillisecondPacketSize), 20u);
  EXPECT_EQ(answered[0].Word(L::bSetRTP), JYR_TRUE);

  // The application names the call's address: both legs start towards it.
  const std::vector<Decoded> started = MediaEvents(SetRtpForCall(b, legB, "127.0.0.3", 30000));
  ASSERT_EQ(Pdus(started), (std::vector<uint32_t>{90, 91, 90, 91}));
  using R = JyrLayout::CallStartReceptionEvent;
  using T = JyrLayout::CallStartTransmissionEvent;
  EXPECT_EQ(Target(started[1]), std::make_pair(a, legA));
  EXPECT_EQ(started[1].Word(T::remoteRtpDestination), Ip("127.0.0.3"));
  EXPECT_EQ(started[1].Word(T::remoteRtpDestination + 4), 30000u);
  EXPECT_EQ(Target(started[2]), std::make_pair(b, legB));
  EXPECT_EQ(started[2].Word(R::rtpDestination + 4), 30000u);
  // The per-call device sends to the first device's registered port, which was known all along; it
  // only had to wait for its own address.
  EXPECT_EQ(started[3].Word(T::remoteRtpDestination + 4), 20000u);
}

TEST_F(SwitchMedia, TheLogicalChannelCarriesTheRegisteredAddressingModeEachTimeTheLegConnects) {
  Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  // IPv6 addressing (1), addresses given per call.
  const uint32_t b = Register("SEP000000001", "0.0.0.0", 0, {kG711Ulaw}, {}, 2, true, 1);
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  const uint32_t legA = Call(lineA, "100010");
  const uint32_t legB = LegOf("100010");
  using L = JyrLayout::CallOpenLogicalChannelEvent;
  const std::vector<Decoded> answered = MediaEvents(Answer(lineB, legB));
  ASSERT_EQ(Pdus(answered), (std::vector<uint32_t>{163}));
  EXPECT_EQ(answered[0].Word(L::MediaIPAddrMode), 1u);
  // The address completes the call, so both legs start and there is media for the hold below to
  // stop.
  ASSERT_EQ(Pdus(MediaEvents(SetRtpForCall(b, legB, "127.0.0.3", 30000))), (std::vector<uint32_t>{90, 91, 90, 91}));

  // Held, the media stops; retrieved, the leg learns its channel again.
  EXPECT_EQ(Pdus(MediaEvents(CallRequest<CallHoldRequest>(lineA, legA, &jyrPutCallHoldRequest))),
            (std::vector<uint32_t>{92, 93, 92, 93}));
  const std::vector<Decoded> again =
      MediaEvents(CallRequest<CallRetrieveRequest>(lineA, legA, &jyrPutCallRetrieveRequest));
  ASSERT_FALSE(again.empty());
  // The channel event has to come first after the retrieve, although the leg was given an address
  // earlier. Only this first event is checked.
  EXPECT_EQ(again[0].Pdu(), 163u);
  EXPECT_EQ(Target(again[0]), std::make_pair(b, legB));
  EXPECT_EQ(again[0].Word(L::MediaIPAddrMode), 1u);
}

TEST_F(SwitchMedia, EarlyOfferNamesTheRegisteredAddressingMode) {
  Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  // Termination 5 asks for the early offer, and the last argument sets addressing mode 2, which
  // the event must repeat instead of the default 0.
  Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw}, {}, 5, false, 2);
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  // The line's handle is not kept, because nobody answers this call; the offer alone brings the
  // event.
  OpenLine("SEP000000001", "100010");
  const std::vector<Decoded> offered = MediaEvents(Initiate(lineA, "100010"));
  ASSERT_EQ(Pdus(offered), (std::vector<uint32_t>{276}));
  EXPECT_EQ(offered[0].Word(JyrLayout::DeviceOpenMediaPortForCallEvent::MediaIPAddrMode), 2u);
}

TEST_F(SwitchMedia, AKeptCallStartsAgainOnceItsDevicesRegisterAfterALostLink) {
  Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  const uint32_t b = Register("SEP000000001", "0.0.0.0", 0, {kG711Ulaw}, {}, 2, true);
  uint32_t lineA = OpenLine("SEP000000000", "100000");
  uint32_t lineB = OpenLine("SEP000000001", "100010");
  const uint32_t legA = Call(lineA, "100010");
  const uint32_t legB = LegOf("100010");
  ASSERT_EQ(Pdus(MediaEvents(Answer(lineB, legB))), (std::vector<uint32_t>{163}));
  ASSERT_EQ(MediaEvents(SetRtpForCall(b, legB, "127.0.0.3", 30000)).size(), 4u);

  // The link goes; the switch keeps the call. The provider comes back,
  // opens its lines, then registers its devices.
  sw.ConnectionClosed(0);
  // The handles from before belonged to the lost connection, so both lines are opened again and
  // the variables take the new ids. The legs stay the same, as the call was kept.
  lineA = OpenLine("SEP000000000", "100000");
  lineB = OpenLine("SEP000000001", "100010");
  ASSERT_NE(lineA, 0u);
  ASSERT_NE(lineB, 0u);
  // The events of each registration are collected apart, to show which of the two sets the kept
  // call going again.
  std::vector<Bytes> first, second;
  const uint32_t a = Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw}, {}, 1, false, 0, &first);
  // One side alone starts nothing.
  EXPECT_TRUE(MediaEvents(first).empty());
  const uint32_t b2 = Register("SEP000000001", "0.0.0.0", 0, {kG711Ulaw}, {}, 2, true, 0, &second);
  // The per-call device learns its channel again and names its address;
  // then both legs start.
  const std::vector<Decoded> told = MediaEvents(second);
  ASSERT_EQ(Pdus(told), (std::vector<uint32_t>{163}));
  // The device may come back under a new id, but the leg is still the one from before the link was
  // lost.
  EXPECT_EQ(Target(told[0]), std::make_pair(b2, legB));
  // A different address from the first time, 30002 instead of 30000, so that starts using the old
  // one would be noticed.
  const std::vector<Decoded> started = MediaEvents(SetRtpForCall(b2, legB, "127.0.0.4", 30002));
  ASSERT_EQ(Pdus(started), (std::vector<uint32_t>{90, 91, 90, 91}));
  using T = JyrLayout::CallStartTransmissionEvent;
  EXPECT_EQ(Target(started[1]), std::make_pair(a, legA));
  EXPECT_EQ(started[1].Word(T::remoteRtpDestination + 4), 30002u);
}

TEST_F(SwitchMedia, AKeptCallBetweenRegisteredAddressesStartsAgainAtTheSecondRegistration) {
  Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw});
  Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw});
  const uint32_t lineA = OpenLine("SEP000000000", "100000");
  const uint32_t lineB = OpenLine("SEP000000001", "100010");
  Call(lineA, "100010");
  ASSERT_EQ(MediaEvents(Answer(lineB, LegOf("100010"))).size(), 4u);
  sw.ConnectionClosed(0);
  OpenLine("SEP000000000", "100000");
  OpenLine("SEP000000001", "100010");
  std::vector<Bytes> first, second;
  Register("SEP000000000", "127.0.0.1", 20000, {kG711Ulaw}, {}, 1, false, 0, &first);
  Register("SEP000000001", "127.0.0.1", 20002, {kG711Ulaw}, {}, 1, false, 0, &second);
  EXPECT_TRUE(MediaEvents(first).empty());
  // Neither device needs an address per call, so the second registration gives the switch all it
  // needs and brings the starts of both legs by itself.
  EXPECT_EQ(Pdus(MediaEvents(second)), (std::vector<uint32_t>{90, 91, 90, 91}));
}

TEST(MediaFarEndText, ParsesAddressPortCodecAndPacketSize) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t port, codec, ms;
  };
  // The codec defaults to 4 and the packet size to 20 ms. The port must be from 1 to 65535, so 0
  // and 65536 are refused. The address has to be IPv4 in digits, which rules out localhost and
  // ::1. A packet size of 5 is refused where 20 and 30 pass, and so is a word after the packet
  // size.
  const Case cases[] = {
      {"127.0.0.1 4000", true, 4000, 4, 20},     {"127.0.0.1 4000 2 30", true, 4000, 2, 30},
      {"127.0.0.1 0", false, 0, 0, 0},           {"127.0.0.1 65536", false, 0, 0, 0},
      {"localhost 4000", false, 0, 0, 0},        {"::1 4000", false, 0, 0, 0},
      {"127.0.0.1 4000 x", false, 0, 0, 0},      {"127.0.0.1 4000 4 5", false, 0, 0, 0},
      {"127.0.0.1 4000 4 20 9", false, 0, 0, 0}, {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MediaStream s;
    std::string error;
    ASSERT_EQ(ParseMediaFarEnd(c.text, &s, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      // After a refusal the stream is not looked at, since its contents mean nothing then.
      continue;
    }
    EXPECT_EQ(s.ip, Ip("127.0.0.1"));
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.compression, c.codec);
    EXPECT_EQ(s.packetMs, c.ms);
  }
  SwitchCommand command;
  std::string error;
  // Fails on the far end's number: x is not one, and the rest of the line is the same as in the
  // accepted command below.
  EXPECT_FALSE(ParseSwitchCommand("media-far-end x 127.0.0.1 4000", &command, &error));
  ASSERT_TRUE(ParseSwitchCommand("media-far-end 5550100 127.0.0.1 4000", &command, &error)) << error;
  EXPECT_EQ(command.kind, SwitchCommand::Kind::MediaFarEnd);
  // The text shows the codec and packet size that were filled in by default, as the command named
  // only the address and port.
  EXPECT_EQ(MediaStreamText(command.media), "127.0.0.1:4000 codec 4 20 ms");
}

}  // namespace

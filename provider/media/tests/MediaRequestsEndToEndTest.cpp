// The line's media requests through the host: a CTI port opened with the
// delayed-device-open flag is registered with its media channel only by its
// send-line-open request; every media request type with its CTI outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/CallMediaEvents.h"
#include "provider/media/tests/MediaHostFixture.h"

using namespace mediatest;

namespace {

// Status-message flags: media-stream notices, and early offer's open-port notice.
constexpr DWORD kMediaStreamNotices = 0x1, kOpenPortNotice = 0x800;
constexpr LONG kPending = 1;

// A long user-RTP record (280 bytes) with no capabilities.
std::vector<DWORD> UserRtpRecord() {
  std::vector<DWORD> r(70, 0);
  r[0] = 3;
  return r;
}

class MediaRequests : public MediaHost {
 protected:
  void SetUp() override { StartSwitchHost("media-requests", 3); }

  // kPending: the request is pending and completes with 0; else its result.
  void ExpectOutcome(const AsyncCall& call, LONG result) {
    if (result == kPending) {
      ASSERT_TRUE(call.Pending()) << std::hex << call.result;
      EXPECT_EQ(Completed(call), 0);
    } else {
      EXPECT_EQ(call.result, result) << std::hex << call.result;
    }
  }
  // The line's device-specific notices of that type (its first parameter).
  std::vector<JournalEntry> Notices(DWORD line, DWORD message, DWORD type) {
    std::vector<JournalEntry> out;
    for (const JournalEntry& e : host_->LineJournal(line)) {
      if (e.kind == EntryKind::LineEvent && e.message == message && e.param1 == type) out.push_back(e);
    }
    return out;
  }
  bool AwaitNotices(DWORD line, DWORD message, DWORD type, size_t count) {
    return WaitUntil([&] { return Notices(line, message, type).size() >= count; }, std::chrono::seconds(20));
  }
  bool Registered(uint32_t device, parlowsim::MediaRegistration* out = nullptr) {
    parlowsim::MediaRegistration r;
    const bool found = switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(device), &r);
    if (out) *out = r;
    return found;
  }
};

TEST_F(MediaRequests, EachMediaRequestTypeHasItsOutcomeOnADelayedPortAndAPhone) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(0, kDelayedOpenFlag));
  ASSERT_NO_FATAL_FAILURE(OpenWith(2, 0));
  // Counted, not registered: the port waits for its send-line-open request.
  EXPECT_FALSE(Registered(0));
  EXPECT_EQ(ChannelOf(0), INVALID_CHANNEL);

  struct Case {
    const char* name;
    DWORD line;
    std::vector<DWORD> record;
    LONG result;           // kPending: completes with 0
    bool registeredAfter;  // the port is registered with media at the switch
  };
  const Case cases[] = {
      // Refused before anything reaches the switch.
      {"user RTP without the flag", 0, UserRtpRecord(), LINEERR_OPERATIONUNAVAIL, false},
      {"per-call destination before per-call registration", 0, {10, 0, 0x0100007F, 4000}, LINEERR_OPERATIONUNAVAIL,
       false},
      {"SRTP ids on a provider that is not secure", 0, {17, 0, 1, 4, 24, 0, 1}, LINEERR_OPERATIONUNAVAIL, false},
      {"IPv6 address on a device without IPv6", 0, {26, 0, 0, 0, 0, 0, 0, 1}, LINEERR_OPERATIONUNAVAIL, false},
      {"early offer: unknown feature", 0, {38, 0, 2, 1}, LINEERR_OPERATIONUNAVAIL, false},
      {"early offer: option 2", 0, {38, 0, 1, 2}, LINEERR_OPERATIONUNAVAIL, false},
      {"early offer wanted for the next open", 0, {38, 0, 1, 1}, kPending, false},
      {"send-line-open on a phone's line", 2, {18, 0}, LINEERR_OPERATIONFAILED, false},
      // The delayed open registers the port with its media channel.
      {"send-line-open", 0, {18, 0}, kPending, true},
      {"send-line-open again: only the line", 0, {18, 0}, kPending, true},
      {"early offer again, now on the open port", 0, {38, 0, 1, 1}, LONG(0xC0000009), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AsyncCall call = Request(c.line, c.record);
    ASSERT_NO_FATAL_FAILURE(ExpectOutcome(call, c.result));
    EXPECT_EQ(Registered(0), c.registeredAfter);
  }
  // Registered with the channel's receive port, the codec list's
  // capabilities, and early offer (media termination 5).
  parlowsim::MediaRegistration reg;
  ASSERT_TRUE(Registered(0, &reg));
  const uint32_t channel = ChannelOf(0);
  ASSERT_NE(channel, INVALID_CHANNEL);
  ChannelView view;
  ASSERT_TRUE(view.Read(channel));
  EXPECT_EQ(reg.receive.port, view.recvPort);
  EXPECT_EQ(reg.codecs, (std::vector<uint32_t>{4, 2, 4}));
  // The phone's line has no media channel.
  EXPECT_EQ(ChannelOf(2), INVALID_CHANNEL);
  EXPECT_EQ(host_->CloseLine(0), 0);
  EXPECT_FALSE(view.Read(channel));
}

TEST_F(MediaRequests, EarlyOfferedCallOpensThePortAndTheDscpChangeIsToldOnce) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(0, kDelayedOpenFlag));
  for (const std::vector<DWORD>& record : {std::vector<DWORD>{4, 0, kMediaStreamNotices | kOpenPortNotice, 0},
                                           std::vector<DWORD>{38, 0, 1, 1}, std::vector<DWORD>{18, 0}}) {
    const AsyncCall call = Request(0, record);
    ASSERT_TRUE(call.Pending()) << record[0] << ": " << std::hex << call.result;
    ASSERT_EQ(Completed(call), 0) << record[0];
  }
  parlowsim::MediaRegistration reg;
  ASSERT_TRUE(Registered(0, &reg));
  EXPECT_TRUE(reg.EarlyOffer());
  ASSERT_NO_FATAL_FAILURE(OpenWith(1, 0));

  // Offered early: the port hears once that its port is open for the call
  // (IPv4, media by the provider).
  const AsyncCall made = host_->MakeCall(1, Dn16(0));
  ASSERT_TRUE(made.Pending());
  ASSERT_EQ(Completed(made), 0);
  const std::optional<HostCall> offered = AwaitOffered(0);
  ASSERT_TRUE(offered);
  ASSERT_TRUE(AwaitNotices(0, LINE_CALLDEVSPECIFIC, 24, 1));
  const JournalEntry port = Notices(0, LINE_CALLDEVSPECIFIC, 24)[0];
  EXPECT_EQ(port.callId, offered->id);
  EXPECT_EQ(port.param2, 0u);

  // Answered: the far end's DSCP (precedence 184) is new to the call: one
  // change notice on the line that holds it, and the channel marks with 46.
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitNotices(0, LINE_CALLDEVSPECIFIC, 8, 1));
  const uint32_t channel = ChannelOf(0);
  ChannelView view;
  ASSERT_TRUE(WaitUntil([&] { return view.Read(channel) && view.remotePort != 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(view.sendBlock.dscp, 46u);
  const std::vector<JournalEntry> changes = Notices(0, LINE_CALLDEVSPECIFIC, 8);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].callId, offered->id);
  EXPECT_NE(changes[0].param2 & 0x2, 0u);
  EXPECT_EQ(Notices(0, LINE_CALLDEVSPECIFIC, 24).size(), 1u) << "one open-port notice per offer";
  EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
}

TEST_F(MediaRequests, AMediaEventForAnotherServersCallWithTheSameLegReachesNoCall) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(0, 0));
  const AsyncCall notices = Request(0, {4, 0, kMediaStreamNotices, 0});
  ASSERT_TRUE(notices.Pending());
  ASSERT_EQ(Completed(notices), 0);
  ASSERT_NO_FATAL_FAILURE(OpenWith(1, 0));
  parlowsim::MediaRegistration reg;
  ASSERT_TRUE(WaitUntil([&] { return Registered(0, &reg); }, std::chrono::seconds(20)));
  const AsyncCall made = host_->MakeCall(1, Dn16(0));
  ASSERT_EQ(Completed(made), 0);
  const std::optional<HostCall> offered = AwaitOffered(0);
  ASSERT_TRUE(offered);
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitState(offered->id, LINECALLSTATE_CONNECTED));
  parlowsim::LegSnapshot leg;
  ASSERT_TRUE(switch_->LegOf(Dn(0), &leg));

  // Transmission starts for the port's call leg: first under another
  // server's id, then under the switch's own (1); each to a port of its own.
  auto start = [&](uint32_t server, uint32_t port) {
    parlowsim::MediaStream to;
    to.ip = htonl(INADDR_LOOPBACK);
    to.port = port;
    std::vector<uint8_t> event = parlowsim::MediaStartTransmission(reg.device, leg.legId, to);
    std::memcpy(event.data() + JyrLayout::CallStartTransmissionEvent::CallHandle, &server, 4);
    sim_->SendToAll(event);
  };
  start(2, 4444);
  start(1, 5556);
  // The notices that name the port (its high word of the third parameter).
  auto toPort = [&](uint32_t port) {
    std::vector<JournalEntry> out;
    for (const JournalEntry& e : host_->LineJournal(0))
      if (e.kind == EntryKind::LineEvent && e.message == LINE_CALLDEVSPECIFIC && (e.param3 >> 16) == port)
        out.push_back(e);
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return toPort(5556).size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(toPort(5556)[0].callId, offered->id);
  EXPECT_TRUE(toPort(4444).empty()) << "the other server's event reached the call";
  EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
}

TEST_F(MediaRequests, PerCallPortsLearnTheCodecAndStartWhereTheApplicationSays) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(0, 0));
  ASSERT_NO_FATAL_FAILURE(OpenWith(1, kUserRtpFlag));
  // Port 1's application registers its ports per call (no capabilities).
  std::vector<DWORD> perCall(68, 0);
  perCall[0] = 9;
  const AsyncCall registered = Request(1, perCall);
  ASSERT_TRUE(registered.Pending()) << std::hex << registered.result;
  ASSERT_EQ(Completed(registered), 0);
  parlowsim::MediaRegistration reg;
  ASSERT_TRUE(Registered(1, &reg));
  EXPECT_TRUE(reg.logicalChannel);

  const AsyncCall made = host_->MakeCall(0, Dn16(1));
  ASSERT_TRUE(made.Pending());
  ASSERT_EQ(Completed(made), 0);
  const std::optional<HostCall> offered = AwaitOffered(1);
  ASSERT_TRUE(offered);
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  // The codec (mu-law) and packet size, and that the address is wanted now.
  constexpr DWORD kChannelWord = 6 | 4 << 8;
  ASSERT_TRUE(AwaitNotices(1, LINE_CALLDEVSPECIFIC, kChannelWord, 1));
  const JournalEntry notice = Notices(1, LINE_CALLDEVSPECIFIC, kChannelWord)[0];
  EXPECT_EQ(notice.callId, offered->id);
  EXPECT_EQ(notice.param2, 0x100u);
  EXPECT_EQ(notice.param3, 20u);

  // The application names where it receives: the provider's port sends there.
  const uint32_t channel = ChannelOf(0);
  const AsyncCall named = Request(1, {10, 0, htonl(INADDR_LOOPBACK), 31000}, offered->hdCall);
  ASSERT_TRUE(named.Pending()) << std::hex << named.result;
  EXPECT_EQ(Completed(named), 0);
  ChannelView view;
  ASSERT_TRUE(WaitUntil([&] { return view.Read(channel) && view.remotePort == 31000; }, std::chrono::seconds(20)));
  EXPECT_EQ(view.remoteAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
}

// Four CTI ports and a phone, each line opened the way its rows need.
class MediaTypes : public MediaRequests {
 protected:
  void SetUp() override {
    ports_ = {0, 1, 2, 3};
    StartSwitchHost("media-types", 5);
  }
  // The device and line requests the switch received, in order.
  std::vector<uint32_t> Sent() {
    static const uint32_t kWatched[] = {JyrMsg::DeviceOpenRequest, JyrMsg::DeviceRegisterDeviceRequest,
                                        JyrMsg::LineOpenRequest, JyrMsg::DeviceSetRTPForCallRequest,
                                        JyrMsg::DeviceSetGetPortSupportRequest};
    std::vector<uint32_t> out;
    for (const parlowsim::ReceivedFrame& f : sim_->Frames()) {
      if (std::find(std::begin(kWatched), std::end(kWatched), f.pdu) != std::end(kWatched)) out.push_back(f.pdu);
    }
    return out;
  }
};

TEST_F(MediaTypes, EveryMediaTypeWithTheCtiRequestsItSendsAndItsResult) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(0, kUserRtpFlag));  // third party by type 14
  ASSERT_NO_FATAL_FAILURE(OpenWith(1, kUserRtpFlag));  // user RTP by type 3
  ASSERT_NO_FATAL_FAILURE(OpenWith(2, kUserRtpFlag));  // ports per call by type 9
  ASSERT_NO_FATAL_FAILURE(OpenWith(3, 0));             // media by the provider
  ASSERT_NO_FATAL_FAILURE(OpenWith(4, 0));             // a phone
  std::vector<DWORD> userRtp(70, 0);
  userRtp[0] = 3;
  userRtp[2] = htonl(INADDR_LOOPBACK);
  userRtp[3] = 32000;
  std::vector<DWORD> perCall(68, 0);
  perCall[0] = 9;
  using M = std::vector<uint32_t>;
  const M deviceAndLine = {JyrMsg::DeviceRegisterDeviceRequest, JyrMsg::LineOpenRequest};
  struct Case {
    const char* name;
    DWORD line;
    std::vector<DWORD> record;
    LONG result;  // kPending: completes with 0
    M sent;       // the CTI requests it sends
  };
  const Case cases[] = {
      {"3 user RTP", 1, userRtp, kPending, deviceAndLine},
      {"3 again, other addresses", 1, {3, 0, 0, 0}, LINEERR_OPERATIONFAILED, {}},
      {"9 ports per call", 2, perCall, kPending, deviceAndLine},
      {"9 on a line without user RTP", 3, perCall, LINEERR_OPERATIONUNAVAIL, {}},
      {"10 call destination, no call", 2, {10, 0, htonl(INADDR_LOOPBACK), 31000}, LINEERR_INVALCALLHANDLE, {}},
      {"10 before ports per call", 1, {10, 0, htonl(INADDR_LOOPBACK), 31000}, LINEERR_OPERATIONUNAVAIL, {}},
      {"25 IPv6 call destination, no call", 2, {25, 0, 0, 0, 0, 1, 31000, 0}, LINEERR_INVALCALLHANDLE, {}},
      {"14 third party on a phone", 4, {14, 0}, LINEERR_OPERATIONUNAVAIL, {}},
      {"14 third party", 0, {14, 0}, kPending, {JyrMsg::DeviceOpenRequest, JyrMsg::LineOpenRequest}},
      {"14 again: open already", 0, {14, 0}, kPending, {}},
      {"17 SRTP ids, provider not secure", 3, {17, 0, 1, 4, 24, 0, 1}, LINEERR_OPERATIONUNAVAIL, {}},
      {"18 send-line-open on a user RTP line", 1, {18, 0}, LINEERR_OPERATIONUNAVAIL, {}},
      {"18 send-line-open on a port open with its line", 3, {18, 0}, kPending, {}},
      {"26 IPv6 address on an IPv4 device", 3, {26, 0, 0, 0, 0, 0, 0, 1}, LINEERR_OPERATIONUNAVAIL, {}},
      {"38 early offer on a phone", 4, {38, 0, 1, 1}, LINEERR_OPERATIONUNAVAIL, {}},
      {"38 early offer, third party", 0, {38, 0, 1, 1}, LINEERR_OPERATIONUNAVAIL, {}},
      {"38 early offer, ports per call", 2, {38, 0, 1, 1}, LINEERR_OPERATIONUNAVAIL, {}},
      {"38 early offer off while off", 3, {38, 0, 1, 0}, LONG(0xC0000009), {}},
      {"38 early offer on", 3, {38, 0, 1, 1}, kPending, {JyrMsg::DeviceSetGetPortSupportRequest}},
      {"38 early offer on while on", 3, {38, 0, 1, 1}, LONG(0xC0000009), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Sent().size();
    const AsyncCall call = Request(c.line, c.record);
    ASSERT_NO_FATAL_FAILURE(ExpectOutcome(call, c.result));
    const M all = Sent();
    EXPECT_EQ(M(all.begin() + long(before), all.end()), c.sent);
  }
  parlowsim::MediaRegistration reg;
  ASSERT_TRUE(Registered(1, &reg));
  EXPECT_EQ(reg.receive.port, 32000u);
  ASSERT_TRUE(Registered(2, &reg));
  EXPECT_TRUE(reg.logicalChannel);
  ASSERT_TRUE(Registered(3, &reg));
  EXPECT_TRUE(reg.EarlyOffer()) << "the switch took the port-support request";
  EXPECT_FALSE(Registered(0)) << "third party: no media";
}

}  // namespace

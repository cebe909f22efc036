// A CTI route point whose application terminates the media itself, through
// the host: the application registers its RTP ports per call, names where
// each offered call's audio goes, and answers; the calling CTI port's
// channel then sends there, and what arrives is the G.711 decode of what the
// port's consumer wrote. A second call the application redirects to a
// phone, which is offered it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "provider/media/tests/MediaHostFixture.h"
#include "rovido/stream/tests/FarEnd.h"
#include "tools/parlow-sim/switch/LineFeatureSwitch.h"

using namespace mediatest;

namespace {

constexpr DWORD kRoutePoint = 0, kPort = 1, kPhone = 2;
constexpr DWORD kStartTransmissionNotice = 1;

// Record 9 (272 bytes): RTP ports given per call, G.711 mu-law offered.
std::vector<DWORD> PerCallRegistration() {
  std::vector<DWORD> r(68, 0);
  r[0] = 9;
  r[13] = 1;   // capabilities, at 52
  r[14] = 4;   // G.711 mu-law
  r[15] = 20;  // frames per packet
  r[16] = 64000;
  return r;
}

// The application's RTP receiver: a UDP socket on loopback.
class AppReceiver {
 public:
  AppReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    port_ = farend::FreePortPair();
    if (fd_ >= 0 && port_ != 0 && !farend::BindLoopback(fd_, port_)) port_ = 0;
    timeval t{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~AppReceiver() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t Port() const { return port_; }
  // The payloads of the mu-law packets that came, decoded: one frame each.
  void Drain(std::vector<std::vector<int16_t>>* frames) {
    uint8_t packet[1500];
    for (;;) {
      const ssize_t n = recv(fd_, packet, sizeof packet, 0);
      if (n <= 0) return;
      const size_t header = 12 + 4 * size_t(packet[0] & 0x0F);
      if ((packet[0] & 0xC0) != 0x80 || (packet[1] & 0x7F) != 0 || size_t(n) <= header) continue;
      std::vector<int16_t> f;
      for (ssize_t i = ssize_t(header); i < n; ++i) f.push_back(halvo::test::g711ref::UlawDecoded(packet[i]));
      frames->push_back(std::move(f));
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class RoutePoint : public MediaHost {
 protected:
  void SetUp() override {
    ports_ = {kPort};
    features_ = std::make_unique<parlowsim::LineFeatureSwitch>();
    StartSwitchHost("media-route-point", 3);
    // A redirected call moves as the switch's call.
    if (switch_) features_->MoveCallsOn(switch_.get());
  }
  bool HandleAhead(const std::vector<uint8_t>& m, Replies* out) override { return features_->Handle(m, out); }
  void ShapePopulation(parlowsim::PopulationConfig& p) override {
    MediaHost::ShapePopulation(p);
    p.routePoints = {kRoutePoint};
  }

  // The port calls the route point: the call offered there.
  std::optional<HostCall> CallRoutePoint(CallId* made, CallId other = 0) {
    const AsyncCall call = host_->MakeCall(kPort, Dn16(kRoutePoint));
    if (!call.Pending() || Completed(call) != 0) return std::nullopt;
    *made = call.call;
    std::optional<HostCall> found;
    WaitUntil([&] {
      for (const HostCall& c : host_->Calls()) {
        if (c.deviceId == kRoutePoint && c.origin == halvo::tapi::CallOrigin::Offered && c.hdCall && c.id != other &&
            c.state == LINECALLSTATE_OFFERING)
          found = c;
      }
      return found.has_value();
    }, std::chrono::seconds(20));
    return found;
  }

  std::unique_ptr<parlowsim::LineFeatureSwitch> features_;
};

TEST_F(RoutePoint, AnAnsweredCallsAudioGoesWhereTheApplicationSaidAndARedirectedOneReachesThePhone) {
  const unsigned poolBefore = _RtpPortsInUse();
  AppReceiver app;
  ASSERT_NE(app.Port(), 0);
  // The application's line: user control of RTP, its ports given per call.
  ASSERT_NO_FATAL_FAILURE(OpenWith(kRoutePoint, kUserRtpFlag));
  const AsyncCall registration = Request(kRoutePoint, PerCallRegistration());
  ASSERT_TRUE(registration.Pending()) << std::hex << registration.result;
  ASSERT_EQ(Completed(registration), 0);
  parlowsim::MediaRegistration reg;
  ASSERT_TRUE(switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(kRoutePoint), &reg));
  EXPECT_EQ(reg.receive.port, 0u);
  EXPECT_EQ(reg.codecs, (std::vector<uint32_t>{4}));
  // The route point holds no channel of the provider's: its media is the application's.
  EXPECT_EQ(ChannelOf(kRoutePoint), INVALID_CHANNEL);
  EXPECT_EQ(_RtpPortsInUse(), poolBefore);
  ASSERT_EQ(host_->OpenLine(kPort), 0);
  ASSERT_EQ(host_->OpenLine(kPhone), 0);
  const uint32_t channel = ChannelOf(kPort);
  ASSERT_NE(channel, INVALID_CHANNEL);

  CallId made = 0;
  const std::optional<HostCall> offered = CallRoutePoint(&made);
  ASSERT_TRUE(offered);
  const AsyncCall destination =
      Request(kRoutePoint, {10, 0, htonl(INADDR_LOOPBACK), app.Port()}, offered->hdCall);
  ASSERT_TRUE(destination.Pending()) << std::hex << destination.result;
  ASSERT_EQ(Completed(destination), 0);
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitState(made, LINECALLSTATE_CONNECTED));
  // The port's channel sends to the application's address; the application
  // is told where to send: the port's receive port.
  ChannelView view;
  ASSERT_TRUE(WaitUntil([&] { return view.Read(channel) && view.SendsTo(app.Port()); }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& e : host_->CallJournal(offered->id)) {
      if (e.kind == EntryKind::LineEvent && e.message == LINE_CALLDEVSPECIFIC &&
          (e.param1 & 0xFF) == kStartTransmissionNotice && (e.param3 >> 16) == view.recvPort)
        return true;
    }
    return false;
  }, std::chrono::seconds(20))) << "no start of transmission toward the port reached the application";

  Consumer& consumer = NewConsumer();
  ASSERT_EQ(OpenConsumer(view, &consumer), "");
  const auto& frames = consumer.written.emplace_back(ToneFrames(40, 7));
  for (const auto& f : frames) {
    EXPECT_TRUE(_RtpStreamWriteEx(consumer.send, const_cast<int16_t*>(f.data()), 320, nullptr, nullptr));
  }
  std::vector<std::vector<int16_t>> heard;
  size_t matched = 0;
  WaitUntil([&] {
    app.Drain(&heard);
    matched = MatchedInOrder(heard, frames);
    return matched >= 20;
  }, std::chrono::seconds(20));
  EXPECT_GE(matched, 20u) << heard.size() << " packets came";
  CloseStreams();
  EXPECT_EQ(Completed(host_->Drop(made)), 0);
  ASSERT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));
  ASSERT_TRUE(WaitUntil([&] { return view.Read(channel) && view.remotePort == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(host_->CloseCall(made), 0);
  EXPECT_EQ(host_->CloseCall(offered->id), 0);

  // Redirected: the caller's call is offered at the phone, the route point's goes.
  CallId second = 0;
  const std::optional<HostCall> again = CallRoutePoint(&second, offered->id);
  ASSERT_TRUE(again);
  EXPECT_EQ(Completed(host_->Redirect(again->id, Dn16(kPhone))), 0);
  ASSERT_TRUE(AwaitState(again->id, LINECALLSTATE_IDLE));
  const std::optional<HostCall> atPhone = AwaitOffered(kPhone);
  ASSERT_TRUE(atPhone);
  EXPECT_EQ(Completed(host_->Drop(second)), 0);
  ASSERT_TRUE(AwaitState(second, LINECALLSTATE_IDLE));
  EXPECT_EQ(host_->CloseCall(second), 0);
  EXPECT_EQ(host_->CloseCall(again->id), 0);
  EXPECT_EQ(host_->CloseLine(kRoutePoint), 0);
  EXPECT_EQ(host_->CloseLine(kPort), 0);
  EXPECT_EQ(host_->CloseLine(kPhone), 0);
  EXPECT_EQ(_RtpPortsInUse(), poolBefore);
}

}  // namespace

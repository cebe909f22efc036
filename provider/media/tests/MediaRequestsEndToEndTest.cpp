// The line's media requests through the host: a CTI port opened with the
// delayed-device-open flag is registered with its media channel only by its
// send-line-open request; every media request type with its CTI outcome.
#include <gtest/gtest.h>

#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/media/tests/MediaHostFixture.h"

using namespace mediatest;

namespace {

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
    if (c.result == kPending) {
      ASSERT_TRUE(call.Pending()) << std::hex << call.result;
      EXPECT_EQ(Completed(call), 0);
    } else {
      EXPECT_EQ(call.result, c.result) << std::hex << call.result;
    }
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

}  // namespace

// The session's protocol decisions, checked as tables without sockets or threads.
#include <gtest/gtest.h>

#include "platform/base/WinError.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/SessionRules.h"

using namespace halvo::cti;

TEST(SessionRules, ProviderClosedReasons) {
  struct Case {
    DWORD reason;
    ProviderClosedAction action;
  } cases[] = {
      {0, ProviderClosedAction::Reconnect},
      {1, ProviderClosedAction::Reconnect},
      {6, ProviderClosedAction::Reconnect},
      {7, ProviderClosedAction::ReportDuplicateCertificateThenReconnect},
      {8, ProviderClosedAction::StopReconnecting},
      {9, ProviderClosedAction::StopReconnecting},
      {10, ProviderClosedAction::Reconnect},
      {11, ProviderClosedAction::StopReconnecting},
      {12, ProviderClosedAction::StopReconnecting},
      {13, ProviderClosedAction::Reconnect},
      {0xFFFFFFFF, ProviderClosedAction::Reconnect},
  };
  for (const Case& c : cases) EXPECT_EQ(ProviderClosedActionFor(c.reason), c.action) << c.reason;
}

TEST(SessionRules, HeartbeatIntervals) {
  struct Case {
    DWORD client, server, asked;
    DWORD wantClient, wantServer;
  } cases[] = {
      {30, 30, 45, 30, 30},  // the server's values hold
      {0, 20, 45, 45, 20},   // a zero client interval would flood
      {10, 0, 45, 10, 45},   // a zero server interval would close after every message
      {0, 0, 2, 2, 2},
  };
  for (const Case& c : cases) {
    HeartbeatIntervals got = IntervalsFromOpenResponse(c.client, c.server, c.asked);
    EXPECT_EQ(got.clientSeconds, c.wantClient);
    EXPECT_EQ(got.serverSeconds, c.wantServer);
  }
  EXPECT_EQ(ServerHeartbeatBeforeOpen(15000), 15u);
  EXPECT_EQ(ServerHeartbeatBeforeOpen(4999), 4u);
  EXPECT_EQ(kSilenceReadSeconds, 2);

  EXPECT_EQ(HeartbeatWaitMs(0), 1000u) << "one second at least";
  EXPECT_EQ(HeartbeatWaitMs(1), 1000u);
  EXPECT_EQ(HeartbeatWaitMs(30), 30000u);
  // Intervals too large for milliseconds in 32 bits stay just below INFINITE.
  EXPECT_EQ(HeartbeatWaitMs(4294967), 4294967000u);
  EXPECT_EQ(HeartbeatWaitMs(4294968), 4294967000u);
  EXPECT_EQ(HeartbeatWaitMs(0xFFFFFFFF), 4294967000u);
  EXPECT_LT(HeartbeatWaitMs(0xFFFFFFFF), INFINITE);
}

TEST(SessionRules, ReconnectDelays) {
  EXPECT_EQ(ReconnectDelayMs(0, 5000, 30, 1), 100u);
  EXPECT_EQ(ReconnectDelayMs(2, 5000, 30, 1), 2000u);
  EXPECT_EQ(ReconnectDelayMs(7, 5000, 30, 1), 5000u);
  EXPECT_EQ(ReconnectDelayMs(-1, 5000, 30, 1), 5000u);
  // Type 1: the retry interval plus whole seconds drawn from the seed by one
  // step of the minimal standard generator (16807 x seed mod 2^31-1), low 15 bits.
  EXPECT_EQ(ReconnectDelayMs(1, 5000, 30, 1), 5000u + 1000u * ((16807u & 0x7FFF) % 30));
  const uint64_t step = (16807ull * 1700000000ull) % 2147483647ull;
  EXPECT_EQ(ReconnectDelayMs(1, 5000, 30, 1700000000u), 5000u + 1000u * DWORD((step & 0x7FFF) % 30));
  EXPECT_EQ(ReconnectDelayMs(1, 100, 0, 1234), 100u) << "no random part with a range of 0";
  for (uint32_t seed = 1; seed < 2000; seed += 37) {
    DWORD d = ReconnectDelayMs(1, 250, 30, seed);
    EXPECT_GE(d, 250u);
    EXPECT_LE(d, 250u + 29000u);
    EXPECT_EQ((d - 250) % 1000, 0u);
  }
}

TEST(SessionRules, OnlyStopAndShutdownAreFinal) {
  for (int32_t state = 0; state <= 16; ++state) {
    EXPECT_EQ(IsFinalConnectState(state),
              state == TspConnectState_TspShuttingDown || state == TspConnectState_StopInitialization)
        << state;
  }
}

TEST(SessionRules, ProviderOpenFailureMaps) {
  EXPECT_TRUE(IsCtiErrorCode(0x8CCC0060));
  EXPECT_TRUE(IsCtiErrorCode(0x8CC00000));
  EXPECT_TRUE(IsCtiErrorCode(0xFFFFFFFF)) << "a mask test, as the protocol defines it";
  EXPECT_FALSE(IsCtiErrorCode(0xA0000002));
  EXPECT_FALSE(IsCtiErrorCode(0x8C000000));
  EXPECT_FALSE(IsCtiErrorCode(0));

  struct Temporary {
    DWORD code, number;
  } temporary[] = {{0x8CCC0075, 3}, {0x8CCC0063, 4}, {0x8CCC0001, 5}, {0x8CCC005E, 6}, {0x8CCC00D7, 15}};
  for (const auto& t : temporary) {
    EXPECT_TRUE(IsProviderOpenTemporaryFailure(t.code)) << std::hex << t.code;
    EXPECT_EQ(TemporaryOpenFailureNumber(t.code), t.number) << std::hex << t.code;
    EXPECT_EQ(PermanentOpenFailureNumber(t.code), 16u) << std::hex << t.code;
    EXPECT_FALSE(OpenFailureStopsInitialization(t.code));
  }
  struct Permanent {
    DWORD code, number;
    bool stops;
  } permanent[] = {{0x8CCC0060, 7, false},  {0x8CCC005F, 8, false},  {0x8CCC0051, 9, false},
                   {0x8CCC0052, 9, false},  {0x8CCC0050, 10, false}, {0x8CCC0055, 10, false},
                   {0x8CCC00D8, 11, true},  {0x8CCC00D1, 13, false}, {0x8CCC00D0, 14, false},
                   {0x8CCC00D9, 17, true},  {0x8CCC0047, 16, false}, {0x8CCC0002, 16, false}};
  for (const auto& p : permanent) {
    EXPECT_FALSE(IsProviderOpenTemporaryFailure(p.code)) << std::hex << p.code;
    EXPECT_EQ(PermanentOpenFailureNumber(p.code), p.number) << std::hex << p.code;
    EXPECT_EQ(TemporaryOpenFailureNumber(p.code), 16u) << std::hex << p.code;
    EXPECT_EQ(OpenFailureStopsInitialization(p.code), p.stops) << std::hex << p.code;
  }
  EXPECT_EQ(ConnectionFailureNumber(0xA000000D), 11u);
  EXPECT_EQ(ConnectionFailureNumber(0), 2u);
  EXPECT_EQ(ConnectionFailureNumber(0xA0000002), 2u);

  // The protocol client's own names for them give the same answers.
  EXPECT_EQ(CJYRHelperBase::MapProviderOpenTempFailureToJyrHError(0x8CCC0063), 4u);
  EXPECT_EQ(CJYRHelperBase::MapProviderOpenPermFailureToJYRHError(0x8CCC0050), 10u);
  EXPECT_TRUE(CJYRHelperBase::IsProviderOpenTempFailure(0x8CCC0001));
}

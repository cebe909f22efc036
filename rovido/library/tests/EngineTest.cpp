#include <gtest/gtest.h>

#include "rovido/codec/CodecManager.h"
#include "rovido/library/tests/LibraryTestSupport.h"

using halvo::testing::LibraryTest;
using halvo::testing::TraceCapture;

namespace {
class EngineTest : public LibraryTest {};
}  // namespace

TEST_F(EngineTest, OpensAndClosesAHundredTimesClean) {
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(_RovIdoOpen2(FirstPort(), 10, 0, &loopback), 1) << "round " << round << " error " << _RtpGetLastError();
    ASSERT_TRUE(_IsRtpApiLayerUp());
    ASSERT_EQ(_RtpPortsFirst(), FirstPort());
    ASSERT_EQ(_RtpPortsAll(), 10);
    const unsigned short port = _RtpPortReserve();
    ASSERT_NE(port, 0);
    _RtpPortFree(port);
    ASSERT_TRUE(_RovIdoClose());
    ASSERT_FALSE(_IsRtpApiLayerUp());
  }
  EXPECT_FALSE(_RovIdoClose());
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_OPEN);
}

TEST_F(EngineTest, OneGivenAddressMakesATableOfOneWithPort65535) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 10, 0, &loopback), 1);
  EXPECT_TRUE(TraceCapture::Contains("RTP Library init (OK):\nports: 10\nport[00000]="));
  EXPECT_TRUE(TraceCapture::Contains("RTP Library started with 4 active timers."));
  EXPECT_FALSE(TraceCapture::Contains("SRTP_INIT FAILED"));
  sRTPAddrInfo table[2]{};
  int32_t bytes = sizeof table;
  EXPECT_EQ(_EpLocalAddrGetAll(table, &bytes), 1);
  EXPECT_EQ(_RtpAddrGetPort(&table[0]), 65535);
  EXPECT_EQ(table[0].ai.ai_protocol, 17);
  EXPECT_EQ(table[0].ai.ai_socktype, 2);
  EXPECT_EQ(table[0].sock, kRtpInvalidSocket);
  char text[64] = "";
  ASSERT_NE(_RtpAddrToString(&table[0], false, text, sizeof text), nullptr);
  EXPECT_STREQ(text, "127.0.0.1");
  // Too small an array: the needed size comes back.
  bytes = 10;
  EXPECT_EQ(_EpLocalAddrGetAll(table, &bytes), 1);
  EXPECT_EQ(bytes, 256);
  EXPECT_EQ(_RtpGetLastError(), EP_ERR_PARAM_INVALID);
}

TEST_F(EngineTest, OpeningTwiceLeavesTheFirstOpenAsItWas) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 10, 0, &loopback), 1);
  EXPECT_EQ(_RovIdoOpen2(FirstPort() + 100, 30, 0, nullptr), 1);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_ALREADY_OPEN);
  EXPECT_EQ(_RtpPortsFirst(), FirstPort());
  EXPECT_EQ(_RtpPortsAll(), 10);
  EXPECT_TRUE(_RovIdoClose());
  EXPECT_FALSE(_RovIdoClose());
}

TEST_F(EngineTest, NotOpenAnswers) {
  EXPECT_EQ(_RtpPortsFirst(), 0);
  EXPECT_EQ(_RtpGetLastError(), 0);
  EXPECT_EQ(_RtpPortsAll(), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_OPEN);
  EXPECT_EQ(_RtpPortReserve(), 0);
  TraceCapture::Clear();
  _RtpTraceAllPorts();
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_OPEN);
  EXPECT_TRUE(TraceCapture::Contains("Ports pool:"));
}

TEST_F(EngineTest, PortsAreCountedAndListed) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 3, 0, &loopback), 1);
  EXPECT_EQ(_RtpPortsInUse(), 0);
  const unsigned short a = _RtpPortReserve();
  const unsigned short b = _RtpPortReserve();
  EXPECT_EQ(a, FirstPort());
  EXPECT_EQ(b, FirstPort() + 2);
  EXPECT_EQ(_RtpPortsInUse(), 2);
  _RtpPortFree(a);
  EXPECT_EQ(_RtpPortsInUse(), 1);
  _RtpPortFree(a);  // freed twice: neither listed twice nor counted twice
  EXPECT_EQ(_RtpPortsInUse(), 1);
  _RtpPortFree(FirstPort() + 100);  // outside the pool
  EXPECT_EQ(_RtpPortsInUse(), 1);
  TraceCapture::Clear();
  _RtpTraceAllPorts();
  const std::string expected = "Ports pool: " + std::to_string(FirstPort() + 4) + " " + std::to_string(a) + " 0";
  EXPECT_TRUE(TraceCapture::Contains(expected)) << expected;
  EXPECT_EQ(_RtpPortAtIdx(0), FirstPort() + 4);
  EXPECT_EQ(_RtpPortAtIdx(9), 0);
  _RtpPortFree(b);
}

TEST_F(EngineTest, AddressRecordsWithPoolPorts) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 2, 0, &loopback), 1);
  sRTPAddrInfo* first = _EpLocalAddrPortGet();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(_RtpAddrGetPort(first), FirstPort());
  EXPECT_EQ(_EpLocalAddrPortGetByIdx(1), nullptr);
  EXPECT_EQ(_RtpGetLastError(), EP_ERR_PARAM_INVALID);
  EXPECT_EQ(_EpLocalAddrPortGetByFamily(23), nullptr);
  EXPECT_EQ(_RtpGetLastError(), EP_ERR_NO_FAMILY_ADDRESS);
  sRTPAddrInfo* second = _EpLocalAddrPortGetByFamily(2);
  ASSERT_NE(second, nullptr);
  sRTPAddrInfo* none = _EpLocalAddrPortGet();  // the pool is empty: port 0
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(_RtpAddrGetPort(none), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NO_PORT);
  _EpLocalAddrPortFree(none);
  _EpLocalAddrPortFree(first);
  _EpLocalAddrPortFree(second);
  _EpLocalAddrPortFree(nullptr);
  EXPECT_EQ(_RtpPortsInUse(), 0);

  sRTPAddrInfo out{};
  EXPECT_EQ(_RovIdoGetFirstAddrByFamily(2, &out), &out);
  EXPECT_EQ(out.ai.ai_addr, out.addr);
  EXPECT_EQ(_RovIdoGetFirstAddrByFamily(23, &out), nullptr);
  EXPECT_EQ(_RtpGetLastError(), 0);
  EXPECT_EQ(_RovIdoGetFirstAddrByFamily(2, nullptr), nullptr);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_PARAM_INVALID);
}

TEST_F(EngineTest, ChannelIdOfAnUnknownHandle) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 2, 0, &loopback), 1);
  int object = 0;
  EXPECT_EQ(_RtpGetTspId(&object), 0xFFFFFFFFu);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_FOUND);
  EXPECT_EQ(_RtpSetTspId(&object, 5), 0xFFFFFFFFu);
}

TEST_F(EngineTest, CodecPlugInsAreLoadedWithTheEngineAndUnloadedWithIt) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 2, 0, &loopback), 1);
  WAVEFORMATEX formats[8]{};
  int32_t bytes = sizeof formats;
  ASSERT_EQ(_RtpGetAllCodecs(formats, &bytes), 4);
  const WORD tags[] = {formats[0].wFormatTag, formats[1].wFormatTag, formats[2].wFormatTag, formats[3].wFormatTag};
  EXPECT_EQ(tags[0], 0x133);  // G.729, mu-law, A-law, PCM: each loaded plug-in goes in front
  EXPECT_EQ(tags[1], WAVE_FORMAT_MULAW);
  EXPECT_EQ(tags[2], WAVE_FORMAT_ALAW);
  EXPECT_EQ(tags[3], WAVE_FORMAT_PCM);
  ASSERT_TRUE(_RovIdoClose());
  bytes = sizeof formats;
  EXPECT_EQ(_RtpGetAllCodecs(formats, &bytes), 0);
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 2, 0, &loopback), 1);
  bytes = sizeof formats;
  EXPECT_EQ(_RtpGetAllCodecs(formats, &bytes), 4) << "no second copy of a plug-in";
}

/*
 * Drives the media library through its C functions in the test's own process. The tests size the
 * port pool from registry values, check which opens are refused, run the global setters, and feed
 * a receiving stream with packets from a plain UDP socket to watch its drop counters. The last
 * error is shared state that a later call may overwrite, so it is read right after the call it
 * belongs to. The settings belong to the process and not to a fixture, which is why the tests put
 * most of them back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "rovido/engine/RtpGlobals.h"
#include "rovido/library/StreamCounts.h"
#include "rovido/library/tests/LibraryTestSupport.h"
#include "rovido/stream/api/RtpStreamApi.h"

using halvo::testing::LibraryTest;
using halvo::testing::TraceCapture;

namespace {

class RtpApiTest : public LibraryTest {
 protected:
  // The library's key on the reported version (6.1): the network service's hive.
  static constexpr const char* kPath = "S-1-5-20\\Software\\Halvo Systems, Inc.\\ROVIdo";

  // Creates the key at first use and opens it afterwards. An ASSERT in here leaves this helper but
  // not the test that called it, which goes on with the value unwritten.
  void SetDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), 0);
    RegCloseKey(key);
  }
  void SetText(const char* name, const char* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    // A REG_SZ value is stored with its terminating zero, hence the length plus one.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)),
              0);
    RegCloseKey(key);
  }
};

}  // namespace

TEST_F(RtpApiTest, RegistryRangeSizesThePool) {
  // A zero end or count means that the value is not written at all. The first case gives (20399 -
  // 20000 + 1) >> 1 = 200 pairs. In the second the odd start 20001 goes down to 20000, and the
  // result is 50 whether 100 or 101 ports are halved.
  struct Case { DWORD start; DWORD end; DWORD count; unsigned short first; unsigned short pairs; } cases[] = {
      {20000, 20399, 0, 20000, 200},  // (end - start + 1) >> 1
      {20001, 20100, 0, 20000, 50},   // the first port is made even
      {21000, 0, 50, 21000, 50},      // no end: the pair count
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_USERS, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Registry values last from one case to the next. Without this the third case would still find
    // the end 20100 of the second and would not fall back to the pair count.
    RegDeleteValueA(key, "UDPPortRangeEnd");
    RegDeleteValueA(key, "RTPPortsNmb");
    RegCloseKey(key);
    SetDword("UDPPortRangeStart", c.start);
    if (c.end != 0) SetDword("UDPPortRangeEnd", c.end);
    if (c.count != 0) SetDword("RTPPortsNmb", c.count);
    SetText("RTPDefaultAddr", "127.0.0.1");
    ASSERT_EQ(_RovIdoOpenDefault(), 1) << c.start << " error " << _RtpGetLastError();
    EXPECT_EQ(_RtpPortsFirst(), c.first) << c.start;
    EXPECT_EQ(_RtpPortsAll(), c.pairs) << c.start;
    // The next case needs a closed library, so that its open builds a new pool from the new
    // values.
    ASSERT_TRUE(_RovIdoClose());
  }
}

TEST_F(RtpApiTest, RegistryOpenRefusals) {
  // A null root or path is a parameter error. A path that leads to no key, or a key whose values
  // give no ports, is a registry error.
  EXPECT_EQ(_RovIdoOpenByRegistry(nullptr, kPath), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_PARAM_INVALID);
  EXPECT_TRUE(TraceCapture::Contains("RTP_ERR_PARAM_INVALID: RovIdoOpenByRegistry hRoot: (nil) tRegKeyPath: "));
  EXPECT_EQ(_RovIdoOpenByRegistry(HKEY_USERS, nullptr), 0);
  EXPECT_TRUE(TraceCapture::Contains("tRegKeyPath: <null>"));
  EXPECT_EQ(_RovIdoOpenByRegistry(HKEY_USERS, kPath), 0);  // no key
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_REGISTRY);
  SetDword("UDPPortRangeStart", 21000);
  // With no range end the pair count decides, and zero pairs cannot make a pool.
  SetDword("RTPPortsNmb", 0);
  EXPECT_EQ(_RovIdoOpenByRegistry(HKEY_USERS, kPath), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_REGISTRY);
}

TEST_F(RtpApiTest, SettersKeepTheirRules) {
  // The return is the number in force after the call: 7 and 0 both give 4, while 2 is accepted.
  // The trace line of the open below shows that the number is really used.
  EXPECT_EQ(_RovIdoSetNmbTimersMax(7), 4);
  EXPECT_EQ(_RovIdoSetNmbTimersMax(0), 4);
  EXPECT_EQ(_RovIdoSetNmbTimersMax(2), 2);
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 4, 0, &loopback), 1);
  EXPECT_TRUE(TraceCapture::Contains("RTP Library started with 2 active timers."));
  ASSERT_TRUE(_RovIdoClose());
  // Put back for the tests that run later in the same process.
  EXPECT_EQ(_RovIdoSetNmbTimersMax(4), 4);

  // These setters share one rule, so a table of setter, getter and initial value covers them. The
  // loop relies on nothing in the process having changed the values before.
  struct Case { int (*set)(int); int (*get)(); int initial; } cases[] = {
      {_RtpGlobalsSetPcktFract4Silence, _RtpGlobalsGetPcktFract4Silence, 200},
      {_RtpGlobalsSetMaxRtpPacketSizeMs, _RtpGlobalsGetMaxRtpPacketSizeMs, 70},
      {_RtpGlobalsSetMaxNmbOfLateSrcPckts, _RtpGlobalsGetMaxNmbOfLateSrcPckts, 100},
      {_RtpGlobalsPerfSetWaitMissedRtpPckts, _RtpGlobalsPerfGetWaitMissedRtpPckts, 100},
      {_RtpGlobalsPerfSetWaitTransBytes, _RtpGlobalsPerfGetWaitTransBytes, 2000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.get(), c.initial);
    // A planted error, so that the 0 read after the setter must come from the setter.
    _RtpSetLastError(5);
    EXPECT_EQ(c.set(-1), c.initial);  // a negative value changes nothing
    EXPECT_EQ(_RtpGetLastError(), 0);  // and the error is cleared
    EXPECT_EQ(c.set(0), 0);
    // Checks an ordinary set and restores the initial value at once.
    EXPECT_EQ(c.set(c.initial), c.initial);
  }
  EXPECT_EQ(_RtpGlobalsGetPerfSettings(), 2u);
  EXPECT_EQ(_RtpGlobalsSetPerfSettings(0), 0u);
  EXPECT_EQ(_RtpGlobalsSetPerfSettings(2), 2u);
  EXPECT_FALSE(_RtpGlobalsGetMissedRtpInPacketsCheck());
  EXPECT_TRUE(_RtpGlobalsEnableMissedRtpInPacketsCheck(true));
  EXPECT_FALSE(_RtpGlobalsEnableMissedRtpInPacketsCheck(false));
  static int calls = 0;
  // A lambda without captures converts to a plain function pointer. It can still reach the counter
  // because that is static, which also keeps the callback valid after this test, since null does
  // not remove it.
  const RovIdoPerfCallback callback = [] { ++calls; };
  EXPECT_EQ(_RovIdoGetPerfCallback(), nullptr);
  EXPECT_EQ(_RovIdoSetPerfCallback(callback), callback);
  EXPECT_EQ(_RovIdoSetPerfCallback(nullptr), callback);  // null keeps the one in force
  // Setting a callback must not call it.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(_RovIdoIsLinkLocalAddrsEnabled());
  // The switch functions return the state after the call, so switching off answers false.
  EXPECT_FALSE(_RovIdoEnableLinkLocalAddrs(false));
  EXPECT_FALSE(_RovIdoIsLinkLocalAddrsEnabled());
  EXPECT_TRUE(_RovIdoEnableLinkLocalAddrs(true));
  EXPECT_TRUE(_RovIdoEnableTunnelAddrs(true));
  EXPECT_TRUE(_RovIdoIsTunnelAddrsEnabled());
}

TEST_F(RtpApiTest, ATableFromAGivenAddressIsKeptWhenSwitchesChange) {
  // The pool is opened on one given address, so the table holds that one record. Both switches go
  // off after the open, and the count must still be 1.
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 4, 0, &loopback), 1);
  _RovIdoEnableLinkLocalAddrs(false);
  _RovIdoEnableTunnelAddrs(false);
  sRTPAddrInfo table[4]{};
  // Goes in as the table's size in bytes, not in records.
  int32_t bytes = sizeof table;
  EXPECT_EQ(_EpLocalAddrGetAll(table, &bytes), 1);
  _RovIdoEnableLinkLocalAddrs(true);
  _RovIdoEnableTunnelAddrs(true);
}

TEST_F(RtpApiTest, AReceivingStreamTellsThePacketsItDropped) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 4, 0, &loopback), 1);
  // Both formats are mono at 8000 Hz. At 20 ms that makes 160 samples, which is 160 bytes of
  // A-law, the payload size sent below.
  constexpr WAVEFORMATEX alaw{6, 1, 8000, 8000, 1, 8, 0}, pcm{1, 1, 8000, 16000, 2, 16, 0};
  void* session = _RtpSessionOpen(nullptr);
  void* conn = _RtpConnectionOpen(session, nullptr);
  void* stream = _RtpStreamOpen(conn, 1, &alaw, 20, &pcm, 20, nullptr, nullptr);
  ASSERT_NE(stream, nullptr) << _RtpGetLastError();
  // 99 is a mark: a later 0 proves that the call wrote the result.
  uint64_t dropped = 99;
  // A handle of the wrong kind gives 16202 and a null output 16004. The other counter functions
  // below keep to the same two codes.
  EXPECT_FALSE(_RtpStreamReceiveDropsGet(conn, &dropped));
  EXPECT_EQ(_RtpGetLastError(), 16202);
  EXPECT_FALSE(_RtpStreamReceiveDropsGet(stream, nullptr));
  EXPECT_EQ(_RtpGetLastError(), 16004);
  ASSERT_TRUE(_RtpStreamReceiveDropsGet(stream, &dropped));
  EXPECT_EQ(dropped, 0u);
  uint64_t missed = 99;
  EXPECT_FALSE(_RtpStreamReceiveMissedGet(conn, &missed));
  EXPECT_EQ(_RtpGetLastError(), 16202);
  EXPECT_FALSE(_RtpStreamReceiveMissedGet(stream, nullptr));
  EXPECT_EQ(_RtpGetLastError(), 16004);
  ASSERT_TRUE(_RtpStreamReceiveMissedGet(stream, &missed));
  EXPECT_EQ(missed, 0u);
  // Each kind of drop by its name, in a table that ends with a null name.
  const std::vector<std::string> kinds = {"bound", "unread", "socket", "sequence", "foreign",
                                          "ssrc",  "late",   "unprotect", "header", "inactive"};
  for (uint32_t i = 0; i < kinds.size(); ++i) {
    ASSERT_NE(_RtpStreamReceiveDropCauseName(i), nullptr) << i;
    EXPECT_EQ(_RtpStreamReceiveDropCauseName(i), kinds[i]);
    uint64_t count = 99;
    ASSERT_TRUE(_RtpStreamReceiveDropCauseGet(stream, i, &count)) << kinds[i];
    EXPECT_EQ(count, 0u) << kinds[i];
  }
  const auto kindCount = static_cast<uint32_t>(kinds.size());
  // The index after the last name gives null, so a caller can walk the names without knowing their
  // number. The count function refuses that same index.
  EXPECT_EQ(_RtpStreamReceiveDropCauseName(kindCount), nullptr);
  uint64_t count = 99;
  EXPECT_FALSE(_RtpStreamReceiveDropCauseGet(stream, kindCount, &count));
  EXPECT_EQ(_RtpGetLastError(), 16004);
  EXPECT_FALSE(_RtpStreamReceiveDropCauseGet(stream, 0, nullptr));
  EXPECT_EQ(_RtpGetLastError(), 16004);
  EXPECT_FALSE(_RtpStreamReceiveDropCauseGet(conn, 0, &count));
  EXPECT_EQ(_RtpGetLastError(), 16202);
  // Started after the zero checks, because from here on the counters can move on the stream's own
  // threads.
  ASSERT_TRUE(_RtpStreamStart(stream));

  // Three seconds of 20 ms A-law packets at once: far more than the stream
  // keeps queued, with no reads taking them. Every twentieth is not sent:
  // the stream finds it missing from the sequence numbers.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(_RtpAddrGetPort(_RtpStreamAddrLocalGet(stream)));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  constexpr unsigned kSent = 150;
  // Integer division: 150 / 20 = 7. The loop leaves out i = 19, 39 and so on up to 139 and sends
  // 143 packets. Packets 140 to 149 follow the last gap, so even that one shows in the sequence
  // numbers.
  constexpr unsigned kNotSent = kSent / 20;
  for (unsigned i = 0; i < kSent; ++i) {
    if (i % 20 == 19) continue;
    uint8_t packet[12 + 160];
    std::memset(packet, 0x55, sizeof packet);
    // The number follows i and not the packets sent, which is what makes a skipped packet a gap.
    // It runs from 1000 to 1149 and does not wrap.
    const uint16_t seq = htons(static_cast<uint16_t>(1000 + i));
    const uint32_t ts = htonl(160 * i), ssrc = htonl(0x1234abcd);
    // RTP version 2 with no padding, extension or contributing sources; the next byte is payload
    // type 8, A-law, without the marker bit.
    packet[0] = 0x80;
    packet[1] = 8;
    std::memcpy(packet + 2, &seq, 2);
    std::memcpy(packet + 4, &ts, 4);
    std::memcpy(packet + 8, &ssrc, 4);
    EXPECT_EQ(sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof packet));
  }
  close(fd);
  // The stream takes them in on its own threads: wait (bounded) for its count.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Leaves at the first drop, on a failed read or at the deadline; the checks after it tell which
  // it was.
  while (_RtpStreamReceiveDropsGet(stream, &dropped) && dropped == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, kSent);
  // Datagrams the system itself dropped leave gaps too: at least those not sent.
  while (_RtpStreamReceiveMissedGet(stream, &missed) && missed < kNotSent && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(missed, kNotSent);
  // The lost audio is the sum of its kinds (read between two readings of
  // the sum, as the stream may still be taking packets in).
  uint64_t lostBefore = 0, lostKinds = 0, lostAfter = 0;
  ASSERT_TRUE(_RtpStreamReceiveDropsGet(stream, &lostBefore));
  // The first four kinds, bound, unread, socket and sequence, make up the sum; the others are
  // counted apart from it. As counters grow, the four read in between must lie between the two
  // sums.
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(_RtpStreamReceiveDropCauseGet(stream, i, &count));
    lostKinds += count;
  }
  ASSERT_TRUE(_RtpStreamReceiveDropsGet(stream, &lostAfter));
  EXPECT_GE(lostKinds, lostBefore);
  EXPECT_LE(lostKinds, lostAfter);
  EXPECT_TRUE(_RtpStreamClose(stream));
  // The handle value is still at hand after the close, but the functions must refuse it.
  EXPECT_FALSE(_RtpStreamReceiveDropCauseGet(stream, 0, &count)) << "a closed stream's handle";
  EXPECT_FALSE(_RtpStreamReceiveDropsGet(stream, &dropped)) << "a closed stream's handle";
  EXPECT_FALSE(_RtpStreamReceiveMissedGet(stream, &missed)) << "a closed stream's handle";
  _RtpSessionClose(session);
}

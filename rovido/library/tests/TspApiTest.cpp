/*
 * Tests the channel records that the TSP functions keep under a channel id, in the order a caller
 * uses them: initialise, register the id, reserve ports, set formats, parameters and keys, free
 * the ports, unregister. The records are shared between processes, so some tests start a peer
 * process that reads them back, tries to register the same id or holds their lock. Most calls
 * return their error code directly and 0 for success. The interface sits on the media library,
 * which it opens itself and which has to be closed after it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/shm/tests/PeerProcess.h"
#include "rovido/library/tests/LibraryTestSupport.h"
#include "rovido/tsp/TspApi.h"

using halvo::testing::LibraryTest;
using halvo::testing::PeerProcess;
using halvo::testing::TraceCapture;

namespace {

// The trace text expected in ParameterRules contains this number, so the two change together.
constexpr uint32_t kChannel = 7;

class TspApiTest : public LibraryTest {
 protected:
  // The interface goes before the library under it. In a test that has closed it already, or never
  // opened it, this call is merely refused.
  void TearDown() override {
    _TspApiClose();
    LibraryTest::TearDown();
  }
  // FirstPort() keeps its answer for the whole test, so a second Init asks for the same pool as
  // the first.
  bool Init(unsigned short lines) { return _TspApiInit(&TraceCapture::Sink, FirstPort(), lines, 0, &loopback); }

  static uint16_t Port(const sRTPAddrInfo& a) { return _RtpAddrGetPort(&a); }
  // Has a second process print the channel's record. It is given the same line count and first
  // port as Init, and both keys as hex text to compare with. Reading stops at the first empty
  // line.
  std::string Show(const std::string& rcvKey, const std::string& sendKey, unsigned short lines) {
    PeerProcess peer({HALVO_TSP_PEER, "show", std::to_string(kChannel), std::to_string(lines),
                      std::to_string(FirstPort()), rcvKey, sendKey});
    std::string out;
    for (std::string line = peer.ReadLine(); !line.empty(); line = peer.ReadLine()) out += line + "\n";
    EXPECT_EQ(peer.Wait(), 0);
    return out;
  }
  // Makes keys whose bytes count up, so that a mixed-up or shifted copy shows. Seed 0x10 gives key
  // bytes 10 to 1f and salt bytes 50 to 5d; seed 0x80 gives 80 to 8f and c0 to cd.
  static sRTPInfo2 Keys(uint8_t seed) {
    sRTPInfo2 k{};
    k.dwAlgId = 1;
    k.wKeyLength = 16;
    k.wSaltLength = 14;
    for (int i = 0; i < 16; ++i) k.key[i] = static_cast<uint8_t>(seed + i);
    for (int i = 0; i < 14; ++i) k.salt[i] = static_cast<uint8_t>(seed + 0x40 + i);
    return k;
  }
  // Key and salt in one string of 60 lower-case digits, (16 + 14) * 2. The searches in the trace
  // rely on the lower case.
  static std::string KeyHex(const sRTPInfo2& k) {
    std::string out;
    char b[3];
    for (int i = 0; i < 16; ++i) std::snprintf(b, sizeof b, "%02x", k.key[i]), out += b;
    for (int i = 0; i < 14; ++i) std::snprintf(b, sizeof b, "%02x", k.salt[i]), out += b;
    return out;
  }
};

}  // namespace

TEST_F(TspApiTest, NothingWorksBeforeInitialisation) {
  EXPECT_FALSE(_IsTspApiLayerUp());
  // Registering returns an id, so this failure is 0xFFFFFFFF and the reason is found in the last
  // error. The unregister and reserve calls below return the reason itself.
  EXPECT_EQ(_TspIdRegister(5), 0xFFFFFFFFu);
  EXPECT_EQ(_RtpGetLastError(), TSP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(_TspIdUnregister(5), static_cast<uint32_t>(TSP_ERR_NOT_INITIALIZED));
  EXPECT_EQ(_TspIdLocalAddrPortReserve(5, 3), static_cast<uint32_t>(TSP_ERR_NOT_INITIALIZED));
  EXPECT_FALSE(_TspApiClose());
  EXPECT_EQ(_RtpGetLastError(), TSP_ERR_NOT_INITIALIZED);
}

TEST_F(TspApiTest, RecordsLockHeldElsewhereIsReportedAsBusyNotAsNotInitialised) {
  ASSERT_TRUE(Init(4)) << _RtpGetLastError();
  ASSERT_EQ(_TspIdRegister(kChannel), kChannel);
  PeerProcess holder({HALVO_SHARED_PEER, "hold-records", "4", "0"});
  // Waits until the peer says it has the lock; otherwise the calls below could get in before it.
  ASSERT_EQ(holder.ReadLine(), "held");
  const sRTPInfo2 keys = Keys(0x10);
  // The calls show a busy lock differently: register by 0xFFFFFFFF, close by false, the others by
  // the code. The last error is the same for them all.
  const struct {
    const char* call;
    std::function<uint32_t()> run;
    uint32_t result;
  } cases[] = {
      {"_TspIdRegister", [] { return _TspIdRegister(kChannel + 1); }, 0xFFFFFFFFu},
      {"_TspIdUnregister", [] { return _TspIdUnregister(kChannel); }, uint32_t(TSP_ERR_RECORDS_BUSY)},
      {"_TspIdLocalAddrSrtpSet", [&] { return _TspIdLocalAddrSrtpSet(kChannel, 3, &keys); },
       uint32_t(TSP_ERR_RECORDS_BUSY)},
      {"_TspApiClose", [] { return uint32_t(_TspApiClose()); }, 0},
  };
  for (const auto& c : cases) {
    // Emptied for each call, so that the busy line found afterwards is that call's own.
    TraceCapture::Clear();
    EXPECT_EQ(c.run(), c.result) << c.call;
    EXPECT_EQ(_RtpGetLastError(), TSP_ERR_RECORDS_BUSY) << c.call;
    EXPECT_TRUE(TraceCapture::Contains("channel records busy")) << c.call << ": the caller's log says why";
  }
  // The peer is killed while it holds the lock and never releases it. The checks after this show
  // that the refused calls changed nothing and that the lock can be taken again.
  holder.Kill();
  EXPECT_TRUE(_IsTspApiLayerUp()) << "the refused close left the interface open";
  EXPECT_EQ(_TspIdRegister(kChannel), uint32_t(TSP_ERR_ID_EXISTS)) << "the refused unregister kept the channel";
  EXPECT_EQ(_TspIdRegister(kChannel + 1), kChannel + 1) << "the lock of a holder that died is had again";
}

TEST_F(TspApiTest, TheProvidersCallingOrderReadBackFromASecondProcess) {
  ASSERT_TRUE(Init(10)) << _RtpGetLastError();
  EXPECT_TRUE(_IsTspApiLayerUp());
  // Counts as a second opener, which is why the end of this test needs two closes.
  EXPECT_TRUE(Init(10));  // again: records kept, the library reports it was open
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_ALREADY_OPEN);
  EXPECT_TRUE(TraceCapture::Contains("TSP API initialized already"));

  // A device opened with media reserves its channel.
  ASSERT_EQ(_TspIdRegister(kChannel), kChannel);
  EXPECT_EQ(_TspIdRegister(kChannel), static_cast<uint32_t>(TSP_ERR_ID_EXISTS));
  EXPECT_EQ(_RtpGetLastError(), TSP_ERR_ID_EXISTS);
  {
    PeerProcess peer({HALVO_TSP_PEER, "register", std::to_string(kChannel), "10", std::to_string(FirstPort())});
    EXPECT_EQ(peer.ReadLine(), "18101 18101") << "registered by another process";
    EXPECT_EQ(peer.Wait(), 0);
  }
  sRTPAddrInfo rcv{}, send{};
  EXPECT_EQ(_TspIdLocalAddrPortRcvGet(kChannel, &rcv), static_cast<uint32_t>(TSP_ERR_NO_ADDRESS));
  // The direction is a bit mask: 1 is receive, 2 is send and 3 both. Each direction takes one
  // entry of the pool, and entries lie two ports apart, so receive gets FirstPort() and send
  // FirstPort() + 2.
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
  ASSERT_EQ(_TspIdLocalAddrPortRcvGet(kChannel, &rcv), 0u);
  ASSERT_EQ(_TspIdLocalAddrPortSendGet(kChannel, &send), 0u);
  EXPECT_EQ(Port(rcv), FirstPort());
  EXPECT_EQ(Port(send), FirstPort() + 2);
  EXPECT_EQ(_RtpPortsInUse(), 2);
  EXPECT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);  // ports kept, none taken
  EXPECT_EQ(_RtpPortsInUse(), 2);

  // Receive media starts.
  ASSERT_EQ(_TspIdLocalAddrResetByFamily(kChannel, 2, 3), 0u);
  WAVEFORMATEX mulaw{7, 1, 8000, 8000, 1, 8, 0};
  ASSERT_EQ(_TspIdLocalCodecSet(kChannel, &mulaw), 0u);
  // Direction 1, so DSCP 46 and 20 ms go to the receive side alone; the send side gets its own
  // call further down.
  ASSERT_EQ(_TspIdLocalAddrParamsSet(kChannel, 1, nullptr, 46, nullptr, 20), 0u);
  const RTPSIL silenceOn{2, 100, 112, 0, 0};
  ASSERT_EQ(_TspIdLocalAddrSilenceSet(kChannel, 3, &silenceOn), 0u);
  // Transmit media starts: the far end's address goes into the record.
  sRTPAddrInfo remote{};
  ASSERT_EQ(_TspIdRemoteAddrPortGet(kChannel, &remote), 0u);
  ASSERT_NE(_StringToRtpAddr("127.0.0.2", &remote), nullptr);
  _RtpAddrSetPort(&remote, 40000);
  ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &remote), 0u);
  ASSERT_EQ(_TspIdRemoteCodecSet(kChannel, &mulaw), 0u);
  // The null silence pointer leaves the setting made above for both directions, so the send line
  // of the dump still reads "sil 2".
  ASSERT_EQ(_TspIdLocalAddrParamsSet(kChannel, 2, nullptr, 46, nullptr, 20), 0u);
  // The call's keys.
  const sRTPInfo2 rcvKeys = Keys(0x10), sendKeys = Keys(0x80);
  ASSERT_EQ(_TspIdLocalAddrSrtpSet(kChannel, 1, &rcvKeys), 0u);
  ASSERT_EQ(_TspIdLocalAddrSrtpSet(kChannel, 2, &sendKeys), 0u);
  // For this seed the text searched for is "10111213", the first four key bytes. Setting keys must
  // not write them to the trace.
  for (const auto& line : TraceCapture::Lines()) {
    EXPECT_EQ(line.find(KeyHex(rcvKeys).substr(0, 8)), std::string::npos) << line;
  }

  const std::string p1 = std::to_string(FirstPort()), p2 = std::to_string(FirstPort() + 2);
  // Read by another process, so it proves that the values are in the shared record and not just in
  // this process.
  EXPECT_EQ(Show(KeyHex(rcvKeys), KeyHex(sendKeys), 10),
            "rc 0 0 0\n"
            "rcv 127.0.0.1:" + p1 + " dscp 46 pckt 20 sil 2 100 112\n"
            "send 127.0.0.1:" + p2 + " dscp 46 pckt 20 sil 2\n"
            "remote 127.0.0.2:40000 dscp 0 pckt 0\n"
            "codecs 7 7\n"
            "srtp 1 1 1 1\n");

  // Both media stop: the ports go back to the pool, the keys are wiped.
  ASSERT_EQ(_TspIdLocalAddrPortFree(kChannel, 3), 0u);
  ASSERT_EQ(_TspIdRemoteAddrPortFree(kChannel), 0u);
  EXPECT_EQ(_RtpPortsInUse(), 0);
  ASSERT_EQ(_TspIdLocalAddrPortFree(kChannel, 3), 0u);  // a second free gives nothing back twice
  EXPECT_EQ(_RtpPortsInUse(), 0);
  // Freed ports go to the end of the pool. Ten entries have indexes 0 to 9; two were taken from
  // the front and come back at 8 and 9, so a port just used is the last to be given out again.
  EXPECT_EQ(_RtpPortAtIdx(8), FirstPort() + 0);
  EXPECT_EQ(_RtpPortAtIdx(9), FirstPort() + 2);
  const std::string none(60, '0');
  // Freeing takes the ports, the remote address and the network-side format. The local address,
  // DSCP, packet size, silence setting and local format stay for the next start of media.
  EXPECT_EQ(Show(none, none, 10),
            "rc 18202 18202 0\n"
            "rcv 127.0.0.1 dscp 46 pckt 20 sil 2 100 112\n"
            "send 127.0.0.1 dscp 46 pckt 20 sil 2\n"
            "remote ? dscp 0 pckt 0\n"
            "codecs 7 0\n"
            "srtp 0 0 1 1\n");

  // Receive media starts again on the same channel: new ports, no reservation call.
  ASSERT_EQ(_TspIdLocalAddrResetByFamily(kChannel, 2, 3), 0u);
  // The reset finds no ports on the channel and takes a new pair of entries itself. Earlier in
  // this test, with ports held, the same call left them as they were.
  ASSERT_EQ(_TspIdLocalAddrPortRcvGet(kChannel, &rcv), 0u);
  EXPECT_NE(Port(rcv), 0);
  EXPECT_EQ(_RtpPortsInUse(), 2);

  // The channel is released.
  ASSERT_EQ(_TspIdLocalAddrPortFree(kChannel, 3), 0u);
  ASSERT_EQ(_TspIdRemoteAddrPortFree(kChannel), 0u);
  ASSERT_EQ(_TspIdUnregister(kChannel), 0u);
  EXPECT_EQ(_TspIdUnregister(kChannel), static_cast<uint32_t>(TSP_ERR_ID_NOT_FOUND));
  EXPECT_EQ(_RtpPortsInUse(), 0);
  // Opened twice, closed twice: the first close leaves the interface and
  // the library to the other opener.
  EXPECT_TRUE(_TspApiClose());
  EXPECT_TRUE(_IsTspApiLayerUp());
  EXPECT_EQ(_RtpPortsFirst(), FirstPort()) << "the library is still open";
  EXPECT_TRUE(_TspApiClose());
  EXPECT_FALSE(_IsTspApiLayerUp());
  EXPECT_FALSE(_TspApiClose());
  EXPECT_EQ(_RtpGetLastError(), TSP_ERR_NOT_INITIALIZED);
}

TEST_F(TspApiTest, AFailedReservationGivesItsFirstPortBack) {
  // Both directions need two entries and the pool has one. Receive gets it, send fails, and the
  // call must undo the first half: nothing in use and no receive address left.
  ASSERT_TRUE(Init(1));  // one port pair in the pool
  ASSERT_EQ(_TspIdRegister(kChannel), kChannel);
  EXPECT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), static_cast<uint32_t>(RTP_ERR_NO_PORT));
  EXPECT_EQ(_RtpPortsInUse(), 0);
  sRTPAddrInfo rcv{};
  EXPECT_EQ(_TspIdLocalAddrPortRcvGet(kChannel, &rcv), static_cast<uint32_t>(TSP_ERR_NO_ADDRESS));
  EXPECT_EQ(_TspIdLocalAddrPortRcvReserve(kChannel), 0u);
  // Reserved one by one, the failed send does not touch the receive port, so one entry stays in
  // use.
  EXPECT_EQ(_TspIdLocalAddrPortSendReserve(kChannel), static_cast<uint32_t>(RTP_ERR_NO_PORT));
  EXPECT_EQ(_RtpPortsInUse(), 1);
  // No entry is free at this point, yet the error is about the address: it is looked up before a
  // port is asked for. The pool has the loopback address alone, so neither index 3 nor family 23
  // finds one.
  EXPECT_EQ(_TspIdLocalAddrPortReserveByIdx(kChannel, 3, 2), static_cast<uint32_t>(TSP_ERR_NO_ADDRESS));
  EXPECT_EQ(_TspIdLocalAddrPortReserveByFamily(kChannel, 23, 2), static_cast<uint32_t>(TSP_ERR_NO_ADDRESS));
  EXPECT_EQ(_TspIdLocalAddrPortRcvFree(kChannel), 0u);
  EXPECT_EQ(_RtpPortsInUse(), 0);
}

TEST_F(TspApiTest, ParameterRules) {
  ASSERT_TRUE(Init(4));
  ASSERT_EQ(_TspIdRegister(kChannel), kChannel);
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
  const RTPSIL on{2, 100, 112, 0, 0};
  ASSERT_EQ(_TspIdLocalAddrParamsSet(kChannel, 3, &on, 10, nullptr, 30), 0u);
  // In this call a null silence pointer and a zero packet size mean "keep", while DSCP is
  // replaced: 10 becomes 12.
  ASSERT_EQ(_TspIdLocalAddrParamsSet(kChannel, 3, nullptr, 12, nullptr, 0), 0u);  // packet size 0 keeps 30
  sRTPAddrInfo out{};
  ASSERT_EQ(_TspIdLocalAddrPortRcvGet(kChannel, &out), 0u);
  EXPECT_EQ(out.pcktMs, 30u);
  EXPECT_EQ(out.dscp, 12u);
  EXPECT_EQ(out.sil.mode, 2);
  // Here zero is a value and not "keep", unlike in the parameter call above.
  ASSERT_EQ(TspIdPcktSizeSet(kChannel, 0), 0u);  // clears it in all three blocks
  ASSERT_EQ(TspIdDscpSet(kChannel, 5), 0u);
  // Null switches silence handling off in this call, so the mode read back is 0 and not 2.
  ASSERT_EQ(_TspIdLocalAddrSilenceSet(kChannel, 3, nullptr), 0u);
  ASSERT_EQ(_TspIdLocalAddrPortSendGet(kChannel, &out), 0u);
  EXPECT_EQ(out.pcktMs, 0u);
  EXPECT_EQ(out.dscp, 5u);
  EXPECT_EQ(out.sil.mode, 0);
  // The DSCP call reaches the remote block as well as the two local ones.
  ASSERT_EQ(_TspIdRemoteAddrPortGet(kChannel, &out), 0u);
  EXPECT_EQ(out.dscp, 5u);
  // Null outputs and formats: their text and 18003.
  EXPECT_EQ(_TspIdLocalCodecSet(kChannel, nullptr), static_cast<uint32_t>(TSP_ERR_PARAM_INVALID));
  EXPECT_TRUE(TraceCapture::Contains("TSP_ERR_PARAM_INVALID: TspIdLocalCodecSet dwLineId: 7 pw: (nil)"));
  EXPECT_EQ(_TspIdRemoteAddrPortGet(kChannel, nullptr), static_cast<uint32_t>(TSP_ERR_PARAM_INVALID));
  // Direction 4 lies outside the mask of 1 to 3, and direction 0 in the next call selects nothing;
  // both are refused.
  EXPECT_EQ(_TspIdLocalAddrPortGet(kChannel, &out, 4), static_cast<uint32_t>(TSP_ERR_PARAM_INVALID));
  EXPECT_EQ(_TspIdLocalAddrPortGetReserved(kChannel, &out, 2, 0), static_cast<uint32_t>(TSP_ERR_PARAM_INVALID));
  // Family 2, direction 2: the send entry, hence the second port.
  ASSERT_EQ(_TspIdLocalAddrPortGetReserved(kChannel, &out, 2, 2), 0u);
  EXPECT_EQ(_RtpAddrGetPort(&out), FirstPort() + 2);
  EXPECT_EQ(_TspIdLocalAddrPortGetReserved(kChannel, &out, 23, 2), static_cast<uint32_t>(TSP_ERR_NO_ADDRESS));
  // The network-side format goes with the remote address.
  WAVEFORMATEX alaw{6, 1, 8000, 8000, 1, 8, 0}, back{};
  ASSERT_EQ(_TspIdRemoteCodecSet(kChannel, &alaw), 0u);
  // Freeing the remote address also clears the format set just before, so the tag reads 0.
  ASSERT_EQ(_TspIdRemoteAddrPortFree(kChannel), 0u);
  ASSERT_EQ(_TspIdRemoteCodecGet(kChannel, &back), 0u);
  EXPECT_EQ(back.wFormatTag, 0);
  // An id that is not registered: 18100, and no record appears.
  EXPECT_EQ(TspIdDscpSet(99, 1), static_cast<uint32_t>(TSP_ERR_ID_NOT_FOUND));
  EXPECT_EQ(_TspIdLocalAddrSrtpSet(99, 1, nullptr), static_cast<uint32_t>(TSP_ERR_ID_NOT_FOUND));
  _TspIdLocalAddrPortFree(kChannel, 3);
}

TEST_F(TspApiTest, RegisterIdsAndTraceDump) {
  ASSERT_TRUE(Init(3));
  // 0xFFFFFFFF asks the library to choose an id, and in an empty table the first one is 1.
  EXPECT_EQ(_TspIdRegister(0xFFFFFFFFu), 1u);  // made up
  // Ids and error codes come back through the same return value, so an id equal to a code is
  // refused.
  EXPECT_EQ(_TspIdRegister(18101), static_cast<uint32_t>(TSP_ERR_PARAM_INVALID)) << "would read as an error";
  TraceCapture::Clear();
  _TspIdTraceAll(4, 1);
  EXPECT_TRUE(TraceCapture::Contains("TSP Id: 1"));
  EXPECT_TRUE(TraceCapture::Contains("+->CODECS APP: 0 NWK: 0"));
  TraceCapture::Clear();
  // An unknown id still gets its heading in the dump, followed by a note in place of the record.
  _TspIdTraceAll(4, 55);
  EXPECT_TRUE(TraceCapture::Contains("TSP Id: 55"));
  EXPECT_TRUE(TraceCapture::Contains("NOT AVAILABLE"));
  // A dump asked for at level 3 stays silent when the trace level is 2. SetUp puts the level back
  // to 4 for the next test.
  _RovIdoTraceLevelSet(2);
  TraceCapture::Clear();
  _TspIdTraceAll(3, 1);
  EXPECT_TRUE(TraceCapture::Lines().empty());
  sRTPAddrInfo table[2]{};
  int32_t bytes = sizeof table;
  EXPECT_EQ(_TspLocalAddrGetAll(table, &bytes), 1);
}

TEST_F(TspApiTest, DefaultInitialisationReadsTheLibrarysKey) {
  // The reported version (6.1) puts the key in the network service's hive.
  const char* path = "S-1-5-20\\Software\\Halvo Systems, Inc.\\ROVIdo";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  // The range is inclusive: FirstPort() to FirstPort() + 11 is 12 ports, which gives 6 pairs and
  // so 6 lines.
  const DWORD start = FirstPort(), end = FirstPort() + 11;
  RegSetValueExA(key, "UDPPortRangeStart", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), 4);
  RegSetValueExA(key, "UDPPortRangeEnd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&end), 4);
  // Nine characters and the terminating zero make 10 bytes.
  RegSetValueExA(key, "RTPDefaultAddr", 0, REG_SZ, reinterpret_cast<const BYTE*>("127.0.0.1"), 10);
  RegCloseKey(key);
  ASSERT_TRUE(_TspApiInitDefault(&TraceCapture::Sink)) << _RtpGetLastError();
  EXPECT_TRUE(TraceCapture::Contains("TSP API init: ok, lines=6"));
  EXPECT_EQ(_RtpPortsFirst(), FirstPort());
  EXPECT_EQ(_RtpPortsAll(), 6);
  EXPECT_TRUE(_TspApiClose());
  EXPECT_FALSE(_TspApiInitByRegistry(nullptr, nullptr, path));
  EXPECT_EQ(_RtpGetLastError(), TSP_ERR_PARAM_INVALID);
  EXPECT_TRUE(TraceCapture::Contains("TSP_ERR_PARAM_INVALID: InitTspApiLayerByRegistry hRoot: (nil) tRegKeyPath: "));
  // A missing key is reported with the media library's own code, while the null root above gets a
  // TSP code. Neither failure may leave the interface up.
  EXPECT_FALSE(_TspApiInitByRegistry(nullptr, HKEY_USERS, "S-1-5-20\\Software\\Nothing"));
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_REGISTRY);
  EXPECT_FALSE(_IsTspApiLayerUp());
}

TEST_F(TspApiTest, TraceDumpOfAChannelWithKeysShowsNoKeyMaterial) {
  ASSERT_TRUE(Init(3));
  ASSERT_EQ(_TspIdRegister(kChannel), kChannel);
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
  const sRTPInfo2 rcvKeys = Keys(0x21), sendKeys = Keys(0x61);  // printable bytes, were they copied as text
  ASSERT_EQ(_TspIdLocalAddrSrtpSet(kChannel, 1, &rcvKeys), 0u);
  ASSERT_EQ(_TspIdLocalAddrSrtpSet(kChannel, 2, &sendKeys), 0u);
  TraceCapture::Clear();
  _TspIdTraceAll(4, kChannel);
  // Without this the searches below would also pass on a dump that stopped before the keys.
  EXPECT_TRUE(TraceCapture::Contains("SRTPID: 1")) << "the dump reached the key blocks";
  for (const sRTPInfo2* keys : {&rcvKeys, &sendKeys}) {
    const std::string hex = KeyHex(*keys);
    // The first four bytes as they are, in case the dump prints a block as text: seed 0x21 starts
    // with the characters ! " # $.
    const std::string raw(reinterpret_cast<const char*>(keys->key), 4);
    const std::string salt(reinterpret_cast<const char*>(keys->salt), 4);
    for (const auto& line : TraceCapture::Lines()) {
      std::string lower = line;
      // Hex digits may be printed in either case, so the line is lowered for the hex search. The
      // raw bytes are looked for in the unchanged line.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Goes through the 60 digits in steps of eight, from 0 to 48, so that a dump showing just a
      // part of the key is noticed too.
      for (size_t at = 0; at + 8 <= hex.size(); at += 8) {
        EXPECT_EQ(lower.find(hex.substr(at, 8)), std::string::npos) << line;
      }
      EXPECT_EQ(line.find(raw), std::string::npos) << line;
      EXPECT_EQ(line.find(salt), std::string::npos) << line;
    }
  }
}

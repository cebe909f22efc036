// The control requests each method sends to the driver, and what the methods
// return for unmapped devices and refused requests.
#include <gtest/gtest.h>

#include "platform/com/Hresult.h"
#include "wavesrv/control/GainTable.h"
#include "wavesrv/control/WaveServerState.h"
#include "wavesrv/tests/FakeSystem.h"
#include "wavesrv/tests/WaveFixture.h"

namespace halvo::wavesrv::testing {
namespace {

using namespace halvo::wavedrv;
using Bytes = std::vector<uint8_t>;

// Writes each word lowest byte first, the layout of the driver's blocks. For example, 40000 is
// 0x9C40 and becomes 40 9C 00 00.
Bytes Le32s(std::initializer_list<uint32_t> words) {
  Bytes bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return bytes;
}

// Value initialisation zeroes the key and salt lengths, which makes the start block carry no SRTP
// data.
sRTPInfo NoSrtp() { return sRTPInfo{}; }

// Two instances of two devices over four cards: instance 1 has index 0 on
// card 1 and index 1 on card 0.
class ControlTest : public halvo::testing::FreshRootTest {
 protected:
  // The instance settings have to be in the registry before a test calls Build, which reads them
  // to map devices to instances.
  void SetUp() override {
    FreshRootTest::SetUp();
    WriteInstances({2, 2});
    system_ = FourCardSystem();
  }
  // The state is shut down while the test's root still exists. It is null when a test ended before
  // building one.
  void TearDown() override {
    if (state_) state_->Shutdown();
    FreshRootTest::TearDown();
  }
  // Requests sent during the build are dropped, so a test sees only what its own calls cause. A
  // test that wants to see the build's requests calls WaveServerState::Build itself.
  void Build() {
    state_ = WaveServerState::Build(system_);
    system_->ClearRequests();
  }
  std::shared_ptr<FakeSystem> system_;
  std::shared_ptr<WaveServerState> state_;
};

TEST_F(ControlTest, EachMethodSendsItsControlCodeToItsDevice) {
  Build();
  // The driver's answer to a start is the local port as one little-endian word, which StartEx has
  // to store through its port pointer.
  system_->answers[IOCTL_KV_TDI_START].output = Le32s({40000});
  LONG port = 0;
  // The expected devices follow from the map: instance 1 index 1 is card 0, and instance 2 index 1
  // is card 2. Silence detection goes to the input unit but port-unreachable detection to the
  // output unit. A delay of 0 appears in the request as 1, while 300 is sent unchanged.
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    std::string device;
    DWORD code;
    Bytes input;  // empty: only the size is checked
    size_t inputSize;
    DWORD outputLength;
  } cases[] = {
      {"Stop, output index 1", [&] { return state_->Stop(1, 1, QWS_WAVE_OUT); }, "\\\\.\\KvTdiOut0",
       IOCTL_KV_TDI_STOP, {}, 100, 64},
      {"DetectSilence", [&] { return state_->DetectSilence(1, 0, QWS_SILENCE_DETECT_ENERGY, 500, 1000); },
       "\\\\.\\KvTdiIn1", IOCTL_KV_TDI_SILENCE_DETECT, Le32s({1, 500, 1000}), 12, 0},
      {"port unreachable, no delay", [&] { return state_->SetUdpPortUnreachableEvent(1, 0, true, 0); },
       "\\\\.\\KvTdiOut1", IOCTL_KV_TDI_ICMP_DETECT, Le32s({1, 1, 0, 0}), 16, 0},
      {"port unreachable, 300 ms", [&] { return state_->SetUdpPortUnreachableEvent(2, 1, true, 300); },
       "\\\\.\\KvTdiOut2", IOCTL_KV_TDI_ICMP_DETECT, Le32s({1, 300, 0, 0}), 16, 0},
      {"port unreachable off", [&] { return state_->SetUdpPortUnreachableEvent(1, 0, false, 0); },
       "\\\\.\\KvTdiOut1", IOCTL_KV_TDI_ICMP_DETECT, Le32s({0, 1, 0, 0}), 16, 0},
      {"StartEx, input index 1 of instance 2",
       [&] { return state_->StartEx(2, 1, QWS_WAVE_IN, 0, &port, 0x0100007F, 6000, 20, 7, 46, NoSrtp()); },
       "\\\\.\\KvTdiIn2", IOCTL_KV_TDI_START, {}, 100, 64},
  };
  for (const auto& c : cases) {
    system_->ClearRequests();
    ASSERT_EQ(c.call(), S_OK) << c.what;
    // Only the last command is compared, because the first call that needs the status listener
    // sends a request for that ahead of its own.
    const auto commands = system_->Commands();
    ASSERT_FALSE(commands.empty()) << c.what;
    const auto& sent = commands.back();
    EXPECT_EQ(sent.device, c.device) << c.what;
    EXPECT_EQ(sent.code, c.code) << c.what;
    EXPECT_EQ(sent.input.size(), c.inputSize) << c.what;
    if (!c.input.empty()) { EXPECT_EQ(sent.input, c.input) << c.what; }
    EXPECT_EQ(sent.outputLength, c.outputLength) << c.what;
  }
  EXPECT_EQ(port, 40000) << "StartEx returns the port the driver chose";
}

TEST_F(ControlTest, StartBlockCarriesTheCallersValuesAndOnlyTheKeyBytesThatCount) {
  Build();
  sRTPInfo srtp{};
  srtp.algorithmID = 3;
  srtp.keylen = 16;
  srtp.saltlen = 14;
  // All 16 salt bytes are filled although saltlen is 14. Bytes 14 and 15 hold 0xCE and 0xCF, so
  // copying too many would show up in the block.
  for (int i = 0; i < 16; ++i) {
    srtp.keyData.key[i] = static_cast<uint8_t>(0xA0 + i);
    srtp.keyData.salt[i] = static_cast<uint8_t>(0xC0 + i);
  }
  ASSERT_EQ(state_->Start(1, 0, QWS_WAVE_OUT, 0x0A00007F, 5004, 0x0200007F, 6006, 30, 7, 40, srtp), S_OK);
  const auto commands = system_->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].device, "\\\\.\\TapiCtrl0");
  EXPECT_EQ(commands[0].code, IOCTL_KV_CTRL_ADD_LISTENER) << "the first start starts the listener";
  const auto& block = commands[1].input;
  ASSERT_EQ(block.size(), 100u);
  EXPECT_EQ(commands[1].device, "\\\\.\\KvTdiOut1");
  // Hand-written: ports, addresses as given (network order), 30 ms, mu-law mono 8 kHz, DSCP 40.
  const Bytes head = {0x8C, 0x13, 0, 0, 0x76, 0x17, 0, 0, 0x7F, 0, 0, 0x02, 0x7F, 0, 0, 0x0A, 30, 0, 0, 0,
                      7,    0,    1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 0, 0, 8, 0, 0, 0};
  // The fields are local port 5004 (0x138C), remote port 6006 (0x1776), remote address, local
  // address, packet time, then the wave format from byte 20. In the format, 8000 is 0x1F40 and
  // stands for both the sample rate and the bytes per second. Bytes 38 and 39 are not compared.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 38), head);
  // From byte 40 come the DSCP, the algorithm and the two lengths packed in one word, key length
  // in the low half and salt length in the high half: 16 and 14 give 0x000E0010.
  EXPECT_EQ(Bytes(block.begin() + 40, block.begin() + 52), Le32s({40, 3, 16 | 14u << 16}));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[52 + i], 0xA0 + i);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(block[68 + i], 0xC0 + i);
  EXPECT_EQ(block[68 + 14], 0) << "salt bytes beyond saltlen are not sent";

  struct Format {
    LONG tag;
    uint16_t bits;
    uint32_t bytesPerSecond;
    uint16_t blockAlign;
  } formats[] = {{1, 16, 16000, 0}, {6, 8, 8000, 0}, {0x133, 0, 1000, 10}};
  // The offsets are those of the format inside the block: tag at 20, bytes per second at 28, block
  // align at 32, bits per sample at 34. Three bytes of the rate are enough, since the largest
  // expected value is 16000.
  for (const auto& f : formats) {
    system_->ClearRequests();
    ASSERT_EQ(state_->Start(1, 0, QWS_WAVE_IN, 0, 5000, 0, 6000, 20, f.tag, 0, NoSrtp()), S_OK);
    const auto sent = system_->Commands().back().input;
    EXPECT_EQ(sent[20] | sent[21] << 8, f.tag);
    EXPECT_EQ(sent[34] | sent[35] << 8, f.bits) << f.tag;
    EXPECT_EQ(sent[28] | sent[29] << 8 | sent[30] << 16, static_cast<int>(f.bytesPerSecond)) << f.tag;
    EXPECT_EQ(sent[32] | sent[33] << 8, f.blockAlign) << f.tag;
    // Bytes 44 to 83 span the algorithm, the length word, 16 key bytes and 16 salt bytes, 40 in
    // total, and all must be zero.
    EXPECT_EQ(Bytes(sent.begin() + 44, sent.begin() + 84), Bytes(40, 0)) << "no SRTP without key lengths";
  }

  // A key or salt length past the 16 bytes the record holds is not taken:
  // neither its length nor any of its bytes reaches the driver (the other,
  // valid one still does).
  struct Lengths {
    // Each row has one length over 16. With 17 and 14 the key length is sent as 0 and the word is
    // 14 << 16; with 16 and 17 only the low half, 16, remains.
    int16_t key, salt;
    uint32_t lengthsSent;
  } lengths[] = {{17, 14, 14u << 16}, {16, 17, 16}, {0x7FFF, 14, 14u << 16}, {16, 32, 16}};
  for (const auto& l : lengths) {
    SCOPED_TRACE(std::to_string(l.key) + "/" + std::to_string(l.salt));
    system_->ClearRequests();
    // Only the lengths change here. The key and salt bytes filled in above are still present, so
    // zeros in the block prove that they were left out.
    srtp.keylen = l.key;
    srtp.saltlen = l.salt;
    ASSERT_EQ(state_->Start(1, 0, QWS_WAVE_OUT, 0, 5000, 0, 6000, 20, 7, 0, srtp), S_OK);
    const auto sent = system_->Commands().back().input;
    ASSERT_EQ(sent.size(), 100u);
    EXPECT_EQ(Bytes(sent.begin() + 48, sent.begin() + 52), Le32s({l.lengthsSent}));
    const bool keyTaken = l.key <= 16, saltTaken = l.salt <= 16;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sent[52 + i], keyTaken ? 0xA0 + i : 0) << "key byte " << i;
    // A salt of 14 is taken but ends early, so its last two bytes must be zero as well. The key
    // check needs no such bound, because the only key length taken here is the full 16.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sent[68 + i], saltTaken && i < l.salt ? 0xC0 + i : 0) << "salt byte " << i;
  }
}

TEST_F(ControlTest, ResultsForUnmappedDevicesAndRefusedRequests) {
  Build();
  // The results differ by method. A driver error on Start comes back as its own HRESULT, but on
  // Stop as plain E_FAIL. For an unknown device Start and DetectSilence fail, whereas Stop and the
  // port-unreachable request report S_OK.
  struct Case {
    const char* what;
    std::map<DWORD, FakeSystem::Answer> answers;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"Start on an unknown instance", {}, [&] { return state_->Start(3, 0, 0, 0, 5000, 0, 6000, 20, 7, 0, NoSrtp()); }, E_FAIL},
      {"Start on an index beyond the map", {}, [&] { return state_->Start(1, 2, 0, 0, 5000, 0, 6000, 20, 7, 0, NoSrtp()); }, E_FAIL},
      {"Start with direction 2", {}, [&] { return state_->Start(1, 0, 2, 0, 5000, 0, 6000, 20, 7, 0, NoSrtp()); }, E_INVALIDARG},
      {"Start refused by the driver: the failure form of its error",
       {{IOCTL_KV_TDI_START, {true, ERROR_NOT_SUPPORTED, {}}}},
       [&] { return state_->Start(1, 0, 0, 0, 5000, 0, 6000, 20, 0x55, 0, NoSrtp()); },
       HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
      {"Start when the device does not open", {{IOCTL_KV_TDI_START, {false, 0, {}}}},
       [&] { return state_->Start(1, 0, 0, 0, 5000, 0, 6000, 20, 7, 0, NoSrtp()); }, E_FAIL},
      {"StartEx on an unknown device is a failure", {},
       [&] { LONG port = -3; const HRESULT hr = state_->StartEx(1, 9, 0, 0, &port, 0, 6000, 20, 7, 0, NoSrtp());
             // The port starts at -3 and must keep that value. A write to it turns the result into
             // E_UNEXPECTED, so the single expected code checks both the failure and the untouched
             // output.
             return port == -3 ? hr : E_UNEXPECTED; }, E_FAIL},
      {"Stop on an unknown device", {}, [&] { return state_->Stop(5, 0, 1); }, S_OK},
      {"Stop with direction 2", {}, [&] { return state_->Stop(1, 0, 2); }, E_INVALIDARG},
      {"Stop refused", {{IOCTL_KV_TDI_STOP, {true, ERROR_INVALID_PARAMETER, {}}}}, [&] { return state_->Stop(1, 0, 1); }, E_FAIL},
      {"DetectSilence on an unknown device", {}, [&] { return state_->DetectSilence(1, 4, 0, 100, 0); }, E_FAIL},
      {"port unreachable on an unknown device", {}, [&] { return state_->SetUdpPortUnreachableEvent(4, 0, true, 0); }, S_OK},
      {"sink of an unknown instance", {}, [&] { return state_->AddSink(3, nullptr); }, S_FALSE},
      {"sink removed from an unknown instance", {}, [&] { return state_->RemoveSink(0); }, S_FALSE},
  };
  for (const auto& c : cases) {
    // Replacing the whole map keeps one case's refusal from reaching the next. In an answer, false
    // as the first member means the device did not open; true with an error means it opened and
    // refused.
    system_->answers = c.answers;
    const HRESULT hr = c.call();
    EXPECT_EQ(hr, c.expected) << c.what;
  }
  // Failure depends on the sign of an HRESULT. The raw Win32 code 50 would count as success, while
  // the converted 0x80070032 is a failure.
  EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)));
}

TEST_F(ControlTest, FailedListenerStartIsReportedEachTimeAndTriedAgain) {
  Build();
  // The device behind the listener request does not open, so Start has to fail before any audio
  // unit is started.
  system_->answers[IOCTL_KV_CTRL_ADD_LISTENER] = {false, 0, {}};
  auto start = [&] { return state_->Start(1, 0, 0, 0, 5000, 0, 6000, 20, 7, 0, NoSrtp()); };
  EXPECT_EQ(start(), E_FAIL);
  EXPECT_EQ(start(), E_FAIL) << "a later caller is not told it worked";
  EXPECT_FALSE(state_->StatusThreadRunning());
  // The driver now accepts the listener, which leaves the status event as the only thing that can
  // fail in the next start.
  system_->answers.clear();
  system_->eventOpens = false;
  EXPECT_EQ(start(), E_FAIL) << "the status event does not open";
  system_->eventOpens = true;
  EXPECT_EQ(start(), S_OK) << "the driver came: the listener starts";
  EXPECT_TRUE(state_->StatusThreadRunning());
  // Four starts lead to three add requests. The two made while the driver did not answer send one
  // each, and the two after that send one between them.
  size_t adds = 0;
  for (const auto& request : system_->Commands()) adds += request.code == IOCTL_KV_CTRL_ADD_LISTENER;
  EXPECT_EQ(adds, 3u) << "the listener is added once it answers, and not again";
}

// The state is fresh, so a listener request or a running status thread could only come from this
// Stop.
TEST_F(ControlTest, StopDoesNotStartTheListener) {
  Build();
  ASSERT_EQ(state_->Stop(1, 0, 0), S_OK);
  for (const auto& request : system_->Commands()) EXPECT_NE(request.code, IOCTL_KV_CTRL_ADD_LISTENER);
  EXPECT_FALSE(state_->StatusThreadRunning());
}

TEST_F(ControlTest, GainTablesLoadedAtBuild) {
  SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvo Systems, Inc.\\Halvo TSP", "WaveDBGainPlayback", 6);
  SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvo Systems, Inc.\\Halvo TSP", "WaveDBGainRecord", 0);
  // The state is built directly because the fixture's Build would discard the two requests under
  // test. Both gains must be in the registry by now, since they are read during the build.
  state_ = WaveServerState::Build(system_);
  const auto commands = system_->Commands();
  ASSERT_EQ(commands.size(), 2u);
  // A record gain of 0 dB is sent as a reset without data, ahead of the playback table.
  EXPECT_EQ(commands[0].code, IOCTL_KV_CTRL_RESET_RECORD_GAIN);
  EXPECT_TRUE(commands[0].input.empty());
  EXPECT_EQ(commands[1].code, IOCTL_KV_CTRL_SET_PLAYBACK_GAIN);
  ASSERT_EQ(commands[1].input.size(), 256u);
  // The table has one output code for each of the 256 input codes. 6 dB is a factor of about
  // 1.995, so code 0xF0, linear 120, becomes 239, and the code for that is 0xE8. The loudest codes
  // would pass the range and stay as they are.
  const auto& table = commands[1].input;
  EXPECT_EQ(table[0xFF], 0xFF) << "zero stays zero";
  EXPECT_EQ(table[0x80], 0x80) << "the loudest positive code saturates";
  EXPECT_EQ(table[0x00], 0x00) << "the loudest negative code saturates";
  EXPECT_EQ(table[0xF0], 0xE8) << "120 doubled to 239 is code 0xE8";
  EXPECT_EQ(commands[0].device, "\\\\.\\TapiCtrl0");
}

TEST(GainTableTest, MuLawCodesAndTheirLinearValues) {
  struct Case {
    uint8_t code;
    int linear;
  } cases[] = {{0xFF, 0}, {0x7F, 0}, {0xF0, 120}, {0xEF, 132}, {0x80, 32124}, {0x00, -32124}, {0x70, -120}};
  for (const auto& c : cases) {
    EXPECT_EQ(UlawToLinear(c.code), c.linear) << int(c.code);
    // Encoding zero gives 0xFF, so 0x7F cannot survive the round trip and is checked in the
    // decoding direction only.
    if (c.code != 0x7F) { EXPECT_EQ(LinearToUlaw(c.linear), c.code) << c.linear; }
  }
  EXPECT_EQ(LinearToUlaw(40000), 0x80) << "beyond the range: the largest code";
  EXPECT_EQ(LinearToUlaw(-40000), 0x00);
  // At 0 dB each code is decoded and encoded again unchanged, except 0x7F, whose value zero
  // belongs to 0xFF when encoded.
  const auto unity = MakeGainTable(0);
  for (int i = 0; i < 256; ++i)
    if (i != 0x7F) { EXPECT_EQ(unity[static_cast<size_t>(i)], i) << "0 dB maps each code to itself"; }
}

}  // namespace
}  // namespace halvo::wavesrv::testing

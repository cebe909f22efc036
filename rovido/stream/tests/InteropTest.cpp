// Interoperability with peers we did not write, on loopback, in real time:
// ffmpeg (its own RTP and SRTP code) receives what our sending streams send
// and sends what our receiving streams receive; tshark measures our sender.
// The audio is compared sample by sample with the G.711 decode of what was sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/tests/G711Reference.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/threadpool/ThreadPool.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/stream/Stream.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "rovido/stream/tests/StreamFixture.h"

extern char** environ;

using namespace halvo::test::g711ref;
using streamtest::Deliveries;
using streamtest::kAlaw;
using streamtest::kPcm;
using streamtest::kUlaw;

namespace {

bool HaveProgram(const char* name) {
  const std::string path = std::string("/usr/bin/") + name;
  return access(path.c_str(), X_OK) == 0;
}

// A program we start with an argument vector (no shell) and end ourselves.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() { Stop(); }
  bool Started() const { return pid_ > 0; }
  // Waits for the program to end by itself (real time, bounded); its exit status or -1.
  int Wait(int guardMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void Stop(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string Base64(const uint8_t* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// A loopback UDP port pair (RTP, RTCP) that nobody holds now.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int a = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, reinterpret_cast<sockaddr*>(&s), sizeof s);
    socklen_t len = sizeof s;
    getsockname(a, reinterpret_cast<sockaddr*>(&s), &len);
    uint16_t port = ntohs(s.sin_port) & ~1;
    close(a);
    int b = socket(AF_INET, SOCK_DGRAM, 0), c = socket(AF_INET, SOCK_DGRAM, 0);
    s.sin_port = htons(port);
    bool ok = bind(b, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0;
    s.sin_port = htons(port + 1);
    ok = ok && bind(c, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0;
    close(b);
    close(c);
    if (ok && port > 1024) return port;
  }
  return 0;
}

// True once some process has bound the loopback UDP port.
bool PortTaken(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  s.sin_port = htons(port);
  const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0;
  close(fd);
  return taken;
}

bool AwaitPortTaken(uint16_t port, int guardMs = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!PortTaken(port)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<int16_t> Tone(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i)
    pcm[i] = static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 8000.0) +
                                              3000.0 * std::sin(2 * M_PI * 317.0 * static_cast<double>(i) / 8000.0)));
  return pcm;
}

std::vector<int16_t> ReadS16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The offset of got's first samples inside expected, or -1.
long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& got, size_t probe = 64) {
  if (got.size() < probe) return -1;
  for (size_t off = 0; off + probe <= expected.size(); ++off)
    if (std::equal(got.begin(), got.begin() + static_cast<long>(probe), expected.begin() + static_cast<long>(off)))
      return static_cast<long>(off);
  return -1;
}

sRTPInfo2 TestKey() {
  sRTPInfo2 key{};
  key.dwAlgId = 1;
  key.wKeyLength = 16;
  key.wSaltLength = 14;
  for (int i = 0; i < 16; ++i) key.key[i] = static_cast<uint8_t>(0xA0 + i * 7);
  for (int i = 0; i < 14; ++i) key.salt[i] = static_cast<uint8_t>(0x11 * (i + 1));
  return key;
}

std::string KeyParams(const sRTPInfo2& key) {
  uint8_t material[30];
  std::memcpy(material, key.key, 16);
  std::memcpy(material + 16, key.salt, 14);
  return Base64(material, sizeof material);
}

class InteropTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it)";
    setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
    Deliveries::current = &deliveries;
    dir = Root();
    sRTPAddrInfo loopback{};
    ASSERT_NE(StringToRtpAddr("127.0.0.1", &loopback), nullptr);
    const auto first = static_cast<unsigned short>(36000 + (getpid() % 300) * 64);
    ASSERT_EQ(_RovIdoOpen2(first, 16, 0, &loopback), 1);
    session = _RtpSessionOpen(nullptr);
    conn = _RtpConnectionOpen(session, nullptr);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    if (session != nullptr) {
      _RtpSessionClose(session);
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the deferred deletions run in real time
      _RovIdoClose();
      halvo::ProcessThreadPool().Drain();
    }
    unsetenv("HALVO_CODEC_DIR");
    FreshRootTest::TearDown();
  }
  std::string Root() const { return std::getenv("HALVO_ROOT"); }

  void WriteSdp(const std::string& path, uint16_t port, int pt, const char* name, const sRTPInfo2* key) {
    std::ofstream sdp(path);
    sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halvo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    sdp << "m=audio " << port << (key != nullptr ? " RTP/SAVP " : " RTP/AVP ") << pt << "\r\n";
    sdp << "a=rtpmap:" << pt << " " << name << "/8000\r\n";
    if (key != nullptr) sdp << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << KeyParams(*key) << "\r\n";
  }

  // Our sending stream with G.711 on the network; ffmpeg decodes it to 16-bit PCM.
  void SendToFfmpeg(const WAVEFORMATEX& network, uint32_t ms, const sRTPInfo2* key) {
    const bool alaw = network.wFormatTag == 6;
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    const std::string sdp = dir + "/in.sdp", out = dir + "/out.raw";
    WriteSdp(sdp, port, alaw ? 8 : 0, alaw ? "PCMA" : "PCMU", key);
    // 1.5 s of decoded audio is all ffmpeg keeps; it then ends by itself.
    Program ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-protocol_whitelist",
                    "file,udp,rtp,srtp", "-i", sdp, "-t", "1.5", "-f", "s16le", "-ac", "1", "-ar", "8000", "-y", out},
                   dir + "/ffmpeg.log");
    ASSERT_TRUE(ffmpeg.Started());
    ASSERT_TRUE(AwaitPortTaken(port)) << "ffmpeg did not bind its port";

    sRTPAddrInfo remote{};
    ASSERT_NE(StringToRtpAddr("127.0.0.1", &remote), nullptr);
    RtpAddrSetPort(&remote, port);
    remote.ai.ai_addr = remote.addr;
    void* stream = _RtpStreamOpen(conn, 2, &network, ms, &kPcm, ms, nullptr, &remote);
    ASSERT_NE(stream, nullptr) << streamtest::LastError();
    if (key != nullptr) {
      ASSERT_TRUE(_RtpStreamCryptoSet(stream, key));
    }
    const std::vector<int16_t> pcm = Tone(8000 * 3);
    const uint32_t chunk = 8 * ms;  // samples per packet
    for (size_t at = 0; at + chunk <= pcm.size(); at += chunk)
      ASSERT_TRUE(_RtpStreamWriteEx(stream, const_cast<int16_t*>(&pcm[at]), chunk * 2, nullptr, nullptr));
    ASSERT_TRUE(_RtpStreamStart(stream)) << streamtest::LastError();
    const int status = ffmpeg.Wait(20000);
    _RtpStreamClose(stream);
    std::ifstream log(dir + "/ffmpeg.log");
    std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 0) << logText;

    std::vector<int16_t> expected(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
      expected[i] = alaw ? AlawDecoded(AlawOfSample(pcm[i])) : UlawDecoded(UlawOfSample(pcm[i]));
    const std::vector<int16_t> got = ReadS16(out);
    ASSERT_GE(got.size(), 8000u * 14 / 10) << logText;
    const long offset = Align(expected, got);
    ASSERT_GE(offset, 0) << "ffmpeg's audio is not a G.711 decode of what we sent";
    size_t equal = 0;
    while (equal < got.size() && offset + static_cast<long>(equal) < static_cast<long>(expected.size()) &&
           got[equal] == expected[static_cast<size_t>(offset) + equal])
      ++equal;
    EXPECT_EQ(equal, got.size()) << "first difference at sample " << equal;
  }

  // ffmpeg sends A-law codes we made; our receiving stream decodes them.
  void ReceiveFromFfmpeg(const sRTPInfo2* key) {
    void* stream = _RtpStreamOpen(conn, 1, &kAlaw, 20, &kPcm, 20, &Deliveries::Callback, nullptr);
    ASSERT_NE(stream, nullptr);
    if (key != nullptr) {
      ASSERT_TRUE(_RtpStreamCryptoSet(stream, key));
    }
    ASSERT_TRUE(_RtpStreamStart(stream));
    const uint16_t ourPort = RtpAddrGetPort(_RtpStreamAddrLocalGet(stream));
    const std::vector<int16_t> pcm = Tone(8000 * 2);
    std::vector<uint8_t> codes(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) codes[i] = AlawOfSample(pcm[i]);
    const std::string in = dir + "/tone.al";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(codes.data()), codes.size());
    // Reads for four seconds of audio, each 20 ms.
    std::vector<std::vector<uint8_t>> reads(200, std::vector<uint8_t>(320));
    for (auto& r : reads) ASSERT_TRUE(_RtpStreamReadEx(stream, r.data(), 320, nullptr, nullptr));
    const uint16_t from = FreePortPair();
    std::string url = (key != nullptr ? "srtp://127.0.0.1:" : "rtp://127.0.0.1:") + std::to_string(ourPort) +
                      "?localrtpport=" + std::to_string(from);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re",
                                     "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", in, "-c:a", "copy", "-f", "rtp"};
    if (key != nullptr) {
      args.insert(args.end(), {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", KeyParams(*key)});
    }
    args.push_back(url);
    Program ffmpeg(args, dir + "/ffmpeg.log");
    ASSERT_TRUE(ffmpeg.Started());
    ASSERT_EQ(ffmpeg.Wait(20000), 0);
    // ffmpeg has sent everything: wait until the pump has taken the last packet.
    RTP::clRtpStream* object = nullptr;
    {
      std::lock_guard<clThreadSync> guard(RtpGlobalLock());
      object = static_cast<RTP::clRtpStream*>(RtpHandleGet(stream));
    }
    ASSERT_NE(object, nullptr);
    const auto settled = [&] {
      std::lock_guard<clThreadSync> guard(object->Lock());
      return object->Source().Empty();
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t queued = 0;
    do {  // the queue stays empty over one packet time once all has arrived
      queued = object->PacketsQueued();
      while (!settled() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    } while ((queued != object->PacketsQueued() || !settled()) && std::chrono::steady_clock::now() < end);
    _RtpStreamClose(stream);
    ASSERT_TRUE(deliveries.AwaitCount(reads.size()));
    // Packet times without a packet come back as silence; the rest, in order,
    // is the decode of what ffmpeg sent, less the three packets of probation.
    std::vector<int16_t> got;
    {
      std::lock_guard<std::mutex> guard(deliveries.lock);
      for (auto& d : deliveries.seen) {
        if (d.status != 0 || d.data.empty()) continue;
        if (std::all_of(d.data.begin(), d.data.end(), [](uint8_t b) { return b == 0; })) continue;
        const size_t at = got.size();
        got.resize(at + d.data.size() / 2);
        std::memcpy(&got[at], d.data.data(), d.data.size());
      }
    }
    std::vector<int16_t> expected(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) expected[i] = AlawDecoded(codes[i]);
    ASSERT_GT(got.size(), 8000u);
    const long offset = Align(expected, got);
    ASSERT_GE(offset, 0);
    EXPECT_LE(offset, 3 * 800);  // at most the packets held back by probation
    EXPECT_EQ(got.size() + static_cast<size_t>(offset), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + offset));
  }

  Deliveries deliveries;
  std::string dir;
  void* session = nullptr;
  void* conn = nullptr;
};

}  // namespace

TEST_F(InteropTest, FfmpegDecodesOurAlawTwentyMillisecondStream) { SendToFfmpeg(kAlaw, 20, nullptr); }
TEST_F(InteropTest, FfmpegDecodesOurMulawThirtyMillisecondStream) { SendToFfmpeg(kUlaw, 30, nullptr); }
TEST_F(InteropTest, FfmpegDecodesOurSrtpStream) {
  const sRTPInfo2 key = TestKey();
  SendToFfmpeg(kAlaw, 20, &key);
}
TEST_F(InteropTest, FfmpegSrtpMulawThirtyMilliseconds) {
  const sRTPInfo2 key = TestKey();
  SendToFfmpeg(kUlaw, 30, &key);
}
TEST_F(InteropTest, OurStreamDecodesAToneFromFfmpeg) { ReceiveFromFfmpeg(nullptr); }
TEST_F(InteropTest, OurStreamDecodesAnSrtpToneFromFfmpeg) {
  const sRTPInfo2 key = TestKey();
  ReceiveFromFfmpeg(&key);
}

TEST_F(InteropTest, TsharkSeesOurSenderWithoutLossAtItsPacketTime) {
  if (!HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
  if (geteuid() != 0) GTEST_SKIP() << "capturing on the loopback interface needs root or capture capabilities";
  streamtest::Peer peer;
  const std::string capture = dir + "/sender.pcapng", log = dir + "/tshark.log";
  Program tshark({"tshark", "-i", "lo", "-f", "udp dst port " + std::to_string(peer.Port()), "-a", "duration:6",
                  "-w", capture},
                 log);
  ASSERT_TRUE(tshark.Started());
  // tshark says when it captures.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto logText = [&] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  while (logText().find("Capturing on") == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) GTEST_SKIP() << "tshark cannot capture here: " << logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sRTPAddrInfo remote = peer.Record();
  void* stream = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, nullptr, &remote);
  ASSERT_NE(stream, nullptr);
  const std::vector<int16_t> pcm = Tone(8000 * 2);
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160)
    ASSERT_TRUE(_RtpStreamWriteEx(stream, const_cast<int16_t*>(&pcm[at]), 320, nullptr, nullptr));
  ASSERT_TRUE(_RtpStreamStart(stream));
  tshark.Wait(30000);
  _RtpStreamClose(stream);

  const std::string report = dir + "/streams.txt";
  Program analysis({"tshark", "-r", capture, "-d", "udp.port==" + std::to_string(peer.Port()) + ",rtp", "-q", "-z",
                    "rtp,streams"},
                   report);
  ASSERT_EQ(analysis.Wait(30000), 0);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One stream line: ... SSRC Payload Pkts Lost [min] mean max delta ... Problem?
  std::smatch m;
  const std::regex line(R"(0x[0-9a-fA-F]+\s+(\S+)\s+(\d+)\s+(-?\d+)\s*\(([-\d.]+)%\)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+))");
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  // Two seconds of 20 ms packets; the capture may start a little after the sender.
  EXPECT_GE(std::stoi(m[2]), 50) << text;
  EXPECT_LE(std::stoi(m[2]), 100) << text;
  EXPECT_EQ(std::stoi(m[3]), 0) << text;    // lost
  EXPECT_EQ(text.find("X"), std::string::npos) << text;  // no problem flag (sequence errors)
  EXPECT_NEAR(std::stod(m[6]), 20.0, 0.5) << text;  // mean delta
}

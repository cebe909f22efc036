// Real peers on loopback: aplay plays a WAV file through the ALSA plug-in
// into an output unit whose stream goes to ffmpeg; ffmpeg sends a tone to an
// input unit that arecord records. Audio is compared sample by sample with
// the G.711 decode of what was sent; tshark checks the stream's timing.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "codecs/pcm16/G711.h"
#include "platform/kernel/DeviceClient.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/tests/DaemonHarness.h"
#include "wavedrv/tests/PeerProcess.h"

namespace halvo::wavedrv::testing {
namespace {

using namespace std::chrono_literals;

uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

// Whether some process has a UDP socket bound to the port (from /proc/net/udp).
bool UdpPortBound(uint16_t port) {
  std::ifstream udp("/proc/net/udp");
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(udp, line))
    if (line.find(wanted) != std::string::npos && line.find(wanted) < 30) return true;
  return false;
}

bool AwaitUdpPort(uint16_t port) {
  for (int i = 0; i < 1000; ++i) {
    if (UdpPortBound(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool AwaitFileText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    if (all.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t skip = 0) {
  std::vector<int16_t> out(bytes.size() > skip ? (bytes.size() - skip) / 2 : 0);
  if (!out.empty()) std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
  return out;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put32(36 + data);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  out.write("data", 4);
  put32(data);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

// The offset in received where the whole of expected starts, or -1.
long Align(const std::vector<int16_t>& received, const std::vector<int16_t>& expected, size_t window) {
  if (expected.size() < window) return -1;
  for (size_t o = 0; o + window <= received.size(); ++o)
    if (std::equal(expected.begin(), expected.begin() + static_cast<long>(window), received.begin() + static_cast<long>(o)))
      return static_cast<long>(o);
  return -1;
}

class AlsaPeerTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    aplay_ = FindProgram("aplay");
    arecord_ = FindProgram("arecord");
    ffmpeg_ = FindProgram("ffmpeg");
    if (aplay_.empty() || arecord_.empty() || ffmpeg_.empty())
      GTEST_SKIP() << "aplay, arecord and ffmpeg come with scripts/setup.sh (alsa-utils, ffmpeg)";
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + std::string(HALVO_ALSA_TEST_CONF)).c_str(), 1);
    ASSERT_TRUE(WriteCardFixture({"Card0"}));
    ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  }
  void TearDown() override {
    daemon_.Stop();
    unsetenv("ALSA_CONFIG_PATH");
    FreshRootTest::TearDown();
  }
  void StartStream(const std::string& device, uint16_t localPort, uint16_t remotePort, const UdpAddr* keys = nullptr) {
    network_ = kernel::DeviceFile::Open(device, kernel::GENERIC_READ | kernel::GENERIC_WRITE);
    ASSERT_NE(network_, nullptr);
    UdpAddr b = keys ? *keys : UdpAddr{};
    b.localPort = localPort;
    b.remotePort = remotePort;
    b.remoteAddress = htonl(INADDR_LOOPBACK);
    b.packetMs = 20;
    b.format = {7, 1, 8000, 8000, 1, 8, 0};
    uint8_t block[kStartBlockSize];
    EncodeStartBlock(b, block);
    DWORD returned = 0;
    ASSERT_TRUE(network_->DeviceIoControl(IOCTL_KV_TDI_START, block, sizeof block, nullptr, 0, &returned));
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  std::string aplay_, arecord_, ffmpeg_;
  Daemon daemon_;
  std::unique_ptr<kernel::DeviceFile> network_;
};

TEST_F(AlsaPeerTest, AplayPlaysIntoACallThatFfmpegRecords) {
  // Noise, so that one alignment fits.
  std::mt19937 random(7);
  std::vector<int16_t> played(12000);
  for (auto& s : played) s = static_cast<int16_t>(std::uniform_int_distribution<int>(-12000, 12000)(random));
  WriteWav(Path("play.wav"), played);

  const uint16_t ffmpegPort = FreeUdpPort() & 0xFFFE;
  std::ofstream(Path("in.sdp")) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halvo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                << "m=audio " << ffmpegPort << " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({ffmpeg_, "-hide_banner", "-loglevel", "error", "-nostdin", "-protocol_whitelist", "file,udp,rtp", "-i",
                            Path("in.sdp"), "-f", "s16le", "-ac", "1", "-ar", "8000", "-y", Path("got.raw")},
                           Path("ffmpeg.log")));
  ASSERT_TRUE(AwaitUdpPort(ffmpegPort)) << "ffmpeg never listened";

  PeerProcess tshark;
  const std::string tsharkPath = FindProgram("tshark");
  bool capturing = false;
  if (!tsharkPath.empty()) {
    tshark.Start({tsharkPath, "-i", "lo", "-f", "udp dst port " + std::to_string(ffmpegPort), "-w", Path("cap.pcapng")},
                 Path("tshark.log"));
    capturing = AwaitFileText(Path("tshark.log"), "Capturing on");
  }

  const uint16_t unitPort = FreeUdpPort();
  StartStream("KvTdiOut0", unitPort, ffmpegPort);
  PeerProcess aplay;
  ASSERT_TRUE(aplay.Start({aplay_, "-q", "-D", "halvo:CARD=0,UNIT=1", Path("play.wav")}, Path("aplay.log")));
  EXPECT_EQ(aplay.Wait(60s), 0) << ReadFile(Path("aplay.log")).data();
  std::this_thread::sleep_for(200ms);  // the last datagrams in flight on loopback
  ffmpeg.Kill(SIGINT);  // ffmpeg ends an interrupted recording with 255
  EXPECT_NE(ffmpeg.Wait(30s), -1);
  tshark.Kill(SIGINT);
  tshark.Wait(30s);

  std::vector<int16_t> expected(played.size());
  std::vector<uint8_t> codes(played.size());
  pcm16ToUlaw(codes.data(), played.data(), static_cast<DWORD>(played.size()));
  ulawToPcm16(expected.data(), codes.data(), static_cast<DWORD>(codes.size()));
  const auto received = Samples(ReadFile(Path("got.raw")));
  const long offset = Align(received, expected, 160);
  ASSERT_GE(offset, 0) << "the played audio never reached ffmpeg (" << received.size() << " samples)";
  ASSERT_GE(received.size(), static_cast<size_t>(offset) + expected.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < expected.size(); ++i) mismatches += received[static_cast<size_t>(offset) + i] != expected[i];
  EXPECT_EQ(mismatches, 0u);

  if (capturing) {
    PeerProcess streams;
    streams.Start({tsharkPath, "-r", Path("cap.pcapng"), "-d", "udp.port==" + std::to_string(ffmpegPort) + ",rtp",
                   "-q", "-z", "rtp,streams"},
                  Path("streams.txt"));
    ASSERT_EQ(streams.Wait(60s), 0);
    const auto text = ReadFile(Path("streams.txt"));
    const std::string report(text.begin(), text.end());
    // One stream: its packets, lost count and the packet time.
    std::istringstream lines(report);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
      if (line.find("g711U") == std::string::npos) continue;
      found = true;
      // Start, end, addresses, ports, SSRC, payload, packets, lost (percent), min/mean/max delta, ...
      std::istringstream fields(line);
      std::string start, end, srcAddress, srcPort, dstAddress, dstPort, ssrc, payload, lostPercent;
      unsigned packets = 99, lost = 99;
      double minDelta = 0, meanDelta = 0, maxDelta = 0;
      fields >> start >> end >> srcAddress >> srcPort >> dstAddress >> dstPort >> ssrc >> payload >> packets >> lost >>
          lostPercent >> minDelta >> meanDelta >> maxDelta;
      // The capture may start a packet or two late; what it saw has no gap.
      EXPECT_EQ(lost, 0u) << line;
      EXPECT_GE(packets, played.size() / 160 / 2) << line;
      EXPECT_NEAR(meanDelta, 20.0, 1.0) << "the packet time: " << line;
    }
    EXPECT_TRUE(found) << report;
  }
}

TEST_F(AlsaPeerTest, FfmpegSendsATonThatArecordRecords) {
  const uint16_t unitPort = FreeUdpPort();
  const uint16_t ffmpegPort = FreeUdpPort() & 0xFFFE;
  StartStream("KvTdiIn0", unitPort, ffmpegPort);
  PeerProcess arecord;
  ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=0,UNIT=0", "-f", "S16_LE", "-r", "8000", "-c", "1",
                             "-d", "3", Path("rec.wav")},
                            Path("arecord.log")));
  PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({ffmpeg_, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-t", "2", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=8000:samples_per_frame=160", "-ac", "1",
                            "-c:a", "pcm_mulaw", "-f", "rtp",
                            "rtp://127.0.0.1:" + std::to_string(unitPort) + "?localrtpport=" +
                                std::to_string(ffmpegPort) + "&pkt_size=172",
                            "-c:a", "pcm_mulaw", "-f", "mulaw", "-y", Path("sent.ul")},
                           Path("ffmpeg.log")));
  EXPECT_EQ(ffmpeg.Wait(60s), 0) << ReadFile(Path("ffmpeg.log")).data();
  EXPECT_EQ(arecord.Wait(60s), 0) << ReadFile(Path("arecord.log")).data();

  const auto sentCodes = ReadFile(Path("sent.ul"));
  std::vector<int16_t> expected(sentCodes.size());
  ulawToPcm16(expected.data(), sentCodes.data(), static_cast<DWORD>(sentCodes.size()));
  const auto recorded = Samples(ReadFile(Path("rec.wav")), 44);
  // The first packets of a stream start it (they play as silence); from the
  // fourth on everything must be there, in order, sample for sample.
  const std::vector<int16_t> tail(expected.begin() + 480, expected.end());
  const long offset = Align(recorded, tail, 160);
  ASSERT_GE(offset, 0) << "the tone never reached arecord (" << recorded.size() << " samples)";
  const size_t overlap = std::min(tail.size(), recorded.size() - static_cast<size_t>(offset));
  EXPECT_GE(overlap, 8000u) << "at least a second of the tone";
  size_t mismatches = 0;
  for (size_t i = 0; i < overlap; ++i) mismatches += recorded[static_cast<size_t>(offset) + i] != tail[i];
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace halvo::wavedrv::testing

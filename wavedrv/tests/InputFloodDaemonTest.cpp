// The daemon's input units in real time beside floods on loopback: four
// cards, each with a stream started through its network device's socket and
// recorded through its wave unit's, plain and with SRTP's 4-byte tag, one
// flood of ten hostile datagrams per genuine packet and one of 1,000 random
// datagrams a second, all four at once from the far end's host. The
// recordings are compared with the G.711 decode of what was sent: at least
// 99% of the genuine packets during the flood, all of them from a second
// after it, in order and with no drift beyond what the sender's own lateness
// explains. Judged by the samples, so a loaded machine only widens what the
// sender's lateness allows.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/LastError.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/media/Formats.h"
#include "wavedrv/media/WaveCodes.h"
#include "wavedrv/tests/DaemonHarness.h"
#include "wavedrv/tests/FloodTraffic.h"

namespace halvo::wavedrv::testing {
namespace {

using kernel::DeviceFile;
using kernel::GENERIC_READ;
using kernel::GENERIC_WRITE;
using Clock = std::chrono::steady_clock;

constexpr int kPackets = 200;                     // 4 s
constexpr int kFloodFrom = 25, kFloodTo = 125;    // 2 s of flood
constexpr int kWholeFrom = kFloodTo + 50;         // a second after it
constexpr uint32_t kReadBytes = flood::kSamples * 2;  // a period of linear audio

int UdpSocket(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Stream {
  unsigned card;
  bool srtp;
  flood::Kind kind;
  uint16_t unitPort = 0, senderPort = 0;
  UdpAddr block;
  std::unique_ptr<DeviceFile> tdi, wave;
  int genuineFd = -1, floodFd = -1;
  std::vector<int16_t> recorded;
  std::atomic<size_t> recordedSamples{0};
  std::atomic<bool> stop{false};
  std::thread reader;
  int64_t senderLateMs = 0;  // how far behind its schedule the sender ever was

  ~Stream() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (genuineFd >= 0) close(genuineFd);
    if (floodFd >= 0) close(floodFd);
  }
  std::string Name() const {
    return std::string(srtp ? "SRTP" : "plain") + (kind == flood::Kind::kHostile ? ", ten hostile a packet" : ", 1,000 random a second");
  }
};

class InputFloodDaemonTest : public halvo::testing::FreshRootTest {
 protected:
  Daemon daemon_;
};

TEST_F(InputFloodDaemonTest, EveryGenuinePacketBesideFloodsPlaysInItsPlace) {
  const std::vector<std::pair<bool, flood::Kind>> kinds{{false, flood::Kind::kHostile},
                                                        {true, flood::Kind::kHostile},
                                                        {false, flood::Kind::kRandom},
                                                        {true, flood::Kind::kRandom}};
  ASSERT_TRUE(WriteCardFixture({"Card0", "Card1", "Card2", "Card3"}));
  ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  const uint16_t ports = halvo::testing::FreePortBlock(2 * static_cast<unsigned>(kinds.size()));
  ASSERT_NE(ports, 0);
  std::vector<std::unique_ptr<Stream>> streams;
  for (unsigned card = 0; card < kinds.size(); ++card) {
    auto s = std::make_unique<Stream>();
    s->card = card;
    s->srtp = kinds[card].first;
    s->kind = kinds[card].second;
    s->unitPort = static_cast<uint16_t>(ports + 2 * card);
    s->senderPort = static_cast<uint16_t>(ports + 2 * card + 1);
    s->genuineFd = UdpSocket(s->senderPort);
    s->floodFd = UdpSocket(0);  // another port of the far end's host
    ASSERT_GE(s->genuineFd, 0);
    ASSERT_GE(s->floodFd, 0);
    UdpAddr& b = s->block;
    b.localPort = s->unitPort;
    b.remotePort = s->senderPort;
    b.remoteAddress = htonl(INADDR_LOOPBACK);
    b.packetMs = 20;
    b.format = {kTagUlaw, 1, 8000, 8000, 1, 8, 0};
    if (s->srtp) {
      b.srtpAlgorithm = 1;
      b.keyLength = 16;
      b.saltLength = 14;
      for (int i = 0; i < 16; ++i) {
        b.key[i] = static_cast<uint8_t>(0x21 * (card + 1) + i);
        b.salt[i] = static_cast<uint8_t>(0x0D * i + card);
      }
    }
    // The stream through the network device, the recording through the wave unit.
    s->tdi = DeviceFile::Open("KvTdiIn" + std::to_string(card), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(s->tdi, nullptr);
    uint8_t start[kStartBlockSize];
    EncodeStartBlock(b, start);
    DWORD returned = 0;
    ASSERT_TRUE(s->tdi->DeviceIoControl(IOCTL_KV_TDI_START, start, sizeof start, nullptr, 0, &returned))
        << s->Name() << ": " << GetLastError();
    s->wave = DeviceFile::Open("KvWaveIn" + std::to_string(card), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(s->wave, nullptr);
    const WAVEFORMATEX linear{kTagPcm, 1, 8000, 16000, 2, 16, 0};
    ASSERT_TRUE(s->wave->DeviceIoControl(IOCTL_WAVE_SET_FORMAT, &linear, sizeof linear, nullptr, 0, &returned));
    uint8_t record[4];
    WriteLe32(record, kWaveRecording);
    ASSERT_TRUE(s->wave->DeviceIoControl(IOCTL_WAVE_SET_STATE, record, 4, nullptr, 0, &returned));
    Stream* raw = s.get();
    s->reader = std::thread([raw] {
      // A second of reads in flight; the unit keeps another for a late reader.
      int inFlight = 0;
      while (!raw->stop) {
        while (inFlight < 50 && raw->wave->Submit(kernel::RequestKind::Read, 0, nullptr, 0, kReadBytes) != 0) ++inFlight;
        kernel::Completion done;
        if (!raw->wave->Collect(&done, 100)) continue;
        --inFlight;
        for (size_t i = 0; i + 1 < done.data.size(); i += 2)
          raw->recorded.push_back(static_cast<int16_t>(done.data[i] | done.data[i + 1] << 8));
        raw->recordedSamples = raw->recorded.size();
      }
    });
    streams.push_back(std::move(s));
  }

  // Every sender on its own schedule from one start: the flood right before
  // each genuine packet.
  std::vector<std::thread> senders;
  std::atomic<int> finished{0};
  const auto t0 = Clock::now() + std::chrono::milliseconds(100);
  for (auto& s : streams) {
    senders.emplace_back([&s, &finished, t0] {
      flood::Traffic traffic(s->srtp ? s->block.key : nullptr, s->block.salt, 1000 + s->card);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(s->unitPort);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      auto send = [&](int fd, const std::vector<uint8_t>& d) {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      };
      const uint16_t first = static_cast<uint16_t>(65400 + 7 * s->card);  // wraps during the flood
      for (int k = 0; k < kPackets; ++k) {
        const auto due = t0 + std::chrono::milliseconds(20 * k);
        std::this_thread::sleep_until(due);
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due).count();
        s->senderLateMs = std::max<int64_t>(s->senderLateMs, late);
        const auto seq = static_cast<uint16_t>(first + k);
        if (k >= kFloodFrom && k < kFloodTo)
          for (const auto& d : traffic.Flood(s->kind, k, seq)) send(s->floodFd, d);
        send(s->genuineFd, traffic.Genuine(k, seq));
      }
      ++finished;
    });
  }
  // The daemon's reports are read as they come, as its log would take them.
  while (finished < static_cast<int>(senders.size())) {
    daemon_.OutputSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : senders) t.join();
  // Until each recording holds the last packet's period and a little more
  // (bounded for a hang, not a measure).
  for (auto& s : streams) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (s->recordedSamples < static_cast<size_t>(kPackets + 40) * flood::kSamples && Clock::now() < deadline) {
      daemon_.OutputSoFar();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    s->stop = true;
    s->reader.join();
    DWORD returned = 0;
    s->tdi->DeviceIoControl(IOCTL_KV_TDI_STOP, nullptr, 0, nullptr, 0, &returned);
  }

  for (auto& s : streams) {
    SCOPED_TRACE(s->Name());
    // Each genuine packet's place in the recording, from the fourth (the
    // first three prove the source).
    std::vector<long> at(kPackets, -1);
    auto from = s->recorded.begin();
    for (int k = 3; k < kPackets; ++k) {
      const auto audio = flood::Decoded(k);
      const auto found = std::search(from, s->recorded.end(), audio.begin(), audio.end());
      if (found == s->recorded.end()) continue;
      at[k] = found - s->recorded.begin();
      from = found + static_cast<long>(audio.size());  // in order: each after the one before
    }
    int duringFlood = 0, afterFlood = 0;
    std::vector<int> lost;
    long minOffset = 0, maxOffset = 0;
    bool any = false;
    for (int k = 3; k < kPackets; ++k) {
      if (at[k] < 0) {
        lost.push_back(k);
        continue;
      }
      if (k >= kFloodFrom && k < kFloodTo) ++duringFlood;
      if (k >= kWholeFrom) ++afterFlood;
      // Where its timestamp puts it, against where it played.
      const long offset = at[k] - static_cast<long>(k) * static_cast<long>(flood::kSamples);
      minOffset = any ? std::min(minOffset, offset) : offset;
      maxOffset = any ? std::max(maxOffset, offset) : offset;
      any = true;
    }
    EXPECT_GE(duringFlood * 100, 99 * (kFloodTo - kFloodFrom))
        << duringFlood << " of " << (kFloodTo - kFloodFrom) << " during the flood; lost " << ::testing::PrintToString(lost);
    EXPECT_EQ(afterFlood, kPackets - kWholeFrom) << "lost " << ::testing::PrintToString(lost);
    // The audio stays where its timestamps put it: a play-out that slips
    // only by the cushion the unit rebuilds after the sender was late.
    const long driftMs = (maxOffset - minOffset) / 8;
    EXPECT_LE(driftMs, 100 + s->senderLateMs) << "the sender was at most " << s->senderLateMs << " ms late";
  }
  daemon_.Stop();
  const std::string& report = daemon_.Output();
  EXPECT_EQ(report.find("machine's load"), std::string::npos) << report;
  EXPECT_NE(report.find("dropped as malformed"), std::string::npos) << report;
  EXPECT_NE(report.find("failed the SRTP check"), std::string::npos) << report;
}

}  // namespace
}  // namespace halvo::wavedrv::testing

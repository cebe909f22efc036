// A consumer process opens a channel that a provider process registered and
// exchanges audio with ffmpeg over SRTP through the endpoint interface.
#include <map>

#include "rovido/base/handles/HandleMap.h"
#include "rovido/endpoint/tests/EndpointFixture.h"
#include "rovido/endpoint/tests/ExchangeFixture.h"
#include "rovido/stream/Stream.h"

using namespace eptest;

namespace {

constexpr uint32_t kBytes = 320;  // 20 ms of 16-bit PCM

// The reads that came back with audio, one run each, in the order they were
// queued (params are 1-based read numbers), silent ones left out.
std::vector<std::vector<int16_t>> HeardPcm(const std::vector<Returned>& seen) {
  std::map<uintptr_t, const std::vector<uint8_t>*> byIndex;
  for (const Returned& r : seen)
    if (r.kind == 1 && r.status == 0 && r.param != nullptr) byIndex[reinterpret_cast<uintptr_t>(r.param)] = &r.data;
  std::vector<std::vector<int16_t>> runs;
  for (const auto& [index, data] : byIndex) {
    if (std::all_of(data->begin(), data->end(), [](uint8_t b) { return b == 0; })) continue;
    runs.emplace_back(data->size() / 2);
    std::memcpy(runs.back().data(), data->data(), runs.back().size() * 2);
  }
  return runs;
}

// The packets the endpoint's receiving stream dropped from its bounded queue.
uint64_t ReceiveDrops(void* ep) {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  const auto* stream = static_cast<RTP::clRtpStream*>(RtpHandleGet(_EpGetStreamHandleByDir(ep, 1)));
  return stream != nullptr ? stream->ReceiveDrops() : 0;
}

class EndpointExchangeTest : public ConsumerExchangeTest {
 protected:
  void SetUp() override {
    ConsumerExchangeTest::SetUp();
    Journal::current = &journal;
  }
  Journal journal;
};

}  // namespace

TEST_F(EndpointExchangeTest, AudioBothWaysWithFfmpegOverSrtp) {
  void* ep = EpOpenById(kChannel, 3, &Journal::Callback);
  ASSERT_NE(ep, nullptr) << EpApiGetLastError();
  // The streams sit on the ports the provider reserved.
  EXPECT_EQ(RtpAddrGetPort(_RtpStreamAddrLocalGet(_EpGetStreamHandleByDir(ep, 1))), rcvPort);
  EXPECT_EQ(RtpAddrGetPort(_RtpStreamAddrLocalGet(_EpGetStreamHandleByDir(ep, 2))), sendPort);
  StartListener();
  if (HasFatalFailure()) return;

  // Three seconds to send; reads for a minute (one is used up every 20 ms,
  // silent until ffmpeg's first packet, so they outlast its start on a
  // loaded machine). Params number the buffers from 1.
  const std::vector<int16_t> pcm = farend::Tone(8000 * 3);
  const size_t writes = pcm.size() / (kBytes / 2), reads = farend::kPeerGuardMs / 20;
  for (size_t i = 0; i < writes; ++i)
    ASSERT_TRUE(EpWrite(ep, const_cast<int16_t*>(&pcm[i * kBytes / 2]), kBytes, reinterpret_cast<void*>(i + 1),
                        nullptr));
  std::vector<std::vector<uint8_t>> buffers(reads, std::vector<uint8_t>(kBytes));
  for (size_t i = 0; i < reads; ++i)
    ASSERT_TRUE(EpRead(ep, buffers[i].data(), kBytes, reinterpret_cast<void*>(i + 1), nullptr));
  ASSERT_TRUE(EpStart(ep, 3, nullptr)) << EpApiGetLastError();
  StartTalker();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(journal.Await([&](const std::vector<Returned>& seen) { return HeardAllOfTheTalk(HeardPcm(seen)); },
                            farend::kPeerGuardMs))
      << "the end of ffmpeg's tone never arrived";
  const uint64_t dropped = ReceiveDrops(ep);
  ASSERT_TRUE(EpClose(ep, 3));

  // Every buffer comes back exactly once: taken or filled, or 995 at the close.
  const auto isBuffer = [](const Returned& r) { return r.param != nullptr; };
  ASSERT_TRUE(journal.Await(
      [&](const std::vector<Returned>& seen) {
        return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), isBuffer)) >= writes + reads;
      },
      20000));
  std::map<std::pair<int, uintptr_t>, int> times;
  size_t aborted = 0;
  for (const Returned& r : journal.Seen()) {
    if (!isBuffer(r)) continue;  // a socket failure (ffmpeg's port closed when it ended)
    EXPECT_EQ(r.endpoint, ep);
    EXPECT_TRUE(r.status == 0 || r.status == 995) << r.status;
    if (r.status == 995) ++aborted;
    ++times[{r.kind, reinterpret_cast<uintptr_t>(r.param)}];
  }
  EXPECT_EQ(times.size(), writes + reads);
  for (const auto& [key, n] : times) EXPECT_EQ(n, 1) << "kind " << key.first << " buffer " << key.second;
  EXPECT_GT(aborted, 0u) << "the reads left at the close";

  ExpectListenerHeard(pcm);
  ExpectWeHeard(HeardPcm(journal.Seen()), dropped);
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "rovido/perf/PerfMon.h"
#include "rovido/perf/RtpPerf.h"

namespace {

class PerfTest : public halvo::testing::FreshRootTest {
 protected:
  void TearDown() override {
    RtpPerfProcessStop();
    FreshRootTest::TearDown();
  }
  static void Register() {
    HKEY key = nullptr;
    std::string path = RovIdoPerfRegistryPath(RovIdoPerfMon::GetAppName());
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const BYTE map[] = {1, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(key, "Map", 0, REG_BINARY, map, sizeof map), 0);
    RegCloseKey(key);
  }
  static sRTPAddrInfo* Addr(const char* text) { return StringToRtpAddr(text, nullptr); }
};

TEST_F(PerfTest, NothingIsPublishedWithoutTheCounterRegistration) {
  EXPECT_FALSE(RtpPerfProcessStart());
  EXPECT_EQ(RtpPerfProcessInstance(), nullptr);
  RtpPerfAddSessions(1);
  clRtpStreamPerf stream;
  EXPECT_FALSE(stream.Start(1, nullptr, nullptr));
  stream.AddBandwidthIn(8000);
  stream.PublishBytes(true, 10);
  RtpStreamCounting counting;
  for (int i = 0; i < 300; ++i) counting.CountMissedPacket(&stream);
  EXPECT_EQ(stream.Instance(), nullptr);
}

TEST_F(PerfTest, ProcessInstanceFollowsItsObjects) {
  Register();
  ASSERT_TRUE(RtpPerfProcessStart());
  EXPECT_FALSE(RtpPerfProcessStart()) << "one already exists";
  RovIdoPerfMon reader;
  ASSERT_TRUE(reader.Initialize());
  RovIdoPerfInstanceData* seen = reader.FindInstance("PID:" + std::to_string(getpid()));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->allocSize, kPerfAllocBytes);
  EXPECT_EQ(seen->nameOffset, 56u);
  EXPECT_EQ(seen->refCount, 1u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        RtpPerfAddSessions(1);
        RtpPerfAddConnections(2);
        RtpPerfAddStreams(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(RovIdoPerfGet(&seen->Sessions), 4000u);
  EXPECT_EQ(RovIdoPerfGet(&seen->Connections), 8000u);
  EXPECT_EQ(RovIdoPerfGet(&seen->Streams), 4000u);
  RtpPerfAddSessions(-4000);
  RtpPerfAddConnections(-8000);
  RtpPerfAddStreams(-4000);
  EXPECT_EQ(RovIdoPerfGet(&seen->Sessions), 0u);
  EXPECT_EQ(RovIdoPerfGet(&seen->Connections), 0u);
  RtpPerfProcessStop();
  EXPECT_EQ(reader.FindInstance("PID:" + std::to_string(getpid())), nullptr) << "released";
}

TEST_F(PerfTest, StreamBandwidthBytesAndMissedPackets) {
  Register();
  ASSERT_TRUE(RtpPerfProcessStart());
  RovIdoPerfInstanceData* process = RtpPerfProcessInstance();
  sRTPAddrInfo* remote = Addr("10.0.0.2:5004");
  sRTPAddrInfo* local = Addr("10.0.0.1:5006");
  EXPECT_EQ(RtpPerfStreamName(1, remote, local), "I R=10.0.0.2:5004 L=10.0.0.1:5006");
  EXPECT_EQ(RtpPerfStreamName(2, nullptr, local), "O L=10.0.0.1:5006");
  clRtpStreamPerf stream;
  ASSERT_TRUE(stream.Start(1, remote, local));
  EXPECT_FALSE(stream.Start(1, remote, local)) << "already started";
  RovIdoPerfInstanceData* mine = stream.Instance();
  stream.AddBandwidthIn(8000);  // a receiving G.711 stream
  EXPECT_EQ(RovIdoPerfGet(&mine->BandwidthIn), 8000u);
  EXPECT_EQ(RovIdoPerfGet(&mine->BandwidthAll), 8000u);
  EXPECT_EQ(RovIdoPerfGet(&process->BandwidthIn), 8000u);
  EXPECT_EQ(RovIdoPerfGet(&process->BandwidthAll), 8000u);
  EXPECT_EQ(RovIdoPerfGet(&process->BandwidthOut), 0u);

  RtpStreamCounting counting;
  for (int i = 0; i < 1999; ++i) counting.CountTransferredBytes(&stream, true, 1);
  EXPECT_EQ(RovIdoPerfGet(&mine->BytesRcvd), 0u);
  counting.CountTransferredBytes(&stream, true, 172);
  EXPECT_EQ(RovIdoPerfGet(&mine->BytesRcvd), 2171u) << "the whole amount";
  EXPECT_EQ(RovIdoPerfGet(&process->BytesRcvd), 2171u);
  EXPECT_EQ(RovIdoPerfGet(&mine->BytesSend), 0u);

  // Each missed packet shows at once in the stream's own count; the
  // process's sum takes them in steps of the tuning value, and the rest when
  // the stream stops.
  for (int i = 0; i < 24; ++i) counting.CountMissedPacket(&stream);
  EXPECT_EQ(RovIdoPerfGet(&mine->RtpPacketsMissed), 24u);
  EXPECT_EQ(RovIdoPerfGet(&process->RtpPacketsMissed), 0u);
  for (int i = 24; i < 250; ++i) counting.CountMissedPacket(&stream);
  EXPECT_EQ(RovIdoPerfGet(&mine->RtpPacketsMissed), 250u);
  EXPECT_EQ(RovIdoPerfGet(&process->RtpPacketsMissed), 200u);
  counting.FlushMissed(&stream);
  EXPECT_EQ(RovIdoPerfGet(&process->RtpPacketsMissed), 250u);
  counting.FlushMissed(&stream);
  EXPECT_EQ(RovIdoPerfGet(&process->RtpPacketsMissed), 250u) << "flushed once";

  stream.AddBandwidthIn(-8000);
  EXPECT_EQ(RovIdoPerfGet(&process->BandwidthAll), 0u);
  stream.Stop();
  EXPECT_EQ(stream.Instance(), nullptr);
  RtpAddrFree(remote);
  RtpAddrFree(local);
}

TEST_F(PerfTest, StreamsOfOneNameShareAnInstance) {
  Register();
  sRTPAddrInfo* remote = Addr("192.0.2.1:4000");
  clRtpStreamPerf a, b;
  ASSERT_TRUE(a.Start(2, remote, nullptr));
  ASSERT_TRUE(b.Start(2, remote, nullptr));
  EXPECT_EQ(a.Instance()->instanceId, b.Instance()->instanceId) << "one allocation, seen through two mappings";
  EXPECT_EQ(a.Instance()->refCount, 2u);
  RovIdoPerfMon reader;
  ASSERT_TRUE(reader.Initialize());
  a.Stop();
  RovIdoPerfInstanceData* left = reader.FindInstance("O R=192.0.2.1:4000 ");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->refCount, 1u);
  b.Stop();
  EXPECT_EQ(reader.FindInstance("O R=192.0.2.1:4000 "), nullptr);
  EXPECT_FALSE(reader.ReleaseInstance(reinterpret_cast<RovIdoPerfInstanceData*>(&reader))) << "not an instance";
  RtpAddrFree(remote);
}

TEST_F(PerfTest, LongNamesAreCutAndTheBlockFillsWithoutOverrun) {
  Register();
  RovIdoPerfMon mon;
  ASSERT_TRUE(mon.Initialize());
  std::string longName(200, 'n');
  RovIdoPerfInstanceData* one = mon.CreateInstance(0, longName);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(mon.FindInstance(std::string(63, 'n')), one);
  std::vector<RovIdoPerfInstanceData*> made;
  while (RovIdoPerfInstanceData* i = mon.CreateInstance(0, "x" + std::to_string(made.size()))) made.push_back(i);
  EXPECT_EQ(made.size() + 1, (kPerfBlockBytes - 16) / kPerfAllocBytes);
  for (auto* i : made) EXPECT_TRUE(mon.ReleaseInstance(i));
  EXPECT_TRUE(mon.ReleaseInstance(one));
}

}  // namespace

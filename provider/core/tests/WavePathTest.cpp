// The provider's end of the legacy wave path: the wave list created and bound
// on the event thread, its silence reports queued as the provider's wave
// status events, and the wave status worker that hands them back to the list.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/TspGlobals.h"
#include "provider/core/WavePath.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/LiveObjectRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/wavelist/tests/RecordingControl.h"

namespace {

using halvo::com::ComPtr;

// The items the wave path queued, taken out of the queue.
std::vector<std::unique_ptr<CTapiApiObject>> Drain(CTapiApiQueue& queue) {
  std::vector<std::unique_ptr<CTapiApiObject>> items;
  while (CTapiApiObject* item = queue.RemoveHead()) items.emplace_back(item);
  return items;
}

class WavePathTest : public ::testing::Test {
 protected:
  CQuenfelTSPWaveList::ControlFactory Factory(HRESULT result = S_OK) {
    return [this, result](IQuenfelNTWaveCtl** out) {
      if (FAILED(result)) return result;
      control_.AddRef();
      *out = &control_;
      return S_OK;
    };
  }
  void TearDown() override {
    path_.Release();
    Drain(events_);
    EXPECT_EQ(control_.refs, 1u) << "every reference on the wave server's object was given back";
  }
  RecordingControl control_;
  CTapiApiQueue events_;
  ProviderWavePath path_{events_};
};

TEST_F(WavePathTest, TheListIsBoundWithTheInstanceAndTheAddressTowardTheServer) {
  const uint32_t local = htonl(0x7F000001);
  ASSERT_EQ(path_.Create(2, local, true, 300, Factory()), S_OK);
  ComPtr<CQuenfelTSPWaveList> list = path_.List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetNumWaves(), 4);
  EXPECT_EQ(list->GetTspID(), 2);
  EXPECT_EQ(list->GetLocalIP(), local);
  ASSERT_TRUE(control_.sink) << "the list is the server's sink for its instance";
  for (LONG id : control_.tspIDs) EXPECT_EQ(id, 2);
  path_.Release();
  EXPECT_FALSE(path_.List());
  EXPECT_FALSE(control_.sink) << "the sink is taken out of the server's map at the tear-down";
  EXPECT_EQ(control_.calls.back(), "RemoveTSPSinkFromMap");
}

TEST_F(WavePathTest, AFailedBindingLeavesAListWithoutChannels) {
  EXPECT_EQ(path_.Create(1, 0, false, 0, Factory(REGDB_E_CLASSNOTREG)), REGDB_E_CLASSNOTREG);
  ComPtr<CQuenfelTSPWaveList> list = path_.List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetNumWaves(), 0);
  EXPECT_EQ(list->GetAvailWave(this), WAVELIST_NOT_ASSIGNED);
}

TEST_F(WavePathTest, SilenceBecomesTheWaveStatusEventAndTheWorkerIgnoresWhatNamesNothing) {
  ASSERT_EQ(path_.Create(1, htonl(0x7F000001), false, 0, Factory()), S_OK);
  ComPtr<CQuenfelTSPWaveList> list = path_.List();
  // A call that has gone (or never was): its key finds no live call.
  const WaveCallKey gone = halvo::NextLiveHandle();
  ASSERT_EQ(list->GetWave(1)->SilenceDetectionOn(gone, 500), S_OK);
  // As the server's status thread reports: only silence-on is queued.
  EXPECT_EQ(list->Status(1, QWS_WAVE_IN, QWS_SILENCE_ON), S_OK);
  EXPECT_EQ(list->Status(1, QWS_WAVE_IN, QWS_SILENCE_OFF), S_OK);
  auto items = Drain(events_);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0]->GetApiID(), kApiWaveStatusEvent);
  const auto& event = static_cast<const CTapiApiWaveStatusEvent&>(*items[0]);
  EXPECT_EQ(event.m_DeviceId, 1u);
  EXPECT_EQ(event.m_Direction, QWS_WAVE_IN);
  EXPECT_EQ(event.m_Status, QWS_SILENCE_ON);
  EXPECT_EQ(event.m_Call, gone);
  struct Case {
    const char* what;
    DWORD deviceId;
  } cases[] = {{"a channel whose call has gone", 1}, {"an index past the channels", 4}, {"a huge index", 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    const CTapiApiWaveStatusEvent item(c.deviceId, QWS_WAVE_IN, QWS_SILENCE_ON, gone, 7);
    EXPECT_EQ(path_.WaveStatusEventWorker(item), 0) << c.what;
  }
  ProviderWaveHost host(events_);
  EXPECT_FALSE(host.SilenceDetectEvent(gone, 7)) << "no call answers a key that is not live";
}

// The provider itself: its event thread creates the list whatever the audio
// path, also when the wave server is not installed.
using ProviderWavePathTest = halvo::testing::FreshRootTest;

TEST_F(ProviderWavePathTest, TheEventThreadCreatesTheListTowardTheConfiguredServer) {
  InitTspGlobals("/x/HalvoTSP002.tsp");
  InitRegistryPaths();
  InitTspInstanceKey("002");
  {
    CRegistry reg(HalvoTSP_HKEY);
    ASSERT_EQ(reg.CreateSubkey(TspInstanceKey), 0);
    ASSERT_EQ(reg.OpenSubkey(TspInstanceKey), 0);
    ASSERT_EQ(reg.SetDWORD(2, "PrimaryParlowAddressType"), 0);
    ASSERT_EQ(reg.SetString("127.41.42.43", "PrimaryParlowAddress", false), 0);
  }
  auto provider = std::make_unique<CQuenfelTSP>();
  ComPtr<CQuenfelTSPWaveList> list;
  for (int i = 0; i < 6000 && !list; ++i) {
    list = provider->WavePath().List();
    if (!list) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(list) << "the event thread's set-up made no wave list";
  EXPECT_EQ(list->GetTspID(), 2);
  EXPECT_EQ(list->GetLocalIP(), htonl(INADDR_LOOPBACK)) << "the loopback interface reaches 127.41.42.43";
  EXPECT_EQ(list->GetNumWaves(), 0) << "no wave server is registered here";
  list.Reset();
  provider.reset();
  InitTspGlobals("/x/HalvoTSP001.tsp");
}

}  // namespace

// The wave server module as the provider meets it: registered and created by
// class id, driving the wave driver daemon's units, unloaded when unused.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/ErrorInfo.h"
#include "platform/module/Module.h"
#include "wavedrv/tests/DaemonHarness.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/tests/PeerAudio.h"
#include "wavesrv/tests/WaveFixture.h"

namespace halvo::wavesrv::testing {
namespace {

using com::ComPtr;
using wavedrv::testing::AwaitUdpPort;
using wavedrv::testing::Daemon;
using wavedrv::testing::UdpPortBound;
using wavedrv::testing::WriteCardFixture;

// Linux lists one entry per thread of the process in this directory. The test on the first
// character skips the entries for the directory itself and its parent. If the directory cannot be
// opened the count is 0.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The thread count once it is down to want, or the last one seen after a
// generous bound: a thread already joined stays listed until the kernel has
// reaped it, which on a loaded machine comes a moment after the join returns.
size_t ThreadCountDownTo(size_t want) {
  // A steady clock keeps the bound unaffected by changes of the system time. On timeout the last
  // count is returned, so the caller's comparison fails with the real number.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t count = ThreadCount();
  while (count > want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
  return count;
}

// Calls an exported function that takes no arguments. E_UNEXPECTED stands for a module that does
// not load or lacks the export. The library is freed only after the call has returned, and that
// balances the load, so the module is not kept in memory by it.
HRESULT CallModule(const char* function) {
  HMODULE module = LoadLibraryA(HALVO_WAVE_SERVER);
  if (module == nullptr) return E_UNEXPECTED;
  auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, function));
  const HRESULT hr = entry ? entry() : E_UNEXPECTED;
  FreeLibrary(module);
  return hr;
}

class ModuleTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // Registration goes into the fresh root's registry, so it has to follow the base SetUp and is
    // repeated for every test.
    ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  }
  void TearDown() override {
    // The test body's local pointers are gone by now, so any object still holding the module is a
    // leaked reference, and the check below reports it. The daemon is stopped before its root is
    // taken away.
    com::CoFreeUnusedLibraries();
    EXPECT_FALSE(IsModuleLoaded(HALVO_WAVE_SERVER)) << "the module unloads once nothing of it is alive";
    daemon_.Stop();
    FreshRootTest::TearDown();
  }
  // Two cards; instance 1 with two devices (index 0 on card 1, index 1 on card 0).
  void StartDaemon() {
    // The card files and the instance settings are written first, so that they are in place when
    // the daemon starts.
    ASSERT_TRUE(WriteCardFixture({"Card0", "Card1"}));
    WriteInstances({2});
    ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  }
  // A failed creation is recorded without ending the test and returns an empty pointer, so callers
  // must check the result before using it.
  ComPtr<IQuenfelNTWaveCtl> Create() {
    ComPtr<IQuenfelNTWaveCtl> control;
    EXPECT_EQ(com::CoCreateInstance(CLSID_QuenfelNTWaveCtl, nullptr, CLSCTX_INPROC_SERVER, IID_IQuenfelNTWaveCtl,
                                    control.ReleaseAndGetAddressOf()),
              S_OK);
    return control;
  }
  Daemon daemon_;
};

TEST_F(ModuleTest, RegistrationNamesTheClassAndItsModule) {
  CLSID clsid{};
  for (const char* progId : {kWaveCtlProgId, kWaveCtlVersionIndependentProgId}) {
    ASSERT_EQ(com::CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    EXPECT_EQ(clsid, CLSID_QuenfelNTWaveCtl);
  }
  std::string path;
  ASSERT_EQ(com::InprocServerPath(CLSID_QuenfelNTWaveCtl, &path), S_OK);
  char real[4096];
  // The registered path is compared in resolved form, since the build may name the module through
  // a link or a relative path.
  ASSERT_NE(realpath(HALVO_WAVE_SERVER, real), nullptr);
  EXPECT_EQ(path, real);
  HKEY key = nullptr;
  const std::string server = "Software\\Classes\\CLSID\\" + com::GuidToString(CLSID_QuenfelNTWaveCtl) + "\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, server.c_str(), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  char model[32] = {};
  // One byte of the zeroed buffer is held back, so the text ends in a zero even if the stored
  // value has none.
  DWORD size = sizeof model - 1, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "ThreadingModel", nullptr, &type, reinterpret_cast<BYTE*>(model), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_STREQ(model, "Free");
  // Once unregistered, the class can be found neither by its program id nor by its class id.
  ASSERT_EQ(CallModule("DllUnregisterServer"), S_OK);
  EXPECT_EQ(com::CLSIDFromProgID(kWaveCtlProgId, &clsid), REGDB_E_CLASSNOTREG);
  void* object = nullptr;
  EXPECT_EQ(com::CoCreateInstance(CLSID_QuenfelNTWaveCtl, nullptr, CLSCTX_INPROC_SERVER, IID_IQuenfelNTWaveCtl, &object),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ModuleTest, InterfacesErrorInformationAndConnectionPoint) {
  auto control = Create();
  ASSERT_TRUE(control);
  // The event interface is one the object calls out on and not one it implements, so the query is
  // refused although a connection point exists for it. Rich error information is claimed for the
  // control interface alone, not even for IUnknown.
  struct Case {
    const IID* iid;
    HRESULT query, errorInfo;
  } cases[] = {
      {&IID_IQuenfelNTWaveCtl, S_OK, S_OK},
      {&IID_IUnknown, S_OK, S_FALSE},
      {&IID_ISupportErrorInfo, S_OK, S_FALSE},
      {&IID_IConnectionPointContainer, S_OK, S_FALSE},
      {&IID_IQuenfelWaveEvent, E_NOINTERFACE, S_FALSE},
  };
  auto errors = com::QueryAs<ISupportErrorInfo>(control.Get(), IID_ISupportErrorInfo);
  ASSERT_TRUE(errors);
  for (const auto& c : cases) {
    void* object = nullptr;
    EXPECT_EQ(control->QueryInterface(*c.iid, &object), c.query) << com::GuidToString(*c.iid);
    // Each successful query added a reference. Without this Release the object would outlive the
    // test and keep the module loaded.
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(*c.iid), c.errorInfo) << com::GuidToString(*c.iid);
  }
  auto container = com::QueryAs<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IQuenfelNTWaveCtl, point.Put()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(IID_IQuenfelWaveEvent, point.Put()), S_OK);
  // The sink lives on the stack with a count of 1. Advise raises it to 2, and Unadvise must bring
  // it back to 1 before the sink goes out of scope.
  RecordingSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(sink.Refs(), 2u);
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink.Refs(), 1u);
}

TEST_F(ModuleTest, StartExAndStopOnTheDaemonsUnits) {
  StartDaemon();
  auto control = Create();
  ASSERT_TRUE(control);
  LONG count = 0;
  ASSERT_EQ(control->GetNumDevice(QWS_WAVE_OUT, 1, &count), S_OK);
  EXPECT_EQ(count, 2);
  LONG systemId = -1;
  ASSERT_EQ(control->GetSystemHandle(1, 1, QWS_WAVE_OUT, &systemId), S_OK);
  EXPECT_EQ(systemId, 0) << "index 1 is the first unit the system lists";
  const uint16_t remote = wavedrv::testing::FreeUdpPort();
  LONG port = 0;
  // The local port goes in as 0, which leaves the choice to the driver, and the chosen port comes
  // back through the same variable.
  ASSERT_EQ(control->StartEx(1, 1, QWS_WAVE_OUT, 0, &port, static_cast<LONG>(htonl(INADDR_LOOPBACK)), remote, 20, 7,
                             46, sRTPInfo{}),
            S_OK);
  ASSERT_GT(port, 0) << "the port the driver chose";
  EXPECT_TRUE(AwaitUdpPort(static_cast<uint16_t>(port))) << "the unit's socket is bound";
  ASSERT_EQ(control->Stop(1, 1, QWS_WAVE_OUT), S_OK);
  bool released = false;
  // The socket may close a little after Stop returns, so the port is polled for up to 500 times 20
  // ms, about 10 seconds.
  for (int i = 0; i < 500 && !released; ++i) {
    released = !UdpPortBound(static_cast<uint16_t>(port));
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(released) << "Stop closes the unit's socket";
  // The driver refuses a format it does not carry: a failure, not a success.
  const HRESULT refused =
      control->Start(1, 0, QWS_WAVE_IN, 0, 0, static_cast<LONG>(htonl(INADDR_LOOPBACK)), remote, 20, 0x55, 0, sRTPInfo{});
  EXPECT_TRUE(FAILED(refused)) << std::hex << refused;
  EXPECT_EQ(refused, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) << std::hex << refused;
  // Instance 1 has only the indexes 0 and 1, so index 2 is the first one past its map.
  EXPECT_EQ(control->StartEx(1, 2, QWS_WAVE_OUT, 0, &port, 0, remote, 20, 7, 0, sRTPInfo{}), E_FAIL);
}

TEST_F(ModuleTest, UnloadedAndLoadedAgainAHundredTimesWithTheStatusThreadJoined) {
  StartDaemon();
  // The baseline is taken with the daemon already started and before the first object exists, so a
  // higher count later comes from the module.
  const size_t threadsBefore = ThreadCount();
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    auto control = Create();
    ASSERT_TRUE(control);
    RecordingSink sink;
    // The state now holds a reference on this stack sink, which has to be gone before the round
    // ends.
    ASSERT_EQ(control->AddTSPSinkToMap(1, &sink), S_OK);
    // The first silence request starts the status listener and its thread.
    ASSERT_EQ(control->DetectSilence(1, 0, QWS_SILENCE_DETECT_PACKETS, 200, 0), S_OK);
    EXPECT_GT(ThreadCount(), threadsBefore);
    // This was the only object, so its end gives up the last share of the state. That must release
    // the sink and end the status thread before the module is unloaded, because the thread runs
    // the module's code.
    control.Reset();
    EXPECT_EQ(sink.Refs(), 1u) << "the last object's end released the sink";
    // Unloading in every round makes the next Create load the module afresh, so each of the
    // hundred rounds covers a full life of the shared state.
    com::CoFreeUnusedLibraries();
    ASSERT_FALSE(IsModuleLoaded(HALVO_WAVE_SERVER));
    ASSERT_EQ(ThreadCountDownTo(threadsBefore), threadsBefore) << "the status thread ended with the module";
  }
}

}  // namespace
}  // namespace halvo::wavesrv::testing

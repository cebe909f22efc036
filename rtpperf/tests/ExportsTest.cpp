// The counter library's exports: a collection session in the buffer
// contract of the performance system, and the module calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "rovido/perf/RtpPerf.h"
#include "rtpperf/Exports.h"
#include "rtpperf/Registration.h"

namespace {

class ExportsTest : public halvo::testing::FreshRootTest {
 protected:
  void TearDown() override {
    // Runs also after an ASSERT has ended a test early, so that publishing does not carry over
    // into the next test. It must tolerate a test that never started it, as ModuleCalls does not.
    RtpPerfProcessStop();
    FreshRootTest::TearDown();
  }
  // One collection into a buffer of room bytes.
  DWORD Collect(const char16_t* value, DWORD room, std::string* text, DWORD* objects) {
    // The spare byte keeps the vector from being empty when room is 0.
    std::vector<char> buffer(room + 1);
    void* at = buffer.data();
    DWORD bytes = room;
    const DWORD status = CollectPerfMon(value, &at, &bytes, objects);
    EXPECT_EQ(static_cast<char*>(at) - buffer.data(), static_cast<long>(bytes)) << "advanced past what it wrote";
    text->assign(buffer.data(), bytes);
    return status;
  }
};

TEST_F(ExportsTest, CollectionFollowsTheBufferContract) {
  std::string text;
  // A nonzero start shows that the call itself writes the 0 expected below.
  DWORD objects = 7;
  ASSERT_EQ(OpenPerfMon(nullptr), 0u);
  EXPECT_EQ(Collect(nullptr, 65536, &text, &objects), 0u);
  EXPECT_EQ(objects, 0u) << "not registered: nothing";
  EXPECT_STREQ(RtpMonLastCollectionState(), "the RTP counters are not registered");

  // The category is registered before publishing starts, because the media library publishes only
  // when it is.
  ASSERT_EQ(DllRegisterServer(), 0);
  ASSERT_TRUE(RtpPerfProcessStart());
  RtpPerfAddSessions(3);
  EXPECT_EQ(Collect(u"Global", 65536, &text, &objects), 0u);
  EXPECT_EQ(objects, 1u);
  const std::string sample = "rtp_library_Sessions{rtp_instance=\"PID:" + std::to_string(getpid()) + "\"} 3\n";
  EXPECT_NE(text.find(sample), std::string::npos) << text;

  // 100 bytes are too few for the text. The call must then report no bytes and no objects, with
  // the pointer left where it was, which Collect checks.
  EXPECT_EQ(Collect(nullptr, 100, &text, &objects), ERROR_MORE_DATA);
  EXPECT_EQ(objects, 0u);
  EXPECT_TRUE(text.empty());

  halvo::rtpperf::Registered r;
  ASSERT_TRUE(halvo::rtpperf::ReadRegistration(&r));
  // A list of indexes with our first counter in the middle; the case "5 238" is the same list
  // without it and must yield nothing. The string has to outlive the cases, which keep only a
  // pointer to it.
  const std::u16string ours = u"5 " + halvo::Utf8ToUtf16(std::to_string(r.firstCounter)) + u" 238";
  struct Case {
    const char16_t* value;
    DWORD objects;
  } cases[] = {{u"Foreign", 0}, {u"Costly", 0}, {u"5 238", 0}, {ours.c_str(), 1}, {u"", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Collect(c.value, 65536, &text, &objects), 0u);
    EXPECT_EQ(objects, c.objects) << halvo::Utf16ToUtf8(c.value);
  }

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, halvo::rtpperf::PerformanceKeyPath().c_str(), 0, KEY_ALL_ACCESS, &key), 0);
  const DWORD one = 1;
  // The session opened at the top is still open, so the switch has to take effect at the next
  // collection without a reopen.
  RegSetValueExA(key, "Disable Performance Counters", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  RegCloseKey(key);
  EXPECT_EQ(Collect(nullptr, 65536, &text, &objects), 0u);
  EXPECT_EQ(objects, 0u) << "turned off";
  EXPECT_EQ(ClosePerfMon(), 0u);
}

TEST_F(ExportsTest, ModuleCalls) {
  // Starts as a non-null pointer to show that the failing call clears it. The expected code is
  // CLASS_E_CLASSNOTAVAILABLE.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(static_cast<uint32_t>(DllGetClassObject(nullptr, nullptr, &object)), 0x80040111u);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), 0);
  OpenPerfMon(nullptr);
  // 1 is S_FALSE, meaning the module must stay loaded; closing the session brings back 0, S_OK.
  EXPECT_EQ(DllCanUnloadNow(), 1) << "a collection session is open";
  ClosePerfMon();
  EXPECT_EQ(DllCanUnloadNow(), 0);
  EXPECT_EQ(static_cast<uint32_t>(CollectPerfMon(nullptr, nullptr, nullptr, nullptr)), ERROR_INVALID_PARAMETER);
}

}  // namespace

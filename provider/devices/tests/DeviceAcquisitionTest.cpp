// The acquisition of a device on an application's request, against a
// recording port (no sockets): the acquire and then the fetch of the device's
// record leave with the device's name, and each way the two can end reaches
// TAPI once.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/responses/ProviderResponses.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/devices/DeviceAcquisition.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/tests/RecordingPort.h"

using halvo::devices_test::FakeDeviceProvider;
using halvo::test::RecordingPort;

namespace {

using Completions = std::vector<std::pair<DWORD, LONG>>;
// Message numbers as the server knows them; the device name is the first
// variable-data item of both requests (its descriptor at 36).
constexpr DWORD kAcquireNumber = 212;
constexpr DWORD kSingleDeviceNumber = 130;
constexpr DWORD kSingleDeviceAnswerNumber = 131;
constexpr size_t kNameItem = 36;
constexpr DWORD kRefusedByServer = 0x8CCC0005;

// The server's answer to the fetch of one device, carrying this name (the
// record itself is the decoder's business: its fields are set here).
std::unique_ptr<CTapiApiObject> DeviceRecordAnswer(const char* name) {
  std::vector<uint8_t> m(56, 0);
  auto put = [&](size_t at, DWORD value) { jyrStore32(m.data() + at, value); };
  put(0, DWORD(m.size() - 8));
  put(8, JYR_MAGIC_COOKIE);
  put(12, JYR_PROTOCOL_VERSION);
  put(16, kSingleDeviceAnswerNumber);
  put(20, 32);
  put(24, 24);
  auto answer = std::make_unique<CTapiResponseSingleDeviceInfoFetch>(JyrMessageView(m.data(), m.size()));
  std::strncpy(answer->m_Body.device.DeviceName, name, sizeof answer->m_Body.device.DeviceName - 1);
  answer->m_Body.device.dwType = 7;
  return answer;
}

class DeviceAcquisitionTest : public ::testing::Test {
 protected:
  void SetUp() override { provider.port = &port; }
  LONG Acquire(DWORD id, const std::string& name) {
    return provider.Export(id, [&](TapiRequestToken& request) { return SendDeviceAcquire(provider, request, name); });
  }

  RecordingPort port;
  FakeDeviceProvider provider;
};

TEST_F(DeviceAcquisitionTest, AnAcquiredDeviceIsFetchedTakenInAndThenTheRequestEnds) {
  ASSERT_EQ(Acquire(0x10, "SEP000000009"), 0x10);
  ASSERT_EQ(port.Numbers(), std::vector<DWORD>{kAcquireNumber});
  EXPECT_EQ(halvo::test::RequestItemText(port.Request(0), kNameItem), "SEP000000009");
  port.TakeCompletion(0)->Succeeded(nullptr);
  // The grant alone ends nothing: the device's record is fetched first.
  EXPECT_TRUE(provider.Completions().empty());
  ASSERT_EQ(port.Numbers(), (std::vector<DWORD>{kAcquireNumber, kSingleDeviceNumber}));
  EXPECT_EQ(halvo::test::RequestItemText(port.Request(1), kNameItem), "SEP000000009");
  port.TakeCompletion(1)->Succeeded(DeviceRecordAnswer("SEP000000009"));
  EXPECT_EQ(provider.taken, std::vector<std::string>{"SEP000000009"});
  EXPECT_TRUE(provider.returned.empty());
  EXPECT_EQ(provider.Completions(), (Completions{{0x10, 0}}));
}

TEST_F(DeviceAcquisitionTest, ADeviceTheProviderDoesNotServeIsGivenBack) {
  provider.servesAcquired = false;
  ASSERT_EQ(Acquire(0x11, "SEP00000000A"), 0x11);
  port.TakeCompletion(0)->Succeeded(nullptr);
  port.TakeCompletion(1)->Succeeded(DeviceRecordAnswer("SEP00000000A"));
  EXPECT_EQ(provider.Completions(), (Completions{{0x11, PHONEERR_RESOURCEUNAVAIL}}));
  EXPECT_EQ(provider.returned, std::vector<std::string>{"SEP00000000A"});
}

TEST_F(DeviceAcquisitionTest, EachFailureOfEitherStepEndsTheRequestOnce) {
  using End = std::function<void(ICtiCompletion&)>;
  const End refused = [](ICtiCompletion& c) { c.Failed(kRefusedByServer); };
  const End linkLost = [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); };
  const End stopped = [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::Stopped); };
  const struct {
    const char* name;
    bool atFetch;  // the acquire was granted; the fetch ends so
    End end;
  } cases[] = {
      {"acquire refused", false, refused},        {"link lost at the acquire", false, linkLost},
      {"session stopped at the acquire", false, stopped}, {"fetch refused", true, refused},
      {"link lost at the fetch", true, linkLost},
  };
  DWORD id = 0x20;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t at = port.Count();
    ASSERT_EQ(Acquire(id, "SEP00000000B"), LONG(id));
    if (k.atFetch) port.TakeCompletion(at)->Succeeded(nullptr);
    k.end(*port.TakeCompletion(port.Count() - 1));
    EXPECT_EQ(provider.Completions().back(), std::make_pair(id, LONG(LINEERR_OPERATIONFAILED)));
    EXPECT_FALSE(provider.IsTokenPending(id));
    ++id;
  }
  EXPECT_EQ(provider.Completions().size(), 5u);
  EXPECT_TRUE(provider.taken.empty());
}

TEST_F(DeviceAcquisitionTest, AnAcquireThatCannotLeaveIsAnErrorAndNeverCompletes) {
  port.sendResult = kResultNoLink;
  EXPECT_EQ(Acquire(0x30, "SEP00000000C"), LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(provider.IsTokenPending(0x30));
  EXPECT_TRUE(provider.Completions().empty());
  provider.port = nullptr;
  EXPECT_EQ(Acquire(0x31, "SEP00000000C"), LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(provider.IsTokenPending(0x31));
  EXPECT_TRUE(provider.Completions().empty());
}

TEST_F(DeviceAcquisitionTest, AFetchThatCannotLeaveFailsTheRequestTapiWaitsFor) {
  ASSERT_EQ(Acquire(0x40, "SEP00000000D"), 0x40);
  port.sendResult = kResultNoLink;
  port.TakeCompletion(0)->Succeeded(nullptr);
  // The request was returned to TAPI as pending: its dropped token ends it
  // with the request's failure result, once.
  EXPECT_EQ(provider.Completions(), (Completions{{0x40, PHONEERR_OPERATIONFAILED}}));
  EXPECT_FALSE(provider.IsTokenPending(0x40));
}

TEST_F(DeviceAcquisitionTest, ARequestEndedMeanwhileIsCarriedNoFurther) {
  for (bool atFetch : {false, true}) {
    SCOPED_TRACE(atFetch ? "ended before the record came" : "ended before the grant came");
    const DWORD id = atFetch ? 0x51 : 0x50;
    const size_t at = port.Count();
    ASSERT_EQ(provider.Export(id,
                              [&](TapiRequestToken& request) {
                                request.BindTo(0x99);  // as a phone binds its requests
                                return SendDeviceAcquire(provider, request, "SEP00000000E");
                              }),
              LONG(id));
    if (atFetch) port.TakeCompletion(at)->Succeeded(nullptr);
    provider.CompleteRequestsOf(0x99, PHONEERR_OPERATIONFAILED);
    const size_t sent = port.Count();
    const std::unique_ptr<ICtiCompletion> last = port.TakeCompletion(sent - 1);
    if (atFetch) {
      last->Succeeded(DeviceRecordAnswer("SEP00000000E"));
    } else {
      last->Succeeded(nullptr);
    }
    // No fetch after the grant, no device taken in after the record.
    EXPECT_EQ(port.Count(), sent);
    EXPECT_TRUE(provider.taken.empty());
    EXPECT_EQ(provider.Completions().back(), std::make_pair(id, LONG(PHONEERR_OPERATIONFAILED)));
  }
  EXPECT_EQ(provider.Completions().size(), 2u);
}

}  // namespace

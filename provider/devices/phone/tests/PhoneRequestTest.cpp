// The phone's asynchronous requests against a recording port (no sockets):
// their rules, what each sends, how each end of a request reaches TAPI, the
// phone's close ending what is outstanding, and that nothing of the phone is
// locked while a request leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/devices/phone/PhoneLampModes.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/lines/tests/RecordingPort.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::devices_test::Journal;
using halvo::test::RecordingPort;

namespace {

using Completions = std::vector<std::pair<DWORD, LONG>>;
// The high word is the instance and the low word, 0x1A, stands for feature 15. A server event with
// buttonOrLamp 15 and instance 1 therefore changes this same lamp, which the refused-lamp test
// relies on.
constexpr DWORD kLamp = 0x0001001A;  // feature 15, instance 1

// The helpers issue requests through the provider's Export, which gives back the request id when
// the request left and the error when it did not. The tests then play the server by taking a
// recorded request's completion from the port and ending it themselves.
class PhoneRequestTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    provider.port = &port;
    list.Init(&provider, nullptr, nullptr);
    device = halvo::devices_test::AddControlledDevice(list, "SEP1", 1, 7);
    device->SetInService(true);
    device->SetPhoneEventProc(reinterpret_cast<HTAPIPHONE>(uintptr_t(0x77)), &halvo::devices_test::PhoneProc);
    Journal::Get().Clear();
  }
  // The helper takes the column before the row, while PhoneSetDisplay takes the row first, so
  // Display(id, 20) means column 20 of row 0. The length 5 leaves out the terminator.
  LONG Display(DWORD id, DWORD column = 0, DWORD row = 0) {
    return provider.Export(
        id, [&](TapiRequestToken& request) { return device->PhoneSetDisplay(request, row, column, "hello", 5); });
  }
  LONG Lamp(DWORD id, DWORD lampId, DWORD mode) {
    return provider.Export(id, [&](TapiRequestToken& request) { return device->PhoneSetLamp(request, lampId, mode); });
  }
  // The block and the complete flag live only until this helper returns, so the request must copy
  // whatever it still needs later. The flag's value is not looked at.
  LONG DevSpecific(DWORD id, std::vector<uint8_t> block) {
    bool complete = false;
    return provider.Export(id, [&](TapiRequestToken& request) {
      return device->PhoneDevSpecific(request, block.data(), DWORD(block.size()), &complete);
    });
  }
  // A fatal assertion cannot be used in a function that returns a value. If the read fails and
  // leaves mode alone, the 0 returned matches none of the lamp modes the tests compare with.
  DWORD LampShown() {
    DWORD mode = 0;
    EXPECT_EQ(device->PhoneGetLamp(kLamp, &mode), 0);
    return mode;
  }

  // The order matters at the end of a test: members go in reverse, so the device handle and the
  // list go before the provider they use, and the port that the provider points to goes last.
  RecordingPort port;
  FakeDeviceProvider provider;
  CQuenfelTSPDeviceList list;
  DevicePtr device;
};

// A device-specific block of the type with a DWORD at offset 8.
std::vector<uint8_t> Block(DWORD type, size_t size, DWORD at8 = 0) {
  std::vector<uint8_t> block(size, 0);
  std::memcpy(block.data(), &type, 4);
  // The DWORD takes bytes 8 to 11, so a block shorter than 12, such as the 8-byte snapshot block,
  // has no room for it and at8 is ignored.
  if (size >= 12) std::memcpy(block.data() + 8, &at8, 4);
  return block;
}

// The rows pair an accepted request with its nearest refusals: column 0 leaves and column 20 does
// not, device data leaves at 0x30000 but not at 0x20000, the snapshot at 0x70000 but not at
// 0x60000. A refusal must come back as the call's own result, with nothing sent and nothing
// completed later.
TEST_F(PhoneRequestTest, RulesDecideWhetherARequestLeavesAndWhatItSends) {
  struct Case {
    const char* name;
    DWORD extVersion;
    DWORD encoding;
    std::function<LONG(DWORD)> request;
    LONG refusal;  // 0: the request leaves
    // Read only for rows that leave; refused rows put 0 here.
    DWORD sent;
  } cases[] = {
      {"display", 0, 0, [this](DWORD id) { return Display(id); }, 0,
       JyrMsg::DeviceDisplayStringRequest},
      {"display row 1", 0, 0, [this](DWORD id) { return Display(id, 0, 1); }, PHONEERR_INVALPARAM,
       0},
      {"display column 20", 0, 0, [this](DWORD id) { return Display(id, 20); },
       PHONEERR_INVALPARAM, 0},
      {"lamp", 0, 0, [this](DWORD id) { return Lamp(id, kLamp, PHONELAMPMODE_STEADY); }, 0,
       JyrMsg::DeviceSetLampModeRequest},
      {"lamp id 11", 0, 0, [this](DWORD id) { return Lamp(id, 11, PHONELAMPMODE_STEADY); },
       PHONEERR_OPERATIONFAILED, 0},
      {"device data", 0x30000, 0,
       [this](DWORD id) { return DevSpecific(id, Block(kPhoneDevSpecificDataPassThrough, 2008)); },
       0, JyrMsg::DeviceDataPassThroughRequest},
      {"device data before 3.0", 0x20000, 0,
       [this](DWORD id) { return DevSpecific(id, Block(kPhoneDevSpecificDataPassThrough, 2008)); },
       PHONEERR_INCOMPATIBLEEXTVERSION, 0},
      {"status messages", 0x30000, 0,
       [this](DWORD id) { return DevSpecific(id, Block(kPhoneDevSpecificSetStatusMsgs, kSetStatusMsgsSize, 1)); },
       0, JyrMsg::DeviceChangeEventFilterRequest},
      {"unicode display", 0x60000, 3,
       [this](DWORD id) { return DevSpecific(id, Block(kPhoneDevSpecificSetUnicodeDisplay, 224)); },
       0, JyrMsg::DeviceDisplayStringRequest},
      {"unicode display, not a unicode device", 0x60000, 1,
       [this](DWORD id) { return DevSpecific(id, Block(kPhoneDevSpecificSetUnicodeDisplay, 224)); },
       PHONEERR_OPERATIONFAILED, 0},
      {"snapshot", 0x70000, 0,
       [this](DWORD id) { return DevSpecific(id, Block(kPhoneDevSpecificGetRTPSnapshot, 8)); }, 0,
       JyrMsg::DeviceGetSnapshotRequest},
      {"snapshot before 7.0", 0x60000, 0,
       [this](DWORD id) { return DevSpecific(id, Block(kPhoneDevSpecificGetRTPSnapshot, 8)); },
       PHONEERR_INCOMPATIBLEEXTVERSION, 0},
  };
  DWORD id = 0x40;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one device, so both settings are made anew for each row and none inherits
    // those of the row before.
    device->SelectExtVersion(c.extVersion);
    device->SetEncoding(c.encoding);
    // The count before the call is also the index of the request this row sends, if it sends one.
    const size_t before = port.Count();
    const LONG result = c.request(++id);
    EXPECT_EQ(result, c.refusal != 0 ? c.refusal : LONG(id));
    // Fatal, because the code below reads the request at that index, which exists only if the
    // count went up by one.
    ASSERT_EQ(port.Count(), before + (c.refusal == 0 ? 1 : 0));
    if (c.refusal != 0) {
      EXPECT_FALSE(provider.IsTokenPending(id));
      continue;
    }
    const CtiRequest sent = port.Request(before);
    EXPECT_EQ(sent.messageNumber, c.sent);
    // The message number sits at offset 16 and is four bytes long, so the frame needs at least 20
    // bytes before it can be read.
    ASSERT_GE(sent.message.size(), 20u);
    EXPECT_EQ(jyrLoad32(sent.message.data() + 16), c.sent);
    port.TakeCompletion(before)->Succeeded(nullptr);
    expected.emplace_back(id, 0);
  }
  // Refused rows add nothing to the expected list, yet they use up an id: the first completions
  // are 0x41 and 0x44, since 0x42 and 0x43 were refused.
  EXPECT_EQ(provider.Completions(), expected);
}

// Three failure codes are told apart as "unavailable"; the other code tried and both kinds of
// abandonment give PHONEERR_INVALPHONESTATE.
TEST_F(PhoneRequestTest, EachEndOfARequestReachesTapiOnce) {
  struct Case {
    const char* name;
    void (*end)(ICtiCompletion&);
    LONG tapiResult;
  } cases[] = {
      {"answered", [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"unavailable 0x8CCC0086", [](ICtiCompletion& c) { c.Failed(0x8CCC0086); }, PHONEERR_OPERATIONUNAVAIL},
      {"unavailable 0x8CCC004A", [](ICtiCompletion& c) { c.Failed(0x8CCC004A); }, PHONEERR_OPERATIONUNAVAIL},
      {"unavailable 0x8CCC0099", [](ICtiCompletion& c) { c.Failed(0x8CCC0099); }, PHONEERR_OPERATIONUNAVAIL},
      {"refused", [](ICtiCompletion& c) { c.Failed(0x8CCC0001); }, PHONEERR_INVALPHONESTATE},
      {"link lost", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, PHONEERR_INVALPHONESTATE},
      {"stopped", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::Stopped); }, PHONEERR_INVALPHONESTATE},
  };
  DWORD id = 0x50;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_EQ(Display(id), LONG(id));
    // The test now owns the completion, which keeps it alive for the second call. The last index
    // is the display request just sent.
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
    c.end(*completion);
    c.end(*completion);  // a second end finds the request settled
    expected.emplace_back(id, c.tapiResult);
    // The whole history is compared in every round, so a request completed twice fails under the
    // name of the case that did it.
    EXPECT_EQ(provider.Completions(), expected);
  }
}

// A lamp request shows its mode at once and goes back if refused. The lamp runs through off,
// steady, off, then wink, flash, and at last steady. Going back must not overwrite a newer server
// report, nor happen after a success.
TEST_F(PhoneRequestTest, ARefusedLampShowsWhatItShowedBeforeUnlessTheServerChangedItSince) {
  ASSERT_EQ(Lamp(41, kLamp, PHONELAMPMODE_STEADY), 41);
  EXPECT_EQ(LampShown(), DWORD(PHONELAMPMODE_STEADY));  // shown before the answer
  port.TakeCompletion(0)->Failed(0x8CCC0001);
  EXPECT_EQ(LampShown(), DWORD(PHONELAMPMODE_OFF));

  ASSERT_EQ(Lamp(42, kLamp, PHONELAMPMODE_WINK), 42);
  CtiDeviceStateEventData flash;
  flash.kind = 3;
  flash.buttonOrLamp = 15;
  flash.instance = 1;
  flash.lampMode = 5;
  // The report arrives while the wink request is still unanswered. Restoring the earlier mode on
  // the refusal would show off, although the server has since said flash.
  device->DeviceStateEvent(flash);
  port.TakeCompletion(1)->Failed(0x8CCC0001);  // the server's own report stands
  EXPECT_EQ(LampShown(), DWORD(PHONELAMPMODE_FLASH));

  ASSERT_EQ(Lamp(43, kLamp, PHONELAMPMODE_STEADY), 43);
  std::unique_ptr<ICtiCompletion> last = port.TakeCompletion(2);
  last->Succeeded(nullptr);
  last->Failed(0x8CCC0001);  // answered already: nothing more
  EXPECT_EQ(LampShown(), DWORD(PHONELAMPMODE_STEADY));
  EXPECT_EQ(provider.Completions(),
            (Completions{{41, PHONEERR_INVALPHONESTATE}, {42, PHONEERR_INVALPHONESTATE}, {43, 0}}));
}

TEST_F(PhoneRequestTest, ARequestThatCannotLeaveIsAnErrorChangesNothingAndNeverCompletes) {
  // Stays set for the whole test, so all three requests pass their rules and then fail in the
  // send.
  port.sendResult = 0xA0000003;
  EXPECT_EQ(Display(60), PHONEERR_OPERATIONFAILED);
  EXPECT_EQ(Lamp(61, kLamp, PHONELAMPMODE_STEADY), PHONEERR_OPERATIONFAILED);
  EXPECT_EQ(LampShown(), DWORD(PHONELAMPMODE_OFF));
  // Without this version the snapshot would be refused by its version rule and never get as far as
  // the send.
  device->SelectExtVersion(0x70000);
  EXPECT_EQ(DevSpecific(62, Block(kPhoneDevSpecificGetRTPSnapshot, 8)), PHONEERR_OPERATIONUNAVAIL);
  EXPECT_TRUE(provider.Completions().empty());
  for (DWORD id : {60u, 61u, 62u}) EXPECT_FALSE(provider.IsTokenPending(id)) << id;
}

// Completions are read straight after ClosePhone with no waiting, so they must have been made
// inside it, here in the order the requests were issued.
TEST_F(PhoneRequestTest, AClosedPhonesRequestsEndBeforeTheCloseReturns) {
  ASSERT_EQ(Display(70), 70);
  ASSERT_EQ(Lamp(71, kLamp, PHONELAMPMODE_STEADY), 71);
  EXPECT_EQ(device->ClosePhone(), 0);
  EXPECT_EQ(provider.Completions(), (Completions{{70, PHONEERR_OPERATIONFAILED}, {71, PHONEERR_OPERATIONFAILED}}));
  // The unconfirmed lamp shows what it showed before.
  EXPECT_EQ(LampShown(), DWORD(PHONELAMPMODE_OFF));
  // The server's answers after the close find nothing to complete.
  port.TakeCompletion(0)->Succeeded(nullptr);
  // A late success for the lamp must not bring back the steady mode that the close has undone.
  port.TakeCompletion(1)->Succeeded(nullptr);
  EXPECT_EQ(provider.Completions().size(), 2u);
  EXPECT_EQ(LampShown(), DWORD(PHONELAMPMODE_OFF));
}

// The display request starts first but is stopped inside the port's Send, so the lamp request
// overtakes it. The order of the recorded numbers at the end proves that.
TEST_F(PhoneRequestTest, ARequestHeldInSendKeepsNoOtherRequestOfThePhoneWaiting) {
  port.HoldNextSend();
  LONG first = 0;
  std::thread held([&] { first = Display(80); });
  // The lamp request may start only once the display is known to be held; otherwise the lamp's
  // send could be the one that gets caught.
  port.AwaitHeldSender();
  // The display sits inside Send; a lamp request of the same phone runs
  // through its rules, builds and leaves meanwhile. (Were a phone lock held
  // across Send, it would wait until the release: the bound turns that into
  // a failure rather than a hang.)
  std::future<LONG> second =
      std::async(std::launch::async, [&] { return Lamp(81, kLamp, PHONELAMPMODE_STEADY); });
  const bool leftWhileHeld = second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Not fatal on purpose: returning here would destroy a thread that is still joinable, which ends
  // the whole program. A held send is not counted yet, so the count below is 1 if the lamp left
  // and 0 if it is stuck.
  EXPECT_TRUE(leftWhileHeld);
  EXPECT_EQ(port.Count(), leftWhileHeld ? 1u : 0u);
  // Must come before get and join, since both would wait forever for a sender that is still held.
  // The variable first is read only after the join, when the other thread has finished writing it.
  port.Release();
  EXPECT_EQ(second.get(), 81);
  held.join();
  EXPECT_EQ(first, 80);
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{JyrMsg::DeviceSetLampModeRequest, JyrMsg::DeviceDisplayStringRequest}));
}

}  // namespace

// The forwarding request of a line against a recording port (no sockets):
// its rules, what it sends, how each end of the request reaches TAPI, and
// that nothing of the line is locked while the request leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingPort.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::RecordingPort;
using halvo::test::TapiRecorder;

namespace {

constexpr DWORD kSetForwardNumber = 121;
using Completions = std::vector<std::pair<DWORD, LONG>>;

class ForwardRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.lineList = &list;
    provider.port = &port;
    list.Init(&provider, nullptr);
    device->handleValid = false;  // the line opens without the server
  }
  std::shared_ptr<CQuenfelTSPLine> Add(const char* dn = "1000") {
    LineAttributes a;
    a.dn = dn;
    a.permLineId = next++;
    return list.AddLine(device, a, false);
  }
  // The export's side of one request: the token made, the line's answer,
  // then withdrawn on an error or returned to TAPI as pending.
  LONG Forward(CQuenfelTSPLine& line, DWORD id, const LINEFORWARDLIST* list) {
    TapiRequestToken request = provider.Register(id);
    const LONG r = line.Forward(request, 1, 0, list);
    if (r < 0) {
      request.Withdraw();
    } else {
      provider.Returned(id);
    }
    return r;
  }

  RecordingPort port;
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  DWORD next = 0x10;
};

// One LINEFORWARDLIST with unconditional entries to these numbers.
std::vector<uint8_t> ForwardList(const std::vector<std::u16string>& numbers) {
  size_t text = 8 + 24 * numbers.size();
  size_t total = text;
  for (const auto& n : numbers) total += 2 * (n.size() + 1);
  std::vector<uint8_t> bytes(total, 0);
  const DWORD head[2] = {DWORD(total), DWORD(numbers.size())};
  std::memcpy(bytes.data(), head, sizeof head);
  for (size_t i = 0; i < numbers.size(); ++i) {
    LINEFORWARD f{};
    f.dwForwardMode = LINEFORWARDMODE_UNCOND;
    f.dwDestAddressSize = DWORD(2 * (numbers[i].size() + 1));
    f.dwDestAddressOffset = DWORD(text);
    std::memcpy(&bytes[8 + 24 * i], &f, sizeof f);
    std::memcpy(&bytes[text], numbers[i].c_str(), f.dwDestAddressSize);
    text += f.dwDestAddressSize;
  }
  return bytes;
}

TEST_F(ForwardRequestTest, RulesDecideWhetherARequestLeaves) {
  auto line = Add();
  struct Case {
    const char* name;
    std::vector<std::u16string> numbers;
    bool noList;
    LONG result;
    DWORD entriesSent;
  } cases[] = {
      {"one number", {u"2000"}, false, 40, 1},
      {"three numbers", {u"2000", u"2001", u"2002"}, false, 40, 3},
      {"no list cancels with one entry", {}, true, 40, 1},
      {"four numbers", {u"1", u"2", u"3", u"4"}, false, LINEERR_INVALPARAM, 0},
      {"a dial modifier", {u"20W0"}, false, LINEERR_INVALPARAM, 0},
      {"a number too long", {std::u16string(31, u'9')}, false, LINEERR_INVALADDRESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = port.Count();
    std::vector<uint8_t> bytes = ForwardList(c.numbers);
    const auto* list = c.noList ? nullptr : reinterpret_cast<const LINEFORWARDLIST*>(bytes.data());
    EXPECT_EQ(Forward(*line, 40, list), c.result);
    EXPECT_EQ(port.Count(), before + (c.result == 40 ? 1 : 0));
    if (c.result == 40) {
      const CtiRequest sent = port.Request(before);
      EXPECT_EQ(sent.messageNumber, kSetForwardNumber);
      ASSERT_GE(sent.message.size(), 52u);
      EXPECT_EQ(jyrLoad32(sent.message.data() + 16), kSetForwardNumber);
      // The forward array's element count (its record at 44).
      EXPECT_EQ(jyrLoad32(sent.message.data() + 44 + 8), c.entriesSent);
      port.TakeCompletion(before)->Succeeded(nullptr);
    }
  }
  EXPECT_EQ(provider.Completions(), (Completions{{40, 0}, {40, 0}, {40, 0}}));
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(ForwardRequestTest, EachEndOfTheRequestReachesTapiOnce) {
  auto line = Add();
  struct Case {
    const char* name;
    void (*end)(ICtiCompletion&);
    LONG tapiResult;
  } cases[] = {
      {"answered", [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0},
      {"refused by the server", [](ICtiCompletion& c) { c.Failed(0x8CCC0002); }, LINEERR_OPERATIONFAILED},
      {"link lost", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_OPERATIONFAILED},
  };
  DWORD id = 50;
  Completions expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = ForwardList({u"2000"});
    ASSERT_EQ(Forward(*line, id, reinterpret_cast<const LINEFORWARDLIST*>(bytes.data())), LONG(id));
    std::unique_ptr<ICtiCompletion> completion = port.TakeCompletion(port.Count() - 1);
    c.end(*completion);
    c.end(*completion);  // a second end finds the request settled
    expected.emplace_back(id, c.tapiResult);
    EXPECT_EQ(provider.Completions(), expected);
    ++id;
  }
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(ForwardRequestTest, ARequestThatCannotLeaveIsAnErrorAndNeverCompletes) {
  auto line = Add();
  port.sendResult = 0xA0000003;
  std::vector<uint8_t> bytes = ForwardList({u"2000"});
  EXPECT_EQ(Forward(*line, 60, reinterpret_cast<const LINEFORWARDLIST*>(bytes.data())), LINEERR_OPERATIONFAILED);
  EXPECT_TRUE(provider.Completions().empty());
  EXPECT_FALSE(provider.IsTokenPending(60));
}

TEST_F(ForwardRequestTest, AClosingLineEndsItsOutstandingForwarding) {
  auto line = Add();
  HDRVLINE hd = nullptr;
  ASSERT_EQ(line->Open(tapi.Handle(), &hd, 0x20000, &TapiRecorder::Proc), 0);
  list.AddToTSPILineHandle2PermLineIDMap(line, line->GetPermLineID());
  std::vector<uint8_t> bytes = ForwardList({u"2000"});
  ASSERT_EQ(Forward(*line, 70, reinterpret_cast<const LINEFORWARDLIST*>(bytes.data())), 70);
  EXPECT_EQ(line->Close(true), 0);
  EXPECT_EQ(provider.Completions(), (Completions{{70, LINEERR_OPERATIONFAILED}}));
  // The server's answer after the close finds nothing to complete.
  port.TakeCompletion(0)->Succeeded(nullptr);
  EXPECT_EQ(provider.Completions(), (Completions{{70, LINEERR_OPERATIONFAILED}}));
}

TEST_F(ForwardRequestTest, ARequestHeldInSendKeepsNoOtherRequestOfItsLineWaiting) {
  auto line = Add();
  std::vector<uint8_t> bytes = ForwardList({u"2000"});
  const auto* forwardList = reinterpret_cast<const LINEFORWARDLIST*>(bytes.data());
  port.HoldNextSend();
  LONG first = 0;
  std::thread held([&] { first = Forward(*line, 80, forwardList); });
  port.AwaitHeldSender();
  // The first request sits inside Send; another request of the same line
  // runs through its rules, builds and leaves meanwhile. (Were a line lock
  // held across Send, it would wait until the release: the bound turns
  // that into a failure rather than a hang.)
  std::future<LONG> second = std::async(std::launch::async, [&] { return Forward(*line, 81, forwardList); });
  const bool leftWhileHeld = second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(leftWhileHeld);
  EXPECT_EQ(port.Count(), leftWhileHeld ? 1u : 0u);
  port.Release();
  EXPECT_EQ(second.get(), 81);
  held.join();
  EXPECT_EQ(first, 80);
  EXPECT_EQ(port.Numbers(), (std::vector<DWORD>{kSetForwardNumber, kSetForwardNumber}));
}

}  // namespace

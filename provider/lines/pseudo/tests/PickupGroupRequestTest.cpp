// The pickup group registrations against a recording port (no sockets): what
// each sends, how each end of a request reaches TAPI and the pickup line, the
// registrations sent again after a reconnect, and that nothing of the line
// list is locked while one leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/port/ICtiCompletion.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/LineCreateJournal.h"
#include "provider/lines/tests/LineTestFakes.h"
#include "provider/lines/tests/RecordingPort.h"

using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;
using halvo::test::RecordingPort;

namespace {

// Message numbers as the server knows them, and where the group's number and
// partition sit in a request (the offsets of their variable-data items).
constexpr DWORD kRegisterNumber = 259;
constexpr DWORD kUnregisterNumber = 261;
constexpr size_t kGroupItem = 36;
constexpr size_t kPartitionItem = 44;
// Any nonzero code reaches the line list unchanged through Failed(); the tests expect this one to
// map to the fallback LINEERR_INVALLINESTATE.
constexpr DWORD kRefusedByServer = 0x8CCC0005;

using halvo::test::LineCreateJournal;

// Builds the record by byte position: the type in the first four bytes, the number at 8, the
// partition at 57. The zero fill terminates both texts. Nothing is bounds-checked here, so a
// number must stay below 49 characters and a partition below 71.
std::vector<uint8_t> RegisterRecord(const std::string& dn, const std::string& partition) {
  std::vector<uint8_t> r(128, 0);
  const DWORD type = 31;
  std::memcpy(r.data(), &type, 4);
  std::memcpy(&r[8], dn.data(), dn.size());
  std::memcpy(&r[57], partition.data(), partition.size());
  return r;
}
// Carries the type alone: the group to remove is taken from the line the request is issued on, so
// this must go to the pickup line.
std::vector<uint8_t> UnregisterRecord() {
  std::vector<uint8_t> r(8, 0);
  const DWORD type = 32;
  std::memcpy(r.data(), &type, 4);
  return r;
}

// Joins a real line list to a fake provider and a recording port. A test issues a device-specific
// request, takes the completion the port kept and ends it by hand, then looks at the TAPI
// completions, the pickup lines and the journal of line messages.
class PickupGroupRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal is reached through static calls, so entries of an earlier test would otherwise
    // show up in this one.
    LineCreateJournal::Clear();
    provider.lineList = &list;
    provider.port = &port;
    list.Init(&provider, nullptr);
    list.SetLineCreateProc(reinterpret_cast<HPROVIDER>(0x77), &LineCreateJournal::Proc);
    device->handleValid = false;
    LineAttributes a;
    a.dn = "1000";
    a.permLineId = 0x10;
    line = list.AddLine(device, a, false);
    line->SetExtVersion(kExtVersionA_0);
    line->SetInService(true);
  }
  // Returns the request id when the request was sent and its completion is still to come, or a
  // LINEERR value when it ended at once.
  LONG DevSpecific(CQuenfelTSPLine& on, DWORD id, const std::vector<uint8_t>& record) {
    return provider.Export(id, [&](TapiRequestToken& request) {
      return on.DevSpecific(request, 0, nullptr, record.data(), DWORD(record.size()));
    });
  }
  // Registers the group in partition P, lets the server accept it and has
  // TAPI number the line it was told of.
  std::shared_ptr<CQuenfelTSPLine> Registered(const char* dn = "8000") {
    // The count before the request is the index the new request will get, which keeps the helper
    // usable several times in one test.
    const size_t at = port.Count();
    EXPECT_EQ(DevSpecific(*line, 0x40, RegisterRecord(dn, "P")), 0x40);
    // A null response carries no result head, and the completion then reports 0, which is
    // acceptance.
    port.TakeCompletion(at)->Succeeded(nullptr);
    std::shared_ptr<CQuenfelTSPLine> pickup = list.FindPickupLine(dn, "P");
    if (pickup) {
      EXPECT_EQ(list.CreateLineDevice(pickup->GetPermLineID(), nextTapiId++), 0);
    }
    // Null when the registration left no line, so callers assert on it before use.
    return pickup;
  }
  // LINE_CREATE / LINE_REMOVE, in order
  std::vector<DWORD> Messages() { return LineCreateJournal::Messages(); }

  // The list holds pointers to the provider and the port. Members are destroyed in reverse order,
  // so both must stay declared before it.
  RecordingPort port;
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  std::shared_ptr<CQuenfelTSPLine> line;
  DWORD nextTapiId = 40;
};

using End = void (*)(ICtiCompletion&);
// One way a request can end, with the completion TAPI must then get and whether the pickup line is
// still listed afterwards.
struct Ending {
  const char* name;
  End end;
  LONG completion;
  bool lineStays;
};
const Ending kRegisterEndings[] = {
    {"accepted", [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0, true},
    {"refused", [](ICtiCompletion& c) { c.Failed(kRefusedByServer); }, LINEERR_INVALLINESTATE, false},
    {"link lost", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_INVALLINESTATE, false},
};

TEST_F(PickupGroupRequestTest, ARegistrationLeavesWithItsGroupAndEachEndReachesTapiOnce) {
  for (const Ending& k : kRegisterEndings) {
    SCOPED_TRACE(k.name);
    // A partition of its own for each round: the line accepted first stays registered, and the
    // same number and partition again would be turned away as a duplicate.
    const std::string partition = std::string("P-") + k.name;
    const size_t at = port.Count();
    const size_t completions = provider.Completions().size();
    ASSERT_EQ(DevSpecific(*line, 0x41, RegisterRecord("8000", partition)), 0x41);
    ASSERT_EQ(port.Count(), at + 1);
    const CtiRequest sent = port.Request(at);
    EXPECT_EQ(sent.messageNumber, kRegisterNumber);
    EXPECT_EQ(halvo::test::RequestItemText(sent, kGroupItem), "8000");
    EXPECT_EQ(halvo::test::RequestItemText(sent, kPartitionItem), partition);
    // The pickup line waits for the answer, unannounced.
    ASSERT_NE(list.FindPickupLine("8000", partition.c_str()), nullptr);
    // Returning the id is not the end of the request; its completion must wait for the answer.
    EXPECT_EQ(provider.Completions().size(), completions);
    k.end(*port.TakeCompletion(at));
    ASSERT_EQ(provider.Completions().size(), completions + 1);
    EXPECT_EQ(provider.Completions().back(), std::make_pair(DWORD(0x41), k.completion));
    EXPECT_EQ(list.FindPickupLine("8000", partition.c_str()) != nullptr, k.lineStays);
  }
  // Only the accepted line was announced; the refused ones left unannounced.
  EXPECT_EQ(Messages(), std::vector<DWORD>{LINE_CREATE});
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(PickupGroupRequestTest, ARegistrationThatCannotLeaveIsAnErrorAndLeavesNoLine) {
  // The pickup line is created before the send, so this failure makes the register path take it
  // out again.
  port.sendResult = kResultNoLink;
  EXPECT_EQ(DevSpecific(*line, 0x42, RegisterRecord("8000", "P")), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(port.Count(), 0u);
  // An error returned at once must be the only end of the request: the id is withdrawn and no
  // completion follows.
  EXPECT_FALSE(provider.IsTokenPending(0x42));
  EXPECT_TRUE(provider.Completions().empty());
  EXPECT_EQ(list.FindPickupLine("8000", "P"), nullptr);
  EXPECT_TRUE(Messages().empty());
  // The group may be registered again at once.
  port.sendResult = 0;
  // A line left behind by the failed attempt would make this one return LINEERR_OPERATIONUNAVAIL.
  EXPECT_EQ(DevSpecific(*line, 0x43, RegisterRecord("8000", "P")), 0x43);
}

TEST_F(PickupGroupRequestTest, AnUnregistrationRemovesTheLineOnlyWhenTheServerAccepts) {
  const std::shared_ptr<CQuenfelTSPLine> pickup = Registered();
  ASSERT_NE(pickup, nullptr);
  // The pickup line now receives device-specific requests itself, so it is given an extension
  // version as SetUp does for the ordinary line.
  pickup->SetExtVersion(kExtVersionA_0);
  // Acceptance has to come last, because it removes the line the other two rounds need.
  const struct {
    const char* name;
    End end;
    LONG completion;
    bool lineStays;
  } cases[] = {
      {"refused", [](ICtiCompletion& c) { c.Failed(kRefusedByServer); }, LINEERR_INVALLINESTATE, true},
      {"link lost", [](ICtiCompletion& c) { c.Abandoned(CtiAbandonReason::LinkLost); }, LINEERR_INVALLINESTATE, true},
      {"accepted", [](ICtiCompletion& c) { c.Succeeded(nullptr); }, 0, false},
  };
  DWORD id = 0x50;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t at = port.Count();
    ASSERT_EQ(DevSpecific(*pickup, id, UnregisterRecord()), LONG(id));
    const CtiRequest sent = port.Request(at);
    EXPECT_EQ(sent.messageNumber, kUnregisterNumber);
    EXPECT_EQ(halvo::test::RequestItemText(sent, kGroupItem), "8000");
    EXPECT_EQ(halvo::test::RequestItemText(sent, kPartitionItem), "P");
    k.end(*port.TakeCompletion(at));
    EXPECT_EQ(provider.Completions().back(), std::make_pair(id, k.completion));
    EXPECT_EQ(list.FindPickupLine("8000", "P") != nullptr, k.lineStays);
    ++id;
  }
  // The LINE_CREATE comes from Registered(); the single LINE_REMOVE belongs to the accepted round,
  // so the two failed ones sent nothing.
  EXPECT_EQ(Messages(), (std::vector<DWORD>{LINE_CREATE, LINE_REMOVE}));
  EXPECT_EQ(provider.strayCompletions.load(), 0);
}

TEST_F(PickupGroupRequestTest, AnUnregistrationThatCannotLeaveIsAnErrorAndKeepsTheLine) {
  const std::shared_ptr<CQuenfelTSPLine> pickup = Registered();
  ASSERT_NE(pickup, nullptr);
  pickup->SetExtVersion(kExtVersionA_0);
  // Taken after Registered(), whose own request has already added a completion.
  const size_t completions = provider.Completions().size();
  port.sendResult = kResultNoLink;
  EXPECT_EQ(DevSpecific(*pickup, 0x60, UnregisterRecord()), LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(provider.IsTokenPending(0x60));
  EXPECT_EQ(provider.Completions().size(), completions);
  EXPECT_EQ(list.FindPickupLine("8000", "P"), pickup);
}

TEST_F(PickupGroupRequestTest, AnAnswerWhoseLineHasGoneStillEndsItsRequestOnce) {
  const size_t at = port.Count();
  ASSERT_EQ(DevSpecific(*line, 0x44, RegisterRecord("8000", "P")), 0x44);
  // The server closed the registration before it answered.
  list.PickupRegistrationClosedEvent("8000", "P");
  // The server accepts, yet the handle no longer finds a line, so the request ends with
  // LINEERR_OPERATIONFAILED rather than 0.
  port.TakeCompletion(at)->Succeeded(nullptr);
  EXPECT_EQ(provider.Completions(), (std::vector<std::pair<DWORD, LONG>>{{0x44, LINEERR_OPERATIONFAILED}}));
  // The line was never announced, so its removal must not produce a LINE_REMOVE either.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PickupGroupRequestTest, RegistrationsSentAgainAfterAReconnectOweTapiNothing) {
  ASSERT_NE(Registered("8000"), nullptr);
  ASSERT_NE(Registered("8001"), nullptr);
  const size_t completions = provider.Completions().size();
  const size_t at = port.Count();
  // These requests go out with an empty token, which is how the answer handler tells them from an
  // application's registration.
  EXPECT_EQ(list.ReOpenPickupGroupDNs(), 0u);
  ASSERT_EQ(port.Count(), at + 2);
  std::vector<std::string> groups;
  for (size_t i = at; i < at + 2; ++i) {
    EXPECT_EQ(port.Request(i).messageNumber, kRegisterNumber);
    groups.push_back(halvo::test::RequestItemText(port.Request(i), kGroupItem));
  }
  // Sorted because the order of sending follows the permanent line ids, which this test does not
  // fix.
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"8000", "8001"}));
  // One accepted, one refused: no completion reaches TAPI for either; the
  // refused group's line, announced before, is removed with LINE_REMOVE.
  const std::string first = halvo::test::RequestItemText(port.Request(at), kGroupItem);
  // The first group sent is accepted and the second refused, whichever numbers they are; the
  // lookups below follow from first.
  port.TakeCompletion(at)->Succeeded(nullptr);
  port.TakeCompletion(at + 1)->Failed(kRefusedByServer);
  EXPECT_EQ(provider.Completions().size(), completions);
  EXPECT_NE(list.FindPickupLine(first.c_str(), "P"), nullptr);
  EXPECT_EQ(list.FindPickupLine(first == "8000" ? "8001" : "8000", "P"), nullptr);
  // Both creations date from Registered(): accepting a registration again brings the line back in
  // service without a second LINE_CREATE.
  EXPECT_EQ(Messages(), (std::vector<DWORD>{LINE_CREATE, LINE_CREATE, LINE_REMOVE}));
}

// The first sender is stopped inside the port while a second registers another group. Creating and
// finding pickup lines both take the pickup map's lock, so holding it across the send would block
// the second thread until the wait below runs out.
TEST_F(PickupGroupRequestTest, ARegistrationHeldInSendKeepsNoOtherRegistrationWaiting) {
  port.HoldNextSend();
  auto held = std::async(std::launch::async, [&] { return DevSpecific(*line, 0x46, RegisterRecord("8000", "P")); });
  port.AwaitHeldSender();
  // Another group and a lookup of the pickup lines go ahead meanwhile.
  auto other = std::async(std::launch::async, [&] { return DevSpecific(*line, 0x47, RegisterRecord("8001", "P")); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(other.get(), 0x47);
  // The held group is already listed, since its line is entered before the send begins.
  EXPECT_NE(list.FindPickupLine("8000", "P"), nullptr);
  // Must come before held.get(), which would otherwise wait for a sender that is never let go.
  port.Release();
  EXPECT_EQ(held.get(), 0x46);
  EXPECT_EQ(port.Count(), 2u);
}

}  // namespace

// Park number and pickup group lines end to end: the provider library driven
// through the host against the simulator's switch, its park numbers and its
// pickup groups, on the test clock. Every test ends with a journal that
// holds no breach of the service's rules.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/halvo-tapi/DevSpecificRecords.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/switch/PickupGroupSwitch.h"

namespace {

using halvo::tapi::HostDevice;
using halvo::tapi::TspiTable;
using namespace provider_host_test;

constexpr uint32_t kLines = 2;
constexpr uint32_t kParkNumbers = 2;
constexpr DWORD kFirstPickupId = 0xFFFFFFFF;
constexpr DWORD kPickupAlertState = 0x10008000;
constexpr DWORD kParkStatusState = 0x08008000;
constexpr DWORD kExtVersion = 0x000B0000;
constexpr uint32_t kParkNumbersChangedEvent = 151;
constexpr DWORD kFirstParkLineId = 5000;  // the population's park numbers' permanent ids

class PseudoLinesEndToEnd : public SwitchHost {
 protected:
  void SetUp() override {
    scenario_ = parlowsim::Scenario{};
    scenario_.monitorParkDNs = true;
    parkNumbers_ = kParkNumbers;
    groups_ = std::make_unique<parlowsim::PickupGroupSwitch>();
    StartSwitchHost("pseudo-e2e", kLines);
  }

  bool HandleAhead(const Request& m, Replies* out) override { return groups_->Handle(m, out); }

  // The device-specific request as a person gives it to halvo-tapi, on the line.
  AsyncCall DevSpecific(DWORD device, const char* type, const std::vector<std::string>& fields) {
    halvo::tapitool::DevSpecificRecord record;
    std::string error;
    EXPECT_TRUE(halvo::tapitool::BuildDevSpecificRecord(type, fields, &record, &error)) << error;
    const HDRVLINE hd = LineHandle(device);
    return host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_lineDevSpecific(id, hd, 0, nullptr, record.bytes.data(), DWORD(record.bytes.size()));
    });
  }
  void SelectExtVersion(DWORD device) {
    const HDRVLINE hd = LineHandle(device);
    ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                              [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, kExtVersion); }),
              0);
  }
  // The line device TAPI numbered after the provider announced the
  // permanent id; nullopt when none came.
  std::optional<HostDevice> Announced(DWORD permLineId) {
    std::optional<HostDevice> found;
    WaitUntil(
        [&] {
          for (const HostDevice& d : host_->Lines()) {
            if (d.announced && d.tempId == permLineId) found = d;
          }
          return found.has_value();
        },
        std::chrono::seconds(20));
    return found;
  }
  bool AwaitRemoved(DWORD device) {
    return WaitUntil(
        [&] {
          for (const HostDevice& d : host_->Lines()) {
            if (d.deviceId == device && d.removed) return true;
          }
          return false;
        },
        std::chrono::seconds(20));
  }
  // The pseudo call the line shows in the state, once it does.
  std::optional<HostCall> AwaitPseudoCall(DWORD device, DWORD state) {
    std::optional<HostCall> found;
    WaitUntil(
        [&] {
          for (const HostCall& c : host_->Calls()) {
            if (c.deviceId == device && c.state == state) found = c;
          }
          return found.has_value();
        },
        std::chrono::seconds(20));
    return found;
  }
  // Registers the group on line 0: the pickup line TAPI numbered for it.
  std::optional<HostDevice> RegisterGroup(const std::string& group, DWORD permLineId = kFirstPickupId) {
    SelectExtVersion(0);
    const AsyncCall reg = DevSpecific(0, "pickup-register", {"dn=" + group, "partition=PickupPart"});
    EXPECT_TRUE(reg.Pending()) << reg.result;
    EXPECT_EQ(Completed(reg), 0);
    return Announced(permLineId);
  }
  // The park number lines sort after the phones' lines (their numbers begin
  // with a higher digit).
  static DWORD ParkLine(uint32_t index) { return kLines + index; }
  void SendToProvider(const std::vector<uint8_t>& bytes) { sim_->SendToAll(bytes); }

  std::unique_ptr<parlowsim::PickupGroupSwitch> groups_;
};

TEST_F(PseudoLinesEndToEnd, PickupGroupRegisteredAlertedPickedUpAndUnregistered) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  const std::optional<HostDevice> pickup = RegisterGroup("8000");
  ASSERT_TRUE(pickup);
  EXPECT_TRUE(groups_->IsRegistered("8000", "PickupPart"));
  ASSERT_EQ(host_->OpenLine(pickup->deviceId), 0);

  // A call rings in the group: the pickup line shows its alert.
  SendToProvider(parlowsim::PickupGroupSwitch::AlertEvent("8000", "PickupPart", 41, "5550100", Dn(1)));
  const std::optional<HostCall> alert = AwaitPseudoCall(pickup->deviceId, kPickupAlertState);
  ASSERT_TRUE(alert);

  // Line 1 picks the call up: it arrives there as a new call.
  ASSERT_EQ(host_->OpenLine(1), 0);
  SelectExtVersion(1);
  const AsyncCall pick = DevSpecific(1, "pickup", {"type=1", "dn=8000"});
  ASSERT_TRUE(pick.Pending()) << pick.result;
  EXPECT_EQ(Completed(pick), 0);
  std::string error;
  ASSERT_TRUE(switch_->Execute("incoming 5550100 " + Dn(1), &error)) << error;
  EXPECT_TRUE(AwaitOffered(1));

  // The group is unregistered on its own line: the line and its alert go.
  SelectExtVersion(pickup->deviceId);
  const AsyncCall unreg = DevSpecific(pickup->deviceId, "pickup-unregister", {});
  ASSERT_TRUE(unreg.Pending()) << unreg.result;
  EXPECT_EQ(Completed(unreg), 0);
  EXPECT_TRUE(AwaitRemoved(pickup->deviceId));
  EXPECT_FALSE(groups_->IsRegistered("8000", "PickupPart"));
  EXPECT_TRUE(AwaitState(alert->id, LINECALLSTATE_IDLE));
}

TEST_F(PseudoLinesEndToEnd, RefusedOrDuplicateRegistrationsLeaveNoLine) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  SelectExtVersion(0);
  groups_->RefuseRegistrations(0x8CCC0005);
  const AsyncCall refused = DevSpecific(0, "pickup-register", {"dn=8100", "partition=PickupPart"});
  ASSERT_TRUE(refused.Pending()) << refused.result;
  const std::optional<LONG> result = Completed(refused);
  ASSERT_TRUE(result);
  EXPECT_NE(*result, 0);
  // The refused group left no line behind: it registers once accepted.
  groups_->RefuseRegistrations(0);
  // The refused registration's id is not taken again at once.
  const std::optional<HostDevice> line = RegisterGroup("8100", kFirstPickupId - 1);
  ASSERT_TRUE(line);
  EXPECT_EQ(host_->Lines().size(), kLines + kParkNumbers + 1);
  const AsyncCall again = DevSpecific(0, "pickup-register", {"dn=8100", "partition=PickupPart"});
  EXPECT_EQ(again.result, LINEERR_OPERATIONUNAVAIL);
  // The server ends the registration: the line goes.
  SendToProvider(groups_->RegistrationClosedEvent("8100", "PickupPart", 1));
  EXPECT_TRUE(AwaitRemoved(line->deviceId));
}

TEST_F(PseudoLinesEndToEnd, ParkedCallShowsItsNumberOnTheParkLine) {
  const DWORD parkLine = ParkLine(0);
  ASSERT_EQ(host_->OpenLine(parkLine), 0);
  SelectExtVersion(parkLine);
  const AsyncCall flags = DevSpecific(parkLine, "status-msgs", {"flags=128"});
  ASSERT_TRUE(flags.Pending()) << flags.result;
  EXPECT_EQ(Completed(flags), 0);
  // Every other request stays refused on a park number line.
  EXPECT_EQ(DevSpecific(parkLine, "pickup", {"type=1", "dn=8000"}).result, LINEERR_OPERATIONUNAVAIL);
  const std::string number = parlowsim::SimPopulation::ParkDN(0);
  ASSERT_TRUE(SendEvent("line-event park-status " + number + " dwtransactionId=T1 dwLineParkStatus_Enum=1 ParkSlot=" + number +
                        " ParkedParty=" + Dn(0)));
  const std::optional<HostCall> parked = AwaitPseudoCall(parkLine, kParkStatusState);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->stateParam, 1u);
  // The call is retrieved from the park number: the transaction ends.
  ASSERT_TRUE(SendEvent("line-event park-status " + number + " dwtransactionId=T1 dwLineParkStatus_Enum=5"));
  EXPECT_TRUE(AwaitState(parked->id, LINECALLSTATE_IDLE));
}

TEST_F(PseudoLinesEndToEnd, ParkAndPickupLinesAreOpenedAgainAfterAReconnect) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  const std::optional<HostDevice> pickup = RegisterGroup("8200");
  ASSERT_TRUE(pickup);
  ASSERT_EQ(host_->OpenLine(pickup->deviceId), 0);
  ASSERT_EQ(host_->OpenLine(ParkLine(1)), 0);
  const unsigned registrations = groups_->Registrations();
  const std::string number = parlowsim::SimPopulation::ParkDN(1);
  sim_->DropAll();
  // The group is registered again once the provider is back (the switch has
  // forgotten the lost connection's lines by then); then line 0 and the park
  // line are opened again.
  ASSERT_TRUE(AwaitReconnected([&] { return groups_->Registrations() > registrations; }));
  ASSERT_TRUE(WaitUntil([&] { return switch_->IsLineOpen(number) && switch_->IsLineOpen(Dn(0)); },
                        std::chrono::seconds(30)));
  EXPECT_TRUE(groups_->IsRegistered("8200", "PickupPart"));
  // The pickup line is in service again and still carries alerts.
  SendToProvider(parlowsim::PickupGroupSwitch::AlertEvent("8200", "PickupPart", 42, "5550100", Dn(1)));
  EXPECT_TRUE(AwaitPseudoCall(pickup->deviceId, kPickupAlertState));
  for (const HostDevice& d : host_->Lines()) EXPECT_FALSE(d.removed) << d.deviceId;
}

TEST_F(PseudoLinesEndToEnd, ParkNumberListChangesAddAndRemoveLines) {
  ASSERT_EQ(host_->OpenLine(ParkLine(1)), 0);
  // The server's list grows by one number: its line is announced.
  population_->SetParkNumbers(kParkNumbers + 1);
  sim_->SendToAll(parlowsim::MessageBuilder(kParkNumbersChangedEvent, 0).Finish());
  const std::optional<HostDevice> added = Announced(kFirstParkLineId + kParkNumbers);
  ASSERT_TRUE(added);
  // It shrinks to one number: the two others go, the open one among them.
  population_->SetParkNumbers(1);
  sim_->SendToAll(parlowsim::MessageBuilder(kParkNumbersChangedEvent, 0).Finish());
  EXPECT_TRUE(AwaitRemoved(added->deviceId));
  EXPECT_TRUE(AwaitRemoved(ParkLine(1)));
  for (const HostDevice& d : host_->Lines()) {
    if (d.deviceId == ParkLine(0) || d.deviceId < kLines) {
      EXPECT_FALSE(d.removed) << d.deviceId;
    }
  }
}

}  // namespace

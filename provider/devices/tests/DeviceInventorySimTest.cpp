// The inventory against the Parlow simulator over loopback: the start-up
// fetches devices and lines page by page and numbers them; a reconnect with
// a changed population removes, adds and keeps devices and lines with the
// TAPI messages that go with each; devices open and close at the server once
// however many opens they count, and come back after a lost link; start-up
// failures; registration events that arrive while the list is built.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/tapi/LineErr.h"
#include "provider/devices/tests/DeviceSimSupport.h"
#include "provider/lines/CQuenfelTSPLine.h"

using namespace halvo::devices;
using namespace halvo::devices_test;
using namespace std::chrono_literals;

namespace {

TEST_F(InventorySimTest, StartUpFetchesEveryPageBeforeAddingAndCountsPhonesAndLines) {
  // Every device is also acquired, so the logged-on list repeats the
  // controllable one: its records are all duplicates.
  parlowsim::PopulationConfig config = Population(250, 2);
  for (uint32_t i = 0; i < 250; ++i) config.acquiredDevices.push_back(i);
  Start(config);
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  EXPECT_TRUE(sim->session.IsDeviceListInitialized());
  // 100 a request: three for the controllable list and three for the
  // logged-on list.
  EXPECT_EQ(sim->CountSent(kFetchDevices), 6u);
  EXPECT_EQ(sim->CountSent(kCloseDeviceEnumeration), 2u);
  EXPECT_EQ(inventory->GetNumPhones(), 250u);
  EXPECT_EQ(lines.GetNumLines(), 500u);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  for (uint32_t i = 0; i < 250; ++i) {
    const DevicePtr d = list->FindDeviceFromMap(PermDeviceId(i));
    ASSERT_TRUE(d) << i;
    EXPECT_EQ(std::string(d->GetDeviceName()), parlowsim::SimPopulation::DeviceName(i));
    EXPECT_TRUE(d->isInDeviceGroup(kGroupControlList));
    // The simulator gives device i the control flags i: 0x4 and 0x8 add
    // their groups.
    EXPECT_EQ(d->isInDeviceGroup(kGroupLoggedOn), (i & kControlFlagLoggedOn) != 0) << i;
    EXPECT_EQ(d->isInDeviceGroup(kGroupControlFlag8), (i & kControlFlag8) != 0) << i;
    ASSERT_EQ(d->GetNumLines(), 2u) << i;
  }
  // Nothing is announced at start-up: TAPI learns the counts.
  EXPECT_TRUE(Journal::Get().Take(PHONE_CREATE).empty());
  EXPECT_EQ(inventory->SetTapiID(10), 0u);
  EXPECT_STREQ(list->PhoneFromTapiDeviceID(10)->GetDeviceName(), "SEP000000000");
  EXPECT_STREQ(list->PhoneFromTapiDeviceID(259)->GetDeviceName(), "SEP000000249");
}

TEST_F(InventorySimTest, OnlyCtiPortsWhenTheSettingAsksForThem) {
  Start(Population(3, 1));
  deviceProvider.voiceOnly = true;  // the simulator's devices are phones
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  EXPECT_EQ(inventory->GetNumPhones(), 0u);
  EXPECT_EQ(lines.GetNumLines(), 0u);
}

TEST_F(InventorySimTest, OnlyCtiPortsOfAMixedPopulationWhenTheSettingAsksForThem) {
  Start(Population(4, 1));
  sim->SetTypes({{PermDeviceId(1), kDeviceTypeCtiPort}, {PermDeviceId(2), kDeviceTypeCtiRoutePoint}});
  deviceProvider.voiceOnly = true;
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  EXPECT_EQ(list->GetNumDevices(), 1u);
  ASSERT_TRUE(list->FindDeviceFromMap(PermDeviceId(1)));
  EXPECT_EQ(lines.GetNumLines(), 1u);
  inventory->SetTapiID(0);
  // A reconnect offers no more than the start-up did.
  ASSERT_EQ(inventory->ReinitializeDevicesLines(&lines), 0u);
  EXPECT_EQ(list->GetNumDevices(), 1u);
  EXPECT_TRUE(Journal::Get().Take(PHONE_CREATE).empty());
}

TEST_F(InventorySimTest, FirstPartyOpensByDeviceType) {
  constexpr DWORD kRegisterDevice = 18;
  Start(Population(3, 0));
  sim->SetTypes({{PermDeviceId(1), kDeviceTypeCtiPort}, {PermDeviceId(2), kDeviceTypeCtiRoutePoint}});
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  // A phone opens third party whatever is asked.
  const DevicePtr phone = list->FindDeviceFromMap(PermDeviceId(0));
  ASSERT_EQ(phone->OpenDevice(kOpenModeFirstParty, false, true), 0u);
  EXPECT_EQ(phone->GetCtiOpenMode(), kOpenModeThirdParty);
  EXPECT_EQ(sim->CountSent(kOpenDevice), 1u);
  // A route point registers without media data.
  const DevicePtr routePoint = list->FindDeviceFromMap(PermDeviceId(2));
  ASSERT_EQ(routePoint->OpenDevice(kOpenModeFirstParty, false, true), 0u);
  EXPECT_EQ(routePoint->GetCtiOpenMode(), kOpenModeFirstParty);
  EXPECT_EQ(sim->CountSent(kRegisterDevice), 1u);
  // A port whose media the provider would terminate needs a media channel.
  const DevicePtr port = list->FindDeviceFromMap(PermDeviceId(1));
  EXPECT_EQ(port->OpenDevice(kOpenModeFirstParty, false, true), DWORD(LINEERR_RESOURCEUNAVAIL));
  EXPECT_EQ(port->GetOpenCount(), 0u);
  // One whose media the application terminates counts now and registers
  // when the application gives its addresses.
  EXPECT_EQ(port->OpenDevice(kOpenModeFirstParty, true, true), 0u);
  EXPECT_EQ(port->GetOpenCount(), 1u);
  EXPECT_EQ(sim->CountSent(kRegisterDevice), 1u);
  EXPECT_FALSE(port->IsCtiDeviceHandleValid());
}

TEST_F(InventorySimTest, AnOpenRefusedForAHandleNobodyHoldsClosesItAndTriesOnce) {
  parlowsim::PopulationConfig config = Population(2, 0);
  config.failPdu = kOpenDevice;
  config.failCode = 0x8CCC0013;
  config.failText = "Device already open. Handle= {1,99}";
  Start(config);
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  const DevicePtr a = list->FindDeviceFromMap(PermDeviceId(0));
  // The simulator refuses every open: closed, tried again once, refused.
  EXPECT_EQ(a->OpenDevice(kOpenModeThirdParty, false, false), DWORD(LINEERR_OPERATIONFAILED));
  EXPECT_EQ(sim->CountSent(kOpenDevice), 2u);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->CountSent(kCloseDevice) == 1; }, 30s));
  EXPECT_EQ(a->GetOpenCount(), 0u);
  // When one of the provider's own devices holds the handle, it is not closed.
  list->AddToCtiDeviceHandleMap(CtiDeviceHandle{1, 99}, list->FindDeviceFromMap(PermDeviceId(1)));
  EXPECT_EQ(a->OpenDevice(kOpenModeThirdParty, false, false), DWORD(LINEERR_OPERATIONFAILED));
  EXPECT_EQ(sim->CountSent(kOpenDevice), 3u);
  EXPECT_EQ(sim->CountSent(kCloseDevice), 1u);
}

TEST_F(InventorySimTest, ReconnectWithAChangedPopulationRemovesAddsAndKeeps) {
  Start(Population(5, 2));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  inventory->SetTapiID(0);
  lines.SetTapiID(100);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  const DevicePtr kept = list->FindDeviceFromMap(PermDeviceId(0));
  std::shared_ptr<CQuenfelTSPLine> keptLine;
  ASSERT_TRUE(kept->FindLine(PermLineId(0, 1), &keptLine));
  const DWORD removedPhoneId = list->FindDeviceFromMap(PermDeviceId(4))->GetTapiDeviceID();
  std::vector<DWORD_PTR> removedLineIds;
  for (uint32_t l = 0; l < 2; ++l) {
    removedLineIds.push_back(lines.FindLineByPermLineId(PermLineId(4, l))->GetTAPIDeviceID());
  }
  std::sort(removedLineIds.begin(), removedLineIds.end());
  Journal::Get().Clear();

  // Device 4 is gone; each remaining device gains a third line; a new
  // population of six would bring device 5 (next test).
  sim->SetPopulation(Population(4, 3));
  ASSERT_EQ(inventory->ReinitializeDevicesLines(&lines), 0u);

  EXPECT_EQ(Journal::Get().Params(PHONE_REMOVE, 1), std::vector<DWORD_PTR>{removedPhoneId});
  EXPECT_TRUE(Journal::Get().Take(PHONE_CREATE).empty());
  EXPECT_EQ(Journal::Get().Params(LINE_REMOVE, 1), removedLineIds);
  std::vector<DWORD_PTR> created = Journal::Get().Params(LINE_CREATE, 2);
  EXPECT_EQ(created, (std::vector<DWORD_PTR>{PermLineId(0, 2), PermLineId(1, 2), PermLineId(2, 2), PermLineId(3, 2)}));
  EXPECT_FALSE(list->FindDeviceFromMap(PermDeviceId(4)));
  EXPECT_EQ(inventory->GetNumPhones(), 4u);
  EXPECT_EQ(lines.GetNumLines(), 12u);
  // A kept line is the same object with the same TAPI id.
  std::shared_ptr<CQuenfelTSPLine> after;
  ASSERT_TRUE(kept->FindLine(PermLineId(0, 1), &after));
  EXPECT_EQ(after, keptLine);
  EXPECT_EQ(list->FindDeviceFromMap(PermDeviceId(0)), kept);
}

TEST_F(InventorySimTest, ReconnectWithANewDeviceAnnouncesItAndItsLines) {
  Start(Population(2, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  inventory->SetTapiID(0);
  lines.SetTapiID(0);
  Journal::Get().Clear();
  sim->SetPopulation(Population(3, 1));
  ASSERT_EQ(inventory->ReinitializeDevicesLines(&lines), 0u);
  EXPECT_EQ(Journal::Get().Take(PHONE_CREATE),
            (std::vector<TapiMessage>{
                {PHONE_CREATE, reinterpret_cast<DWORD_PTR>(halvo::devices_test::TestProviderHandle()), PermDeviceId(2), 0}}));
  EXPECT_EQ(Journal::Get().Params(LINE_CREATE, 2), std::vector<DWORD_PTR>{PermLineId(2, 0)});
  EXPECT_TRUE(Journal::Get().Take(PHONE_REMOVE).empty());
  EXPECT_TRUE(Journal::Get().Take(LINE_REMOVE).empty());
  // The new device joins the controllable group.
  EXPECT_TRUE(inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(2))->isInDeviceGroup(kGroupControlList));
}

TEST_F(InventorySimTest, ADeviceThatBecomesRestrictedIsHiddenAndComesBackWhenItIsNot) {
  Start(Population(2, 2));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  inventory->SetTapiID(0);
  lines.SetTapiID(0);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  const DevicePtr d = list->FindDeviceFromMap(PermDeviceId(1));
  const DWORD phoneId = d->GetTapiDeviceID();
  std::vector<DWORD_PTR> lineIds;
  for (uint32_t l = 0; l < 2; ++l) lineIds.push_back(lines.FindLineByPermLineId(PermLineId(1, l))->GetTAPIDeviceID());
  std::sort(lineIds.begin(), lineIds.end());
  Journal::Get().Clear();

  sim->Restrict({PermDeviceId(1)});
  ASSERT_EQ(inventory->ReinitializeDevicesLines(&lines), 0u);
  EXPECT_EQ(Journal::Get().Params(PHONE_REMOVE, 1), std::vector<DWORD_PTR>{phoneId});
  EXPECT_EQ(Journal::Get().Params(LINE_REMOVE, 1), lineIds);
  EXPECT_TRUE(Journal::Get().Take().empty());
  EXPECT_EQ(list->FindDeviceFromMap(PermDeviceId(1)), d);  // the object stays
  EXPECT_EQ(d->GetNumLines(), 0u);
  EXPECT_EQ(inventory->GetNumPhones(), 1u);

  sim->Restrict({});
  ASSERT_EQ(inventory->ReinitializeDevicesLines(&lines), 0u);
  EXPECT_EQ(Journal::Get().Params(PHONE_CREATE, 2), std::vector<DWORD_PTR>{PermDeviceId(1)});
  EXPECT_EQ(Journal::Get().Params(LINE_CREATE, 2), (std::vector<DWORD_PTR>{PermLineId(1, 0), PermLineId(1, 1)}));
  EXPECT_TRUE(Journal::Get().Take().empty());
  EXPECT_EQ(inventory->GetNumPhones(), 2u);
  EXPECT_EQ(d->GetNumLines(), 2u);
}

TEST_F(InventorySimTest, ReconnectWithTheSamePopulationChangesNothing) {
  Start(Population(3, 2));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  inventory->SetTapiID(0);
  lines.SetTapiID(0);
  Journal::Get().Clear();
  ASSERT_EQ(inventory->ReinitializeDevicesLines(&lines), 0u);
  EXPECT_TRUE(Journal::Get().Take().empty());
  EXPECT_EQ(inventory->GetNumPhones(), 3u);
  EXPECT_EQ(lines.GetNumLines(), 6u);
}

TEST_F(InventorySimTest, ReconnectWithAnEmptyPopulationRemovesAllButAcquiredDevices) {
  Start(Population(3, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(1))->addToDeviceGroup(kGroupAcquired);
  sim->SetPopulation(Population(0, 0));
  ASSERT_EQ(inventory->ReinitializeDevicesLines(&lines), 0u);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  EXPECT_EQ(list->GetNumDevices(), 1u);
  EXPECT_TRUE(list->FindDeviceFromMap(PermDeviceId(1)));
}

TEST_F(InventorySimTest, ACtiErrorWhileFetchingClosesTheLinkForAReconnect) {
  parlowsim::PopulationConfig config = Population(3, 1);
  config.failPdu = kFetchDevices;
  config.failCode = 0x8CCC0001;
  Start(config);
  EXPECT_EQ(inventory->InitializeDeviceList(&lines), kInitReconnect);
  // The list exists all the same, and the link is closed.
  EXPECT_TRUE(sim->session.IsDeviceListInitialized());
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->sim.OpenConnections() == 0; }, 30s));
  EXPECT_EQ(inventory->GetNumPhones(), 0u);
}

TEST_F(InventorySimTest, AReInitialisationWithAServerFailureAsksForAReconnect) {
  Start(Population(2, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  parlowsim::PopulationConfig config = Population(2, 1);
  config.failPdu = kFetchDevices;
  sim->SetPopulation(config);
  EXPECT_EQ(inventory->ReinitializeDevicesLines(&lines), 2u);
  // Nothing was compared: both devices stay.
  EXPECT_EQ(inventory->GetNumPhones(), 2u);
}

TEST_F(InventorySimTest, ADeviceOpensAndClosesAtTheServerOnceAndComesBackAfterALostLink) {
  Start(Population(1, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr d = inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(0));
  ASSERT_EQ(d->OpenDevice(kOpenModeFirstParty, false, true), 0u);  // a phone opens third party
  ASSERT_EQ(d->OpenDevice(kOpenModeThirdParty, false, true), 0u);
  EXPECT_EQ(sim->CountSent(kOpenDevice), 1u);
  EXPECT_EQ(d->GetOpenCount(), 2u);
  EXPECT_EQ(d->GetCtiOpenMode(), kOpenModeThirdParty);
  ASSERT_TRUE(d->IsCtiDeviceHandleValid());
  EXPECT_EQ(inventory->GetDeviceList()->FindDeviceByCtiDeviceHandle(d->GetCtiDeviceHandle()), d);

  inventory->LostCtiConnection();
  EXPECT_FALSE(d->IsCtiDeviceHandleValid());
  EXPECT_EQ(d->GetOpenCount(), 2u);
  ASSERT_EQ(inventory->ReOpenDevicesLines(), 0u);
  EXPECT_EQ(sim->CountSent(kOpenDevice), 2u);
  EXPECT_TRUE(d->IsCtiDeviceHandleValid());
  EXPECT_EQ(inventory->GetDeviceList()->FindDeviceByCtiDeviceHandle(d->GetCtiDeviceHandle()), d);
  // A second re-open finds nothing to do.
  ASSERT_EQ(inventory->ReOpenDevicesLines(), 0u);
  EXPECT_EQ(sim->CountSent(kOpenDevice), 2u);

  d->CloseDevice();
  EXPECT_TRUE(d->IsCtiDeviceHandleValid());
  const CtiDeviceHandle handle = d->GetCtiDeviceHandle();
  d->CloseDevice();
  d->CloseDevice();  // one close too many changes nothing
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->CountSent(kCloseDevice) == 1; }, 30s));
  EXPECT_FALSE(d->IsCtiDeviceHandleValid());
  EXPECT_FALSE(inventory->GetDeviceList()->FindDeviceByCtiDeviceHandle(handle));
  EXPECT_EQ(d->GetOpenCount(), 0u);
}

// The algorithms are kept while the device is closed; once it is open they
// are only compared with what its open offered (the open's handle and the
// algorithms share the device's lock, which the comparison takes once).
TEST_F(InventorySimTest, SrtpAlgorithmsAreKeptWhileClosedAndOnlyComparedOnceOpen) {
  Start(Population(1, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr d = inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(0));
  const DWORD offered[] = {1, 2};
  const DWORD other[] = {2};
  EXPECT_EQ(d->SetSRTPAlgorithmIDs(1, other), 0);
  EXPECT_EQ(d->SetSRTPAlgorithmIDs(2, offered), 0) << "replaced while closed";
  ASSERT_EQ(d->OpenDevice(kOpenModeThirdParty, false, true), 0u);
  ASSERT_TRUE(d->IsCtiDeviceHandleValid());
  EXPECT_EQ(d->SetSRTPAlgorithmIDs(2, offered), 0);
  EXPECT_EQ(d->SetSRTPAlgorithmIDs(1, other), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(d->SetSRTPAlgorithmIDs(2, offered), 0) << "the refused set changed nothing";
}

TEST_F(InventorySimTest, OpenLinesOpenTheirDeviceOnceAndComeBackWithItAfterALostLink) {
  constexpr DWORD kOpenLine = 37;
  Start(Population(1, 2));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr d = inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(0));
  const auto first = lines.FindLineByPermLineId(PermLineId(0, 0));
  const auto second = lines.FindLineByPermLineId(PermLineId(0, 1));
  ASSERT_TRUE(first && second);
  HDRVLINE hd1 = nullptr, hd2 = nullptr;
  ASSERT_EQ(first->Open(reinterpret_cast<HTAPILINE>(uintptr_t(1)), &hd1, 0x20001, &halvo::devices_test::LineProc), 0);
  ASSERT_EQ(second->Open(reinterpret_cast<HTAPILINE>(uintptr_t(2)), &hd2, 0x20001, &halvo::devices_test::LineProc), 0);
  // As TSPI_lineOpen does: a line recorded as open closes its device once.
  lines.AddToTSPILineHandle2PermLineIDMap(first, PermLineId(0, 0));
  lines.AddToTSPILineHandle2PermLineIDMap(second, PermLineId(0, 1));
  EXPECT_EQ(sim->CountSent(kOpenDevice), 1u);
  EXPECT_EQ(sim->CountSent(kOpenLine), 2u);
  EXPECT_EQ(d->GetOpenCount(), 2u);

  lines.LostCtiConnection();
  inventory->LostCtiConnection();
  EXPECT_FALSE(d->IsCtiDeviceHandleValid());
  EXPECT_FALSE(first->IsCtiLineHandleValid());
  ASSERT_EQ(inventory->ReOpenDevicesLines(), 0u);
  EXPECT_EQ(sim->CountSent(kOpenDevice), 2u);
  EXPECT_EQ(sim->CountSent(kOpenLine), 4u);
  EXPECT_TRUE(d->IsCtiDeviceHandleValid());
  EXPECT_TRUE(first->IsCtiLineHandleValid());
  EXPECT_TRUE(second->IsCtiLineHandleValid());
  EXPECT_EQ(lines.FindLineByCtiLineHandle(second->GetCtiLineHandle()), second);

  first->Close(false);
  EXPECT_EQ(d->GetOpenCount(), 1u);
  second->Close(false);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->CountSent(kCloseDevice) == 1; }, 30s));
  EXPECT_EQ(d->GetOpenCount(), 0u);
  EXPECT_FALSE(d->IsCtiDeviceHandleValid());
}

TEST_F(InventorySimTest, ADeviceClosedByTheServerSendsNoCloseAndOpensAgain) {
  Start(Population(1, 0));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr d = inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(0));
  ASSERT_EQ(d->OpenDevice(kOpenModeThirdParty, false, false), 0u);
  d->DeviceCloseEvent(1);
  EXPECT_EQ(d->GetOpenCount(), 0u);
  EXPECT_FALSE(d->IsCtiDeviceHandleValid());
  ASSERT_EQ(d->OpenDevice(kOpenModeThirdParty, false, false), 0u);
  EXPECT_EQ(sim->CountSent(kOpenDevice), 2u);
  d->CloseDevice();
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return sim->CountSent(kCloseDevice) == 1; }, 30s));
}

// A device the server closes with reason 19 takes its open lines' IPv6
// receive address and addressing mode (type 26) with it: the next media
// open does not carry them. Any other reason leaves them.
TEST_F(InventorySimTest, ADeviceClosedByTheServerForReason19ResetsItsLinesIPv6Settings) {
  Start(Population(1, 1));
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  const DevicePtr d = inventory->GetDeviceList()->FindDeviceFromMap(PermDeviceId(0));
  const auto line = lines.FindLineByPermLineId(PermLineId(0, 0));
  ASSERT_TRUE(line);
  BYTE address[16];
  for (int i = 0; i < 16; ++i) address[i] = static_cast<BYTE>(0x20 + i);
  for (const DWORD reason : {DWORD{1}, DWORD{19}}) {
    SCOPED_TRACE(reason);
    HDRVLINE hd = nullptr;
    ASSERT_EQ(line->Open(reinterpret_cast<HTAPILINE>(uintptr_t(1)), &hd, 0x20001, &halvo::devices_test::LineProc), 0);
    line->SetIPv6AddressAndMode(address, 5004, 2);
    d->DeviceCloseEvent(reason);
    EXPECT_FALSE(line->IsOpen());
    BYTE kept[16];
    DWORD port = 0, mode = 0;
    line->GetIPv6AddressAndMode(kept, &port, &mode);
    const bool reset = reason == 19;
    EXPECT_EQ(std::memcmp(kept, address, sizeof kept) == 0, !reset);
    EXPECT_EQ(port, reset ? 0u : 5004u);
    EXPECT_EQ(mode, reset ? 0u : 2u);
  }
}

TEST_F(InventorySimTest, RegistrationEventsDuringTheBuildAreNeverLost) {
  Start(Population(50, 1));
  constexpr DWORD kEvents = 200;
  std::atomic<bool> built{false};
  std::thread events([&] {
    // The event thread's way: cache while the list is not initialised,
    // apply directly once it is.
    for (DWORD i = 1; i <= kEvents; ++i) {
      CachedDeviceEvent e;
      e.type = kCachedDeviceRegistered;
      std::strcpy(e.deviceName, "SEP000000007");
      e.activeIpAddrMode = 0;
      e.ipv4Address = i;
      if (!sim->session.IsDeviceListInitialized()) {
        inventory->AddCachedDeviceEvent(e);
      } else {
        CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
        const DevicePtr d = list ? list->FindDeviceByName(e.deviceName) : nullptr;
        ASSERT_TRUE(d);
        d->SetRegisteredDeviceInfo(0, 0, "", 0, e.ipv4Address, e.ipv6Address, 0, 0);
      }
      if (i == kEvents / 2) {
        while (!built) std::this_thread::yield();
      }
    }
  });
  const DWORD r = inventory->InitializeDeviceList(&lines);
  built = true;
  events.join();
  ASSERT_EQ(r, 0u);
  const DevicePtr d = inventory->GetDeviceList()->FindDeviceByName("SEP000000007");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetRegisteredIPv4Address(), kEvents);
  EXPECT_EQ(inventory->CachedDeviceEventCount(), 0u);
}

TEST_F(InventorySimTest, CachedEventsForUnknownDevicesAreDroppedAndUnregistrationResetsTheMode) {
  Start(Population(2, 0));
  CachedDeviceEvent reg;
  reg.type = kCachedDeviceRegistered;
  std::strcpy(reg.deviceName, "SEP000000001");
  reg.activeIpAddrMode = 1;
  reg.ipv4Address = 0x0100007F;
  CachedDeviceEvent unknown = reg;
  std::strcpy(unknown.deviceName, "NOSUCHDEVICE");
  CachedDeviceEvent unreg;
  unreg.type = kCachedDeviceUnregistered;
  std::strcpy(unreg.deviceName, "SEP000000000");
  inventory->AddCachedDeviceEvent(reg);
  inventory->AddCachedDeviceEvent(unknown);
  inventory->AddCachedDeviceEvent(unreg);
  EXPECT_EQ(inventory->CachedDeviceEventCount(), 3u);
  ASSERT_EQ(inventory->InitializeDeviceList(&lines), 0u);
  EXPECT_EQ(inventory->CachedDeviceEventCount(), 0u);
  CQuenfelTSPDeviceList* list = inventory->GetDeviceList();
  EXPECT_EQ(list->FindDeviceByName("SEP000000001")->GetRegisteredIPv4Address(), 0x0100007Fu);
  EXPECT_EQ(list->FindDeviceByName("SEP000000001")->GetRegisteredActiveIpAddrMode(), 1u);
  EXPECT_EQ(list->FindDeviceByName("SEP000000000")->GetRegisteredActiveIpAddrMode(), kActiveIpAddrModeNone);
}

}  // namespace

// The device list's run-time changes without a CTI server: registrations,
// unregistrations, the user's control list and rights, de-acquisition and
// acquired devices, as tables of events against the groups, queued worker
// requests and TAPI messages they must produce.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::devices_test::Journal;
using halvo::devices_test::TapiMessage;
using halvo::devices_test::TestProviderHandle;

namespace {

// Feeds registration, unregistration, user-change and de-acquisition events straight into the
// list's worker methods and checks what comes out. RunTimeProvider stores the requests the list
// queues instead of running them, so a test can look at the state before the worker's part and
// then do that part itself with AddDeviceFromRequest or RemoveDeviceById. TAPI messages land in
// the shared Journal, which the fixture clears before each test. Device state is mostly compared
// as a bit mask of groups 1 to 5.
constexpr char16_t kUser[] = u"operator1";

// The provider with the run-time hooks recorded.
class RunTimeProvider : public FakeDeviceProvider {
 public:
  // The provider owns the queued requests until a test runs or clears them; the list has handed
  // them over.
  std::vector<std::unique_ptr<CTapiApiInternalAddDevice>> adds;
  std::vector<DWORD> registers;
  bool hasUser = true;
  bool superProvider = true;
  bool autoPickup = false;
  std::vector<bool> parkMonitor;

  void QueueAddDevice(std::unique_ptr<CTapiApiInternalAddDevice> r) override { adds.push_back(std::move(r)); }
  void QueueDeviceRegister(DWORD permDeviceId) override { registers.push_back(permDeviceId); }
  // The whole buffer is zeroed before the name and its terminator are copied in, so the caller's
  // buffer must hold at least 10 characters for this name. Returning false stands for a provider
  // with no configured user.
  bool GetUnicodeUserName(char16_t* name, size_t chars) const override {
    if (!hasUser) return false;
    std::memset(name, 0, chars * sizeof(char16_t));
    std::memcpy(name, kUser, sizeof kUser);
    return true;
  }
  void SetUserPermSystemConfig(DWORD p) override { userPermissions = p; }
  void SetAutoPickupEnabled(bool on) override { autoPickup = on; }
  void SetSuperProviderUser(bool on) override { superProvider = on; }
  DWORD CtiProviderCallParkDNMonitorStatusChanged(bool on) override {
    parkMonitor.push_back(on);
    return 0;
  }
};

// Packs the memberships into one byte, group n at bit n-1, so a single comparison also catches a
// group that should not be there. Groups 1 and 3 give 0x5.
uint8_t Groups(const DevicePtr& d) {
  uint8_t g = 0;
  for (DWORD i = 1; i <= 5; ++i) g |= d->isInDeviceGroup(i) ? uint8_t(1u << (i - 1)) : 0;
  return g;
}
// Builds the expected mask in the same layout as Groups. An argument of 0 names no group, so G(2,
// 4) is 0x2 | 0x8 = 0xA.
constexpr uint8_t G(int a, int b = 0, int c = 0) {
  return uint8_t((a ? 1u << (a - 1) : 0) | (b ? 1u << (b - 1) : 0) | (c ? 1u << (c - 1) : 0));
}

// Builds an event for a device of type 7 with encoding 2, which the queued-add test later reads
// back from the device. The login defaults to the configured user, so a test passes one only when
// it wants a mismatch.
CtiDeviceRegisterEventData Registration(const char* name, DWORD permId, DWORD reason, DWORD flags,
                                        const char16_t* login = kUser) {
  CtiDeviceRegisterEventData e;
  std::strncpy(e.DeviceName, name, sizeof e.DeviceName - 1);
  e.dwType = 7;
  e.dwDeviceId = permId;
  e.dwReason = reason;
  e.dwControlFlags = flags;
  e.dwSupportedEncoding = 2;
  for (size_t i = 0; login[i] != 0 && i < 128; ++i) e.unicodeLoginUserID[i] = login[i];
  return e;
}

class DeviceRunTimeTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    Journal::Get().Clear();
    // Init reports an error here because there is no request interface, but the list can still be
    // used for everything these tests do. The second clear drops anything Init may have posted, so
    // the tests see only their own messages.
    EXPECT_NE(list.Init(&provider, nullptr, nullptr), 0u);
    Journal::Get().Clear();
  }

  // Adds a device directly in one group, without an event or the worker. The result comes from a
  // look-up by permanent id, so it is null if the list did not take the device.
  DevicePtr Add(const char* name, DWORD permId, DWORD group, DWORD controlFlags = 0, bool restricted = false) {
    DeviceAddParams p;
    p.deviceType = 7;
    std::strncpy(p.deviceName, name, sizeof p.deviceName - 1);
    p.permDeviceId = permId;
    p.deviceGroup = group;
    p.controlFlags = controlFlags;
    p.restricted = restricted;
    list.AddDevice(p, nullptr);
    return list.FindDeviceFromMap(permId);
  }

  RunTimeProvider provider;
  CQuenfelTSPDeviceList list;
};

TEST_F(DeviceRunTimeTest, RegistrationsTable) {
  struct Case {
    const char* what;
    bool known;
    DWORD knownGroup;
    DWORD reason;
    DWORD controllable;
    DWORD flags;
    const char16_t* login;
    bool exists;          // after the event, before any worker ran
    uint8_t groups;       // when it exists
    size_t queuedAdds;
    size_t queuedRegisters;
  } cases[] = {
      {"unknown, reason 2: added on the worker", false, 0, 2, 0, 0x4, kUser, false, 0, 1, 0},
      {"unknown, reason 2, foreign login: not taken", false, 0, 2, 0, 0x4, u"intruder", false, 0, 0, 0},
      {"unknown, reason 2, foreign login, flag 8: added", false, 0, 2, 0, 0xC, u"intruder", false, 0, 1, 0},
      {"unknown, other reason, controllable: at once in group 1", false, 0, 1, 1, 0, kUser, true, G(1), 0, 0},
      {"unknown, other reason, not controllable: nothing", false, 0, 1, 0, 0, kUser, false, 0, 0, 0},
      {"known, reason 2, flag 4: group 2", true, 1, 2, 0, 0x4, kUser, true, G(1, 2), 0, 1},
      {"known, reason 2, foreign login: no group 2", true, 1, 2, 0, 0x4, u"intruder", true, G(1), 0, 1},
      {"known, reason 2, a login one longer: no group 2", true, 1, 2, 0, 0x4, u"operator12", true, G(1), 0, 1},
      {"known, reason 2, no flag 4: group 5", true, 1, 2, 0, 0, kUser, true, G(1, 5), 0, 1},
      {"known, reason 2, flags 4 and 8: groups 2 and 4", true, 3, 2, 0, 0xC, kUser, true, G(2, 3, 4), 0, 1},
      {"known, other reason: groups unchanged", true, 1, 0, 0, 0x4, kUser, true, G(1), 0, 1},
  };
  DWORD id = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row uses its own id, since devices from earlier rows stay in the list.
    ++id;
    provider.adds.clear();
    provider.registers.clear();
    if (c.known) {
      ASSERT_TRUE(Add("KNOWN", id, c.knownGroup));
    }
    // The event's name differs from the "KNOWN" device's name on purpose: the id alone decides
    // whether the device is known.
    auto e = Registration("DEV", id, c.reason, c.flags, c.login);
    e.dwControllable = c.controllable;
    list.DeviceRegisterEventWorker(e, nullptr);
    const DevicePtr d = list.FindDeviceFromMap(id);
    EXPECT_EQ(bool(d), c.exists);
    if (d && c.exists) {
      EXPECT_EQ(Groups(d), c.groups);
    }
    EXPECT_EQ(provider.adds.size(), c.queuedAdds);
    EXPECT_EQ(provider.registers, c.queuedRegisters ? std::vector<DWORD>{id} : std::vector<DWORD>{});
  }
}

// The same event is sent first with a foreign login and then with the user's own, so only the
// login can explain the different result.
TEST_F(DeviceRunTimeTest, ForeignLoginLeavesTheLoggedOnFlagOutOfTheDevice) {
  const DevicePtr d = Add("A", 1, kGroupControlList);
  list.DeviceRegisterEventWorker(Registration("A", 1, 2, 0x4, u"intruder"), nullptr);
  EXPECT_FALSE(d->IsEMControlGroup());
  list.DeviceRegisterEventWorker(Registration("A", 1, 2, 0x4), nullptr);
  EXPECT_TRUE(d->IsEMControlGroup());
  // Without a configured user nobody's login matches.
  provider.hasUser = false;
  const DevicePtr b = Add("B", 2, kGroupControlList);
  list.DeviceRegisterEventWorker(Registration("B", 2, 2, 0x4), nullptr);
  EXPECT_FALSE(b->isInDeviceGroup(kGroupLoggedOn));
}

TEST_F(DeviceRunTimeTest, AForeignLoginQueuesAnAddWithoutTheLoggedOnFlag) {
  list.DeviceRegisterEventWorker(Registration("NEW", 0x210, 2, 0xC, u"intruder"), nullptr);
  ASSERT_EQ(provider.adds.size(), 1u);
  // The event carried 0xC, that is 0x8 and 0x4. The foreign login removes 0x4 before the request
  // is queued, so the worker, running later, cannot put the device in group 2.
  EXPECT_EQ(provider.adds[0]->dwControlFlags, 0x8u);
  list.AddDeviceFromRequest(*provider.adds[0], nullptr);
  EXPECT_EQ(Groups(list.FindDeviceFromMap(0x210)), G(4));
}

TEST_F(DeviceRunTimeTest, QueuedAddCreatesTheDeviceInGroupTwoOrFourWithItsEncoding) {
  list.DeviceRegisterEventWorker(Registration("NEW2", 0x200, 2, 0x4), nullptr);
  list.DeviceRegisterEventWorker(Registration("NEW4", 0x201, 2, 0xC), nullptr);
  // The same registration twice before the worker ran: two requests, the
  // second only adds groups.
  list.DeviceRegisterEventWorker(Registration("NEW2", 0x200, 2, 0x4), nullptr);
  ASSERT_EQ(provider.adds.size(), 3u);
  // The third request names an id that the first has already added. It must not create a second
  // device or a second PHONE_CREATE, which the device count of 2 and the two journal entries
  // confirm.
  for (auto& r : provider.adds) list.AddDeviceFromRequest(*r, nullptr);
  const DevicePtr a = list.FindDeviceFromMap(0x200);
  const DevicePtr b = list.FindDeviceFromMap(0x201);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Groups(a), G(2));
  // The logged-on flag brings group 2 as well.
  EXPECT_EQ(Groups(b), G(2, 4));
  EXPECT_EQ(a->GetEncoding(), 2u);
  EXPECT_EQ(a->GetDNDOption(), 1u);
  EXPECT_EQ(list.GetNumDevices(), 2u);
  EXPECT_EQ(Journal::Get().Params(PHONE_CREATE, 2), (std::vector<DWORD_PTR>{0x200, 0x201}));
}

TEST_F(DeviceRunTimeTest, RestrictedDeviceThatBecomesSupportedIsAnnouncedAndOneThatStopsIsHidden) {
  // A restricted device is in the list but was not offered to TAPI. The event carries no
  // restriction, so the device becomes supported and is announced by its permanent id, 1.
  const DevicePtr hidden = Add("HIDDEN", 1, kGroupControlList, 0, true);
  list.DeviceRegisterEventWorker(Registration("HIDDEN", 1, 2, 0x4), nullptr);
  EXPECT_EQ(Journal::Get().Take(PHONE_CREATE),
            (std::vector<TapiMessage>{{PHONE_CREATE, reinterpret_cast<DWORD_PTR>(TestProviderHandle()), 1, 0}}));
  EXPECT_FALSE(hidden->IsRestricted());
  EXPECT_EQ(provider.registers, std::vector<DWORD>{1});

  const DevicePtr shown = Add("SHOWN", 2, kGroupControlList);
  // Gives the device TAPI id 7, different from its permanent id 2, so the check below shows that
  // PHONE_REMOVE carries the TAPI id.
  list.CreatePhoneDevice(2, 7);
  auto e = Registration("SHOWN", 2, 2, 0x4);
  // The restriction field is a number, not a bool: a value other than 1 must count as restricted
  // too.
  e.bDeviceRestricted = 0xFFFFFFFF;
  list.DeviceRegisterEventWorker(e, nullptr);
  EXPECT_EQ(Journal::Get().Take(PHONE_REMOVE), (std::vector<TapiMessage>{{PHONE_REMOVE, 7, 0, 0}}));
  // Hiding is not removal: the same device object stays in the list and only loses its TAPI id, so
  // a later event can announce it again.
  EXPECT_EQ(list.FindDeviceFromMap(2), shown);
  EXPECT_TRUE(shown->IsRestricted());
  EXPECT_FALSE(shown->HasTapiDeviceID());
}

TEST_F(DeviceRunTimeTest, RegistrationChangesReachThePhoneOnlyWhenAskedFor) {
  const DevicePtr d = Add("A", 1, kGroupControlList);
  d->SetPhoneEventProc(reinterpret_cast<HTAPIPHONE>(uintptr_t(0x77)), &halvo::devices_test::PhoneProc);
  auto e = Registration("A", 1, 2, 0x4);
  e.activeIpAddrMode = 0;
  e.ipV4Addr = 0x0100007F;
  // This event does change the address, but the phone has not asked for such messages yet, so
  // nothing is sent.
  list.DeviceRegisterEventWorker(e, nullptr);
  EXPECT_TRUE(Journal::Get().Take(PHONE_DEVSPECIFIC).empty());
  d->SetSendDevSpecific(0x8);
  e.ipV4Addr = 0x0200007F;
  list.DeviceRegisterEventWorker(e, nullptr);
  // Only the IPv4 address differs from the previous event, so the change bits are 0x1.
  EXPECT_EQ(Journal::Get().Take(PHONE_DEVSPECIFIC), (std::vector<TapiMessage>{{PHONE_DEVSPECIFIC, 4, 0x1, 0}}));
  // Unchanged data: nothing to tell.
  list.DeviceRegisterEventWorker(e, nullptr);
  EXPECT_TRUE(Journal::Get().Take(PHONE_DEVSPECIFIC).empty());
}

// Reason 3 takes the device out of groups 2 and 5, and it is queued for removal only if no group
// that keeps it is left. With reason 0 the groups stay, but the address mode and the control flags
// are updated in each row.
TEST_F(DeviceRunTimeTest, UnregistrationsTable) {
  struct Case {
    const char* what;
    uint8_t groupsBefore;
    DWORD reason;
    uint8_t groupsAfter;
    bool removalQueued;
  } cases[] = {
      {"reason 3, only group 2: removed on the worker", G(2), 3, 0, true},
      {"reason 3, groups 2 and 5: removed on the worker", G(2, 5), 3, 0, true},
      {"reason 3, groups 1 and 2: stays in 1", G(1, 2), 3, G(1), false},
      {"reason 0: groups unchanged", G(2), 0, G(2), false},
  };
  DWORD id = 0x300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    // The device enters through group 3 and leaves it only after the row's groups are added, so it
    // starts with exactly the wanted set and is never without a group on the way.
    const DevicePtr d = Add("D", id, kGroupAcquired);
    for (DWORD g = 1; g <= 5; ++g) {
      if (c.groupsBefore & (1u << (g - 1))) d->addToDeviceGroup(g);
    }
    d->removeFromDeviceGroup(kGroupAcquired);
    CtiDeviceUnRegisterEventData e;
    e.dwDeviceId = id;
    e.dwReason = c.reason;
    e.dwControlFlags = 0x10;
    list.DeviceUnRegisterEventWorker(e, nullptr);
    EXPECT_EQ(Groups(d), c.groupsAfter);
    EXPECT_EQ(d->GetRegisteredActiveIpAddrMode(), kActiveIpAddrModeNone);
    EXPECT_EQ(d->GetControlFlags(), 0x10u);
    // Taking the removals also empties the queue, so each row sees only its own.
    EXPECT_EQ(provider.TakeQueuedRemovals(), c.removalQueued ? std::vector<DWORD>{id} : std::vector<DWORD>{});
    // Plays the worker's part: the event only queues the removal, and until this call the device
    // is still in the list.
    if (c.removalQueued) list.RemoveDeviceById(id);
    EXPECT_EQ(bool(list.FindDeviceFromMap(id)), !c.removalQueued);
  }
  // An unknown device is ignored.
  CtiDeviceUnRegisterEventData unknown;
  unknown.dwDeviceId = 0x9999;
  unknown.dwReason = 3;
  list.DeviceUnRegisterEventWorker(unknown, nullptr);
  EXPECT_TRUE(provider.TakeQueuedRemovals().empty());
}

// Fills in both the notification's own device id and the device record inside it, because a type 1
// notification has to describe a device the list does not know yet.
CtiProviderUserChangedEventData UserChange(DWORD type, DWORD permId, DWORD flags = 0) {
  CtiProviderUserChangedEventData e;
  e.dwTypeOfNotification = type;
  e.dwDeviceId = permId;
  e.dwControlFlags = flags;
  e.device.dwType = 7;
  e.device.dwDeviceId = permId;
  std::strncpy(e.device.DeviceName, "ADDED", sizeof e.device.DeviceName - 1);
  return e;
}

TEST_F(DeviceRunTimeTest, ControlFlagChangesTable) {
  struct Case {
    const char* what;
    DWORD type;
    uint8_t groupsBefore;
    DWORD newFlags;
    uint8_t groupsAfter;
    bool removalQueued;
  } cases[] = {
      {"258, groups 2 and 4, flag 4 kept", 258, G(2, 4), 0x4, G(2), false},
      {"258, groups 2 and 4, flags cleared", 258, G(2, 4), 0, 0, true},
      {"260, groups 1 and 4", 260, G(1, 4), 0, G(1), false},
      {"2, group 1 only: removed", 2, G(1), 0, 0, true},
      {"2, groups 1 and 3", 2, G(1, 3), 0, G(3), false},
  };
  DWORD id = 0x400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    const DevicePtr d = Add("D", id, kGroupAcquired);
    for (DWORD g = 1; g <= 5; ++g) {
      if (c.groupsBefore & (1u << (g - 1))) d->addToDeviceGroup(g);
    }
    // Group 3 was only the way in, so it is dropped unless the row lists it. Dropping it always
    // would break the last row, which must end in group 3.
    if (!(c.groupsBefore & G(3))) d->removeFromDeviceGroup(kGroupAcquired);
    list.ProviderUserChangedEventWorker(UserChange(c.type, id, c.newFlags), nullptr);
    EXPECT_EQ(Groups(d), c.groupsAfter);
    EXPECT_EQ(provider.TakeQueuedRemovals(), c.removalQueued ? std::vector<DWORD>{id} : std::vector<DWORD>{});
  }
}

TEST_F(DeviceRunTimeTest, UserNotificationsAddRemoveAndChangeRights) {
  // 1: added at once in group 1 and announced.
  auto add = UserChange(1, 0x500, 0x4);
  add.bAutoPickupEnabled = 1;
  list.ProviderUserChangedEventWorker(add, nullptr);
  const DevicePtr d = list.FindDeviceFromMap(0x500);
  ASSERT_TRUE(d);
  EXPECT_EQ(Groups(d), G(1, 2));
  EXPECT_EQ(d->GetControlFlags(), 0x4u);
  EXPECT_TRUE(provider.autoPickup);
  EXPECT_EQ(Journal::Get().Params(PHONE_CREATE, 2), (std::vector<DWORD_PTR>{0x500}));
  list.CreatePhoneDevice(0x500, 12);
  // 9: removed at once, PHONE_REMOVE with its TAPI id; a queued removal that
  // still names it finds nothing.
  list.ProviderUserChangedEventWorker(UserChange(9, 0x500), nullptr);
  EXPECT_FALSE(list.FindDeviceFromMap(0x500));
  EXPECT_EQ(Journal::Get().Take(PHONE_REMOVE), (std::vector<TapiMessage>{{PHONE_REMOVE, 12, 0, 0}}));
  // Repeats the removal as a late worker request would. The journal must stay empty, or TAPI would
  // be told twice that the same phone is gone.
  list.RemoveDeviceById(0x500);
  EXPECT_TRUE(Journal::Get().Take().empty());
  // 8, 64 and an unknown type change no device.
  list.ProviderUserChangedEventWorker(UserChange(8, 0), nullptr);
  auto park = UserChange(64, 0);
  park.bMonitorParkDNs = 1;
  list.ProviderUserChangedEventWorker(park, nullptr);
  EXPECT_EQ(provider.parkMonitor, std::vector<bool>{true});
  list.ProviderUserChangedEventWorker(UserChange(77, 0), nullptr);
  EXPECT_EQ(list.GetNumDevices(), 0u);
}

TEST_F(DeviceRunTimeTest, NewRightsAnnounceDevicesTheyAllowAndHideThoseTheyForbid) {
  // Feature 0x1 needs permission 0x1.
  DeviceAddParams p;
  p.deviceType = 7;
  std::strcpy(p.deviceName, "NEEDS1");
  p.permDeviceId = 1;
  p.deviceGroup = kGroupControlList;
  p.supportedFeatures = 0x1;
  list.AddDevice(p, nullptr);
  const DevicePtr needs = list.FindDeviceFromMap(1);
  const DevicePtr plain = Add("PLAIN", 2, kGroupControlList);
  // Numbers the devices TAPI has been offered. The first one lacks its permission and was not
  // announced, so it gets no id, while the plain one does.
  list.SetTapiID(0);
  ASSERT_FALSE(needs->HasTapiDeviceID());
  ASSERT_TRUE(plain->HasTapiDeviceID());
  // Unchanged rights: nothing.
  list.ProviderUserChangedEventWorker(UserChange(0, 0), nullptr);
  EXPECT_TRUE(Journal::Get().Take().empty());
  auto rights = UserChange(0, 0);
  rights.dwUserPermSystemConfig = 0x1;
  list.ProviderUserChangedEventWorker(rights, nullptr);
  EXPECT_EQ(provider.userPermissions, 0x1u);
  // Only device 1 is announced. The plain device was allowed before and still is, so a second
  // PHONE_CREATE for it would be wrong.
  EXPECT_EQ(Journal::Get().Params(PHONE_CREATE, 2), (std::vector<DWORD_PTR>{1}));
  EXPECT_TRUE(Journal::Get().Take(PHONE_REMOVE).empty());
  // Plays TAPI's answer to the announcement by giving the device id 5; without it the withdrawal
  // below would have no number to put into PHONE_REMOVE.
  list.CreatePhoneDevice(1, 5);
  // Rights withdrawn: the numbered device is hidden, the list keeps it.
  rights.dwUserPermSystemConfig = 0;
  list.ProviderUserChangedEventWorker(rights, nullptr);
  EXPECT_EQ(Journal::Get().Take(PHONE_REMOVE), (std::vector<TapiMessage>{{PHONE_REMOVE, 5, 0, 0}}));
  EXPECT_EQ(list.FindDeviceFromMap(1), needs);
}

TEST_F(DeviceRunTimeTest, AcquiredDevicesJoinAndLeaveGroupThree) {
  DeviceInfoRecord r;
  r.dwType = 7;
  r.dwDeviceId = 0x600;
  std::strcpy(r.DeviceName, "ACQ");
  list.AddSuperProviderDevice(r);
  const DevicePtr acq = list.FindDeviceFromMap(0x600);
  ASSERT_TRUE(acq);
  EXPECT_EQ(Groups(acq), G(3));
  // This device is already in group 1, so acquiring it only adds group 3. That second membership
  // is what keeps it in the list when the right is withdrawn at the end.
  const DevicePtr both = Add("BOTH", 0x601, kGroupControlList);
  r.dwDeviceId = 0x601;
  std::strcpy(r.DeviceName, "BOTH");
  EXPECT_EQ(list.AddSuperProviderDevice(r), 0u);
  EXPECT_EQ(Groups(both), G(1, 3));
  // Only CTI ports under the ports-only setting.
  provider.voiceOnly = true;
  r.dwDeviceId = 0x602;
  list.AddSuperProviderDevice(r);
  EXPECT_FALSE(list.FindDeviceFromMap(0x602));
  r.dwType = kDeviceTypeCtiPort;
  list.AddSuperProviderDevice(r);
  EXPECT_TRUE(list.FindDeviceFromMap(0x602));
  provider.voiceOnly = false;

  // De-acquired by exact name.
  EXPECT_EQ(list.ProviderDeviceDeacquireEventWorker("AC"), 0u);
  EXPECT_TRUE(acq->isInDeviceGroup(kGroupAcquired));
  list.ProviderDeviceDeacquireEventWorker("ACQ");
  EXPECT_EQ(Groups(acq), 0);
  EXPECT_EQ(provider.TakeQueuedRemovals(), std::vector<DWORD>{0x600});

  // Super-provider right withdrawn: every acquired device leaves group 3.
  auto e = UserChange(16, 0);
  e.bControlAnyDevice = 0;
  list.ProviderUserChangedEventWorker(e, nullptr);
  EXPECT_FALSE(provider.superProvider);
  EXPECT_EQ(Groups(both), G(1));
  // Only 0x602 is queued: it was in group 3 alone. 0x601 remains through group 1, and 0x600 had
  // already left group 3, so it is not queued a second time.
  EXPECT_EQ(provider.TakeQueuedRemovals(), std::vector<DWORD>{0x602});
}

// A line fetch or an encoding can reach the list after its device was removed. Both calls look the
// device up by id and must neither fail nor create it again.
TEST_F(DeviceRunTimeTest, QueuedLineFetchOfAGoneDeviceDoesNothing) {
  Add("A", 1, kGroupControlList);
  list.ProviderUserChangedEventWorker(UserChange(9, 1), nullptr);
  list.DeviceRegisterEvent(1);
  list.SetEncoding(1, 3);
  EXPECT_EQ(list.GetNumDevices(), 0u);
}

}  // namespace

// The device list without a CTI server: phone numbering, PHONE_CREATE and
// PHONE_REMOVE, look-ups by every key (stale handles included), device
// groups with the queued removal, and the sweeps after a reconnect.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/tapi/PhoneErr.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::devices_test::Journal;
using halvo::devices_test::TapiMessage;
using halvo::devices_test::TestProviderHandle;

namespace {

// Every test starts from an empty list of its own. The Journal is shared by the whole process
// through Get(), so SetUp clears it before and after Init and a test sees only the messages it
// causes itself.
class DeviceListTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    Journal::Get().Clear();
    // Without a session the start-up's first request fails to send: an
    // error that is not the server's is returned as it is, and the list
    // stays usable.
    EXPECT_EQ(list.Init(&provider, nullptr, nullptr), kResultSendFailed);
    Journal::Get().Clear();
  }

  // Adds a device (its line fetch fails without a session: it has no lines).
  DevicePtr Add(const char* name, DWORD permId, bool sendCreate = false, DWORD group = kGroupControlList,
                DWORD controlFlags = 0, bool restricted = false) {
    DeviceAddParams p;
    p.deviceType = 7;
    std::strncpy(p.deviceName, name, sizeof p.deviceName - 1);
    p.permDeviceId = permId;
    p.sendCreateMessages = sendCreate;
    p.deviceGroup = group;
    p.controlFlags = controlFlags;
    p.restricted = restricted;
    list.AddDevice(p, nullptr);
    // The result comes from a look-up by permanent id, not from AddDevice. Adding an id the list
    // already holds therefore returns the existing device, which lets tests compare it with the
    // pointer they got first.
    return list.FindDeviceFromMap(permId);
  }

  FakeDeviceProvider provider;
  CQuenfelTSPDeviceList list;
};

// Byte order is not numeric order: '2' sorts before '3', so PORT20 comes before PORT3, and PORT1
// before PORT10 because it is a prefix of it. The restricted device is neither counted nor
// numbered, so six devices give five phones.
TEST_F(DeviceListTest, PhonesAreNumberedInByteOrderOfTheirNames) {
  Add("PORT3", 1);
  Add("PORT20", 2);
  Add("CTI1", 3);
  Add("HIDDEN", 4, false, kGroupControlList, 0, true);
  Add("PORT10", 5);
  Add("PORT1", 6);
  EXPECT_EQ(list.GetNumPhones(), 5u);
  EXPECT_EQ(list.SetTapiID(5), 0u);
  const struct {
    DWORD tapiId;
    const char* name;
  } expected[] = {{5, "CTI1"}, {6, "PORT1"}, {7, "PORT10"}, {8, "PORT20"}, {9, "PORT3"}};
  for (const auto& e : expected) {
    const DevicePtr d = list.PhoneFromTapiDeviceID(e.tapiId);
    ASSERT_TRUE(d) << e.tapiId;
    EXPECT_STREQ(d->GetDeviceName(), e.name);
    EXPECT_EQ(d->GetTapiDeviceID(), e.tapiId);
  }
  // Five phones numbered from 5 take 5 to 9, so 10 is the first id past the range.
  EXPECT_FALSE(list.PhoneFromTapiDeviceID(10));
  EXPECT_FALSE(list.FindDeviceFromMap(4)->HasTapiDeviceID());
}

// Bytes compare unsigned (0xC3 after 'Z'); of devices sharing a name, the one
// of the lowest permanent id is numbered and the others are not.
TEST_F(DeviceListTest, PhonesSharingANameAreNumberedOnceAndHighBytesSortLast) {
  // As a signed char 0xC3 would be negative and sort before 'Z' (0x5A), which would swap ids 1 and
  // 2 below.
  Add("SEP\xC3", 1);
  Add("SEPZ", 2);
  Add("SEP", 9);
  Add("SEP", 4);
  Add("SEPZ", 3);
  EXPECT_EQ(list.SetTapiID(0), 0u);
  // Five devices share three names, so the ids run from 0 to 2. Permanent id 4 wins SEP although 9
  // was added first, so the lowest id decides and not the order of adding. Since 0 is a usable
  // TAPI id here, a device without one has to be recognised by HasTapiDeviceID and not by a zero.
  const struct {
    DWORD tapiId, permId;
  } expected[] = {{0, 4}, {1, 2}, {2, 1}};
  for (const auto& e : expected) {
    const DevicePtr d = list.PhoneFromTapiDeviceID(e.tapiId);
    ASSERT_TRUE(d) << e.tapiId;
    EXPECT_EQ(d, list.FindDeviceFromMap(e.permId)) << e.tapiId;
  }
  EXPECT_FALSE(list.PhoneFromTapiDeviceID(3));
  EXPECT_FALSE(list.FindDeviceFromMap(9)->HasTapiDeviceID());
  EXPECT_FALSE(list.FindDeviceFromMap(3)->HasTapiDeviceID());
}

TEST_F(DeviceListTest, ASecondNumberingLeavesNoIdOfTheFirstResolvable) {
  Add("A", 1);
  Add("B", 2);
  list.SetTapiID(5);
  list.SetTapiID(100);
  // Renumbering moves the phones from 5 and 6 to 100 and 101. An old entry left in the look-up
  // would still lead to a phone that now has another id.
  EXPECT_FALSE(list.PhoneFromTapiDeviceID(5));
  EXPECT_FALSE(list.PhoneFromTapiDeviceID(6));
  EXPECT_STREQ(list.PhoneFromTapiDeviceID(100)->GetDeviceName(), "A");
  EXPECT_STREQ(list.PhoneFromTapiDeviceID(101)->GetDeviceName(), "B");
}

TEST_F(DeviceListTest, PhoneCreateCarriesProviderAndPermanentIdThenCreatePhoneDeviceNumbersIt) {
  const DevicePtr d = Add("SEP0001", 0x1001, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(Journal::Get().Take(PHONE_CREATE),
            (std::vector<TapiMessage>{{PHONE_CREATE, reinterpret_cast<DWORD_PTR>(TestProviderHandle()), 0x1001, 0}}));
  // TAPI answers PHONE_CREATE by having the provider create the phone under an id TAPI chose. The
  // test plays that part with 42, and the permanent id from the message is what ties the two
  // together.
  EXPECT_EQ(list.CreatePhoneDevice(0x1001, 42), 0);
  EXPECT_EQ(list.PhoneFromTapiDeviceID(42), d);
  EXPECT_EQ(list.CreatePhoneDevice(0x9999, 43), PHONEERR_OPERATIONFAILED);
  // The low 32 bits of 0x100001001 are 0x1001, a device that exists. With a 64-bit DWORD_PTR the
  // id must be refused, not cut down to a match.
  EXPECT_EQ(list.CreatePhoneDevice(DWORD_PTR(0x100001001ull), 43), PHONEERR_OPERATIONFAILED);
  // An unsupported device is not announced.
  Add("HIDDEN", 0x1002, true, kGroupControlList, 0, true);
  EXPECT_TRUE(Journal::Get().Take(PHONE_CREATE).empty());
}

TEST_F(DeviceListTest, NoProcedureNoAnnouncement) {
  list.SetPhoneCreateProc(nullptr, nullptr);
  Add("SEP0001", 1, true);
  EXPECT_TRUE(Journal::Get().Take().empty());
}

TEST_F(DeviceListTest, RemovalAnnouncesOnlyNumberedPhonesAndLeavesStaleHandlesUnresolvable) {
  const DevicePtr numbered = Add("A", 1);
  const DevicePtr unnumbered = Add("B", 2);
  list.CreatePhoneDevice(1, 7);
  const halvo::LiveHandle handle = numbered->GetHandle();
  EXPECT_EQ(list.FindDeviceByHandle(handle), numbered);
  list.RemoveDevice(numbered, true);
  list.RemoveDevice(unnumbered, true);
  // PHONE_REMOVE carries the TAPI id, 7, and not the permanent id. The second device never had a
  // TAPI id, so there is nothing to report for it.
  EXPECT_EQ(Journal::Get().Take(), (std::vector<TapiMessage>{{PHONE_REMOVE, 7, 0, 0}}));
  EXPECT_FALSE(list.FindDeviceByHandle(handle));
  EXPECT_FALSE(list.FindDeviceFromMap(1));
  EXPECT_FALSE(list.PhoneFromTapiDeviceID(7));
  // A new device never gets an old handle, and made-up handles find nothing.
  const DevicePtr again = Add("A", 1);
  EXPECT_NE(again->GetHandle(), handle);
  EXPECT_FALSE(list.FindDeviceByHandle(0));
  // A handle is not the object's address, so a pointer cast to one must not resolve even while
  // that device is in the list.
  EXPECT_FALSE(list.FindDeviceByHandle(reinterpret_cast<halvo::LiveHandle>(again.get())));
  // The device's own handle and a TAPI phone handle are separate kinds, so a live device handle
  // does not pass as the other.
  EXPECT_FALSE(list.IsValidTapiPhoneHandle(again->GetHandle()));
  // The object a caller still holds stays valid after its removal.
  list.RemoveDevice(again, true);
  EXPECT_STREQ(again->GetDeviceName(), "A");
}

TEST_F(DeviceListTest, LookupsByNameAreWholeAndExact) {
  Add("PORT10", 1);
  EXPECT_FALSE(list.FindDeviceByName("PORT1"));
  EXPECT_FALSE(list.FindDeviceByName("port10"));
  EXPECT_TRUE(list.FindDeviceByName("PORT10"));
  EXPECT_FALSE(list.FindDeviceByName(nullptr));
}

TEST_F(DeviceListTest, AKnownDeviceOnlyGainsGroups) {
  // One call joins three groups: the one passed in, plus one for each of the two control flags.
  const DevicePtr d = Add("A", 1, false, kGroupControlList, kControlFlagLoggedOn | kControlFlag8);
  EXPECT_TRUE(d->isInDeviceGroup(1));
  EXPECT_TRUE(d->isInDeviceGroup(2));
  EXPECT_TRUE(d->isInDeviceGroup(4));
  // The second add has a new name and asks for a create message, but the permanent id is known:
  // only the group is taken over, and the name and the journal stay as they were.
  EXPECT_EQ(Add("A-renamed", 1, true, kGroupAcquired), d);
  EXPECT_TRUE(d->isInDeviceGroup(3));
  EXPECT_STREQ(d->GetDeviceName(), "A");
  EXPECT_TRUE(Journal::Get().Take(PHONE_CREATE).empty());
}

TEST_F(DeviceListTest, LeavingTheLastGroupQueuesOneRemovalByPermanentId) {
  const DevicePtr d = Add("A", 0x77, false, kGroupControlList, kControlFlagLoggedOn | kControlFlag8);
  list.CreatePhoneDevice(0x77, 3);
  list.RemoveDevicefromDeviceGroup(d, kGroupControlList);
  list.RemoveDevicefromDeviceGroup(d, kGroupLoggedOn);
  EXPECT_TRUE(provider.TakeQueuedRemovals().empty());
  list.RemoveDevicefromDeviceGroup(d, kGroupControlFlag8);
  // The device was in three groups, so only the third departure queues a removal. The queue holds
  // the permanent id, which is looked up again when the removal runs.
  EXPECT_EQ(provider.TakeQueuedRemovals(), std::vector<DWORD>{0x77});
  EXPECT_TRUE(list.FindDeviceFromMap(0x77));  // removed only when the worker runs
  list.RemoveDeviceById(0x77);
  EXPECT_FALSE(list.FindDeviceFromMap(0x77));
  EXPECT_EQ(Journal::Get().Take(PHONE_REMOVE), (std::vector<TapiMessage>{{PHONE_REMOVE, 3, 0, 0}}));
  // A second queued request for the same device finds nothing to remove.
  list.RemoveDeviceById(0x77);
  EXPECT_TRUE(Journal::Get().Take().empty());
}

TEST_F(DeviceListTest, AQueuedRemovalSparesADeviceThatJoinedAGroupAgain) {
  const DevicePtr d = Add("A", 5);
  list.RemoveDevicefromDeviceGroup(d, kGroupControlList);
  EXPECT_EQ(provider.TakeQueuedRemovals(), std::vector<DWORD>{5});
  Add("A", 5, false, kGroupLoggedOn);
  // The id was queued while the device had no group, but it has since joined another. The groups
  // are checked again at the time of removal, so the outdated request does nothing.
  list.RemoveDeviceById(5);
  EXPECT_EQ(list.FindDeviceFromMap(5), d);
}

TEST_F(DeviceListTest, SweepsRemoveUnmarkedDevicesButKeepAcquiredOnes) {
  Add("KEPT", 1);
  Add("GONE", 2);
  Add("ACQUIRED", 3, false, kGroupAcquired);
  // The order matters: clear the marks, mark the devices seen again, then sweep. Acquired devices
  // stay marked through the first step, which is how they survive the sweep.
  list.UnMarkAllDevices();
  EXPECT_TRUE(list.FindDeviceFromMap(3)->IsMarked());
  list.FindDeviceFromMap(1)->SetMarked(true);
  list.RemoveUnmarkedDevices();
  EXPECT_TRUE(list.FindDeviceFromMap(1));
  EXPECT_FALSE(list.FindDeviceFromMap(2));
  EXPECT_TRUE(list.FindDeviceFromMap(3));
  list.RemoveAllDevices();
  // KEPT goes this time although it was marked; only the acquired device outlasts
  // RemoveAllDevices.
  EXPECT_EQ(list.GetNumDevices(), 1u);
  EXPECT_TRUE(list.FindDeviceFromMap(3));
}

TEST_F(DeviceListTest, RestrictingHidesThePhoneButKeepsTheDevice) {
  const DevicePtr d = Add("A", 1);
  list.CreatePhoneDevice(1, 9);
  list.RestrictDeviceFromTAPILayer(d);
  // TAPI gets the same message as for a real removal and the TAPI id is given up, yet the look-up
  // by permanent id still finds the device.
  EXPECT_EQ(Journal::Get().Take(PHONE_REMOVE), (std::vector<TapiMessage>{{PHONE_REMOVE, 9, 0, 0}}));
  EXPECT_FALSE(d->HasTapiDeviceID());
  EXPECT_FALSE(list.PhoneFromTapiDeviceID(9));
  EXPECT_EQ(list.FindDeviceFromMap(1), d);
}

TEST_F(DeviceListTest, CtiHandleMapAddReplacesAndRemoveOfAnUnknownHandleChangesNothing) {
  const DevicePtr a = Add("A", 1);
  const DevicePtr b = Add("B", 2);
  const CtiDeviceHandle h{1, 10};
  list.AddToCtiDeviceHandleMap(h, a);
  list.AddToCtiDeviceHandleMap(h, b);
  EXPECT_EQ(list.FindDeviceByCtiDeviceHandle(h), b);
  // This handle and {2, 10} below each differ from h in one part only, so both parts must count in
  // the key.
  list.RemoveFromCtiDeviceHandleMap(CtiDeviceHandle{1, 11});
  EXPECT_EQ(list.FindDeviceByCtiDeviceHandle(h), b);
  EXPECT_FALSE(list.FindDeviceByCtiDeviceHandle(CtiDeviceHandle{2, 10}));
  list.RemoveFromCtiDeviceHandleMap(h);
  EXPECT_FALSE(list.FindDeviceByCtiDeviceHandle(h));
}

}  // namespace

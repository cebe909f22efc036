// The device's decisions as tables: which devices are offered to TAPI, the
// change bits of registration data, the event filter of an open, the
// out-of-service reasons, the device groups and the phone capabilities a
// device starts from.
#include <gtest/gtest.h>

#include <cstring>

#include <memory>

#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/tests/DeviceTestSupport.h"
#include "provider/foundation/MediaSettings.h"

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;

namespace {

// Checks the device's rules one at a time, mostly as tables of inputs and expected results. The
// first tests call the rule functions directly or on bare devices. Those on DeviceStartTest
// initialise a device against a list that was never initialised itself, then read back its phone
// capabilities, cut names, change bits, line capability values and line ids. These devices start
// as restricted with a null request interface, so no line is fetched and no server is needed.
TEST(DeviceSupport, TableOfFeaturesRestrictionRollOverAndPermissions) {
  struct Case {
    DWORD features;
    bool restricted;
    DWORD rollOver;
    DWORD permissions;
    bool supported;
  };
  const Case cases[] = {
      {0, false, 0, 0, true},      // no feature bits: always offered
      {0, true, 0, 0xFF, false},   // restricted: never
      {0x1, false, 0, 0x1, true},  // permission 1 granted
      {0x1, false, 0, 0x2, false},
      {0x2, false, 0, 0, true},    // roll-over mode 0 grants permission 2
      {0x2, false, 1, 0, false},
      {0x2, false, 1, 0x2, true},
      {0x3, false, 1, 0x1, false},  // both needed, one granted
      {0x3, false, 0, 0x1, true},   // the second comes from the roll-over rule
      {0x4, false, 0, 0xFF, false},  // a feature no permission maps: mapped 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSupportedConfiguration("SEP1", c.features, c.restricted, c.rollOver, c.permissions), c.supported)
        << c.features << " " << c.restricted << " " << c.rollOver << " " << c.permissions;
  }
  // Only the two low feature bits have a permission. A feature without one maps to 0, and the 0x4
  // row above shows that such a device is refused even when all eight low permission bits are
  // granted.
  EXPECT_EQ(MapDeviceFeatureToUserPerm(0x3), 0x3u);
  EXPECT_EQ(MapDeviceFeatureToUserPerm(0xFC), 0u);
}

TEST(DevicePolicy, ChangedPolicyBitsMapToPhoneAndLineBits) {
  struct Case {
    DWORD oldPolicy, newPolicy, phone, line;
  };
  // The changed bits are old XOR new, limited to the low six; the phone bits are that value
  // shifted left by 1 and the line bits by 8. For 0x1 to 0x20 the difference is 0x21, which gives
  // 0x42 for the phone and 0x2100 for the lines. A cleared bit counts as a change just like a set
  // one.
  const Case cases[] = {
      {0x3, 0x5, 0xC, 0x600},          // bits 0x2 and 0x4 changed
      {0x0, 0x3F, 0x7E, 0x3F00},       // all six
      {0x0, 0x40, 0x0, 0x0},           // higher bits add nothing
      {0x15, 0x15, 0x0, 0x0},
      {0x1, 0x20, 0x42, 0x2100},
  };
  for (const Case& c : cases) {
    DWORD phone = 0, line = 0;
    CQuenfelTSPDevice::UpdatePolicyChangeType(c.newPolicy, c.oldPolicy, &phone, &line);
    EXPECT_EQ(phone, c.phone) << c.oldPolicy << "->" << c.newPolicy;
    EXPECT_EQ(line, c.line) << c.oldPolicy << "->" << c.newPolicy;
  }
}

// The filter has 31 flags: 0 to 9 and 20 to 30 are on, 10 to 19 are off. Passing true turns on
// flag 11 as well, and its neighbours 10 and 12 are checked to catch a shift by one position.
TEST(DeviceOpenRules, EventFilterFlagsByPosition) {
  BYTE filter[31];
  BuildDeviceEventFilter(filter, false);
  for (int i = 0; i < 31; ++i) {
    const bool wanted = i <= 9 || i >= 20;
    EXPECT_EQ(filter[i], wanted ? 1 : 0) << i;
  }
  BuildDeviceEventFilter(filter, true);
  EXPECT_EQ(filter[11], 1);
  EXPECT_EQ(filter[10], 0);
  EXPECT_EQ(filter[12], 0);
}

TEST(DeviceOpenRules, OutOfServiceReasonsOneToSixPassOthersBecomeZero) {
  for (DWORD r = 0; r < 12; ++r) {
    EXPECT_EQ(CQuenfelTSPDevice::MapOutOfServiceReason(r), r >= 1 && r <= 6 ? r : 0u) << r;
  }
  // 257 is 0x101, whose low byte is 1; a mapping that cut the reason to a byte would wrongly let
  // it through as 1.
  EXPECT_EQ(CQuenfelTSPDevice::MapOutOfServiceReason(257), 0u);
}

// Two answers come from the same memberships: groups 1 to 4 keep a device in the list, while
// groups 2, 4 and 5 or control flag 0x8 mark it as an extension mobility device. Group 5 therefore
// gives the second answer without the first.
TEST(DeviceGroups, MembershipAndExtensionMobilityTable) {
  struct Case {
    std::vector<DWORD> groups;
    DWORD controlFlags;
    bool any;
    bool emLoggedIn;
  };
  const Case cases[] = {
      {{}, 0, false, false},
      {{1}, 0, true, false},
      {{2}, 0, true, true},
      {{3}, 0, true, false},
      {{4}, 0, true, true},
      {{5}, 0, false, true},  // group 5 alone keeps no device
      {{}, 0x8, false, true},  // control flags alone make an EM device
      {{1}, 0x4, true, true},
  };
  // Each row gets a new device, because memberships add up and would leak into the next row.
  for (const Case& c : cases) {
    CQuenfelTSPDevice device;
    for (DWORD g : c.groups) EXPECT_TRUE(device.addToDeviceGroup(g));
    device.UpdateControlInfo(5, 0, c.controlFlags);
    EXPECT_EQ(device.isInAnyDeviceGroup(), c.any);
    EXPECT_EQ(device.IsEMLoggedIn(), c.emLoggedIn);
  }
  CQuenfelTSPDevice device;
  // Valid group numbers are 1 to 5. Both ends are tried, and a number out of range is refused
  // without changing the device.
  EXPECT_FALSE(device.addToDeviceGroup(0));
  EXPECT_FALSE(device.addToDeviceGroup(6));
  EXPECT_FALSE(device.isInDeviceGroup(6));
  EXPECT_TRUE(device.addToDeviceGroup(3));
  EXPECT_TRUE(device.removeFromDeviceGroup(3));
  EXPECT_FALSE(device.isInAnyDeviceGroup());
}

class DeviceStartTest : public halvo::testing::FreshRootTest {
 protected:
  FakeDeviceProvider provider;
  CQuenfelTSPDeviceList list;
};

TEST_F(DeviceStartTest, BasePhoneCapabilitiesByDeviceType) {
  struct Case {
    DWORD type;
    DWORD states, hookDevs, handset, monitored, rows, columns, rings, features;
  };
  // Type 73 starts with no hook switch, display or ring modes and with fewer phone states; types
  // 72 and 7 share one full set.
  const Case cases[] = {
      {73, 0xC0000, 0, 0, 0, 0, 0, 0, 0},
      {72, 0xC0060, 1, 0x19, 9, 1, 20, 3, 0x810604},
      {7, 0xC0060, 1, 0x19, 9, 1, 20, 3, 0x810604},
  };
  for (const Case& c : cases) {
    auto device = std::make_shared<CQuenfelTSPDevice>();
    // Restricted: no line is fetched, the device starts all the same.
    EXPECT_EQ(device->Initialize(c.type, "SEP0001", 0x1234, &list, nullptr, false, nullptr, "Type", 0, true, 0, 0),
              0u);
    const DevicePhoneCapsBase& caps = device->GetBasePhoneCaps();
    EXPECT_EQ(caps.dwPermanentPhoneID, 0x1234u);
    EXPECT_EQ(caps.dwPhoneStates, c.states) << c.type;
    EXPECT_EQ(caps.dwHookSwitchDevs, c.hookDevs) << c.type;
    EXPECT_EQ(caps.dwHandsetHookSwitchModes, c.handset) << c.type;
    EXPECT_EQ(caps.dwMonitoredHandsetHookSwitchModes, c.monitored) << c.type;
    EXPECT_EQ(caps.dwDisplayNumRows, c.rows) << c.type;
    EXPECT_EQ(caps.dwDisplayNumColumns, c.columns) << c.type;
    EXPECT_EQ(caps.dwNumRingModes, c.rings) << c.type;
    EXPECT_EQ(caps.dwPhoneFeatures, c.features) << c.type;
    EXPECT_EQ(device->GetNumLines(), 0u);
    EXPECT_TRUE(device->IsMarked());
  }
}

// The name field keeps 15 characters and the type name 100. Comparing through std::string also
// proves the terminator, since a missing one would make the string run on.
TEST_F(DeviceStartTest, LongNamesAreCutToTheirFields) {
  auto device = std::make_shared<CQuenfelTSPDevice>();
  const std::string longName(40, 'N');
  const std::string longType(300, 'T');
  device->Initialize(7, longName.c_str(), 1, &list, nullptr, false, nullptr, longType.c_str(), 0, true, 0, 0);
  EXPECT_EQ(std::string(device->GetDeviceName()), std::string(15, 'N'));
  EXPECT_EQ(std::string(device->GetDeviceTypeName()), std::string(100, 'T'));
}

TEST_F(DeviceStartTest, RegistrationChangesReportPhoneBits) {
  auto device = std::make_shared<CQuenfelTSPDevice>();
  device->Initialize(7, "SEP0001", 1, &list, nullptr, false, nullptr, "", 0, true, 0, 0);
  const BYTE v6[16] = {0x20, 0x01, 0x0d, 0xb8};
  const BYTE zero[16] = {};
  // The first registration changes the addresses (from none).
  EXPECT_EQ(device->SetRegisteredDeviceInfo(0, 0, "", 1, 0x0100007F, v6, 0, 0), 0x1u);
  EXPECT_EQ(device->SetRegisteredDeviceInfo(0, 0, "", 1, 0x0100007F, v6, 0, 0), 0x0u);
  EXPECT_EQ(device->SetRegisteredDeviceInfo(0, 0, "", 1, 0x0100007F, v6, 0x3, 0), 0x6u);
  // User policy goes from 0x3 to 0x5, so bits 0x2 and 0x4 changed, and shifted left by 1 they give
  // 0xC. The addresses are the same as before and add no 0x1.
  EXPECT_EQ(device->SetRegisteredDeviceInfo(0, 0, "", 1, 0x0100007F, v6, 0x5, 0), 0xCu);
  // Two changes are reported together: the new IPv6 address gives 0x1, and the last argument,
  // going from 0 to 0x1, gives 0x2. The user policy stays at 0x5 and adds nothing.
  EXPECT_EQ(device->SetRegisteredDeviceInfo(0, 0, "", 1, 0x0100007F, zero, 0x5, 0x1), 0x3u);
  device->ResetActiveIpAddrMode();
  EXPECT_EQ(device->GetRegisteredActiveIpAddrMode(), kActiveIpAddrModeNone);
}

// The registration's values are what the device's lines report in their
// capabilities: the alternate script bounded to its field and terminated.
TEST_F(DeviceStartTest, RegistrationValuesReachTheLinesCapabilities) {
  auto device = std::make_shared<CQuenfelTSPDevice>();
  device->Initialize(7, "SEP0001", 1, &list, nullptr, false, nullptr, "", 0, true, 0, 0);
  const BYTE v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::string longScript(40, 'S');
  // The last two arguments are the user and the application policy. They get different values, 0x3
  // and 0x5, so that swapping them on the way to the lines would show.
  device->SetRegisteredDeviceInfo(0x0411, 2, longScript.c_str(), 1, 0x0100007F, v6, 0x3, 0x5);
  LineDeviceCapsValues values;
  ASSERT_TRUE(device->GetLineCapsValues(&values));
  EXPECT_EQ(values.locale, 0x0411u);
  EXPECT_EQ(values.deviceIpAddrMode, 2u);
  EXPECT_EQ(values.activeIpAddrMode, 1u);
  EXPECT_EQ(values.ipV4Addr, 0x0100007Fu);
  EXPECT_EQ(0, std::memcmp(values.ipV6Addr, v6, 16));
  EXPECT_EQ(values.userPolicy, 0x3u);
  EXPECT_EQ(values.appPolicy, 0x5u);
  EXPECT_EQ(std::string(values.altScript), std::string(20, 'S'));
  EXPECT_FALSE(device->GetLineCapsValues(nullptr));
}

// With the option on, a device in the logged-on group has the third hex digit from the right
// cleared in its line ids: 0x12345 becomes 0x12045. With the option off, the same device leaves
// the id alone, so membership by itself is not enough.
TEST_F(DeviceStartTest, ExtensionMobilityLinesLoseTheirLoginBits) {
  auto device = std::make_shared<CQuenfelTSPDevice>();
  device->Initialize(7, "SEP0001", 1, &list, nullptr, false, nullptr, "", 0, true, 0, 0);
  device->addToDeviceGroup(kGroupLoggedOn);
  SetEMOptions(1);
  EXPECT_EQ(device->CalculatePermLineId(0x00012345), 0x00012045u);
  SetEMOptions(0);
  EXPECT_EQ(device->CalculatePermLineId(0x00012345), 0x00012345u);
}

TEST_F(DeviceStartTest, CheckSignatureAcceptsOnlyALiveDevice) {
  auto device = std::make_shared<CQuenfelTSPDevice>();
  EXPECT_TRUE(CQuenfelTSPDevice::checkSignature(device.get()));
  EXPECT_FALSE(CQuenfelTSPDevice::checkSignature(nullptr));
}

}  // namespace

// The phone events the server's device-state events become, as the
// application hears them through its PHONEEVENT procedure: each only for the
// phone states, button modes and button states it chose.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tapi/PhoneModes.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/phone/PhoneLampModes.h"
#include "provider/devices/tests/DeviceTestSupport.h"

namespace {

using namespace halvo::devices;
using halvo::devices_test::FakeDeviceProvider;
using halvo::devices_test::Journal;
using halvo::devices_test::TapiMessage;

constexpr DWORD kAllStates = 0xFFFFFFFF;
constexpr DWORD kAllButtonModes = PHONEBUTTONMODE_CALL | PHONEBUTTONMODE_FEATURE | PHONEBUTTONMODE_KEYPAD;
constexpr DWORD kBothButtonStates = PHONEBUTTONSTATE_DOWN | PHONEBUTTONSTATE_UP;

// Fills only the fields that belong to the kind, so a, b and c change meaning with it: Event(3, 4,
// 1, 3) is lamp 4, instance 1, lamp mode 3, while Event(4, 3) is ringer mode 3. Any kind without a
// case of its own, the unknown 9 as well as 5, gets just the display text.
CtiDeviceStateEventData Event(DWORD kind, DWORD a = 0, DWORD b = 0, DWORD c = 0) {
  CtiDeviceStateEventData e;
  e.kind = kind;
  switch (kind) {
    case 0: e.deviceMode = a; break;
    case 1: e.key = a; break;
    case 2: e.buttonOrLamp = a; e.instance = b; break;
    case 3: e.buttonOrLamp = a; e.instance = b; e.lampMode = c; break;
    case 4: e.ringerMode = a; break;
    default: std::strcpy(e.display, "HELLO"); break;
  }
  return e;
}

class PhoneEventsTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // The journal is shared between tests, so messages left by an earlier one would otherwise be
    // counted here.
    Journal::Get().Clear();
    list.Init(&provider, nullptr, nullptr);
  }
  // Each call adds a new device, so a lamp or ring mode kept by one case's phone cannot change
  // what the next case hears.
  DevicePtr OpenPhone(DWORD states, DWORD modes, DWORD buttonStates) {
    DeviceAddParams p;
    p.deviceType = 7;
    // The increment has to come before the lines below that read next: the first phone is "SEP1"
    // with permanent id 1, and the lookup uses that same number.
    std::snprintf(p.deviceName, sizeof p.deviceName, "SEP%u", unsigned(++next));
    p.permDeviceId = next;
    p.deviceGroup = kGroupControlList;
    list.AddDevice(p, nullptr);
    DevicePtr device = list.FindDeviceFromMap(next);
    device->SetPhoneEventProc(reinterpret_cast<HTAPIPHONE>(uintptr_t(0x77)), &halvo::devices_test::PhoneProc);
    device->PhoneSetStatusMessages(states, modes, buttonStates);
    return device;
  }

  // The list is given the provider's address. Members are destroyed in reverse order, so the
  // provider must be declared first to outlive the list.
  FakeDeviceProvider provider;
  CQuenfelTSPDeviceList list;
  DWORD next = 0;
};

// State messages depend on the first mask alone, button messages on the mode and button-state
// masks together. A key or button event becomes a down and then an up, each dropped if its state
// was not chosen. Values are translated on the way: key 15 arrives as button 11, key 14 as 10, and
// ring mode 3 as 2.
TEST_F(PhoneEventsTest, EachEventReachesThePhoneOnlyForTheMasksItChose) {
  const DWORD keypad = PHONEBUTTONMODE_KEYPAD;
  const DWORD feature = PHONEBUTTONMODE_FEATURE;
  const DWORD call = PHONEBUTTONMODE_CALL;
  const DWORD down = PHONEBUTTONSTATE_DOWN;
  const DWORD up = PHONEBUTTONSTATE_UP;
  struct Case {
    const char* name;
    DWORD states, modes, buttonStates;
    CtiDeviceStateEventData event;
    std::vector<TapiMessage> expected;
  } cases[] = {
      {"on hook", kAllStates, 0, 0, Event(0, 1),
       {{PHONE_STATE, PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_ONHOOK, 0}}},
      {"off hook", PHONESTATE_HANDSETHOOKSWITCH, 0, 0, Event(0, 2),
       {{PHONE_STATE, PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_MICSPEAKER, 0}}},
      {"hook unasked", PHONESTATE_DISPLAY, 0, 0, Event(0, 1), {}},
      {"key #", 0, kAllButtonModes, kBothButtonStates, Event(1, 15),
       {{PHONE_BUTTON, 11, keypad, down}, {PHONE_BUTTON, 11, keypad, up}}},
      {"key * down only", 0, keypad, down, Event(1, 14), {{PHONE_BUTTON, 10, keypad, down}}},
      {"key unasked mode", 0, feature, kBothButtonStates, Event(1, 5), {}},
      {"call button", 0, call, up, Event(2, 9, 2), {{PHONE_BUTTON, MakeButtonLampID(9, 2), call, up}}},
      {"feature button", 0, kAllButtonModes, kBothButtonStates, Event(2, 4, 1),
       {{PHONE_BUTTON, MakeButtonLampID(4, 1), feature, down}, {PHONE_BUTTON, MakeButtonLampID(4, 1), feature, up}}},
      {"lamp", PHONESTATE_LAMP, 0, 0, Event(3, 4, 1, 3),
       {{PHONE_STATE, PHONESTATE_LAMP, MakeButtonLampID(4, 1), PHONELAMPMODE_WINK}}},
      {"lamp unasked", PHONESTATE_RINGMODE, 0, 0, Event(3, 4, 1, 3), {}},
      {"ring", PHONESTATE_RINGMODE, 0, 0, Event(4, 3), {{PHONE_STATE, PHONESTATE_RINGMODE, 2, 0}}},
      // A ring mode of 0 reads as off, never as 0xFFFFFFFF.
      {"ring zero", PHONESTATE_RINGMODE, 0, 0, Event(4, 0), {{PHONE_STATE, PHONESTATE_RINGMODE, 0, 0}}},
      {"display", PHONESTATE_DISPLAY, 0, 0, Event(5), {{PHONE_STATE, PHONESTATE_DISPLAY, 0, 0}}},
      {"display unasked", 0, kAllButtonModes, kBothButtonStates, Event(5), {}},
      {"unknown event", kAllStates, kAllButtonModes, kBothButtonStates, Event(9), {}},
  };
  for (const Case& c : cases) {
    const DevicePtr device = OpenPhone(c.states, c.modes, c.buttonStates);
    device->DeviceStateEvent(c.event);
    // Take also empties the journal, so each case sees its own messages only. Comparing whole
    // lists makes an extra or misordered message fail as well as a missing one.
    EXPECT_EQ(Journal::Get().Take(), c.expected) << c.name;
  }
}

TEST_F(PhoneEventsTest, ALampRepeatingItsModeAndAPhoneNotOpenHearNothing) {
  const DevicePtr device = OpenPhone(kAllStates, kAllButtonModes, kBothButtonStates);
  // Two equal lamp events must give one message, because the second changes nothing. The expected
  // id 0x0001001A has instance 1 in its high word and 0x1A in its low word for lamp 15.
  device->DeviceStateEvent(Event(3, 15, 1, 2));
  device->DeviceStateEvent(Event(3, 15, 1, 2));
  EXPECT_EQ(Journal::Get().Take(), (std::vector<TapiMessage>{{PHONE_STATE, PHONESTATE_LAMP, 0x0001001A,
                                                               PHONELAMPMODE_STEADY}}));
  DWORD mode = 0;
  device->SetInService(true);
  EXPECT_EQ(device->PhoneGetLamp(0x0001001A, &mode), 0);
  EXPECT_EQ(mode, PHONELAMPMODE_STEADY);

  // Only the procedure is taken away; the masks chosen above still ask for everything, so the
  // silence that follows comes from the missing procedure.
  device->SetPhoneEventProc(nullptr, nullptr);
  device->DeviceStateEvent(Event(4, 2));
  device->DeviceStateEvent(Event(1, 3));
  EXPECT_TRUE(Journal::Get().Take().empty());
  // What the event said is kept all the same.
  DWORD ring = 9, volume = 0;
  // The 9 put in ring beforehand shows that the call really writes it: the event's ring mode 2
  // reads back as 1.
  EXPECT_EQ(device->PhoneGetRing(&ring, &volume), 0);
  EXPECT_EQ(ring, 1u);
}

}  // namespace

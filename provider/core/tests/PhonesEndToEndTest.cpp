// Phones end to end: the provider library driven through the host against
// the simulator's devices. A phone is opened, shows text, lights a lamp,
// reports its ring, its capabilities and status, takes device-specific
// requests, reports the events the device raises, and is closed; handles
// that name no open phone are refused without harm.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/VarStruct.h"
#include "provider/core/tests/PopulationHostFixture.h"
#include "tools/parlow-sim/SimFrames.h"

namespace {

using halvo::tapi::TspiTable;
using namespace provider_host_test;

constexpr uint32_t kDevices = 2;
constexpr auto kWait = 20000ms;
// The button-lamp id of feature 15 (message waiting), instance 1: feature + 11
// in the low word, the instance in the high word.
constexpr DWORD kMessageWaitingLamp = 0x0001001A;

std::string DeviceName(uint32_t index) { return parlowsim::SimPopulation::DeviceName(index); }

class PhonesEndToEnd : public PopulationHost {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(PhonesOfOneLine(kDevices), "phones-e2e"));
    ASSERT_EQ(init_.numPhones, kDevices);
  }

  HDRVPHONE HandleOf(DWORD phone) {
    const auto p = host_->Phone(phone);
    return p ? p->hdPhone : nullptr;
  }

  // The display as the phone reports it: format and text.
  struct Display {
    LONG result = -1;
    DWORD format = 0;
    std::string text;
  };
  Display DisplayOf(DWORD phone) {
    std::vector<uint8_t> bytes;
    Display d;
    d.result = host_->GetDisplay(phone, &bytes);
    VARSTRING v{};
    if (d.result != 0 || bytes.size() < sizeof v) return d;
    std::memcpy(&v, bytes.data(), sizeof v);
    d.format = v.dwStringFormat;
    if (uint64_t(v.dwStringOffset) + v.dwStringSize <= bytes.size() && v.dwStringSize > 0) {
      d.text.assign(reinterpret_cast<const char*>(bytes.data()) + v.dwStringOffset, v.dwStringSize);
      d.text = d.text.c_str();  // up to its terminator
    }
    return d;
  }

  // TSPI_phoneSetDisplay with the 8-bit text the phone's string format
  // (ASCII) asks an application for.
  AsyncCall SetDisplayText(DWORD phone, const std::string& text, DWORD column = 0) {
    const HDRVPHONE hd = HandleOf(phone);
    return host_->CallAsync("TSPI_phoneSetDisplay", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_phoneSetDisplay(id, hd, 0, column, reinterpret_cast<LPCWSTR>(text.c_str()), DWORD(text.size()));
    });
  }

  // The phone events after seq, as (message, p1, p2, p3).
  std::vector<std::vector<uintptr_t>> PhoneEventsAfter(DWORD phone, uint64_t seq) {
    std::vector<std::vector<uintptr_t>> out;
    for (const JournalEntry& e : host_->PhoneJournal(phone)) {
      if (e.seq > seq && e.kind == halvo::tapi::EntryKind::PhoneEvent) {
        out.push_back({e.message, e.param1, e.param2, e.param3});
      }
    }
    return out;
  }

  uint64_t LastSeq() {
    const auto entries = host_->Entries();
    return entries.empty() ? 0 : entries.back().seq;
  }

  // Opens the phone, asks for the phone states and buttons these tests
  // watch, and has the server report the device in service (locale 0,
  // encoding 1, no do-not-disturb): the phone's operations need it.
  void OpenInService(DWORD phone) {
    const uint64_t beforeOpen = LastSeq();
    ASSERT_EQ(host_->OpenPhone(phone), 0);
    ASSERT_NE(HandleOf(phone), nullptr);
    ASSERT_EQ(host_->SetPhoneStatusMessages(phone, kWatchedStates, kWatchedButtonModes, kWatchedButtonStates), 0);
    RunScript("device-event " + DeviceName(phone) + " 112 0 1 0 0 0 0\n");
    ASSERT_TRUE(WaitUntil([&] {
      DWORD ring = 0, volume = 0;
      return host_->GetRing(phone, &ring, &volume) == 0;
    }, std::chrono::seconds(20))) << "the device never came into service";
    // The provider marks the device in service before it reports the resume,
    // so the ring can be read first; wait for the report too, or it lands
    // among the events a test counts next.
    ASSERT_TRUE(WaitUntil([&] {
      for (const JournalEntry& e : host_->PhoneJournal(phone)) {
        if (e.seq > beforeOpen && e.kind == halvo::tapi::EntryKind::PhoneEvent && e.message == PHONE_STATE &&
            e.param1 == PHONESTATE_RESUME) {
          return true;
        }
      }
      return false;
    }, std::chrono::seconds(20))) << "the device's resume was never reported";
  }

  static constexpr DWORD kWatchedStates =
      PHONESTATE_DISPLAY | PHONESTATE_LAMP | PHONESTATE_RINGMODE | PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_RESUME;
  static constexpr DWORD kWatchedButtonModes = PHONEBUTTONMODE_KEYPAD | PHONEBUTTONMODE_FEATURE;
  static constexpr DWORD kWatchedButtonStates = PHONEBUTTONSTATE_DOWN | PHONEBUTTONSTATE_UP;
};

TEST_F(PhonesEndToEnd, APhoneIsOpenedShowsTextLightsALampReportsItsRingAndIsClosed) {
  ASSERT_NO_FATAL_FAILURE(OpenInService(0));
  const std::string name = DeviceName(0);

  // Nothing set yet: an empty ASCII display, every lamp off, ring mode 0.
  Display d = DisplayOf(0);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.format, STRINGFORMAT_ASCII);
  EXPECT_EQ(d.text, "");
  DWORD lamp = 0;
  EXPECT_EQ(host_->GetLamp(0, kMessageWaitingLamp, &lamp), 0);
  EXPECT_EQ(lamp, PHONELAMPMODE_OFF);
  DWORD ring = 99, volume = 0;
  EXPECT_EQ(host_->GetRing(0, &ring, &volume), 0);
  EXPECT_EQ(ring, 0u);
  EXPECT_EQ(volume, 0x8000u);

  // The text reaches the device and reads back.
  const AsyncCall display = SetDisplayText(0, "Hello desk");
  ASSERT_TRUE(display.Pending()) << display.result;
  EXPECT_EQ(Completed(display), 0);
  ASSERT_TRUE(population_->Device(name));
  EXPECT_EQ(population_->Device(name)->display, "Hello desk");
  d = DisplayOf(0);
  EXPECT_EQ(d.format, STRINGFORMAT_ASCII);
  EXPECT_EQ(d.text, "Hello desk");

  // The message-waiting lamp: feature 15, instance 1, CTI mode 2 (steady) at the device.
  const AsyncCall set = host_->SetLamp(0, kMessageWaitingLamp, PHONELAMPMODE_STEADY);
  ASSERT_TRUE(set.Pending()) << set.result;
  EXPECT_EQ(Completed(set), 0);
  const auto lamps = population_->Device(name)->lamps;
  ASSERT_EQ(lamps.count({15u, 1u}), 1u);
  EXPECT_EQ(lamps.at({15u, 1u}), 2u);
  EXPECT_EQ(host_->GetLamp(0, kMessageWaitingLamp, &lamp), 0);
  EXPECT_EQ(lamp, PHONELAMPMODE_STEADY);

  EXPECT_EQ(host_->ClosePhone(0), 0);
  EXPECT_FALSE(host_->Phone(0).has_value());
}

TEST_F(PhonesEndToEnd, RequestsTheDeviceRefusesAnswerAtOnceAndAreNeverCompleted) {
  ASSERT_NO_FATAL_FAILURE(OpenInService(0));
  struct Case {
    const char* name;
    std::function<AsyncCall()> request;
    LONG result;
  };
  const Case cases[] = {
      {"display row 1", [&] {
         const HDRVPHONE hd = HandleOf(0);
         return host_->CallAsync("TSPI_phoneSetDisplay", [&](const TspiTable& t, DRV_REQUESTID id) {
           return t.TSPI_phoneSetDisplay(id, hd, 1, 0, reinterpret_cast<LPCWSTR>("x"), 1);
         });
       }, PHONEERR_INVALPARAM},
      // Twenty columns: column 19 is the last.
      {"display column 20", [&] { return SetDisplayText(0, "x", 20); }, PHONEERR_INVALPARAM},
      // Button-lamp ids below feature 1 (12) name no lamp of the device.
      {"lamp id 11", [&] { return host_->SetLamp(0, 11, PHONELAMPMODE_STEADY); }, PHONEERR_OPERATIONFAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AsyncCall call = c.request();
    EXPECT_EQ(call.result, c.result);
    EXPECT_FALSE(call.Pending());
  }
  // The accepted neighbour of the column case still works.
  EXPECT_EQ(Completed(SetDisplayText(0, "x", 19)), 0);
  EXPECT_EQ(host_->ClosePhone(0), 0);
}

TEST_F(PhonesEndToEnd, TheDevicesEventsBecomePhoneEvents) {
  ASSERT_NO_FATAL_FAILURE(OpenInService(1));
  const std::string name = DeviceName(1);
  const uint64_t from = LastSeq();
  // Ring mode 3, lamp 2 instance 1 winking (CTI 3), key 15, the handset off hook.
  RunScript("device-event " + name + " 36 3\n" + "device-event " + name + " 35 2 1 3\n" + "device-event " + name +
            " 34 15\n" + "device-event " + name + " 31 2\n");
  // The events arrive in order: the hook switch is the last of them.
  EventMatch hook = EventMatch::PhoneMessage(PHONE_STATE);
  hook.param1 = PHONESTATE_HANDSETHOOKSWITCH;
  ASSERT_TRUE(host_->WaitFor(hook, kWait, from + 1).has_value());

  using V = std::vector<uintptr_t>;
  const std::vector<V> expected = {
      {PHONE_STATE, PHONESTATE_RINGMODE, 2, 0},
      // Lamp 2 is button-lamp id 2 + 11, instance 1 in the high word.
      {PHONE_STATE, PHONESTATE_LAMP, 0x0001000D, PHONELAMPMODE_WINK},
      // Key 15 is button 11 of the keypad: down, then up.
      {PHONE_BUTTON, 11, PHONEBUTTONMODE_KEYPAD, PHONEBUTTONSTATE_DOWN},
      {PHONE_BUTTON, 11, PHONEBUTTONMODE_KEYPAD, PHONEBUTTONSTATE_UP},
      {PHONE_STATE, PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_MICSPEAKER, 0},
  };
  EXPECT_EQ(PhoneEventsAfter(1, from), expected);

  DWORD ring = 0, volume = 0;
  EXPECT_EQ(host_->GetRing(1, &ring, &volume), 0);
  EXPECT_EQ(ring, 2u);
  DWORD lamp = 0;
  EXPECT_EQ(host_->GetLamp(1, 0x0001000D, &lamp), 0);
  EXPECT_EQ(lamp, PHONELAMPMODE_WINK);

  // The same lamp mode again changes nothing and is not reported.
  const uint64_t again = LastSeq();
  RunScript("device-event " + name + " 35 2 1 3\n" + "device-event " + name + " 36 1\n");
  EventMatch ringOff = EventMatch::PhoneMessage(PHONE_STATE);
  ringOff.param1 = PHONESTATE_RINGMODE;
  ASSERT_TRUE(host_->WaitFor(ringOff, kWait, again + 1).has_value());
  EXPECT_EQ(PhoneEventsAfter(1, again), (std::vector<V>{{PHONE_STATE, PHONESTATE_RINGMODE, 0, 0}}));

  // Events the application no longer asks for are kept but not reported;
  // the display change after them shows that the earlier ones were handled.
  ASSERT_EQ(host_->SetPhoneStatusMessages(1, PHONESTATE_DISPLAY, 0, 0), 0);
  const uint64_t quiet = LastSeq();
  RunScript("device-event " + name + " 36 2\n" + "device-event " + name + " 34 5\n" + "device-event " + name +
            " 32 0 0 0 0 0 0\n");
  EventMatch display = EventMatch::PhoneMessage(PHONE_STATE);
  display.param1 = PHONESTATE_DISPLAY;
  ASSERT_TRUE(host_->WaitFor(display, kWait, quiet + 1).has_value());
  EXPECT_EQ(PhoneEventsAfter(1, quiet), (std::vector<V>{{PHONE_STATE, PHONESTATE_DISPLAY, 0, 0}}));
  EXPECT_EQ(host_->GetRing(1, &ring, &volume), 0);
  EXPECT_EQ(ring, 1u);
  EXPECT_EQ(host_->ClosePhone(1), 0);
}

// PHONECAPS of device 0 at extension version 0: the 180-byte fixed part, then
// the phone information, the phone name and the provider information as
// UTF-16 texts, in that order.
TEST_F(PhonesEndToEnd, PhoneCapsWithTooSmallExactAndLargerBuffers) {
  const std::u16string info = u"Simulated Phone";
  const std::u16string phoneName = u"Halvo Phone: [" + U16(DeviceName(0)) + u"]";
  const std::u16string provider = u"HalvoTSP001.TSP: Halvo IP PBX Service Provider Ver. 8.5(1.7)";
  const DWORD infoBytes = DWORD(info.size() + 1) * 2, nameBytes = DWORD(phoneName.size() + 1) * 2,
              providerBytes = DWORD(provider.size() + 1) * 2;
  const DWORD needed = 180 + infoBytes + nameBytes + providerBytes;
  ASSERT_EQ(needed, 180u + 32u + 56u + 122u);

  auto caps = [&](DWORD size) {
    return Fill("TSPI_phoneGetDevCaps", size, [](const TspiTable& t, void* buffer) {
      return t.TSPI_phoneGetDevCaps(0, 0x20001, 0, static_cast<PHONECAPS*>(buffer));
    });
  };
  struct Case {
    DWORD size;
    LONG result;
    DWORD neededSize, usedSize;
    bool texts;
  };
  const Case cases[] = {
      {12, PHONEERR_STRUCTURETOOSMALL, 180, 0, false},
      {179, PHONEERR_STRUCTURETOOSMALL, 180, 0, false},
      // The fixed part fits, the texts do not: left out, and told.
      {180, 0, needed, 180, false},
      {needed - 1, 0, needed, 180 + infoBytes + nameBytes, false},
      {needed, 0, needed, needed, true},
      {needed + 1000, 0, needed, needed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Filled f = caps(c.size);
    EXPECT_TRUE(f.guardIntact);
    EXPECT_EQ(f.result, c.result);
    EXPECT_EQ(f.Word(0), c.size);
    EXPECT_EQ(f.Word(4), c.neededSize);
    EXPECT_EQ(f.Word(8), c.usedSize);
    if (c.size < 180) continue;
    const PHONECAPS pc = As<PHONECAPS>(f.bytes);
    EXPECT_EQ(pc.dwPermanentPhoneID, 1000u);
    EXPECT_EQ(pc.dwStringFormat, 1u);  // ASCII
    EXPECT_EQ(pc.dwPhoneStates, 0xC0060u);
    EXPECT_EQ(pc.dwHookSwitchDevs, 1u);
    EXPECT_EQ(pc.dwHandsetHookSwitchModes, 0x19u);
    EXPECT_EQ(pc.dwDisplayNumRows, 1u);
    EXPECT_EQ(pc.dwDisplayNumColumns, 20u);
    EXPECT_EQ(pc.dwNumRingModes, 3u);
    EXPECT_EQ(pc.dwDevSpecificSize, 0u);  // none below 6.0
    EXPECT_EQ(pc.dwPhoneFeatures, 0x810604u);
    EXPECT_EQ(pc.dwMonitoredHandsetHookSwitchModes, 9u);
    if (c.texts) {
      EXPECT_EQ(pc.dwPhoneInfoOffset, 180u);
      EXPECT_EQ(f.Text16(offsetof(PHONECAPS, dwPhoneInfoSize), offsetof(PHONECAPS, dwPhoneInfoOffset)), info);
      EXPECT_EQ(pc.dwPhoneNameOffset, 180u + infoBytes);
      EXPECT_EQ(f.Text16(offsetof(PHONECAPS, dwPhoneNameSize), offsetof(PHONECAPS, dwPhoneNameOffset)), phoneName);
      EXPECT_EQ(pc.dwProviderInfoOffset, 180u + infoBytes + nameBytes);
      EXPECT_EQ(f.Text16(offsetof(PHONECAPS, dwProviderInfoSize), offsetof(PHONECAPS, dwProviderInfoOffset)),
                provider);
    } else {
      // Each text goes in while it fits.
      EXPECT_EQ(pc.dwProviderInfoSize, 0u);
      EXPECT_EQ(pc.dwPhoneInfoSize, c.usedSize > 180 ? infoBytes : 0u);
    }
  }
  // A number that is no phone of this provider.
  EXPECT_EQ(caps(1000).result, 0);
  const Filled bad = Fill("TSPI_phoneGetDevCaps", 1000, [](const TspiTable& t, void* buffer) {
    return t.TSPI_phoneGetDevCaps(kDevices, 0x20001, 0, static_cast<PHONECAPS*>(buffer));
  });
  EXPECT_EQ(bad.result, PHONEERR_BADDEVICEID);
}

// PHONESTATUS of an open phone at extension version 0: the 104-byte fixed
// part, the owner's name (the provider library's path) and an 8-byte
// device-specific header before the one-byte empty device data.
TEST_F(PhonesEndToEnd, PhoneStatusWithTooSmallExactAndLargerBuffers) {
  ASSERT_EQ(host_->OpenPhone(0), 0);
  std::vector<uint8_t> probe;
  ASSERT_EQ(host_->GetPhoneStatus(0, &probe, 104), PHONEERR_STRUCTURETOOSMALL);
  DWORD needed = 0;
  std::memcpy(&needed, probe.data() + 4, 4);
  ASSERT_GT(needed, 104u + 8u + 1u);
  const DWORD ownerBytes = needed - 104 - 8 - 1;

  struct Case {
    DWORD size;
    LONG result;
    DWORD usedSize;
  };
  const Case cases[] = {
      {60, PHONEERR_STRUCTURETOOSMALL, 0},
      {104, PHONEERR_STRUCTURETOOSMALL, 104},
      {needed - 1, PHONEERR_STRUCTURETOOSMALL, 104},
      {needed, 0, needed},
      {needed + 512, 0, needed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(host_->GetPhoneStatus(0, &bytes, c.size), c.result);
    PHONESTATUS s{};
    std::memcpy(&s, bytes.data(), std::min(bytes.size(), sizeof s));
    EXPECT_EQ(s.dwNeededSize, needed);
    EXPECT_EQ(s.dwUsedSize, c.usedSize);
    if (c.size < 104) continue;
    EXPECT_EQ(s.dwRingMode, 0u);
    EXPECT_EQ(s.dwRingVolume, 0x8000u);
    EXPECT_EQ(s.dwHandsetHookSwitchMode, PHONEHOOKSWITCHMODE_UNKNOWN);
    if (c.result != 0) continue;
    EXPECT_EQ(s.dwOwnerNameOffset, 104u);
    EXPECT_EQ(s.dwOwnerNameSize, ownerBytes);
    const std::string owner(reinterpret_cast<const char*>(bytes.data()) + 104);
    EXPECT_EQ(owner.size() + 1, ownerBytes);
    EXPECT_NE(owner.find("HalvoTSP001.tsp"), std::string::npos) << owner;
    EXPECT_EQ(s.dwDevSpecificOffset, 104u + ownerBytes);
    EXPECT_EQ(s.dwDevSpecificSize, 9u);
    DWORD header[2];
    std::memcpy(header, bytes.data() + s.dwDevSpecificOffset, sizeof header);
    EXPECT_EQ(header[0], 1u);                           // the device data's size: its terminator
    EXPECT_EQ(header[1], s.dwDevSpecificOffset + 8u);  // and where it is
  }
  EXPECT_EQ(host_->ClosePhone(0), 0);
}

TEST_F(PhonesEndToEnd, ExtensionVersionsAreNegotiatedAndSelected) {
  struct Case {
    DWORD low, high;
    LONG result;
    DWORD version;
  };
  const Case cases[] = {
      {0x10000, 0x20000, 0, 0x20000},
      {0x10000, 0xFFFFFFFF, 0, 0xB0000},  // the provider offers at most 11.0
      {0xB0001, 0xC0000, PHONEERR_INCOMPATIBLEEXTVERSION, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.high);
    DWORD version = 0;
    const LONG r = host_->CallSync("TSPI_phoneNegotiateExtVersion", [&](const TspiTable& t) {
      return t.TSPI_phoneNegotiateExtVersion(0, 0x20001, c.low, c.high, &version);
    });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(version, c.version);
  }
  DWORD version = 0;
  EXPECT_EQ(host_->CallSync("TSPI_phoneNegotiateExtVersion",
                            [&](const TspiTable& t) {
                              return t.TSPI_phoneNegotiateExtVersion(kDevices + 5, 0x20001, 0, 0xB0000, &version);
                            }),
            PHONEERR_BADDEVICEID);

  // A phone at version 9.0 shows its device data's encoding in PHONESTATUS.
  ASSERT_EQ(host_->OpenPhone(0), 0);
  const HDRVPHONE hd = HandleOf(0);
  EXPECT_EQ(host_->CallSync("TSPI_phoneSelectExtVersion",
                            [&](const TspiTable& t) { return t.TSPI_phoneSelectExtVersion(hd, 0x90000); }),
            0);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(host_->GetPhoneStatus(0, &bytes), 0);
  PHONESTATUS s{};
  std::memcpy(&s, bytes.data(), sizeof s);
  EXPECT_EQ(s.dwDevSpecificSize, 12u + 5u);
  EXPECT_EQ(host_->ClosePhone(0), 0);
}

TEST_F(PhonesEndToEnd, DeviceSpecificBlocksAreCheckedBeforeAnythingIsSent) {
  ASSERT_EQ(host_->OpenPhone(0), 0);
  const HDRVPHONE hd = HandleOf(0);
  auto devSpecific = [&](std::vector<uint8_t> block) {
    return host_->CallAsync("TSPI_phoneDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_phoneDevSpecific(id, hd, block.data(), DWORD(block.size()));
    });
  };
  auto block = [](DWORD type, DWORD size, DWORD word8 = 0) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), &type, std::min<size_t>(4, size));
    if (size >= 12) std::memcpy(b.data() + 8, &word8, 4);
    return b;
  };
  constexpr DWORD kStateEvents = 0x4;
  struct Case {
    const char* name;
    std::vector<uint8_t> params;
    LONG result;
  };
  const Case refused[] = {
      // Shorter than its type word: nothing is read.
      {"two bytes", block(2, 2), PHONEERR_INVALPARAM},
      {"unknown type", block(99, 16), PHONEERR_OPERATIONUNAVAIL},
      // Status messages need extension version 3.0 or later.
      {"status messages at version 0", block(2, 16, kStateEvents), PHONEERR_INCOMPATIBLEEXTVERSION},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const AsyncCall call = devSpecific(c.params);
    EXPECT_EQ(call.result, c.result);
    EXPECT_FALSE(call.Pending());
  }
  EXPECT_EQ(host_->ClosePhone(0), 0);
}

TEST_F(PhonesEndToEnd, DeviceStateEventsAskedForByADeviceSpecificRequest) {
  ASSERT_NO_FATAL_FAILURE(OpenInService(0));
  const HDRVPHONE hd = HandleOf(0);
  constexpr DWORD kStateEvents = 0x4;
  std::vector<uint8_t> block(16, 0);
  const DWORD type = 2;  // status messages: the flags at offset 8
  std::memcpy(block.data(), &type, 4);
  std::memcpy(block.data() + 8, &kStateEvents, 4);
  ASSERT_EQ(host_->CallSync("TSPI_phoneSelectExtVersion",
                            [&](const TspiTable& t) { return t.TSPI_phoneSelectExtVersion(hd, 0x90000); }),
            0);
  // Asking for device state events reports the state at once (5: idle),
  // then the filter request completes.
  const uint64_t from = LastSeq();
  const AsyncCall status = host_->CallAsync("TSPI_phoneDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
    return t.TSPI_phoneDevSpecific(id, hd, block.data(), DWORD(block.size()));
  });
  ASSERT_TRUE(status.Pending()) << status.result;
  EXPECT_EQ(Completed(status), 0);
  EXPECT_EQ(PhoneEventsAfter(0, from),
            (std::vector<std::vector<uintptr_t>>{{PHONE_DEVSPECIFIC, 3, 5, 0}}));
  EXPECT_EQ(host_->ClosePhone(0), 0);
}

TEST_F(PhonesEndToEnd, APhoneAcquiresADeviceForTheProviderAndReleasesIt) {
  ASSERT_EQ(host_->OpenPhone(0), 0);
  const HDRVPHONE hd = HandleOf(0);
  ASSERT_EQ(host_->CallSync("TSPI_phoneSelectExtVersion",
                            [&](const TspiTable& t) { return t.TSPI_phoneSelectExtVersion(hd, 0x70000); }),
            0);
  // Types 4 (acquire) and 5 (release): the device's name at offset 8.
  auto devSpecific = [&](DWORD type) {
    std::vector<uint8_t> block(24, 0);
    std::memcpy(block.data(), &type, 4);
    const std::string name = DeviceName(1);
    std::memcpy(block.data() + 8, name.data(), name.size());
    return host_->CallAsync("TSPI_phoneDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_phoneDevSpecific(id, hd, block.data(), DWORD(block.size()));
    });
  };
  // Only a device acquired on request is released.
  EXPECT_EQ(devSpecific(5).result, LINEERR_OPERATIONFAILED);
  const AsyncCall acquire = devSpecific(4);
  ASSERT_TRUE(acquire.Pending()) << acquire.result;
  EXPECT_EQ(Completed(acquire), 0);
  EXPECT_EQ(population_->AcquiredDevices(), std::vector<uint32_t>{1});
  const AsyncCall release = devSpecific(5);
  ASSERT_TRUE(release.Pending()) << release.result;
  EXPECT_EQ(Completed(release), 0);
  EXPECT_TRUE(population_->AcquiredDevices().empty());
  EXPECT_EQ(host_->ClosePhone(0), 0);
}

TEST_F(PhonesEndToEnd, HandlesThatNameNoOpenPhoneAreRefused) {
  ASSERT_EQ(host_->OpenPhone(0), 0);
  const HDRVPHONE closed = HandleOf(0);
  ASSERT_EQ(host_->ClosePhone(0), 0);
  ASSERT_EQ(host_->OpenPhone(1), 0);
  const HDRVPHONE open = HandleOf(1);
  ASSERT_NE(closed, open);

  const HDRVPHONE bad[] = {
      closed,                                            // closed: the phone-handle map let it go
      nullptr,                                           //
      reinterpret_cast<HDRVPHONE>(uintptr_t(0xDEADBEEF)),  // made up
      reinterpret_cast<HDRVPHONE>(&init_),                  // an address in this process
      reinterpret_cast<HDRVPHONE>(reinterpret_cast<uintptr_t>(open) + 1),
  };
  for (HDRVPHONE hd : bad) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(hd));
    DWORD lamp = 0, ring = 0, volume = 0;
    EXPECT_EQ(host_->CallSync("TSPI_phoneGetLamp",
                              [&](const TspiTable& t) { return t.TSPI_phoneGetLamp(hd, kMessageWaitingLamp, &lamp); }),
              PHONEERR_INVALPHONEHANDLE);
    EXPECT_EQ(host_->CallSync("TSPI_phoneGetRing",
                              [&](const TspiTable& t) { return t.TSPI_phoneGetRing(hd, &ring, &volume); }),
              PHONEERR_INVALPHONEHANDLE);
    EXPECT_EQ(host_->CallSync("TSPI_phoneSetStatusMessages",
                              [&](const TspiTable& t) { return t.TSPI_phoneSetStatusMessages(hd, 0, 0, 0); }),
              PHONEERR_INVALPHONEHANDLE);
    EXPECT_EQ(host_->CallSync("TSPI_phoneSelectExtVersion",
                              [&](const TspiTable& t) { return t.TSPI_phoneSelectExtVersion(hd, 0x20000); }),
              PHONEERR_INVALPHONEHANDLE);
    const Filled status = Fill("TSPI_phoneGetStatus", 512, [&](const TspiTable& t, void* buffer) {
      return t.TSPI_phoneGetStatus(hd, static_cast<PHONESTATUS*>(buffer));
    });
    EXPECT_EQ(status.result, PHONEERR_INVALPHONEHANDLE);
    EXPECT_EQ(status.Word(8), 0u);  // nothing written
    const AsyncCall lampSet = host_->CallAsync("TSPI_phoneSetLamp", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_phoneSetLamp(id, hd, kMessageWaitingLamp, PHONELAMPMODE_STEADY);
    });
    EXPECT_EQ(lampSet.result, PHONEERR_INVALPHONEHANDLE);
    EXPECT_EQ(host_->CallSync("TSPI_phoneClose", [&](const TspiTable& t) { return t.TSPI_phoneClose(hd); }),
              PHONEERR_INVALPHONEHANDLE);
  }
  // The open phone is untouched by all of it.
  EXPECT_EQ(host_->SetPhoneStatusMessages(1, PHONESTATE_LAMP, 0, 0), 0);
  std::vector<uint8_t> status;
  EXPECT_EQ(host_->GetPhoneStatus(1, &status), 0);
  EXPECT_EQ(host_->ClosePhone(1), 0);
  EXPECT_EQ(host_->CallSync("TSPI_phoneOpen",
                            [&](const TspiTable& t) {
                              HDRVPHONE out = nullptr;
                              return t.TSPI_phoneOpen(kDevices, nullptr, &out, 0x20001, nullptr);
                            }),
            PHONEERR_BADDEVICEID);
}

// The server has not answered a phone's display and lamp requests when the
// phone is closed: the close ends both with an error before it returns, so
// the host finds nothing of the phone pending; the answers that come late
// complete nothing, and the lamp reads as it was before the refused request.
TEST_F(PhonesEndToEnd, AClosedPhonesUnansweredRequestsEndBeforeTheCloseReturns) {
  ASSERT_NO_FATAL_FAILURE(OpenInService(0));
  constexpr uint32_t kDisplayRequest = 26, kLampRequest = 28;
  // The answers the server keeps back (shared with the handler, which may
  // outlive this test's body).
  struct Held {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> answers;
  };
  auto kept = std::make_shared<Held>();
  sim_->SetRequestHandler([this, kept](const auto& m, auto* out) {
    std::vector<std::vector<uint8_t>> replies;
    const bool answered = population_->Handle(m, &replies);
    const uint32_t pdu = parlowsim::Get32At(m, 16);
    if (pdu == kDisplayRequest || pdu == kLampRequest) {
      std::lock_guard<std::mutex> guard(kept->lock);
      kept->answers.insert(kept->answers.end(), replies.begin(), replies.end());
      return answered;
    }
    out->insert(out->end(), replies.begin(), replies.end());
    return answered;
  });
  const AsyncCall display = SetDisplayText(0, "never shown");
  const AsyncCall lamp = host_->SetLamp(0, kMessageWaitingLamp, PHONELAMPMODE_STEADY);
  ASSERT_TRUE(display.Pending()) << display.result;
  ASSERT_TRUE(lamp.Pending()) << lamp.result;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(kept->lock);
    return kept->answers.size() == 2;
  }, std::chrono::seconds(20))) << "the server never received both requests";

  ASSERT_EQ(host_->ClosePhone(0), 0);
  EXPECT_TRUE(host_->Breaches().empty()) << halvo::tapi::JournalText(*host_);
  EXPECT_EQ(host_->WaitForCompletion(display.requestId, 0ms), PHONEERR_OPERATIONFAILED);
  EXPECT_EQ(host_->WaitForCompletion(lamp.requestId, 0ms), PHONEERR_OPERATIONFAILED);

  // The late answers go out; a request answered after them on the reopened
  // phone shows they have been read.
  sim_->SetRequestHandler([this](const auto& m, auto* out) { return population_->Handle(m, out); });
  {
    std::lock_guard<std::mutex> guard(kept->lock);
    for (const auto& answer : kept->answers) sim_->SendToAll(answer);
  }
  ASSERT_NO_FATAL_FAILURE(OpenInService(0));
  EXPECT_EQ(Completed(SetDisplayText(0, "after")), 0);
  for (DRV_REQUESTID id : {display.requestId, lamp.requestId}) {
    unsigned completions = 0;
    for (const JournalEntry& e : host_->Entries()) {
      if (e.kind == EntryKind::Completion && e.requestId == id) ++completions;
    }
    EXPECT_EQ(completions, 1u) << "request " << id;
  }
  DWORD mode = 0;
  EXPECT_EQ(host_->GetLamp(0, kMessageWaitingLamp, &mode), 0);
  EXPECT_EQ(mode, PHONELAMPMODE_OFF);
  EXPECT_EQ(host_->ClosePhone(0), 0);
}

}  // namespace

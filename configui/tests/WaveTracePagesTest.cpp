// The Wave, Trace and Advanced pages: line-count arithmetic, trace masks and
// the timer conversions and ranges.
#include <gtest/gtest.h>

#include "configui/MainProperty.h"
#include "configui/pages/CAdvancedPage.h"
#include "configui/pages/CTracePage.h"
#include "configui/pages/CWavePage.h"
#include "configui/tests/PageTestSupport.h"

namespace {

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
// Expected when the number of lines differs from the stored one, and absent when it is unchanged.
const std::string kSoundDriverMessage =
    "The \"Audio for Halvo Sound System\" sound driver must be removed and reinstalled for the updated call "
    "requirement changes to take effect.";

using halvo::testing::OnePage;

using WavePageTest = OnePage<CWavePage>;

// Of 10 lines in all, 4 belong to this instance, which leaves 6 to others. The limit shown is 249,
// and 249 + 6 = 255. Setting 6 lines gives a new total of 6 + 6 = 12.
TEST_F(WavePageTest, LineCountArithmetic) {
  SetU32(g_, G::kNumWaveDevices, 4);
  SetU32(g_, G::kNumWaveDevicesAll, 10);
  SetU32(g_, G::kPCMEnergyLevel, 200);
  Start();
  EXPECT_EQ(page_.GetText(1060), "249)");
  EXPECT_EQ(page_.GetText(1003), "(Current number of possible open Automated Voice lines is 4.)");
  // One more than the limit, so OK is refused and the sheet stays open for the next value.
  page_.Type(1001, "250");
  sheet_.PressOK();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Please enter correct number of automated voice lines."});
  EXPECT_TRUE(page_.WholeTextSelected(1001));
  page_.Type(1001, "249");
  // OnKillActive runs the page's checks without closing the sheet, so the limit itself can be
  // tried before the final count.
  EXPECT_TRUE(page_.OnKillActive());
  page_.Type(1001, "6");
  sheet_.PressOK();
  ASSERT_EQ(sheet_.GetState(), MainProperty::State::Ok);
  S s;
  page_.RetrieveSetInfo(g_, s);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kSoundDriverMessage});
  EXPECT_EQ(U32(s, S::kNumWaveDevices), 6u);
  EXPECT_EQ(U32(s, S::kNumWaveDevicesAll), 12u);
}

// With the count left at 4 the total stays 10, and the sound driver notice is not shown.
TEST_F(WavePageTest, AnUnchangedCountShowsNoMessage) {
  SetU32(g_, G::kNumWaveDevices, 4);
  SetU32(g_, G::kNumWaveDevicesAll, 10);
  Start();
  sheet_.PressOK();
  S s;
  page_.RetrieveSetInfo(g_, s);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(U32(s, S::kNumWaveDevicesAll), 10u);
}

// Suppression on all devices disables the level field, and box 1016 switches between the two
// states. The level must survive that: the last value typed, 32767, is returned although the field
// is disabled again by then.
TEST_F(WavePageTest, EnergyLevelRangeEvenWhenDisabled) {
  SetU32(g_, G::kAllDevicesDoSilenceSuppression, 1);
  Start();
  EXPECT_FALSE(page_.Get(1017).enabled);
  const struct {
    const char* typed;
    bool ok;
  } cases[] = {{"-1", false}, {"32768", false}, {"0", true}, {"32767", true}};
  page_.Click(1016);  // clear: the field can be typed into
  for (const auto& c : cases) {
    page_.Type(1017, c.typed);
    EXPECT_EQ(page_.OnKillActive(), c.ok) << c.typed;
    if (!c.ok) {
      EXPECT_EQ(Boxes(), std::vector<std::string>{"Please enter the PCM energy level in the range of 0 to 32767."});
    }
  }
  // The field holds 32767 from the last row, so OK passes with the field disabled.
  page_.Click(1016);
  EXPECT_FALSE(page_.Get(1017).enabled);
  sheet_.PressOK();
  S s;
  page_.RetrieveSetInfo(g_, s);
  EXPECT_EQ(U32(s, S::kPCMEnergyLevel), 32767u);
  EXPECT_EQ(U32(s, S::kAllDevicesDoSilenceSuppression), 1u);
}

using TracePageTest = OnePage<CTracePage>;

// The stored mask is 0xC07D0201: detailed TSP trace plus the bit 0x200 of box 1043. Box 1042,
// whose bit is 0x400, stays clear.
TEST_F(TracePageTest, DetailedWithCtiGainsTheCtiLevels) {
  SetU32(g_, G::kTraceOn, 1);
  SetU32(g_, G::kTraceMask, 0xC07D0001 | 0x200);
  SetText(g_, G::kTraceFilePath, 260, "/var/log/halvo");
  Start();
  EXPECT_TRUE(page_.IsChecked(1044));
  EXPECT_TRUE(page_.IsChecked(1043));
  EXPECT_FALSE(page_.IsChecked(1042));
  EXPECT_TRUE(page_.IsChecked(1041));
  EXPECT_EQ(page_.GetText(1044), "TSP Trace");
  sheet_.PressOK();
  S s;
  page_.RetrieveSetInfo(g_, s);
  // The stored 0xC07D0201 gains 0x20000 and becomes 0xC07F0201. The mask now differs from the
  // stored one, so the changed flag is set although nothing was clicked.
  EXPECT_EQ(U32(s, S::kTraceMask), 0xC07F0201u);
  EXPECT_EQ(U32(s, S::kTraceSettingsChanged), 1u);
}

// Each row starts from a stored mask, acts on the page and compares the mask and the changed flag
// that come back. Clicks toggle, so the first row clears three boxes that were ticked. A folder
// that differs in letter case alone counts as a change.
TEST_F(TracePageTest, MasksAndTheChangedFlag) {
  const struct {
    const char* what;
    uint32_t stored;
    std::function<void(CTracePage&)> act;
    uint32_t mask, changed;
  } cases[] = {
      {"untick everything", 0xC0030601, [](CTracePage& p) { p.Click(1043); p.Click(1042); p.Click(1044); }, 0, 1},
      {"unchanged error level", 0xC0010001, [](CTracePage&) {}, 0xC0010001, 0},
      {"directory case", 0xC0010001, [](CTracePage& p) { p.Type(1037, "/VAR/log/halvo"); }, 0xC0010001, 1},
      {"tspi only", 0, [](CTracePage& p) { p.Click(1042); }, 0xC0030400, 1},
      {"tsp detailed", 0, [](CTracePage& p) { p.Click(1044); p.Click(1041); }, 0xC07D0001, 1},
  };
  for (const auto& c : cases) {
    G g;
    SetU32(g, G::kTraceOn, 1);
    SetU32(g, G::kTraceMask, c.stored);
    SetText(g, G::kTraceFilePath, 260, "/var/log/halvo");
    CTracePage page;
    MainProperty sheet("", nullptr, 0);
    page.DisplayGetInfo(g);
    sheet.AddPage(&page);
    sheet.Start();
    // The action runs after Start, once the page shows the stored values, and before OK. Earlier
    // clicks would have no stored state to toggle.
    c.act(page);
    sheet.PressOK();
    S s;
    page.RetrieveSetInfo(g, s);
    EXPECT_EQ(U32(s, S::kTraceMask), c.mask) << c.what;
    EXPECT_EQ(U32(s, S::kTraceSettingsChanged), c.changed) << c.what;
  }
}

// Two separate switches: 1032 enables the trace controls, and ticking 1044 brings up 1040.
TEST_F(TracePageTest, OnAndTspSwitchTheControls) {
  Start();
  EXPECT_FALSE(page_.Get(1038).enabled);
  page_.Click(1032);
  EXPECT_TRUE(page_.Get(1038).enabled);
  EXPECT_FALSE(page_.Get(1040).visible);
  page_.Click(1044);
  EXPECT_TRUE(page_.Get(1040).visible);
}

using AdvancedPageTest = OnePage<CAdvancedPage>;

// Three timers are stored in milliseconds and shown in seconds, so 15500 reads "15.5" and 50000
// reads "50". The heartbeat is stored in seconds and passes through as 30.
TEST_F(AdvancedPageTest, SecondsAndMilliseconds) {
  SetU32(g_, G::kSynchronousMsgTimeout, 15500);
  SetU32(g_, G::kProviderOpenCompletedEventTimeout, 50000);
  SetU32(g_, G::kConnectRetryInterval, 30000);
  SetU32(g_, G::kHeartBeatInterval, 30);
  Start();
  // Seconds to the millisecond the provider keeps: nothing is rounded.
  EXPECT_EQ(page_.GetText(1022), "15.5");
  EXPECT_EQ(page_.GetText(1061), "50");
  EXPECT_EQ(page_.GetText(1063), "Synchronous Message Timeout(secs):");
  sheet_.PressOK();
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(U32(s, S::kSynchronousMsgTimeout), 15500u);
  EXPECT_EQ(U32(s, S::kProviderOpenCompletedEventTimeout), 50000u);
  EXPECT_EQ(U32(s, S::kConnectRetryInterval), 30000u);
  EXPECT_EQ(U32(s, S::kHeartBeatInterval), 30u);
}

// The rules are checked in the order heartbeat 1023, provider open 1061, synchronous message 1022,
// connect retry 1025. The good value put back after each row keeps an earlier rule from hiding the
// one under test.
TEST_F(AdvancedPageTest, RulesInOrder) {
  SetU32(g_, G::kSynchronousMsgTimeout, 15000);
  SetU32(g_, G::kProviderOpenCompletedEventTimeout, 50000);
  SetU32(g_, G::kConnectRetryInterval, 30000);
  SetU32(g_, G::kHeartBeatInterval, 30);
  Start();
  const struct {
    int field;
    const char* typed;
    const char* message;
    const char* good;
  } cases[] = {
      {1023, "301", "Please enter Heartbeat interval in the range of 30 to 300 sec.", "30"},
      {1023, "29", "Please enter Heartbeat interval in the range of 30 to 300 sec.", "30"},
      {1061, "901", "Please enter ProviderOpenCompleted timeout interval in the range of 5 to 900 sec.", "50"},
      {1022, "4", "Please enter Synchronous Message timeout interval in the range of 5 to 60 sec.", "15"},
      {1025, "14", "Please enter ConnectRetry interval greater than 15 sec.", "30"},
  };
  for (const auto& c : cases) {
    page_.Type(c.field, c.typed);
    EXPECT_FALSE(page_.OnKillActive()) << c.typed;
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
    EXPECT_TRUE(page_.WholeTextSelected(c.field));
    page_.Type(c.field, c.good);
  }
  // A fraction finer than the millisecond kept, or of a timer kept in seconds, is no value of the timer.
  for (const auto& c : {std::pair{1022, "20.5005"}, {1023, "45.5"}, {1025, "15.x"}, {1061, "."}}) {
    page_.Type(c.first, c.second);
    EXPECT_FALSE(page_.OnKillActive()) << c.second;
    EXPECT_EQ(Boxes().size(), 1u) << c.second;
    // Restores a valid value for the field just tried, so that the next pair is refused on its own
    // account.
    page_.Type(c.first, c.first == 1023 ? "30" : c.first == 1061 ? "50" : c.first == 1022 ? "15" : "30");
  }
  // Fractions down to one millisecond are kept: 20.5 becomes 20500 and 15.001 becomes 15001.
  page_.Type(1022, "20.5");
  page_.Type(1025, "15.001");
  EXPECT_TRUE(page_.OnKillActive());
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(U32(s, S::kSynchronousMsgTimeout), 20500u);
  EXPECT_EQ(U32(s, S::kConnectRetryInterval), 15001u);
  // Several bad fields: the first rule of the table wins.
  page_.Type(1025, "1");
  // Field 1025 was spoiled first, yet the message is the one for 1022, because its rule comes
  // earlier.
  page_.Type(1022, "1");
  EXPECT_FALSE(page_.OnKillActive());
  EXPECT_EQ(Boxes(), std::vector<std::string>{cases[3].message});
  // The limits themselves are accepted: the upper ends 300, 900 and 60, and the lower end 15.
  for (auto [field, typed] : {std::pair{1023, "300"}, {1061, "900"}, {1022, "60"}, {1025, "15"}}) {
    page_.Type(field, typed);
  }
  EXPECT_TRUE(page_.OnKillActive());
}

}  // namespace

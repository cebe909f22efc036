// The media-driver dialog: channel counts, its rules and what it writes.
#include "configapp/CChooseDriver.h"

#include <gtest/gtest.h>

#include "configapp/tests/ConfigTestSupport.h"

namespace {

const std::string kRovIdo = "S-1-5-20\\SOFTWARE\\Halvo Systems, Inc.\\ROVIdo";

class ChooseDriverTest : public halvo::testing::ConfigTest {};

// Four ports make one channel: 21100 to 21103 is 4 ports and shows 1, 21100 to 21199 is 100 ports
// and shows 25.
TEST_F(ChooseDriverTest, ChannelsShownAsThePortsChange) {
  CChooseDriver dialog;
  dialog.Start();
  dialog.Click(1002);
  const struct {
    const char* start;
    const char* end;
    const char* channels;
  } cases[] = {{"21100", "21103", "1"}, {"21100", "21199", "25"}};
  for (const auto& c : cases) {
    dialog.FocusControl(1003);
    dialog.Type(1003, c.start);
    dialog.FocusControl(1004);
    dialog.Type(1004, c.end);
    // Focus leaves the last edit before the count is read, as it would when a person moves on.
    dialog.FocusControl(1001);
    EXPECT_EQ(dialog.GetText(1005), c.channels) << c.start << "-" << c.end;
  }
}

TEST_F(ChooseDriverTest, RulesOnOk) {
  // The first row is in range on both sides, so only the order rule can refuse it. In the second
  // both ports are too large, yet one message appears and the start field is selected.
  const struct {
    const char* start;
    const char* end;
    const char* message;
    int field;
  } cases[] = {{"30000", "29999", CChooseDriver::kEndBeforeStartMessage, 1004},
               {"70000", "70001", CChooseDriver::kPortRangeMessage, 1003},
               {"-1", "10", CChooseDriver::kPortRangeMessage, 1003},
               {"10", "65536", CChooseDriver::kPortRangeMessage, 1004}};
  for (const auto& c : cases) {
    CChooseDriver dialog;
    dialog.Start();
    dialog.Click(1002);
    dialog.Type(1003, c.start);
    dialog.Type(1004, c.end);
    dialog.PressOK();
    EXPECT_TRUE(dialog.Running()) << c.start;
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.message}) << c.start;
    EXPECT_TRUE(dialog.WholeTextSelected(c.field));
  }
  // Equal ports are the boundary of the order rule: a range of a single port is accepted.
  CChooseDriver equal;
  equal.Start();
  equal.Click(1002);
  equal.Type(1003, "21100");
  equal.Type(1004, "21100");
  equal.PressOK();
  EXPECT_EQ(equal.Result(), halvo::ui::IDOK);
}

// The blocks build on each other through the registry, so their order matters: each later dialog
// opens with the choice the one before it saved.
TEST_F(ChooseDriverTest, WhatEachChoiceWrites) {
  SetDword(kRovIdo, "UDPPortRangeStart", 20000);
  SetDword(kRovIdo, "UDPPortRangeEnd", 20099);
  {
    CChooseDriver dialog;  // nothing stored or clicked: nothing written
    dialog.Start();
    EXPECT_EQ(dialog.DriverChoice(), CChooseDriver::kUnset);
    dialog.PressOK();
    ASSERT_TRUE(dialog.SaveSettings());
    // The Dword helper gives -1 here for a value that was not written.
    EXPECT_EQ(Dword(kRovIdo, "WaveDriverType"), -1);
  }
  {
    CChooseDriver dialog;
    dialog.Start();
    dialog.Click(1001);
    EXPECT_FALSE(dialog.Get(1003).visible);
    dialog.PressOK();
    ASSERT_TRUE(dialog.SaveSettings());
    EXPECT_EQ(Dword(kRovIdo, "WaveDriverType"), 0);
    // With choice 1001 the port edits are hidden and the seeded start port stays as it was.
    EXPECT_EQ(Dword(kRovIdo, "UDPPortRangeStart"), 20000);
  }
  {
    CChooseDriver dialog;
    dialog.Start();
    EXPECT_TRUE(dialog.IsChecked(1001));
    dialog.Click(1002);
    dialog.Type(1003, "21100");
    dialog.Type(1004, "21199");
    dialog.PressOK();
    ASSERT_TRUE(dialog.SaveSettings());
    EXPECT_EQ(Dword(kRovIdo, "WaveDriverType"), 1);
    EXPECT_EQ(Dword(kRovIdo, "UDPPortRangeEnd"), 21199);
  }
  {
    CChooseDriver dialog;
    dialog.Start();
    EXPECT_TRUE(dialog.IsChecked(1002));
    dialog.Type(1003, "1");
    dialog.PressCancel();
    EXPECT_EQ(dialog.Result(), halvo::ui::IDCANCEL);
    // The typed 1 is dropped on cancel; 21100 is what the previous block saved.
    EXPECT_EQ(Dword(kRovIdo, "UDPPortRangeStart"), 21100);
  }
}

}  // namespace

// The headless dialog model: exchange checks, radio groups, focus and
// selection on failure, and a sheet that stays on a page that refuses to go.
#include <gtest/gtest.h>

#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertySheet.h"

namespace {

using namespace halvo::ui;

// A page with a bounded number, a text, a check box and a three-button group,
// and one rule of its own: the text must not be "bad".
class SamplePage : public PropertyPage {
 public:
  SamplePage() : PropertyPage(100) {
    Add(10, ControlKind::Edit);
    Add(11, ControlKind::Edit).maxChars = 5;
    Add(12, ControlKind::CheckBox, "Check");
    Add(20, ControlKind::Radio, "A");
    Add(21, ControlKind::Radio, "B", 20);
    Add(22, ControlKind::Radio, "C", 20);
    SetTitle(u"Sample");
  }
  long number = 7;
  std::string text = "hi";
  int check = 1;
  int choice = 2;
  int activations = 0;

  bool OnSetActive() override {
    ++activations;
    return true;
  }
  bool OnKillActive() override {
    if (!UpdateData(true)) return false;
    if (text == "bad") {
      FailOn(11, "Text is bad.");
      return false;
    }
    return true;
  }

 protected:
  void DoDataExchange(DataExchange& dx) override {
    dx.Int(10, number, 0, 30);
    dx.Text(11, text, 5);
    dx.Check(12, check);
    dx.Radio(20, choice);
  }
};

class UiModelTest : public ::testing::Test {
 protected:
  void SetUp() override { TakeMessageBoxes(); }
};

TEST_F(UiModelTest, CreationShowsTheMembers) {
  SamplePage page;
  page.Create();
  EXPECT_EQ(page.GetText(10), "7");
  EXPECT_EQ(page.GetText(11), "hi");
  EXPECT_TRUE(page.IsChecked(12));
  EXPECT_FALSE(page.IsChecked(20));
  EXPECT_TRUE(page.IsChecked(22));
}

TEST_F(UiModelTest, ExchangeChecksNumbersAndRanges) {
  const struct {
    const char* typed;
    bool ok;
    const char* message;
  } cases[] = {{"30", true, ""},
               {"0", true, ""},
               {" 12 ", true, ""},
               {"31", false, "Enter a whole number from 0 to 30."},
               {"-1", false, "Enter a whole number from 0 to 30."},
               {"1x", false, "Enter a whole number."},
               {"", false, "Enter a whole number."},
               {"99999999999999999999", false, "Enter a whole number."}};
  for (const auto& c : cases) {
    SamplePage page;
    page.Create();
    TakeMessageBoxes();
    page.Type(10, c.typed);
    EXPECT_EQ(page.UpdateData(true), c.ok) << c.typed;
    auto boxes = TakeMessageBoxes();
    if (c.ok) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.typed;
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_TRUE(page.WholeTextSelected(10));
    }
  }
}

TEST_F(UiModelTest, TypingIsCutToTheEditsLimit) {
  SamplePage page;
  page.Create();
  page.Type(11, "abcdefgh");
  EXPECT_EQ(page.GetText(11), "abcde");
  page.Type(11, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9\xc3\xa8");  // six two-byte characters
  EXPECT_EQ(page.GetText(11), "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9");
}

TEST_F(UiModelTest, ClicksMoveRadioAndCheckState) {
  SamplePage page;
  page.Create();
  page.Click(21);
  page.Click(12);
  ASSERT_TRUE(page.UpdateData(true));
  EXPECT_EQ(page.choice, 1);
  EXPECT_EQ(page.check, 0);
  page.Enable(20, false);
  page.Click(20);  // a disabled control takes no click
  ASSERT_TRUE(page.UpdateData(true));
  EXPECT_EQ(page.choice, 1);
}

TEST_F(UiModelTest, SheetStaysOnAPageThatRefusesToGo) {
  SamplePage first, second;
  PropertySheet sheet("Title");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.Start();
  EXPECT_EQ(sheet.ActiveIndex(), 0);
  EXPECT_FALSE(second.Created());
  first.Type(11, "bad");
  EXPECT_FALSE(sheet.SelectPage(1));
  sheet.PressOK();
  EXPECT_EQ(sheet.GetState(), PropertySheet::State::Running);
  EXPECT_EQ(sheet.ActiveIndex(), 0);
  EXPECT_TRUE(first.WholeTextSelected(11));
  EXPECT_EQ(TakeMessageBoxes().size(), 2u);
  first.Type(11, "good");
  EXPECT_TRUE(sheet.SelectPage(1));
  EXPECT_EQ(second.activations, 1);
  sheet.PressOK();
  EXPECT_EQ(sheet.GetState(), PropertySheet::State::Ok);
  EXPECT_EQ(first.text, "good");
}

TEST_F(UiModelTest, TabTextsFollowTheTitleUnlessSet) {
  SamplePage page;
  PropertySheet sheet;
  sheet.AddPage(&page);
  EXPECT_EQ(sheet.TabText(0), "Sample");
  sheet.SetTabText(0, "Other");
  EXPECT_EQ(sheet.TabText(0), "Other");
  sheet.Start();
  sheet.PressCancel();
  EXPECT_EQ(sheet.GetState(), PropertySheet::State::Cancelled);
}

}  // namespace

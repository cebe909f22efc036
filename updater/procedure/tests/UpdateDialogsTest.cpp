// The update program's texts from its strings files, and what its dialogs show.
#include "updater/procedure/UpdateDialogs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/ui/MessageBox.h"

namespace {

using namespace halvo::updater;

// The fresh root of each test doubles as the install directory whose Resources folder UpdateTexts
// reads.
class UpdateDialogsTest : public halvo::testing::FreshRootTest {
 protected:
  // Writes in binary mode so that the line ends under test reach the reader exactly as given.
  void Strings(const std::string& dir, const std::string& bytes) {
    ASSERT_TRUE(halvo::MakeDirectories(root_ + "/Resources/" + dir));
    std::ofstream(root_ + "/Resources/" + dir + "/strings.txt", std::ios::binary) << bytes;
  }
};

// Lines without an equals sign or with an unknown key are skipped without stopping the reading,
// and a text the file does not name, such as No, keeps its built-in wording.
TEST_F(UpdateDialogsTest, AStringsLineReplacesOnlyItsText) {
  Strings("0409ResourceDir", "KEY_LABEL_YES=Ja\nno equals sign\nKEY_UNKNOWN=x\n");
  UpdateTexts texts;
  EXPECT_EQ(texts.Load(root_, 0x0409), 0x0409u);
  QuestionDialog q(texts, {"1.0", "2.0", "https://u/x.deb"});
  q.Start();
  EXPECT_EQ(q.GetText(halvo::ui::IDOK), "Ja");
  EXPECT_EQ(q.GetText(halvo::ui::IDCANCEL), "No");
  EXPECT_EQ(q.GetText(1000), "Do you want HalvoTSP Update?");
  EXPECT_EQ(q.GetText(1002), "https://u/x.deb");
  EXPECT_EQ(q.Caption(), "HalvoTSP Auto Update");
}

TEST_F(UpdateDialogsTest, LinesAreReadAsTheyStand) {
  // A carriage return before the line feed ends the line; nothing is trimmed;
  // a last line without a line feed is not used.
  Strings("0409ResourceDir", "KEY_LABEL_NO=Nein\r\nKEY_LABEL_UNKNOWN= spaced \nKEY_INF_UPDATE_DONE=Fertig");
  // Starts from the built-in texts, so the unfinished last line shows as "Update Complete" instead
  // of "Fertig".
  UpdateTexts texts;
  texts.Load(root_, 0x0409);
  EXPECT_EQ(texts.Text(KEY_LABEL_NO), "Nein");
  EXPECT_EQ(texts.Text(KEY_LABEL_UNKNOWN), " spaced ");
  EXPECT_EQ(texts.Text(KEY_INF_UPDATE_DONE), "Update Complete");
}

TEST_F(UpdateDialogsTest, AMissingLanguageFallsBackOnceWithANotice) {
  // Empties the record of message boxes first; one left from earlier would spoil the count of
  // exactly one below.
  halvo::ui::TakeMessageBoxes();
  Strings("0409ResourceDir", "KEY_LABEL_YES=Yes!\n");
  UpdateTexts texts;
  // Only 0409 has a file, so asking for 0407 returns the language really loaded, not the one
  // requested.
  EXPECT_EQ(texts.Load(root_, 0x0407), 0x0409u);
  EXPECT_EQ(texts.Text(KEY_LABEL_YES), "Yes!");
  const auto boxes = halvo::ui::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "This language is currently not supported. Defaulting to US English.");
  // Neither file: the built-in texts.
  UpdateTexts builtIn;
  builtIn.Load(root_ + "/nowhere", 0x0407);
  EXPECT_EQ(builtIn.Text(KEY_LABEL_YES), "Yes");
}

TEST_F(UpdateDialogsTest, TheResultDialogNamesEachResult) {
  UpdateTexts texts;
  // The last case, 7, is none of the defined results and pins the fallback: an unknown number
  // reads as cancelled, not as success.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "Auto Update Operation Completed Successfully.Please reboot the system"},
      {-1, "Auto Update Operation Aborted, Please check Event Log for more details"},
      {-2, "Auto Update Operation Cancelled"},
      {-3, "Auto Update Operation Aborted, due to file download error. Please check the event log for more details"},
      {-4, "Auto Update Operation Aborted, Due to invalid URL for Plugin HalvoTSP.exe"},
      {7, "Auto Update Operation Cancelled"},
  };
  for (const auto& [result, text] : cases) {
    ResultDialog r(texts, result, "2.0.0");
    r.Start();
    EXPECT_EQ(r.GetText(1004), text) << result;
    EXPECT_EQ(r.Caption(), "HalvoTSP Auto Update : 2.0.0");
  }
}

TEST_F(UpdateDialogsTest, NobodyAnsweringCountsAsNo) {
  // With neither an answering function nor an output stream there is nobody to ask, and Ask must
  // return false by itself.
  UpdateDialogs dialogs(nullptr, nullptr);
  EXPECT_FALSE(dialogs.Ask({"1", "2", "https://u/x"}));
  // Answers by pressing OK on the real question dialog, so the Yes passes through its own button
  // handling. The 24 characters match the limit RunUpdate sets when it reads both versions.
  UpdateDialogs yes([](QuestionDialog& q) { q.PressOK(); }, nullptr);
  // The longest versions the program reads still let the person agree.
  EXPECT_TRUE(yes.Ask({std::string(24, '1'), std::string(24, '2'), "https://u/x"}));
}

}  // namespace

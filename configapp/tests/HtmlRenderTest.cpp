// Dialogs as forms and posted forms applied back: a masked field arrives
// empty and keeps what it held when left so; no field is cut by the browser
// and a limit is counted in characters; a list refuses an entry it does not
// list.
#include "configapp/web/HtmlRender.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/MessageBox.h"

namespace {

using halvo::configapp::web::ApplyPostedFields;
using halvo::configapp::web::RenderControls;
using halvo::ui::ControlKind;

// A small dialog with one control of each kind these tests post. The field name of a control is
// "c" and its id, so text for the password box 13 is posted as c13. The limits differ on purpose,
// 4 for control 11 and 5 for control 13, so that the same text can be refused by one and taken by
// the other.
class Form : public halvo::ui::Dialog {
 public:
  Form() : Dialog(1) {
    Add(10, ControlKind::Static, "Name:");
    Add(11, ControlKind::Edit).maxChars = 4;
    Add(12, ControlKind::Static, "Password:");
    Add(13, ControlKind::Password, halvo::configapp::web::kMaskedPlaceholder).maxChars = 5;
    Add(14, ControlKind::ListBox).items = {{"HalvoTSP001.tsp", 0}};
    Get(14).selected = 0;
    // Empties the box queue, so that a test which builds a Form and then posts to it sees just the
    // boxes that post raised.
    halvo::ui::TakeMessageBoxes();
  }
};

std::string Boxes() {
  std::string all;
  for (const auto& box : halvo::ui::TakeMessageBoxes()) all += box.text + "\n";
  return all;
}

TEST(HtmlRenderTest, AMaskedFieldArrivesEmptySoThatTypingIsAllItHolds) {
  Form form;
  const std::string html = RenderControls(form);
  // The expected text ends in a pair of quotes, so it matches only when the rendered value is
  // empty.
  EXPECT_NE(html.find("type=\"password\" autocomplete=\"new-password\" name=\"c13\" id=\"c13\" value=\"\""),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("****"), std::string::npos) << html;
  EXPECT_NE(html.find("Left empty, the password is not changed."), std::string::npos) << html;
  EXPECT_EQ(html.find("maxlength"), std::string::npos) << "a browser would cut a longer text: " << html;

  EXPECT_TRUE(ApplyPostedFields(form, {{"c13", ""}}));
  EXPECT_EQ(form.GetText(13), halvo::configapp::web::kMaskedPlaceholder) << "an untouched field changed";
  // Five stars look like a mask but fit the limit of 5 and are a password like any other: they
  // must be stored as typed and not taken for an untouched field.
  for (const std::string typed : {"demo", "*****"}) {
    EXPECT_TRUE(ApplyPostedFields(form, {{"c13", typed}}));
    EXPECT_EQ(form.GetText(13), typed);
  }
  EXPECT_NE(RenderControls(form).find("the password typed before on this sheet is kept"), std::string::npos);
}

// Five é are 10 bytes but 5 characters: too long for control 11 with its limit of 4, and just
// right for control 13 with 5. Counting bytes would refuse even four é, which are 8 bytes.
TEST(HtmlRenderTest, AFieldsLimitIsCountedInCharactersAndALongerTextIsRefusedNamingIt) {
  struct Case {
    int id;
    std::string text;
    bool taken;
  } cases[] = {
      {11, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},               // four é: 8 bytes, 4 characters
      {11, "\xE7\x94\xA8\xE6\x88\xB7\xF0\x9F\x98\x80x", true},      // 用户😀x
      {11, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},      // five é
      {13, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
      {13, "abcdef", false},
  };
  for (const Case& c : cases) {
    // A new form for each case, so that the text, the focus and the boxes checked below come from
    // this one post.
    Form form;
    const std::string before = form.GetText(c.id);
    EXPECT_EQ(ApplyPostedFields(form, {{"c" + std::to_string(c.id), c.text}}), c.taken) << c.text;
    const std::string boxes = Boxes();
    if (c.taken) {
      EXPECT_EQ(form.GetText(c.id), c.text);
      EXPECT_EQ(boxes, "");
    } else {
      EXPECT_EQ(form.GetText(c.id), before) << "a refused text was applied or cut";
      EXPECT_NE(boxes.find("at most " + std::to_string(form.Get(c.id).maxChars) + " characters"), std::string::npos)
          << boxes;
      EXPECT_EQ(form.Focus(), c.id);
    }
  }
}

TEST(HtmlRenderTest, AListRefusesAnEntryItDoesNotList) {
  // The list has one entry, index 0, so 1 is the first index past its end. The long number does
  // not fit a signed 64-bit integer, and " 0" and "0x0" are texts that a lenient parser such as
  // strtol would read as 0.
  for (const std::string index : {"1", "5", "-1", "12345678901234567890", "x", "", " 0", "0x0"}) {
    Form form;
    EXPECT_FALSE(ApplyPostedFields(form, {{"c14", index}})) << index;
    EXPECT_NE(Boxes().find("The list has no entry"), std::string::npos) << index;
    EXPECT_EQ(form.Get(14).selected, 0) << index;
  }
  Form form;
  EXPECT_TRUE(ApplyPostedFields(form, {{"c14", "0"}}));
  EXPECT_EQ(Boxes(), "");
}

}  // namespace

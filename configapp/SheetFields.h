#pragma once
// The settings a script names, each bound to a control of a page of the
// configuration sheet (or of the media-driver dialog), so that `get` and
// `set` go through the same pages and rules as a person does.
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

namespace halvo::configapp {

enum class FieldKind {
  Text,    // an edit: the value is its text
  Secret,  // a masked edit: set only from a file (NAMEFile=PATH), shown hidden
  Check,   // a check box: 0 or 1
  Choice,  // a radio group: one of the listed words
};

struct SheetField {
  const char* name;
  int page;  // the page's position in the sheet (0 General .. 7 Language), -1 for the driver dialog
  FieldKind kind;
  int control;                      // the edit or check box, or the group's first button
  std::vector<const char*> words;   // Choice: a word per button of the group, in order
};

const std::vector<SheetField>& SheetFields();
const SheetField* FindSheetField(const std::string& name);

// The field's value as the dialog shows it (a secret as "<hidden>").
std::string ReadField(const ui::Dialog& dialog, const SheetField& field);
// Does what a person would to give the field this value; false with *error
// when the value is not one the field takes (a word of a choice, 0 or 1).
bool WriteField(ui::Dialog& dialog, const SheetField& field, const std::string& value, std::string* error);

}  // namespace halvo::configapp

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

// A setting keeps the name (and unit) the provider's settings have, as
// halvo-tapi's config-set uses them; the page's own spelling, where it
// differs, is taken as an alias in the page's unit. How many of the
// setting's units a unit of the page is comes from the settings' rules.
struct SheetField {
  const char* name;
  int page;  // the page's position in the sheet (0 General .. 7 Language), -1 for the driver dialog
  FieldKind kind;
  int control;                      // the edit or check box, or the group's first button
  std::vector<const char*> words;   // Choice: a word per button of the group, in order
  const char* alias = nullptr;      // the other spelling, in the page's unit
  bool numbered = false;            // Choice: shown as the button's number, as the setting holds it
  int otherControl = 0;             // Text: a second edit; the enabled one of the two holds the value
};

const std::vector<SheetField>& SheetFields();
// By name or alias; *alias tells which.
const SheetField* FindSheetField(const std::string& name, bool* alias = nullptr);

// The field's value as the dialog shows it (a secret as "<hidden>"), in the
// unit of its name or, with alias, of its alias.
std::string ReadField(const ui::Dialog& dialog, const SheetField& field, bool alias = false);
// Does what a person would to give the field this value; false with *error
// when the value is not one the field takes (a word of a choice, 0 or 1).
bool WriteField(ui::Dialog& dialog, const SheetField& field, const std::string& value, std::string* error,
                bool alias = false);

}  // namespace halvo::configapp

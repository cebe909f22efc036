#pragma once
// One control of a dialog, by id: its kind, text (UTF-8), check state, and
// whether it is enabled and visible. Radio buttons belong to the group that
// starts at the first button's id. A list box holds items with a number each.
#include <string>
#include <vector>

namespace halvo::ui {

enum class ControlKind { Static, Group, Edit, Password, CheckBox, Radio, Button, ListBox };

struct ListItem {
  std::string text;
  long data = 0;
};

struct Control {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  std::string text;
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  int radioGroup = 0;      // radio buttons: the id of the group's first button
  size_t maxChars = 0;     // edits: the longest text a person can type (0: no limit)
  int enablesOnInput = 0;  // edits: the control that typing here enables (0: none)
  bool sorted = false;     // list boxes keep their items sorted by text
  std::vector<ListItem> items;
  int selected = -1;       // list boxes: the selected item, -1 for none
};

}  // namespace halvo::ui

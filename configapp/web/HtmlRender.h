#pragma once
// Dialogs of the headless model as HTML forms, and a person's posted form
// applied back to the model as the clicks and typing it stands for.
#include <map>
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

namespace halvo::configapp::web {

std::string Escape(const std::string& text);
// The controls of a dialog, in template order, as form fields.
std::string RenderControls(const ui::Dialog& dialog);
// A script that puts the focus on the dialog's focused field and selects its text.
std::string RenderFocus(const ui::Dialog& dialog);
// Message boxes as an alert block (empty when there are none).
std::string RenderMessages(const std::vector<std::string>& messages);

// Applies posted fields to the dialog: check boxes, radio groups and list
// selections first (their handlers may enable fields), then typed texts.
// Disabled and hidden controls are left alone; a masked field is rendered
// empty and, posted empty, keeps what it holds. A text longer than its field's limit is
// never cut: the field keeps what it held, the person is told the limit
// (a message box, the field focused) and the result is false, so that the
// action posted with it is not taken.
bool ApplyPostedFields(ui::Dialog& dialog, const std::multimap<std::string, std::string>& fields);
// The label a person sees for a control: the text shown just before it.
std::string FieldLabel(const ui::Dialog& dialog, int id);

// What a masked field holds until a person types into it (the dialog's
// stand-in for a stored password).
inline constexpr const char* kMaskedPlaceholder = "**************";

}  // namespace halvo::configapp::web

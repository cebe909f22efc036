/*
 * Turns a dialog of the headless model into HTML form fields, and plays a posted form back into
 * the dialog as clicks, selections and typing. The two directions meet in the field names: what
 * RenderControls writes as "c" plus a control's id, or "g" plus a radio group's number,
 * ApplyPostedFields looks up under the same spelling, so both must change together. Nothing is
 * kept here between calls; the state lives in the dialog. RenderFocus and RenderMessages add the
 * script and the alert block that go with the fields.
 */
#include "configapp/web/HtmlRender.h"

#include <cstdlib>
#include <set>

namespace halvo::configapp::web {
namespace {

using ui::Control;
using ui::ControlKind;

std::string Id(int id) { return "c" + std::to_string(id); }

// Starts with a space, so that it can follow a tag name or another attribute directly.
std::string Attributes(const Control& c) {
  std::string a = " id=\"" + Id(c.id) + "\"";
  if (!c.enabled) a += " disabled";
  return a;
}

size_t CharCount(const std::string& text) {
  size_t n = 0;
  // In UTF-8 each byte of the form 10xxxxxx continues a character and is not counted: "é" is C3
  // A9, of which only C3 counts, so the result is 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Typing here enables another field at once, as the dialog's handler will
// when the form comes back.
std::string EnablesOnInput(const Control& c) {
  // 0 means that typing here enables no other field. The script tests for the element because a
  // hidden control is not rendered at all.
  if (c.enablesOnInput == 0) return "";
  return " oninput=\"var f=document.getElementById('" + Id(c.enablesOnInput) + "');if(f){f.disabled=false;}\"";
}

// Null means the name was not posted, which differs from posted empty: an unticked check box is
// absent, an untouched password field is there with an empty value. The pointer leads into fields
// and lives as long as that entry.
const std::string* Posted(const std::multimap<std::string, std::string>& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

// A list entry's index as a form names it: decimal digits within the list,
// else -1.
int ListIndex(const std::string& text, size_t count) {
  // Nine digits at most keep the value within an int, and the digit test refuses signs and spaces.
  // In a list of 3 entries "2" gives 2, while "3" and "-1" give -1.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long i = std::strtol(text.c_str(), nullptr, 10);
  return i < static_cast<long>(count) ? static_cast<int>(i) : -1;
}

}  // namespace

// Both kinds of quotes are replaced because the result is put into attribute values as well as
// between tags.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RenderControls(const ui::Dialog& dialog) {
  std::string html;
  for (int id : dialog.Order()) {
    const Control& c = dialog.Get(id);
    if (!c.visible) continue;
    // No maxlength: a browser would cut a longer text without a word. The
    // text reaches ApplyPostedFields, which refuses it naming the limit.
    switch (c.kind) {
      case ControlKind::Group:
        html += "<h3" + Attributes(c) + ">" + Escape(c.text) + "</h3>\n";
        break;
      case ControlKind::Static:
        html += "<div class=\"text\"" + Attributes(c) + ">" + Escape(c.text) + "</div>\n";
        break;
      case ControlKind::Edit:
        html += "<div><input type=\"text\" name=\"" + Id(id) + "\"" + Attributes(c) + EnablesOnInput(c) + " value=\"" +
                Escape(c.text) + "\"></div>\n";
        break;
      case ControlKind::Password:
        // What a masked field holds never goes to the browser, and the field
        // arrives empty, so that what a person types is all it holds; left
        // empty, the field keeps what it held.
        html += "<div><input type=\"password\" autocomplete=\"new-password\" name=\"" + Id(id) + "\"" +
                Attributes(c) + EnablesOnInput(c) + " value=\"\"> <span class=\"note\" id=\"" + Id(id) + "-note\">" +
                (c.text == kMaskedPlaceholder ? "Left empty, the password is not changed."
                                              : "Left empty, the password typed before on this sheet is kept.") +
                "</span></div>\n";
        break;
      case ControlKind::CheckBox:
        // The value is not read when the form comes back; that the name is there means ticked. A
        // change submits the form without a button, so no action is posted with it.
        html += "<div><label><input type=\"checkbox\" name=\"" + Id(id) + "\" value=\"1\"" + Attributes(c) +
                (c.checked ? " checked" : "") + " onchange=\"this.form.requestSubmit()\"> " + Escape(c.text) +
                "</label></div>\n";
        break;
      case ControlKind::Radio:
        // The shared name makes the browser keep one choice per group. The value is the bare id,
        // without the "c": control 12 in group 2 posts g2=12.
        html += "<div><label><input type=\"radio\" name=\"g" + std::to_string(c.radioGroup) + "\" value=\"" +
                std::to_string(id) + "\"" + Attributes(c) + (c.checked ? " checked" : "") +
                " onchange=\"this.form.requestSubmit()\"> " + Escape(c.text) + "</label></div>\n";
        break;
      case ControlKind::Button:
        // A browser posts only the button that was pressed, here as action=click: and its id.
        html += "<div><button type=\"submit\" name=\"action\" value=\"click:" + std::to_string(id) + "\"" +
                Attributes(c) + ">" + Escape(c.text) + "</button></div>\n";
        break;
      case ControlKind::ListBox: {
        html += "<div><select size=\"6\" name=\"" + Id(id) + "\"" + Attributes(c) + ">";
        for (size_t i = 0; i < c.items.size(); ++i) {
          // An entry is posted by its position, not its text, so entries with equal texts stay
          // distinct; ListIndex checks the position against the list as it is when the form comes
          // back.
          html += "<option value=\"" + std::to_string(i) + "\"" +
                  (static_cast<int>(i) == c.selected ? " selected" : "") + ">" + Escape(c.items[i].text) +
                  "</option>";
        }
        html += "</select></div>\n";
        break;
      }
    }
  }
  return html;
}

std::string RenderFocus(const ui::Dialog& dialog) {
  if (dialog.Focus() == 0 || !dialog.WholeTextSelected(dialog.Focus())) return "";
  return "<script>(function(){var e=document.getElementById('" + Id(dialog.Focus()) +
         "');if(e){e.focus();if(e.select)e.select();}})();</script>\n";
}

std::string RenderMessages(const std::vector<std::string>& messages) {
  if (messages.empty()) return "";
  std::string html = "<div id=\"messages\" role=\"alert\">";
  for (const std::string& m : messages) html += "<p class=\"message\">" + Escape(m) + "</p>";
  return html + "</div>\n";
}

// Walks the controls up to id and keeps the latest candidate, so the nearest one wins. "Server: "
// becomes "Server"; with no candidate, control 12 is called "The field c12".
std::string FieldLabel(const ui::Dialog& dialog, int id) {
  std::string label;
  for (int other : dialog.Order()) {
    if (other == id) break;
    const Control& c = dialog.Get(other);
    if (c.kind == ControlKind::Static && c.visible && !c.text.empty()) label = c.text;
    if (c.kind == ControlKind::Radio && c.checked) label = c.text;  // an edit that belongs to the chosen option
  }
  while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
  return label.empty() ? "The field " + Id(id) : label;
}

bool ApplyPostedFields(ui::Dialog& dialog, const std::multimap<std::string, std::string>& fields) {
  std::set<int> groupsDone;
  // Choices first: their handlers decide which fields are open.
  for (int id : dialog.Order()) {
    const Control& c = dialog.Get(id);
    // A browser posts nothing for a disabled or missing field, so without this test an absent
    // check box would be taken for an unticked one.
    if (!c.visible || !c.enabled) continue;
    if (c.kind == ControlKind::CheckBox) {
      const bool want = Posted(fields, Id(id)) != nullptr;
      if (c.checked != want) dialog.Click(id);
    } else if (c.kind == ControlKind::Radio && groupsDone.insert(c.radioGroup).second) {
      // The whole group is settled at its first visible, enabled radio button; groupsDone makes
      // the others of the group pass by.
      const std::string* chosen = Posted(fields, "g" + std::to_string(c.radioGroup));
      if (!chosen) continue;
      const int target = std::atoi(chosen->c_str());
      // The id comes from the form, so it must exist and carry this group's number. An option
      // already chosen is not clicked again.
      if (dialog.Has(target) && dialog.Get(target).radioGroup == c.radioGroup && !dialog.Get(target).checked) {
        dialog.Click(target);
      }
    } else if (c.kind == ControlKind::ListBox) {
      if (const std::string* index = Posted(fields, Id(id))) {
        const int i = ListIndex(*index, c.items.size());
        if (i < 0) {
          dialog.FailOn(id, "The list has no entry " + index->substr(0, 24) + " (it lists " +
                                std::to_string(c.items.size()) + "): nothing was done; reload the page and choose again.");
          return false;
        }
        if (i != c.selected) dialog.SelectItem(id, i);
      }
    }
  }
  // Visibility and enabling are read afresh here, after the clicks and selections above, so a
  // field that a choice has just closed is not typed into.
  for (int id : dialog.Order()) {
    const Control& c = dialog.Get(id);
    if (!c.visible || !c.enabled || (c.kind != ControlKind::Edit && c.kind != ControlKind::Password)) continue;
    const std::string* value = Posted(fields, Id(id));
    if (!value) continue;
    if (c.kind == ControlKind::Password && value->empty()) continue;  // left as it arrived
    // A limit of 0 means none. Characters count, not bytes: 15 times "é" is 30 bytes and still
    // fits a limit of 15.
    if (c.maxChars != 0 && CharCount(*value) > c.maxChars) {
      dialog.FailOn(id, FieldLabel(dialog, id) + " takes at most " + std::to_string(c.maxChars) + " characters (" +
                            std::to_string(CharCount(*value)) +
                            " were typed): it was left as it was and nothing else was done.");
      return false;
    }
    // A typed password counts as typed even when it equals the text the field held.
    if (*value != c.text || c.kind == ControlKind::Password) dialog.Type(id, *value);
  }
  return true;
}

}  // namespace halvo::configapp::web

#include "platform/ui/Dialog.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/ui/MessageBox.h"

namespace halvo::ui {
namespace {

// Characters of a UTF-8 text (code points).
size_t CharCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The first maxChars characters of a UTF-8 text.
std::string FirstChars(const std::string& text, size_t maxChars) {
  size_t n = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == maxChars) break;
  }
  return text.substr(0, i);
}

}  // namespace

void DataExchange::Fail(int id, const std::string& text) {
  failed_ = true;
  dialog_->FailOn(id, text);
}

void DataExchange::Text(int id, std::string& member, size_t maxChars) {
  if (failed_) return;
  if (!save_) {
    dialog_->SetText(id, member);
    return;
  }
  const std::string& text = dialog_->GetText(id);
  if (maxChars != 0 && CharCount(text) > maxChars) {
    Fail(id, "Enter no more than " + std::to_string(maxChars) + " characters.");
    return;
  }
  member = text;
}

void DataExchange::Int(int id, long& member, long min, long max) {
  if (failed_) return;
  if (!save_) {
    dialog_->SetText(id, std::to_string(member));
    return;
  }
  const std::string& text = dialog_->GetText(id);
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  std::string trimmed = start == std::string::npos ? "" : text.substr(start, end - start + 1);
  char* stop = nullptr;
  errno = 0;
  long long value = trimmed.empty() ? 0 : std::strtoll(trimmed.c_str(), &stop, 10);
  const bool number = !trimmed.empty() && *stop == 0 && errno == 0 &&
                      trimmed.find_first_of("0123456789") != std::string::npos &&
                      (trimmed[0] == '-' || trimmed[0] == '+' || (trimmed[0] >= '0' && trimmed[0] <= '9'));
  if (!number) {
    Fail(id, "Enter a whole number.");
    return;
  }
  if (value < min || value > max) {
    Fail(id, "Enter a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ".");
    return;
  }
  member = static_cast<long>(value);
}

void DataExchange::Check(int id, int& member) {
  if (failed_) return;
  if (save_) {
    member = dialog_->IsChecked(id) ? 1 : 0;
  } else {
    dialog_->SetCheck(id, member != 0);
  }
}

void DataExchange::Radio(int firstId, int& member) {
  if (failed_) return;
  std::vector<int> group;
  for (int id : dialog_->Order()) {
    const Control& c = dialog_->Get(id);
    if (c.kind == ControlKind::Radio && c.radioGroup == firstId) group.push_back(id);
  }
  if (save_) {
    member = -1;
    for (size_t i = 0; i < group.size(); ++i) {
      if (dialog_->IsChecked(group[i])) member = static_cast<int>(i);
    }
  } else {
    for (size_t i = 0; i < group.size(); ++i) dialog_->SetCheck(group[i], static_cast<int>(i) == member);
  }
}

Control& Dialog::Add(int id, ControlKind kind, std::string text, int radioGroup) {
  Control& c = controls_[id];
  if (c.id == 0) order_.push_back(id);
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.radioGroup = kind == ControlKind::Radio ? (radioGroup != 0 ? radioGroup : id) : 0;
  return c;
}

Control& Dialog::Get(int id) {
  auto it = controls_.find(id);
  if (it == controls_.end()) throw std::out_of_range("no control " + std::to_string(id));
  return it->second;
}

const Control& Dialog::Get(int id) const {
  auto it = controls_.find(id);
  if (it == controls_.end()) throw std::out_of_range("no control " + std::to_string(id));
  return it->second;
}

void Dialog::CheckRadio(int firstId, int checkedId) {
  for (auto& [id, c] : controls_) {
    if (c.kind == ControlKind::Radio && c.radioGroup == firstId) c.checked = id == checkedId;
  }
}

void Dialog::GotoControl(int id) {
  focus_ = id;
  selectedAll_ = false;
}

void Dialog::SelectAll(int id) {
  focus_ = id;
  selectedAll_ = true;
}

void Dialog::Create() {
  if (created_) return;
  created_ = true;
  UpdateData(false);
  OnInitDialog();
}

bool Dialog::UpdateData(bool save) {
  DataExchange dx(this, save);
  DoDataExchange(dx);
  return !dx.Failed();
}

void Dialog::Type(int id, const std::string& text) {
  Control& c = Get(id);
  if (!c.enabled || !c.visible) return;
  c.text = c.maxChars != 0 ? FirstChars(text, c.maxChars) : text;
  focus_ = id;
  selectedAll_ = false;
  OnCommand(id, Notify::Changed);
}

void Dialog::Click(int id) {
  Control& c = Get(id);
  if (!c.enabled || !c.visible) return;
  if (c.kind == ControlKind::CheckBox) c.checked = !c.checked;
  if (c.kind == ControlKind::Radio) CheckRadio(c.radioGroup, id);
  OnCommand(id, Notify::Clicked);
}

void Dialog::SelectItem(int id, int index) {
  Control& c = Get(id);
  if (!c.enabled || index < -1 || index >= static_cast<int>(c.items.size())) return;
  c.selected = index;
  OnCommand(id, Notify::SelectionChanged);
}

void Dialog::DoubleClick(int id) {
  Control& c = Get(id);
  if (!c.enabled || !c.visible) return;
  OnCommand(id, Notify::DoubleClicked);
}

void Dialog::FocusControl(int id) {
  if (focus_ != 0 && focus_ != id && Has(focus_)) {
    const int old = focus_;
    focus_ = id;
    OnCommand(old, Notify::KillFocus);
  }
  focus_ = id;
  selectedAll_ = false;
  OnCommand(id, Notify::SetFocus);
}

void Dialog::MessageBox(const std::string& text, const std::string& caption) { ShowMessageBox(text, caption); }

void Dialog::FailOn(int id, const std::string& message) {
  MessageBox(message);
  SelectAll(id);
}

}  // namespace halvo::ui

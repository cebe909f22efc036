#include "platform/ui/PropertySheet.h"

#include "platform/base/Utf.h"

namespace halvo::ui {

void PropertySheet::AddPage(PropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
  tabTexts_.emplace_back();
}

void PropertySheet::SetTabText(size_t index, const std::string& text) {
  if (index < tabTexts_.size()) tabTexts_[index] = text;
}

std::string PropertySheet::TabText(size_t index) const {
  if (index >= pages_.size()) return "";
  if (!tabTexts_[index].empty()) return tabTexts_[index];
  const char16_t* title = pages_[index]->Title();
  return title ? Utf16ToUtf8(title) : "";
}

void PropertySheet::SetButtonText(int id, const std::string& text) {
  if (id == IDOK) okText_ = text;
  if (id == IDCANCEL) cancelText_ = text;
  if (id == ID_APPLY_NOW) applyText_ = text;
}

std::string PropertySheet::ButtonText(int id) const {
  if (id == IDOK) return okText_;
  if (id == IDCANCEL) return cancelText_;
  return id == ID_APPLY_NOW ? applyText_ : "";
}

void PropertySheet::Start(int firstPage) {
  state_ = State::Running;
  if (pages_.empty()) return;
  if (firstPage < 0 || firstPage >= static_cast<int>(pages_.size())) firstPage = 0;
  Activate(firstPage);
}

bool PropertySheet::Activate(int index) {
  PropertyPage* page = pages_[static_cast<size_t>(index)];
  page->Create();
  active_ = index;
  return page->OnSetActive();
}

bool PropertySheet::SelectPage(int index) {
  if (state_ != State::Running || index < 0 || index >= static_cast<int>(pages_.size())) return false;
  if (index == active_) return false;
  if (PropertyPage* current = ActivePage(); current && !current->OnKillActive()) return false;
  Activate(index);
  return true;
}

void PropertySheet::PressOK() {
  if (state_ != State::Running) return;
  if (PropertyPage* current = ActivePage(); current && !current->OnKillActive()) return;
  for (PropertyPage* page : pages_) {
    if (page->Created()) page->OnOK();
  }
  state_ = State::Ok;
}

void PropertySheet::PressCancel() {
  if (state_ != State::Running) return;
  for (PropertyPage* page : pages_) {
    if (page->Created()) page->OnCancel();
  }
  state_ = State::Cancelled;
}

bool PropertySheet::PressApply() {
  if (state_ != State::Running) return false;
  if (PropertyPage* current = ActivePage(); current && !current->OnKillActive()) return false;
  for (PropertyPage* page : pages_) {
    if (page->Created()) page->OnApply();
  }
  return true;
}

void PropertySheet::Reopen() {
  if (state_ == State::Ok) state_ = State::Running;
}

}  // namespace halvo::ui

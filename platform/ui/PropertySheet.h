#pragma once
// A property sheet of the headless user interface: pages shown one at a time
// under tabs, with OK, Cancel and Apply. A page may refuse to be left; then
// the sheet stays on it (a tab change, OK and Apply all ask the page first).
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

namespace halvo::ui {

inline constexpr int ID_APPLY_NOW = 12321;

class PropertySheet;

class PropertyPage : public Dialog {
 public:
  using Dialog::Dialog;
  // The tab's text: the page's title, read each time it is shown (it may
  // point into a table whose texts change).
  void SetTitle(const char16_t* title) { title_ = title; }
  const char16_t* Title() const { return title_; }
  PropertySheet* Sheet() const { return sheet_; }

  // Sheet notifications; OnSetActive and OnKillActive may refuse with false.
  virtual bool OnSetActive() { return true; }
  virtual bool OnKillActive() { return UpdateData(true); }
  virtual void OnOK() {}
  virtual void OnCancel() {}
  virtual bool OnApply() { return true; }

 private:
  friend class PropertySheet;
  const char16_t* title_ = nullptr;
  PropertySheet* sheet_ = nullptr;
};

class PropertySheet {
 public:
  enum class State { NotStarted, Running, Ok, Cancelled };

  explicit PropertySheet(std::string caption = "") : title_(std::move(caption)) {}
  virtual ~PropertySheet() = default;

  void AddPage(PropertyPage* page);
  const std::vector<PropertyPage*>& Pages() const { return pages_; }
  int ActiveIndex() const { return active_; }
  PropertyPage* ActivePage() const { return active_ < 0 ? nullptr : pages_[static_cast<size_t>(active_)]; }

  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& Title() const { return title_; }
  // A tab's text: its override when one was set, else the page's title.
  void SetTabText(size_t index, const std::string& text);
  std::string TabText(size_t index) const;
  void SetButtonText(int id, const std::string& text);
  std::string ButtonText(int id) const;

  // Runs the sheet: the first page becomes active.
  void Start(int firstPage = 0);
  State GetState() const { return state_; }
  // A tab click: the active page must let go first. True when the page changed.
  bool SelectPage(int index);
  void PressOK();
  void PressCancel();
  // True when the active page let go (then every page heard of the Apply).
  bool PressApply();
  // After OK, when the host could not store what the pages hold: the sheet
  // runs again on the page it showed, with every edit kept.
  void Reopen();

 private:
  bool Activate(int index);
  std::vector<PropertyPage*> pages_;
  std::vector<std::string> tabTexts_;
  std::string title_;
  std::string okText_ = "OK", cancelText_ = "Cancel", applyText_ = "Apply";
  int active_ = -1;
  State state_ = State::NotStarted;
};

}  // namespace halvo::ui

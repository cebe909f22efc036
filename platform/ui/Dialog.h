#pragma once
// A dialog of the headless user interface: its controls by id, the focus and
// the selection in the focused edit, and the exchange of control values with
// the dialog's members, with the checks a person's typing must pass. Pages
// of a property sheet and modal dialogs derive from it.
#include <map>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace halvo::ui {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// What a person did to a control.
enum class Notify { Clicked, Changed, SetFocus, KillFocus, DoubleClicked, SelectionChanged };

class Dialog;

// One pass of moving values between the controls and the members. When
// saving, the first value that fails its check shows the reason, puts the
// focus on its control with the text selected, and ends the pass as failed;
// later calls of the pass do nothing.
class DataExchange {
 public:
  DataExchange(Dialog* dialog, bool save) : dialog_(dialog), save_(save) {}
  bool Saving() const { return save_; }
  bool Failed() const { return failed_; }

  void Text(int id, std::string& member, size_t maxChars);
  // Integers typed as decimal text with an optional sign; an out-of-range or
  // non-number text fails the pass.
  void Int(int id, long& member, long min, long max);
  void Check(int id, int& member);
  // The index of the checked button of the group starting at firstId, -1 for none.
  void Radio(int firstId, int& member);

 private:
  void Fail(int id, const std::string& text);
  Dialog* dialog_;
  bool save_;
  bool failed_ = false;
};

class Dialog {
 public:
  explicit Dialog(int templateId) : templateId_(templateId) {}
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  int TemplateId() const { return templateId_; }

  // Controls.
  Control& Add(int id, ControlKind kind, std::string text = "", int radioGroup = 0);
  bool Has(int id) const { return controls_.count(id) != 0; }
  Control& Get(int id);
  const Control& Get(int id) const;
  const std::map<int, Control>& Controls() const { return controls_; }
  // The controls in the order they were added (the template's order).
  const std::vector<int>& Order() const { return order_; }

  void SetText(int id, const std::string& text) { Get(id).text = text; }
  const std::string& GetText(int id) const { return Get(id).text; }
  void Enable(int id, bool on) { Get(id).enabled = on; }
  void Show(int id, bool on) { Get(id).visible = on; }
  void SetCheck(int id, bool on) { Get(id).checked = on; }
  bool IsChecked(int id) const { return Get(id).checked; }
  // Checks one button of a radio group and clears the others.
  void CheckRadio(int firstId, int checkedId);

  // Focus and the selection in the focused edit.
  void GotoControl(int id);
  void SelectAll(int id);
  int Focus() const { return focus_; }
  bool WholeTextSelected(int id) const { return focus_ == id && selectedAll_; }

  // The window exists once it was first shown; the values then move.
  bool Created() const { return created_; }
  void Create();
  bool UpdateData(bool save);

  // What a person does: typing replaces an edit's text (cut to the control's
  // limit, as the control would), a click toggles a check box or checks a
  // radio button, then the dialog hears of it.
  void Type(int id, const std::string& text);
  void Click(int id);
  void SelectItem(int id, int index);
  void DoubleClick(int id);
  void FocusControl(int id);

  // Shows a message box over the dialog.
  void MessageBox(const std::string& text, const std::string& caption = "");
  // Puts the focus on a field with its whole text selected (a failed rule).
  void FailOn(int id, const std::string& message);

 protected:
  virtual void OnInitDialog() {}
  virtual void DoDataExchange(DataExchange&) {}
  virtual void OnCommand(int /*id*/, Notify /*what*/) {}

 private:
  int templateId_;
  std::map<int, Control> controls_;
  std::vector<int> order_;
  int focus_ = 0;
  bool selectedAll_ = false;
  bool created_ = false;
};

// A modal dialog: started, driven by a person, and ended with OK or Cancel.
class ModalDialog : public Dialog {
 public:
  using Dialog::Dialog;
  // Creates the window; the dialog runs until EndDialog.
  void Start() { Create(); }
  bool Running() const { return Created() && result_ == 0; }
  int Result() const { return result_; }
  // The OK and Cancel buttons.
  void PressOK() { OnOK(); }
  void PressCancel() { OnCancel(); }

 protected:
  void EndDialog(int result) { result_ = result; }
  // The default OK takes the values and ends the dialog when they pass.
  virtual void OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
  }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

 private:
  int result_ = 0;
};

}  // namespace halvo::ui

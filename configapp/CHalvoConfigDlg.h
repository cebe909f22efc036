#pragma once
// The instance list: one entry per installed provider instance, the first
// selected; Configure (or a double click) asks the host to configure the
// selected instance. With no instance Configure is disabled.
#include "platform/ui/Dialog.h"

class CHalvoConfigDlg : public halvo::ui::ModalDialog {
 public:
  static constexpr int kList = 1000;
  static constexpr int kConfigure = 1009;

  CHalvoConfigDlg() : ModalDialog(102) {
    Add(kList, halvo::ui::ControlKind::ListBox);
    Add(kConfigure, halvo::ui::ControlKind::Button, "Configure");
  }
  // The instance the person asked to configure (1 for the first), then 0 again.
  int TakeRequest() {
    const int r = request_;
    request_ = 0;
    return r;
  }

 protected:
  void OnInitDialog() override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  int request_ = 0;
};

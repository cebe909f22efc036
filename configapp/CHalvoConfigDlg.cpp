/*
 * Fills the instance list and turns a Configure press or double click into a request number held
 * until it is taken.
 */
#include "configapp/CHalvoConfigDlg.h"

#include "configapp/ConfigureSession.h"

void CHalvoConfigDlg::OnInitDialog() {
  halvo::ui::Control& list = Get(kList);
  list.items.clear();
  const unsigned count = halvo::configapp::InstanceCount();
  for (unsigned i = 1; i <= count; ++i) list.items.push_back({halvo::configapp::InstanceName(static_cast<int>(i)), 0});
  list.selected = count > 0 ? 0 : -1;
  Enable(kConfigure, count > 0);
}

void CHalvoConfigDlg::OnCommand(int id, halvo::ui::Notify what) {
  using halvo::ui::Notify;
  const halvo::ui::Control& list = Get(kList);
  if (list.selected < 0) return;
  if ((id == kConfigure && what == Notify::Clicked) || (id == kList && what == Notify::DoubleClicked)) {
    // Rows count from 0 and instances from 1: row 2 requests instance 3.
    request_ = list.selected + 1;
  }
}

#include "configapp/CChooseDriver.h"

#include <climits>

#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"

using Kind = halvo::ui::ControlKind;

namespace {
constexpr int kPortControls[] = {1003, 1004, 1005, 1006, 1007, 1008, 1016, 1017, 1018};
}

CChooseDriver::CChooseDriver() : ModalDialog(129) {
  Add(1000, Kind::Group, "Choose Driver");
  Add(1001, Kind::Radio, "Use Legacy Halvo Wave Driver");
  Add(1002, Kind::Radio, "Use New Halvo Sonara", 1001);
  Add(1006, Kind::Static, "UDP Port Range Start");
  Add(1003, Kind::Edit);
  Add(1007, Kind::Static, "UDP Port Range End");
  Add(1004, Kind::Edit);
  Add(1008, Kind::Static, "Number of Media Channels");
  Add(1005, Kind::Edit).enabled = false;
  Add(1018, Kind::Group, "Notes");
  Add(1016, Kind::Static, "Sonara Port Range settings apply to all TSP instances configured on this operating system");
  Add(1017, Kind::Static, "Each Sonara Channel requires 4 UDP ports (e.g.Port Range 21100-21103 = 1 Sonara Channel)");
}

void CChooseDriver::ShowPortControls(bool on) {
  for (int id : kPortControls) Show(id, on);
}

void CChooseDriver::OnInitDialog() {
  CRegistry reg(HalvoTSP_HKEY);
  DWORD start = 0, end = 0, type = 0;
  bool typeFound = false;
  if (reg.OpenSubkey(RovIdoKey) == 0) {
    if (reg.GetDWORD(&start, "UDPPortRangeStart") != 0) start = 0;
    if (reg.GetDWORD(&end, "UDPPortRangeEnd") != 0) end = 0;
    typeFound = reg.GetDWORD(&type, "WaveDriverType") == 0;
    reg.CloseSubkey();
  }
  start_ = static_cast<int32_t>(start);
  end_ = static_cast<int32_t>(end);
  channels_ = Channels(start_, end_);
  UpdateData(false);
  if (typeFound && type == 0) {
    CheckRadio(1001, 1001);
    ShowPortControls(false);
    choice_ = kLegacy;
  } else if (typeFound && type == 1) {
    CheckRadio(1001, 1002);
    ShowPortControls(true);
    choice_ = kNew;
  }
}

void CChooseDriver::DoDataExchange(halvo::ui::DataExchange& dx) {
  dx.Int(1003, start_, INT_MIN, INT_MAX);
  dx.Int(1004, end_, INT_MIN, INT_MAX);
  if (!dx.Saving()) dx.Int(1005, channels_, INT_MIN, INT_MAX);
}

void CChooseDriver::OnCommand(int id, halvo::ui::Notify what) {
  using halvo::ui::Notify;
  if (what == Notify::Clicked && id == 1002) {
    ShowPortControls(true);
    choice_ = kNew;
  } else if (what == Notify::Clicked && id == 1001) {
    ShowPortControls(false);
    choice_ = kLegacy;
  } else if (what == Notify::SetFocus && (id == 1003 || id == 1004)) {
    UpdateData(true);
    (id == 1003 ? startAtFocus_ : endAtFocus_) = id == 1003 ? start_ : end_;
  } else if (what == Notify::KillFocus && (id == 1003 || id == 1004)) {
    if (!UpdateData(true)) return;
    if ((id == 1003 ? start_ : end_) != (id == 1003 ? startAtFocus_ : endAtFocus_)) {
      channels_ = Channels(start_, end_);
      SetText(1005, std::to_string(channels_));
    }
  }
}

void CChooseDriver::OnOK() {
  if (!UpdateData(true)) return;
  // Compared as unsigned numbers: a negative port is out of range too.
  if (static_cast<unsigned long>(static_cast<uint32_t>(start_)) > 65535 || start_ < 0) {
    FailOn(1003, kPortRangeMessage);
    return;
  }
  if (static_cast<unsigned long>(static_cast<uint32_t>(end_)) > 65535 || end_ < 0) {
    FailOn(1004, kPortRangeMessage);
    return;
  }
  if (end_ < start_) {
    FailOn(1004, kEndBeforeStartMessage);
    return;
  }
  EndDialog(halvo::ui::IDOK);
}

bool CChooseDriver::SaveSettings() {
  if (choice_ == kUnset) return true;
  CRegistry reg(HalvoTSP_HKEY);
  if (reg.OpenSubkey(RovIdoKey) != 0) return false;
  bool ok = true;
  if (choice_ == kNew) {
    ok = reg.SetDWORD(static_cast<unsigned long>(start_), "UDPPortRangeStart") == 0 &&
         reg.SetDWORD(static_cast<unsigned long>(end_), "UDPPortRangeEnd") == 0;
  }
  ok = ok && reg.SetDWORD(static_cast<unsigned long>(choice_), "WaveDriverType") == 0;
  reg.CloseSubkey();
  return ok;
}

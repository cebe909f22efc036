#pragma once
// The media-driver settings dialog: the legacy wave driver or the RTP media
// library, and for the latter the UDP port range all instances share.
#include <string>

#include "platform/ui/Dialog.h"

class CChooseDriver : public halvo::ui::ModalDialog {
 public:
  enum Choice { kUnset = -1, kLegacy = 0, kNew = 1 };
  // The dialog's own messages.
  static constexpr const char* kPortRangeMessage =
      "The UDP Start Port and UDP End Port should be in the range (Min 0 and Max 65535)";
  static constexpr const char* kEndBeforeStartMessage = "The UDP End Range should be greater than UDP Start Range.";

  CChooseDriver();
  // Writes the choice and the range into the media library's key; false when it could not.
  bool SaveSettings();
  int DriverChoice() const { return choice_; }
  // Each channel takes four ports.
  static long Channels(long start, long end) { return (end - start + 1) >> 2; }

 protected:
  void OnInitDialog() override;
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;
  void OnOK() override;

 private:
  void ShowPortControls(bool on);
  long start_ = 0, end_ = 0, channels_ = 0;
  long startAtFocus_ = 0, endAtFocus_ = 0;
  int choice_ = kUnset;
};

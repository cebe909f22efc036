#pragma once
// The Advanced page: the four timers of the link to the Parlow service, all
// edited in seconds (with a fraction for those kept in milliseconds).
#include <string>

#include "configui/pages/ConfigPage.h"

class CAdvancedPage : public ConfigPage {
 public:
  CAdvancedPage();
  void DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info);

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  void DoDataExchange(halvo::ui::DataExchange& dx) override;

 private:
  // The longest text a timer's edit takes ("4294967.295").
  static constexpr size_t kTimerChars = 11;
  // Heartbeat, provider open, synchronous message and connect retry, as the edits hold them.
  std::string texts_[4];
};

#pragma once
// The Advanced page: the four timers of the link to the Parlow service, all
// edited in seconds.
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
  long synchronous_ = 0, heartbeat_ = 0, connectRetry_ = 0, providerOpen_ = 0;
};

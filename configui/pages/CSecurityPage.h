#pragma once
// The Security page: TLS to the Parlow service and the settings of the
// certificate fetch. The authorization string is a secret: its field is
// masked, and a stored one is shown only as a placeholder and kept as it was
// unless a new one is typed.
#include "configui/pages/ConfigPage.h"

class CSecurityPage : public ConfigPage {
 public:
  static constexpr const char* kPlaceholder = "**************";

  CSecurityPage();
  ~CSecurityPage() override;
  void DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info);

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  int secure_ = 0, fetch_ = 0;
  std::string authString_, instanceId_, tolvAddress_, tftpAddress_;
  bool authChanged_ = false;
  long retries_ = 0, retryInterval_ = 0, tolvPort_ = 3804;
  uint32_t certificateStatus_ = 0;
};

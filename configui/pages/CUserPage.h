#pragma once
// The User page: the user name and password the provider logs in with. The
// stored password is never shown: both password fields start with a
// placeholder, and only a password typed anew is handed back.
#include "configui/pages/ConfigPage.h"

class CUserPage : public ConfigPage {
 public:
  static constexpr size_t kMaxUserName = 128;
  static constexpr size_t kMaxPassword = 95;
  static constexpr const char* kPlaceholder = "**************";

  CUserPage();
  ~CUserPage() override;
  void DisplayGetInfo(MainProperty* sheet, const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info);
  bool PasswordChanged() const { return passwordChanged_; }

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  void OnInitDialog() override;
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  std::string userName_, password_, verify_;
  bool passwordChanged_ = false;
};

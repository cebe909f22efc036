#pragma once
// The General page: the provider's version, the sheet's title and language,
// and the auto-update policy (edited on instance 1 only).
#include "configui/pages/ConfigPage.h"

class CGeneralPage : public ConfigPage {
 public:
  CGeneralPage();
  void DisplayGetInfo(MainProperty* sheet, const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info);
  // Whether the telephony service may show windows on a desktop: a service
  // here never does, so hosts always learn no.
  static bool CheckIfServiceAllowedToInteractWithUser();

  bool OnSetActive() override;

 protected:
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  std::string tspVersion_, uiVersion_;
  int policy_ = -1;
  int askBeforeUpdate_ = 0;
  unsigned instance_ = 0;
  MainProperty* sheet_ = nullptr;
};

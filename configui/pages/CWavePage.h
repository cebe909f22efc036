#pragma once
// The Wave page: the instance's automated-voice lines (bounded with the other
// instances' lines to 255 in all), their enumeration and silence settings.
#include "configui/pages/ConfigPage.h"

class CWavePage : public ConfigPage {
 public:
  static constexpr long kAllInstancesLines = 255;

  CWavePage();
  void DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(const CQuenfelTSPUIMsgGetInfo& get, CQuenfelTSPUIMsgSetInfo& set);

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  void OnInitDialog() override;
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  std::string CountText(long count) const;
  long lines_ = 0, instanceCount_ = 0, totalCount_ = 0, maxLines_ = kAllInstancesLines;
  int enumerate_ = 0, enumerateAtDisplay_ = 0, silence_ = 0;
  long energy_ = 0;
};

#pragma once
// The Trace page: the provider's trace switch, files and the categories and
// levels written, turned into the trace mask.
#include "configui/pages/ConfigPage.h"

class CTracePage : public ConfigPage {
 public:
  static constexpr uint32_t kCtiMask = 0xC0030200;
  static constexpr uint32_t kTspiMask = 0xC0030400;
  static constexpr uint32_t kTspErrorMask = 0xC0010001;
  static constexpr uint32_t kTspDetailedMask = 0xC07D0001;

  CTracePage();
  void DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(const CQuenfelTSPUIMsgGetInfo& get, CQuenfelTSPUIMsgSetInfo& set);

  bool OnSetActive() override;

 protected:
  void OnInitDialog() override;
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  void OnCheckOn();
  void OnCheckTsp();
  int on_ = 0, cti_ = 0, tsp_ = 0, tspi_ = 0, level_ = -1;
  long fileSize_ = 0, numFiles_ = 0;
  std::string directory_;
};

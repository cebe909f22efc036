/*
 * Translates between a trace mask and a handful of check boxes and radios. DisplayGetInfo takes
 * the mask apart, and RetrieveSetInfo builds it again and notes whether anything differs from the
 * settings first read. The On box enables the other controls, and the TSP box shows or hides the
 * two level radios.
 */
#include "configui/pages/CTracePage.h"

#include <climits>
#include <cstring>

#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;

CTracePage::CTracePage() : ConfigPage(136, KEY_TAB_TRACE_PAGE) {
  Add(1076, Kind::Group, "Trace");
  Add(1032, Kind::CheckBox, "On");
  Add(1077, Kind::Static, "FileSize");
  Add(1038, Kind::Edit);
  Add(1078, Kind::Static, "No. of files");
  Add(1035, Kind::Edit);
  Add(1079, Kind::Static, "Directory");
  // One less than the field's size leaves room for the terminator; DoDataExchange uses the same
  // limit.
  Add(1037, Kind::Edit).maxChars = S::kPathSize - 1;
  Add(1044, Kind::CheckBox, "TSP Trace");
  Add(1040, Kind::Radio, "Error");
  Add(1041, Kind::Radio, "Detailed", 1040);
  Add(1043, Kind::CheckBox, "CTI Trace");
  Add(1042, Kind::CheckBox, "TSPI Trace");
}

void CTracePage::DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info) {
  const uint32_t mask = info.GetU32(G::kTraceMask);
  on_ = info.GetU32(G::kTraceOn) != 0 ? 1 : 0;
  // One bit stands for each category: bit 9 is in kCtiMask, bit 0 in both TSP masks, bit 10 in
  // kTspiMask. Bit 0x400000 is in the detailed TSP mask but not in the error mask, so it tells the
  // level. For example, 0xC0030201 gives CTI and TSP on, TSPI off and level 0.
  cti_ = (mask >> 9) & 1;
  tsp_ = mask & 1;
  tspi_ = (mask >> 10) & 1;
  level_ = (mask & 1) && (mask & 0x400000) ? 1 : 0;
  fileSize_ = info.GetU32(G::kTraceFileSize);
  numFiles_ = info.GetU32(G::kTraceNumFiles);
  directory_ = info.GetText(G::kTraceFilePath, G::kPathSize);
}

void CTracePage::RetrieveSetInfo(const CQuenfelTSPUIMsgGetInfo& get, CQuenfelTSPUIMsgSetInfo& set) {
  using halvo::settings::GetU32;
  using halvo::settings::PutU32;
  uint8_t* r = set.MutableBytes();
  PutU32(r, S::kTraceOn, static_cast<uint32_t>(on_));
  uint32_t mask = GetU32(r, S::kTraceMask);
  if (cti_) mask |= kCtiMask;
  if (tspi_) mask |= kTspiMask;
  // A level other than 1, including the initial -1, is written as the error level.
  if (tsp_) mask |= level_ == 1 ? kTspDetailedMask : kTspErrorMask;
  PutU32(r, S::kTraceMask, mask);
  PutU32(r, S::kTraceFileSize, static_cast<uint32_t>(fileSize_));
  PutU32(r, S::kTraceNumFiles, static_cast<uint32_t>(numFiles_));
  halvo::configui::CopyTextToField(directory_, r, S::kTraceFilePath, S::kPathSize);
  // The path is compared over the whole field, so bytes after its terminator count as well.
  const bool same = get.GetU32(G::kTraceOn) == static_cast<uint32_t>(on_) && get.GetU32(G::kTraceMask) == mask &&
                    get.GetU32(G::kTraceFileSize) == static_cast<uint32_t>(fileSize_) &&
                    get.GetU32(G::kTraceNumFiles) == static_cast<uint32_t>(numFiles_) &&
                    std::memcmp(get.Bytes() + G::kTraceFilePath, r + S::kTraceFilePath, S::kPathSize) == 0;
  PutU32(r, S::kTraceSettingsChanged, same ? 0 : 1);
}

void CTracePage::DoDataExchange(halvo::ui::DataExchange& dx) {
  dx.Check(1032, on_);
  dx.Check(1043, cti_);
  dx.Check(1044, tsp_);
  dx.Check(1042, tspi_);
  // The upper limit fits the 32-bit fields these two numbers are stored in.
  dx.Int(1038, fileSize_, 0, UINT_MAX);
  dx.Int(1035, numFiles_, 0, UINT_MAX);
  dx.Text(1037, directory_, S::kPathSize - 1);
  dx.Radio(1040, level_);
}

void CTracePage::OnCheckTsp() {
  Show(1040, IsChecked(1044));
  Show(1041, IsChecked(1044));
}

void CTracePage::OnCheckOn() {
  const bool on = IsChecked(1032);
  for (int id : {1038, 1035, 1037, 1044, 1040, 1041, 1043, 1042}) Enable(id, on);
  // While tracing is off the level radios are merely disabled; their visibility is settled when it
  // is on.
  if (on) OnCheckTsp();
}

void CTracePage::OnInitDialog() { OnCheckOn(); }

void CTracePage::OnCommand(int id, halvo::ui::Notify what) {
  if (what != halvo::ui::Notify::Clicked) return;
  if (id == 1032) OnCheckOn();
  if (id == 1044) OnCheckTsp();
  if (id == 1040) level_ = 0;
  if (id == 1041) level_ = 1;
}

bool CTracePage::OnSetActive() {
  Label(1076, KEY_TAB_TRACE_PAGE);
  const int ids[] = {1032, 1077, 1078, 1079, 1044, 1040, 1041, 1043, 1042};
  // The label keys must run on from KEY_LABEL_ON in the order of ids: control 1044, at index 4,
  // takes KEY_LABEL_ON + 4. A new id also needs the bound of 9 raised.
  for (int i = 0; i < 9; ++i) Label(ids[i], KEY_LABEL_ON + i);
  return true;
}

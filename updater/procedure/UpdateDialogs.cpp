#include "updater/procedure/UpdateDialogs.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/ui/MessageBox.h"
#include "updater/procedure/UpdatePage.h"

namespace halvo::updater {
namespace {

struct BuiltIn {
  const char* key;
  const char* text;
};

constexpr BuiltIn kBuiltIn[kTextCount] = {
    {"KEY_QRY_WANT_UPDATE", "Do you want HalvoTSP Update?"},
    {"KEY_LABEL_PREVIOUS_VERSION", "Previous Version"},
    {"KEY_LABEL_NEW_VERSION", "New Version"},
    {"KEY_INF_UPDATE_LOCATION", "Update Location"},
    {"KEY_LABEL_YES", "Yes"},
    {"KEY_LABEL_NO", "No"},
    {"KEY_INF_UPDATE_SUCCESSFUL", "Auto Update Operation Completed Successfully.Please reboot the system"},
    {"KEY_INF_UPDATE_CANCELLED", "Auto Update Operation Cancelled"},
    {"KEY_INF_UPDATE_ABORTED", "Auto Update Operation Aborted, Please check Event Log for more details"},
    {"KEY_INF_UPDATE_DOWNLOAD_ERR",
     "Auto Update Operation Aborted, due to file download error. Please check the event log for more details"},
    {"KEY_INF_UPDATE_INVALID_URL_ERR", "Auto Update Operation Aborted, Due to invalid URL for Plugin HalvoTSP.exe"},
    {"KEY_LABEL_UNKNOWN", "Unknown"},
    {"KEY_INF_CLOSE_RUNNING_APPS",
     "Close all running applications and then click OK to start Auto Update. TSP will not AutoUpdate on Win95/98 "
     "till this is done"},
    {"KEY_INF_CLOSE_RUNNING_APPS_NT",
     "Close all running applications and then click OK to start Auto Update. HalvoTSP will not initialize till the "
     "applications are restarted"},
    {"KEY_INF_RESTART_WINDOWS", "Please Close all your applications. TSP Auto Update will Restart Windows."},
    {"KEY_INF_DOWNLOAD_STARTED", "Downloading HalvoTSP plugin from Server"},
    {"KEY_INF_REMOVE_PROVIDER", "Removing Installed HalvoTSPs from ProviderList"},
    {"KEY_INF_UPGRADE_STARTED", "Upgrading HalvoTSP to latest version"},
    {"KEY_INF_ADD_PROVIDER", "Adding back all the HalvoTSP providers to ProviderList"},
    {"KEY_INF_UPDATE_DONE", "Update Complete"},
    {"KEY_INF_DOWNLOAD_FAILED", "HalvoTSP plugin download failed. Look for detailed errors in Application Event log"},
    {"KEY_INF_CMDLINE_PARAMS_DLG_HEADER", "HalvoTSP Auto Update Command Line Parameters"},
    {"KEY_INF_AUTOINSTALL_DLG_HEADER", "HalvoTSP Auto Update"},
    {"KEY_INF_STATUSBAR_DLG_HEADER", "HalvoTSP Auto Update Status"},
    {"KEY_INF_UPDATE_FAILED",
     "HalvoTSP Auto Update Failed, Errors encountered during silent install of HalvoTSP. Manually Add HalvoTSP "
     "provider/s back to provider list"},
    // An update never rolls the suite back, and installs only what the server offered.
    {"KEY_INF_UPDATE_NOT_NEWER",
     "HalvoTSP Auto Update Aborted, the downloaded HalvoTSP is not newer than the installed one. Look for details in "
     "Application Event log"},
    {"KEY_INF_UPDATE_VERSION_MISMATCH",
     "HalvoTSP Auto Update Aborted, the downloaded HalvoTSP is not the version the server offered. Look for details "
     "in Application Event log"},
};

std::string StringsFile(const std::string& installDirectory, DWORD languageId) {
  char dir[16];
  std::snprintf(dir, sizeof dir, "%04x", static_cast<unsigned>(languageId & 0xFFFF));
  return installDirectory + "/Resources/" + dir + "ResourceDir/strings.txt";
}

std::string Cut(const std::string& text, size_t maxChars) { return text.substr(0, maxChars); }

}  // namespace

void UpdateTexts::Reset() {
  for (size_t i = 0; i < kTextCount; ++i) texts_[i] = kBuiltIn[i].text;
}

int UpdateTexts::Find(const std::string& key) {
  for (int i = 0; i < kTextCount; ++i) {
    if (key == kBuiltIn[i].key) return i;
  }
  return -1;
}

DWORD UpdateTexts::Load(const std::string& installDirectory, DWORD languageId) {
  Reset();
  language_ = languageId;
  std::ifstream in(StringsFile(installDirectory, languageId), std::ios::binary);
  if (!in) {
    languageId = 0x0409;
    in.open(StringsFile(installDirectory, languageId), std::ios::binary);
    language_ = languageId;
    ui::ShowMessageBox("This language is currently not supported. Defaulting to US English.", "HalvoTSP Auto Update");
    if (!in) return languageId;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Lines end at a line feed (a carriage return before it belongs to the
  // line end); a last line without one is not complete and is not used.
  size_t pos = 0;
  for (;;) {
    const size_t lineEnd = bytes.find('\n', pos);
    if (lineEnd == std::string::npos) break;
    size_t end = lineEnd;
    if (end > pos && bytes[end - 1] == '\r') --end;
    const std::string line = bytes.substr(pos, end - pos);
    pos = lineEnd + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int slot = Find(line.substr(0, eq));
    if (slot >= 0) texts_[static_cast<size_t>(slot)] = Cut(line.substr(eq + 1), kMaxChars);
  }
  return languageId;
}

QuestionDialog::QuestionDialog(const UpdateTexts& texts, UpdateInfo info)
    : ui::ModalDialog(102), texts_(texts), info_(std::move(info)) {
  Add(1000, ui::ControlKind::Static);
  Add(1005, ui::ControlKind::Static);
  Add(1006, ui::ControlKind::Static);
  Add(1007, ui::ControlKind::Static);
  Add(1008, ui::ControlKind::Static);
  Add(1003, ui::ControlKind::Group);
  Add(1002, ui::ControlKind::Static);
  Add(ui::IDOK, ui::ControlKind::Button);
  Add(ui::IDCANCEL, ui::ControlKind::Button);
}

void QuestionDialog::OnInitDialog() {
  caption_ = texts_.Text(KEY_INF_AUTOINSTALL_DLG_HEADER);
  SetText(1007, texts_.Text(KEY_LABEL_NEW_VERSION));
  SetText(1005, texts_.Text(KEY_LABEL_PREVIOUS_VERSION));
  SetText(1000, texts_.Text(KEY_QRY_WANT_UPDATE));
  SetText(1003, texts_.Text(KEY_INF_UPDATE_LOCATION));
  SetText(ui::IDOK, texts_.Text(KEY_LABEL_YES));
  SetText(ui::IDCANCEL, texts_.Text(KEY_LABEL_NO));
}

void QuestionDialog::DoDataExchange(ui::DataExchange& dx) {
  dx.Text(1006, info_.previousVersion, 24);
  dx.Text(1008, info_.newVersion, 24);
  dx.Text(1002, info_.location, 1024);
}

ResultDialog::ResultDialog(const UpdateTexts& texts, int result, std::string newVersion)
    : ui::ModalDialog(129), texts_(texts), result_(result), newVersion_(std::move(newVersion)) {
  Add(1004, ui::ControlKind::Static);
  Add(ui::IDOK, ui::ControlKind::Button);
}

int ResultDialog::TextSlotOf(int result) {
  switch (result) {
    case 0: return KEY_INF_UPDATE_SUCCESSFUL;
    case -1: return KEY_INF_UPDATE_ABORTED;
    case -3: return KEY_INF_UPDATE_DOWNLOAD_ERR;
    case -4: return KEY_INF_UPDATE_INVALID_URL_ERR;
    default: return KEY_INF_UPDATE_CANCELLED;
  }
}

void ResultDialog::OnInitDialog() {
  caption_ = texts_.Text(KEY_INF_AUTOINSTALL_DLG_HEADER) + " : " + newVersion_;
  SetText(1004, Cut(texts_.Text(TextSlotOf(result_)), 300));
}

StatusWindow::StatusWindow(const UpdateTexts& texts) : ui::Dialog(131) {
  Add(1011, ui::ControlKind::Static);
  caption_ = texts.Text(KEY_INF_STATUSBAR_DLG_HEADER);
}

void StatusWindow::SetStatus(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!Created()) Create();
  SetText(1011, text);
}

std::string StatusWindow::Status() const {
  std::lock_guard lock(mutex_);
  return GetText(1011);
}

std::string StatusWindow::Caption() const {
  std::lock_guard lock(mutex_);
  return caption_;
}

bool UpdateDialogs::Ask(const UpdateInfo& info) {
  QuestionDialog dialog(texts_, info);
  dialog.Start();
  if (answer_) {
    answer_(dialog);
  } else if (page_ != nullptr) {
    if (out_) *out_ << texts_.Text(KEY_QRY_WANT_UPDATE) << " (answer it on halvo-config's web page)\n" << std::flush;
    if (page_->Ask(dialog.Info(), texts_.Language())) dialog.PressOK();
  }
  if (dialog.Running()) dialog.PressCancel();
  const bool yes = dialog.Result() == ui::IDOK;
  if (out_) *out_ << texts_.Text(KEY_QRY_WANT_UPDATE) << " " << (yes ? texts_.Text(KEY_LABEL_YES) : texts_.Text(KEY_LABEL_NO)) << "\n";
  return yes;
}

void UpdateDialogs::SetStatus(int slot) {
  status_.SetStatus(texts_.Text(slot));
  if (page_ != nullptr) page_->Status(slot);
  if (out_) *out_ << texts_.Text(slot) << "\n";
}

void UpdateDialogs::ShowResult(int result, const std::string& newVersion) {
  ResultDialog dialog(texts_, result, newVersion);
  dialog.Start();
  lastResultText_ = dialog.GetText(1004);
  if (page_ != nullptr) page_->Result(result);
  if (out_) *out_ << dialog.Caption() << ": " << lastResultText_ << "\n";
  dialog.PressOK();
}

}  // namespace halvo::updater

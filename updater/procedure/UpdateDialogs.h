#pragma once
// What a person sees of an update: the program's 27 texts (built in, each
// replaceable per language from strings.txt), the question dialog offering
// the update, the result dialog and the status window. The dialogs are
// models of the headless user interface; a front end (a script answering
// with --yes or --no, a web page, a test) shows and answers them.
#include <array>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/base/Types.h"
#include "platform/ui/Dialog.h"

namespace halvo::updater {

class UpdatePagePublisher;

enum TextKey {
  KEY_QRY_WANT_UPDATE, KEY_LABEL_PREVIOUS_VERSION, KEY_LABEL_NEW_VERSION, KEY_INF_UPDATE_LOCATION,
  KEY_LABEL_YES, KEY_LABEL_NO, KEY_INF_UPDATE_SUCCESSFUL, KEY_INF_UPDATE_CANCELLED, KEY_INF_UPDATE_ABORTED,
  KEY_INF_UPDATE_DOWNLOAD_ERR, KEY_INF_UPDATE_INVALID_URL_ERR, KEY_LABEL_UNKNOWN, KEY_INF_CLOSE_RUNNING_APPS,
  KEY_INF_CLOSE_RUNNING_APPS_NT, KEY_INF_RESTART_WINDOWS, KEY_INF_DOWNLOAD_STARTED, KEY_INF_REMOVE_PROVIDER,
  KEY_INF_UPGRADE_STARTED, KEY_INF_ADD_PROVIDER, KEY_INF_UPDATE_DONE, KEY_INF_DOWNLOAD_FAILED,
  KEY_INF_CMDLINE_PARAMS_DLG_HEADER, KEY_INF_AUTOINSTALL_DLG_HEADER, KEY_INF_STATUSBAR_DLG_HEADER,
  KEY_INF_UPDATE_FAILED, KEY_INF_UPDATE_NOT_NEWER, KEY_INF_UPDATE_VERSION_MISMATCH, kTextCount
};

class UpdateTexts {
 public:
  static constexpr size_t kMaxChars = 1023;
  UpdateTexts() { Reset(); }
  void Reset();
  // The slot whose key is exactly key, or -1.
  static int Find(const std::string& key);
  // Built-in texts, then those of installDirectory/Resources/<id>ResourceDir/strings.txt
  // (8-bit, KEY=value lines ending in a line feed). A language without a
  // file falls back to 0409 with one notice; returns the language used.
  DWORD Load(const std::string& installDirectory, DWORD languageId);
  const std::string& Text(int slot) const { return texts_[static_cast<size_t>(slot)]; }
  // The language the last Load used.
  DWORD Language() const { return language_; }

 private:
  std::array<std::string, kTextCount> texts_;
  DWORD language_ = 0x0409;
};

// What the question dialog shows (each value cut to the dialog's limits).
struct UpdateInfo {
  std::string previousVersion;  // TSPVersion
  std::string newVersion;       // PluginVersion
  std::string location;         // PluginURL: what the update downloads
};

class QuestionDialog : public ui::ModalDialog {
 public:
  QuestionDialog(const UpdateTexts& texts, UpdateInfo info);
  const UpdateInfo& Info() const { return info_; }
  const std::string& Caption() const { return caption_; }

 protected:
  void OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  const UpdateTexts& texts_;
  UpdateInfo info_;
  std::string caption_;
};

class ResultDialog : public ui::ModalDialog {
 public:
  ResultDialog(const UpdateTexts& texts, int result, std::string newVersion);
  static int TextSlotOf(int result);
  std::string Caption() const { return caption_; }

 protected:
  void OnInitDialog() override;

 private:
  const UpdateTexts& texts_;
  int result_;
  std::string newVersion_;
  std::string caption_;
};

// The status window: set from the procedure's thread, read by a front end.
class StatusWindow : public ui::Dialog {
 public:
  explicit StatusWindow(const UpdateTexts& texts);
  void SetStatus(const std::string& text);
  std::string Status() const;
  std::string Caption() const;

 private:
  mutable std::mutex mutex_;
  std::string caption_;
};

// The dialogs of one update run, and who answers them.
class UpdateDialogs {
 public:
  // answer drives the question dialog (pressing OK or Cancel); without one,
  // nobody is there to say yes and the question counts as cancelled.
  using Answer = std::function<void(QuestionDialog&)>;
  UpdateDialogs(Answer answer, std::ostream* out) : answer_(std::move(answer)), out_(out) {}
  UpdateTexts& Texts() { return texts_; }
  // Without an answer, the question goes to halvo-config's web page, and the
  // status and result of a run asked there follow it.
  void ShowOnPage(UpdatePagePublisher* page) { page_ = page; }
  // True when the person chose to update.
  bool Ask(const UpdateInfo& info);
  void SetStatus(int slot);
  void ShowResult(int result, const std::string& newVersion);
  // What was shown, for front ends and tests.
  std::string Status() const { return status_.Status(); }
  std::string LastResultText() const { return lastResultText_; }

 private:
  UpdateTexts texts_;
  Answer answer_;
  std::ostream* out_;
  UpdatePagePublisher* page_ = nullptr;
  StatusWindow status_{texts_};
  std::string lastResultText_;
};

}  // namespace halvo::updater

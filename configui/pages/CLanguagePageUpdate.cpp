// The Language page's locale update: the version file, the installer, its
// signature check and its start.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "configui/pages/CLanguagePage.h"
#include "platform/eventlog/EventLog.h"
#include "platform/http/Download.h"
#include "platform/http/SignatureCheck.h"
#include "platform/process/Process.h"

using halvo::configui::Text;

namespace {

// Event ids by type.
constexpr unsigned kErrorEvent = 0xC0000003, kWarningEvent = 0x80000002, kInformationEvent = 0x40000001;

halvo::ProgramEnd RunKit(const std::string& directory, const std::string& program) {
  return halvo::RunProgramToEnd(program, {}, nullptr, directory);
}

// The code of a failed download: its HTTP status when one came, else the kind of failure.
unsigned DownloadCode(const halvo::http::DownloadResult& r) {
  return r.status != 0 ? static_cast<unsigned>(r.status) : static_cast<unsigned>(r.error);
}

// A line of the version file, at most limit characters of it.
std::string ReadLine(std::istream& in, size_t limit) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.substr(0, limit);
}

double DecimalVersion(const std::string& text) { return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr); }

}  // namespace

void WriteEventLog(unsigned short type, const char* format, ...) {
  const DWORD id = type == EVENTLOG_ERROR_TYPE     ? kErrorEvent
                   : type == EVENTLOG_WARNING_TYPE ? kWarningEvent
                                                   : kInformationEvent;
  va_list args;
  va_start(args, format);
  halvo::ReportEventText("Halvo TSP", type, id, format, args);
  va_end(args);
}

void CLanguagePage::LogError(const std::string& text, unsigned code, const std::string& detail) {
  WriteEventLog(EVENTLOG_ERROR_TYPE, "%s failed with 0x%08X : Details are - %s", text.c_str(), code, detail.c_str());
}

std::string CLanguagePage::InstallFile(const std::string& fileName) const {
  if (!installDir_.empty() && installDir_.back() == '/') return installDir_ + fileName;
  return installDir_ + "/" + fileName;
}

std::string CLanguagePage::GetUrl(const std::string& fileName) {
  url_ = "https://" + tftp_ + ":" + std::to_string(kUpdatePort) + "/" + fileName;
  return url_;
}

long CLanguagePage::GetFile(const std::string& url, const std::string& fileName) {
  halvo::http::DownloadOptions options;
  options.userAgent = "HalvoTSP File download";
  options.caFile = trust_.caFile;
  lastFile_ = InstallFile(fileName);
  const halvo::http::DownloadResult r = halvo::http::DownloadToFile(url, lastFile_, options);
  using halvo::http::DownloadError;
  switch (r.error) {
    case DownloadError::None:
      return 0;
    case DownloadError::Setup:
      LogError("InternetOpen", DownloadCode(r), r.detail);
      return -1;
    case DownloadError::Connect:
      LogError("InternetOpenUrl", DownloadCode(r), r.detail);
      MessageBox(Text(KEY_NETWORK_ERROR));
      return -4;
    case DownloadError::Status:
      WriteEventLog(EVENTLOG_ERROR_TYPE, "InternetOpenURL failed StatusCode = %ld, StatusText = %s", r.status,
                    r.statusText.c_str());
      MessageBox(Text(KEY_LOCALE_UPDATE_ERROR));
      return -4;
    case DownloadError::Transfer:
      LogError("InternetReadFile", DownloadCode(r), r.detail);
      return -1;
    case DownloadError::File:
      WriteEventLog(EVENTLOG_ERROR_TYPE, "Caught CFileException File = %s, cause = %s", lastFile_.c_str(),
                    r.detail.c_str());
      return -1;
  }
  return -1;
}

int CLanguagePage::DownloadCheckSumFile() {
  if (tftp_.empty()) return -1;
  return static_cast<int>(GetFile(GetUrl(kVersionFile), kVersionFile));
}

int CLanguagePage::DownloadLocaleFile() { return static_cast<int>(GetFile(GetUrl(kInstaller), kInstaller)); }

int CLanguagePage::VerifyCheckSumFile() {
  const std::string path = InstallFile(kVersionFile);
  int result = 0;
  {
    std::ifstream in(path);
    const std::string id = ReadLine(in, 39);
    const std::string version = ReadLine(in, 19);
    if (in && id != localeId_ && DecimalVersion(version) > DecimalVersion(localeVersion_)) {
      localeVersion_ = version;
      localeId_ = id;
      result = 1;
    }
  }
  unlink(path.c_str());
  return result;
}

int CLanguagePage::updateLocaleFiles() {
  if (DownloadLocaleFile() != 0) return -1;
  const std::string installer = InstallFile(kInstaller);
  const std::string signature = installer + kSignatureSuffix;
  int result = -1;
  std::string error;
  bool told = false;  // a failed fetch has shown its own message
  if (trust_.publicKeyFile.empty()) {
    error = "no public key is set for locale kits";
  } else if (GetFile(GetUrl(std::string(kInstaller) + kSignatureSuffix), std::string(kInstaller) + kSignatureSuffix) !=
             0) {
    error = "the signature of the locale kit could not be fetched";
    told = true;
  } else if (halvo::http::VerifyDetachedSignature(installer, signature, trust_.publicKeyFile, &error)) {
    error.clear();
  }
  // A kit whose signature does not check is never started. The kit runs to
  // its end before its file goes (a kit that is a script is read by its
  // interpreter after it started), and its exit status says whether the
  // locale files were updated.
  if (error.empty() && chmod(installer.c_str(), 0700) != 0) error = "the locale kit could not be made executable";
  if (error.empty()) {
    const halvo::ProgramEnd end = (runner_ ? runner_ : RunKit)(installDir_, installer);
    if (end.Succeeded()) {
      result = 0;
    } else {
      // The code is the one a shell gives: 128 + the signal for a kit a signal ended.
      LogError("Locale kit " + installer, static_cast<unsigned>(end.ShellCode()), end.Describe());
      MessageBox(Text(KEY_FILE_ERROR));
    }
  } else {
    LogError("Locale kit signature check", 0, error);
    if (!told) MessageBox(Text(KEY_FILE_ERROR));
  }
  unlink(signature.c_str());
  unlink(installer.c_str());
  return result;
}

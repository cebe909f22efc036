#include "rtpperf/Exports.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/module/Module.h"
#include "rtpperf/Collector.h"
#include "rtpperf/Exposition.h"
#include "rtpperf/Registration.h"

namespace {
constexpr HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT kSelfRegError = static_cast<HRESULT>(0x80040200u);

struct Session {
  std::mutex lock;
  int opened = 0;
  halvo::rtpperf::BlockReader reader;
  const char* state = "not collected yet";
};
Session& TheSession() {
  static Session* session = new Session;
  return *session;
}

// Whether the caller's value names the category.
bool AsksForCategory(const char16_t* valueName, DWORD categoryIndex) {
  if (valueName == nullptr) return true;
  const std::string text = halvo::Utf16ToUtf8(std::u16string_view(valueName, halvo::Utf16Length(valueName, 4096)));
  if (text.empty() || text == "Global") return true;
  if (text == "Foreign" || text == "Costly") return false;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos && word.size() < 10 &&
        std::stoul(word) == categoryIndex)
      return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

HRESULT FromWin32(DWORD status) {
  return status == 0 ? 0 : static_cast<HRESULT>((status & 0xFFFFu) | 0x80070000u);
}
}  // namespace

extern "C" {

DWORD OpenPerfMon(const char16_t*) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> hold(s.lock);
  ++s.opened;
  s.reader.Open();  // nothing published yet is no failure: a later collection looks again
  return ERROR_SUCCESS;
}

DWORD CollectPerfMon(const char16_t* valueName, void** data, DWORD* totalBytes, DWORD* objectTypes) {
  if (data == nullptr || *data == nullptr || totalBytes == nullptr || objectTypes == nullptr)
    return ERROR_INVALID_PARAMETER;
  const DWORD room = *totalBytes;
  *totalBytes = 0;
  *objectTypes = 0;
  halvo::rtpperf::Registered registered;
  Session& s = TheSession();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!halvo::rtpperf::ReadRegistration(&registered)) {
    s.state = "the RTP counters are not registered";
    return ERROR_SUCCESS;
  }
  if (registered.disabled) {
    s.state = "collection is turned off (\"Disable Performance Counters\")";
    return ERROR_SUCCESS;
  }
  if (!AsksForCategory(valueName, registered.firstCounter)) return ERROR_SUCCESS;
  std::vector<halvo::rtpperf::InstanceSample> instances;
  const auto status = s.reader.Collect(&instances);
  s.state = halvo::rtpperf::StatusText(status);
  const std::string text = halvo::rtpperf::FormatExposition(instances);
  if (text.size() > room) return ERROR_MORE_DATA;
  std::memcpy(*data, text.data(), text.size());
  *data = static_cast<char*>(*data) + text.size();
  *totalBytes = static_cast<DWORD>(text.size());
  *objectTypes = 1;
  return ERROR_SUCCESS;
}

DWORD ClosePerfMon() {
  Session& s = TheSession();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.opened > 0 && --s.opened == 0) s.reader.Close();
  return ERROR_SUCCESS;
}

HRESULT DllRegisterServer() {
  const std::string path = halvo::ModulePathFromAddress(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return kSelfRegError;
  return FromWin32(halvo::rtpperf::RegisterCategory(path));
}

HRESULT DllUnregisterServer() { return FromWin32(halvo::rtpperf::UnregisterCategory()); }

HRESULT DllGetClassObject(const void*, const void*, void** object) {
  if (object != nullptr) *object = nullptr;
  return kClassNotAvailable;
}

HRESULT DllCanUnloadNow() {
  Session& s = TheSession();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.opened == 0 ? 0 : 1;
}

}  // extern "C"

const char* RtpMonLastCollectionState() {
  Session& s = TheSession();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.state;
}

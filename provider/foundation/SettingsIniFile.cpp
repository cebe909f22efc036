#include "provider/foundation/SettingsIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/base/Paths.h"
#include "platform/base/Utf.h"
#include "platform/memory/SecureWipe.h"

namespace halvo::settings {
namespace {

// A file far larger than the three lines is not ours to parse in full.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxLine = 1023;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

IniContent::~IniContent() { SecureWipe(password, sizeof(password)); }

std::string CommonAppDataFolder() { return RootPath("var/lib/halvo"); }

bool IniFilePath(const char* instanceText, std::string* folder, std::string* file) {
  if (!instanceText) return false;
  size_t n = strnlen(instanceText, 4);
  if (n < 1 || n > 3) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = instanceText[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  *folder = CommonAppDataFolder() + "/HalvoTSP";
  *file = *folder + "/HalvoTSP" + instanceText + ".ini";
  return true;
}

void ReadIniContent(const char* instanceText, IniContent* out) {
  out->userFound = false;
  out->passwordFound = false;
  std::string folder, path;
  if (!IniFilePath(instanceText, &folder, &path)) return;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // The buffer is zeroed and wiped whole: it is sized to the file (three
  // short lines), one byte over so that a file grown since is noticed and
  // read on up to the bound.
  struct stat st {};
  size_t capacity = kMaxFileBytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<size_t>(st.st_size) < kMaxFileBytes) {
    capacity = static_cast<size_t>(st.st_size) + 1;
  }
  std::vector<char> data(capacity);
  size_t size = 0;
  auto readOn = [&] {
    while (size < data.size()) {
      ssize_t n = read(fd, data.data() + size, data.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += static_cast<size_t>(n);
    }
  };
  readOn();
  if (size == data.size() && data.size() < kMaxFileBytes) {
    std::vector<char> whole(kMaxFileBytes);
    std::memcpy(whole.data(), data.data(), size);
    SecureWipe(data.data(), data.size());
    data.swap(whole);
    readOn();
  }
  close(fd);
  ParseIniContent(data.data(), size, instanceText, out);
  SecureWipe(data.data(), data.size());
}

void ParseIniContent(const char* data, size_t size, const char* instanceText, IniContent* out) {
  out->userFound = false;
  out->passwordFound = false;
  const std::string userKey = std::string("USERID") + instanceText + "=";
  const std::string sizeKey = std::string("PASSWORDSIZE") + instanceText + "=";
  const std::string passwordKey = std::string("PASSWORD") + instanceText + "=";
  size_t pos = 0;
  while (pos < size) {
    // One line: up to its line feed, at most kMaxLine bytes.
    size_t end = pos;
    while (end < size && end - pos < kMaxLine && data[end] != '\n') ++end;
    std::string_view line(data + pos, end - pos);
    pos = end < size && data[end] == '\n' ? end + 1 : end;

    if (StartsWith(line, userKey)) {
      std::string_view value = line.substr(userKey.size());
      size_t stop = 0;
      while (stop < value.size() && value[stop] != '\r' && value[stop] != '\n' &&
             static_cast<unsigned char>(value[stop]) != 0xFF) {
        ++stop;
      }
      std::u16string name = Utf8ToUtf16(value.substr(0, stop));
      if (name.size() > kMaxUserNameChars) name.resize(kMaxUserNameChars);
      out->userName = name;
      out->userFound = true;
    } else if (StartsWith(line, sizeKey)) {
      std::string_view digits = line.substr(sizeKey.size());
      if (!digits.empty() && digits.back() == '\r') digits.remove_suffix(1);
      if (digits.empty() || digits.size() > 9) continue;
      size_t length = 0;
      bool ok = true;
      for (char c : digits) {
        if (c < '0' || c > '9') ok = false;
        length = length * 10 + static_cast<size_t>(c - '0');
      }
      if (!ok) continue;
      // The password bytes follow their key directly; a size line above the
      // field keeps at most kMaxPasswordBytes of them.
      if (size - pos < passwordKey.size() || std::memcmp(data + pos, passwordKey.data(), passwordKey.size()) != 0) {
        continue;
      }
      pos += passwordKey.size();
      size_t kept = length < kMaxPasswordBytes ? length : kMaxPasswordBytes;
      if (size - pos < kept) continue;  // a cut file holds no usable password
      SecureWipe(out->password, sizeof(out->password));
      std::memcpy(out->password, data + pos, kept);
      out->passwordLength = kept;
      out->passwordFound = true;
      pos += length < size - pos ? length : size - pos;
    }
  }
}

bool DeleteIniFile(const char* instanceText) {
  std::string folder, path;
  if (!IniFilePath(instanceText, &folder, &path)) return false;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool WriteIniContent(const char* instanceText, const std::u16string& userName, const uint8_t* password,
                     size_t passwordLength) {
  std::string folder, path;
  if (!IniFilePath(instanceText, &folder, &path)) return false;
  if (!MakeDirectories(folder, 0700)) return false;
  // The file holds the password: written for its owner only, beside the old
  // one, and put in its place whole, so that a failed write keeps the old
  // user name and password and no reader finds them missing.
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::string text = std::string("USERID") + instanceText + "=" + Utf16ToUtf8(userName) + "\n";
  bool ok = WriteAll(fd, text.data(), text.size());
  if (ok && password) {
    if (passwordLength > kMaxPasswordBytes) passwordLength = kMaxPasswordBytes;
    text = std::string("PASSWORDSIZE") + instanceText + "=" + std::to_string(passwordLength) + "\n" + "PASSWORD" +
           instanceText + "=";
    ok = WriteAll(fd, text.data(), text.size()) && WriteAll(fd, password, passwordLength);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace halvo::settings

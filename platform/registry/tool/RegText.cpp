#include "platform/registry/tool/RegText.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/Hex.h"
#include "platform/base/Utf.h"

namespace halvo::regtext {
namespace {

constexpr const char* kHeader = "HALVO-REG 1";

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool PlainText(const std::string& bytes) {
  // Printable UTF-8 (no control characters) followed by exactly one NUL.
  if (bytes.empty() || bytes.back() != '\0') return false;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Parses a quoted text at text[*pos]; moves *pos behind the closing quote.
bool Unquote(const std::string& text, size_t* pos, std::string* out) {
  if (*pos >= text.size() || text[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (++i >= text.size()) return false;
      *out += text[i];
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    } else {
      *out += c;
    }
  }
  return false;
}

LONG ExportTree(HKEY key, const std::string& path, std::ostream& out) {
  out << "[" << path << "]\n";
  for (DWORD i = 0;; ++i) {
    std::vector<char> name(REG_MAX_VALUE_NAME + 1);
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD type = 0, size = 0;
    LONG r = RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) return r;
    std::string data(size, '\0');
    nameLength = static_cast<DWORD>(name.size());
    r = RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type,
                      reinterpret_cast<BYTE*>(data.data()), &size);
    if (r != ERROR_SUCCESS) return r;
    data.resize(size);
    std::string valueName(name.data(), nameLength);
    out << (valueName.empty() ? std::string("@") : QuoteName(valueName)) << "=" << FormatData(type, data) << "\n";
  }
  out << "\n";
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char name[REG_MAX_KEY_NAME + 1];
    DWORD nameLength = sizeof(name);
    LONG r = RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) return r;
    children.emplace_back(name, nameLength);
  }
  for (const std::string& child : children) {
    HKEY sub = nullptr;
    LONG r = RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub);
    if (r != ERROR_SUCCESS) return r;
    r = ExportTree(sub, path + "\\" + child, out);
    RegCloseKey(sub);
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool ParseKeyName(const std::string& full, HKEY* root, std::string* subKey, std::string* rootName) {
  size_t slash = full.find('\\');
  std::string head = Upper(full.substr(0, slash));
  if (head == "HKLM" || head == "HKEY_LOCAL_MACHINE") {
    *root = HKEY_LOCAL_MACHINE;
    *rootName = "HKEY_LOCAL_MACHINE";
  } else if (head == "HKU" || head == "HKEY_USERS") {
    *root = HKEY_USERS;
    *rootName = "HKEY_USERS";
  } else {
    return false;
  }
  *subKey = slash == std::string::npos ? std::string() : full.substr(slash + 1);
  return true;
}

std::string QuoteName(const std::string& name) { return Quote(name); }

std::string FormatData(DWORD type, const std::string& bytes) {
  char buffer[32];
  if (type == REG_DWORD && bytes.size() == 4) {
    DWORD v = 0;
    std::memcpy(&v, bytes.data(), 4);
    std::snprintf(buffer, sizeof(buffer), "dword:%08x", v);
    return buffer;
  }
  if (type == REG_SZ && PlainText(bytes)) return Quote(bytes.substr(0, bytes.size() - 1));
  std::snprintf(buffer, sizeof(buffer), "hex(%u):", type);
  std::string out = buffer;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof(buffer), i ? ",%02x" : "%02x", static_cast<unsigned char>(bytes[i]));
    out += buffer;
  }
  return out;
}

bool ParseData(const std::string& text, DWORD* type, std::string* bytes) {
  bytes->clear();
  if (text.rfind("dword:", 0) == 0) {
    std::string digits = text.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    DWORD v = 0;
    for (char c : digits) {
      int d = HexDigitValue(c);
      if (d < 0) return false;
      v = (v << 4) | static_cast<DWORD>(d);
    }
    *type = REG_DWORD;
    bytes->assign(reinterpret_cast<const char*>(&v), 4);
    return true;
  }
  if (!text.empty() && text[0] == '"') {
    size_t pos = 0;
    if (!Unquote(text, &pos, bytes) || pos != text.size()) return false;
    bytes->push_back('\0');
    *type = REG_SZ;
    return true;
  }
  if (text.rfind("hex(", 0) == 0) {
    size_t close = text.find("):", 4);
    if (close == std::string::npos || close == 4 || close > 14) return false;
    unsigned long long t = 0;
    for (size_t i = 4; i < close; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      t = t * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (t > 0xFFFFFFFFull) return false;
    std::string hex = text.substr(close + 2);
    size_t i = 0;
    while (i < hex.size()) {
      if (i + 2 > hex.size()) return false;
      int hi = HexDigitValue(hex[i]), lo = HexDigitValue(hex[i + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes->push_back(static_cast<char>((hi << 4) | lo));
      i += 2;
      if (i < hex.size()) {
        if (hex[i] != ',' || i + 1 == hex.size()) return false;
        ++i;
      }
    }
    *type = static_cast<DWORD>(t);
    return true;
  }
  return false;
}

LONG ExportKey(HKEY root, const std::string& rootName, const std::string& subKey, std::ostream& out) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) return r;
  out << kHeader << "\n\n";
  r = ExportTree(key, subKey.empty() ? rootName : rootName + "\\" + subKey, out);
  RegCloseKey(key);
  return r;
}

LONG Import(std::istream& in, std::string* error) {
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    *error = "not a halvo-reg file (first line must be \"HALVO-REG 1\")";
    return ERROR_INVALID_DATA;
  }
  HKEY current = nullptr;
  LONG result = ERROR_SUCCESS;
  for (int number = 2; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    auto fail = [&](const std::string& what, LONG code) {
      *error = "line " + std::to_string(number) + ": " + what;
      result = code;
    };
    if (line[0] == '[') {
      if (line.back() != ']') {
        fail("bad key line", ERROR_INVALID_DATA);
        break;
      }
      if (current) RegCloseKey(current);
      current = nullptr;
      HKEY root = nullptr;
      std::string sub, rootName;
      if (!ParseKeyName(line.substr(1, line.size() - 2), &root, &sub, &rootName)) {
        fail("unknown root key", ERROR_INVALID_DATA);
        break;
      }
      LONG r = sub.empty() ? RegOpenKeyExA(root, nullptr, 0, KEY_ALL_ACCESS, &current)
                           : RegCreateKeyExA(root, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &current, nullptr);
      if (r != ERROR_SUCCESS) {
        fail("cannot create key (error " + std::to_string(r) + ")", r);
        break;
      }
      continue;
    }
    if (!current) {
      fail("value outside a key", ERROR_INVALID_DATA);
      break;
    }
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!Unquote(line, &pos, &name)) {
      fail("bad value name", ERROR_INVALID_DATA);
      break;
    }
    if (pos >= line.size() || line[pos] != '=') {
      fail("'=' expected", ERROR_INVALID_DATA);
      break;
    }
    DWORD type = 0;
    std::string bytes;
    if (!ParseData(line.substr(pos + 1), &type, &bytes)) {
      fail("bad value data", ERROR_INVALID_DATA);
      break;
    }
    LONG r = RegSetValueExA(current, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()));
    if (r != ERROR_SUCCESS) {
      fail("cannot set value (error " + std::to_string(r) + ")", r);
      break;
    }
  }
  if (current) RegCloseKey(current);
  return result;
}

// A text value as a person reads it. Some texts are kept as UTF-16 through
// the 8-bit functions (the provider's user name is): they end in a 16-bit
// zero, which a text written with the 8-bit terminator alone never does, and
// are shown converted, in any script. Their bytes need not hold a zero
// before the end (用户 is 28 75 37 62 00 00), so the end decides, not a
// zero inside. Bytes that are no valid UTF-16 text are shown as 8-bit text.
std::string ShowText(const std::string& bytes) {
  const std::string narrow(bytes.c_str());
  const size_t size = bytes.size();
  if (size < 4 || size % 2 != 0 || bytes[size - 1] != '\0' || bytes[size - 2] != '\0') return narrow;
  std::u16string wide;
  size_t i = 0;
  for (; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (c == 0) break;
    if (c < 0x20 || c == 0x7F) return narrow;
    wide += c;
  }
  if (bytes.find_first_not_of('\0', i) != std::string::npos) return narrow;
  // Surrogates only in pairs.
  for (size_t k = 0; k < wide.size(); ++k) {
    const char16_t c = wide[k];
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < wide.size() && wide[k + 1] >= 0xDC00 && wide[k + 1] <= 0xDFFF) {
      ++k;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return narrow;
    }
  }
  return halvo::Utf16ToUtf8(wide);
}

}  // namespace halvo::regtext

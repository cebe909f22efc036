// halvo-reg: reads and writes the registry from the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/Paths.h"
#include "platform/base/Utf.h"
#include "platform/cli/CommandLineFault.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/registry/tool/RegText.h"

namespace {

const char* const kUsageLine = "usage: halvo-reg COMMAND KEY|FILE [ARGUMENTS] [OPTIONS]";

const char* const kHelp =
    "usage: halvo-reg COMMAND KEY|FILE [ARGUMENTS] [OPTIONS]\n"
    "  halvo-reg query  KEY [/v NAME | /ve] [/s]\n"
    "  halvo-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  halvo-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  halvo-reg copy   KEY TARGETKEY [/s] [/f]\n"
    "  halvo-reg export KEY FILE [/y]\n"
    "  halvo-reg import FILE\n"
    "\n"
    "KEY is ROOT\\path with ROOT one of HKLM, HKEY_LOCAL_MACHINE, HKU, HKEY_USERS.\n"
    "Options may also be written with '-' (-v). /ve names the unnamed value.\n"
    "  query   shows the values of KEY (or the one value), /s also those of its subkeys.\n"
    "  add     creates KEY and, with /v or /ve, sets the value. TYPE: REG_SZ (default),\n"
    "          REG_EXPAND_SZ, REG_MULTI_SZ (items separated by the two characters \\0),\n"
    "          REG_DWORD (decimal or 0x hex), REG_BINARY (hex digits). Text is UTF-8.\n"
    "          /f is accepted; nothing is ever asked.\n"
    "  delete  deletes the value (/v, /ve), all values (/va), or KEY with its subkeys.\n"
    "  copy    copies the values of KEY into TARGETKEY (created when missing), with /s\n"
    "          also its subkeys; TARGETKEY may not lie inside KEY.\n"
    "  export  writes KEY and its subkeys to FILE (created with mode 0600, replaced).\n"
    "  import  writes the keys and values of FILE.\n"
    "\n"
    "Export file format (UTF-8 text, one item per line):\n"
    "  HALVO-REG 1                         first line\n"
    "  ; comment                           ignored, as are empty lines\n"
    "  [HKEY_LOCAL_MACHINE\\Software\\X]    a key (full path), created on import\n"
    "  \"Name\"=dword:0000001e               REG_DWORD of 4 bytes, hex\n"
    "  \"Name\"=\"text\"                       REG_SZ: the text and one NUL\n"
    "  @=\"text\"                            the unnamed value\n"
    "  \"Name\"=hex(3):01,02,ff              any type (decimal number), exact bytes\n"
    "Within quotes, \\\" and \\\\ stand for \" and \\.\n"
    "\n"
    "The registry lives in $HALVO_ROOT/var/lib/halvo/registry.db. Exit status 0 on\n"
    "success, 2 for a bad command line (nothing is changed), 1 when the command failed.\n";

// The command failed while it ran: what failed and what to check.
int Fail(const std::string& message) {
  std::cerr << "ERROR: " << message << "\n";
  return halvo::cli::kExitRunFailed;
}

// The command line itself is wrong: refused before anything is read or changed.
int Refuse(const std::string& what) {
  halvo::cli::ReportBadCommandLine(kUsageLine, what);
  return halvo::cli::kExitBadCommandLine;
}

// The parent of a key's full name ("HKLM\\a\\b" gives "HKLM\\a"), or the name itself for a root.
std::string ParentOf(const std::string& key) {
  const size_t cut = key.rfind('\\');
  return cut == std::string::npos ? key : key.substr(0, cut);
}

// A registry call failed on key (and, when value is given, on that value of
// it): what failed, where, and what to check for the error found.
int FailCode(const std::string& what, LONG code, const std::string& key, const std::string* value = nullptr) {
  const std::string store = halvo::RootPath("var/lib/halvo/registry.db");
  std::string reason, check;
  if (code == ERROR_FILE_NOT_FOUND && value) {
    reason = "no such value";
    check = "check the value's name ('halvo-reg query " + key + "' lists the values of the key)";
  } else if (code == ERROR_FILE_NOT_FOUND) {
    reason = "no such key";
    check = "check the key's path ('halvo-reg query " + ParentOf(key) + "' lists the keys there) and that " + store +
            " is the registry meant (set HALVO_ROOT to choose another)";
  } else if (code == ERROR_ACCESS_DENIED) {
    reason = "access denied";
    check = "check that this user may read and write " + store + ", or set HALVO_ROOT to a folder of your own";
  } else if (code == ERROR_TIMEOUT) {
    reason = "the registry stayed busy";
    check = "another process held " + store + " too long; try again";
  } else {
    reason = "failed";
    check = "check that " + store + " is a registry file this user may read and that its disk is not full";
  }
  std::string where = "key " + key;
  if (value) where = "value " + (value->empty() ? std::string("(Default)") : *value) + " of " + where;
  return Fail(what + " " + where + ": " + reason + " (error " + std::to_string(code) + "); " + check);
}

std::string UnknownRoot(const std::string& key) {
  return "unknown root key in " + key + " (HKLM, HKEY_LOCAL_MACHINE, HKU or HKEY_USERS)";
}

struct Options {
  std::vector<std::string> positional;
  bool hasValue = false;  // /v or /ve given
  std::string value;
  bool allValues = false;
  bool recurse = false;
  std::string type = "REG_SZ";
  bool hasData = false;
  std::string data;
};

bool IsOption(const std::string& a, const char* name) {
  return (a[0] == '/' || a[0] == '-') && strcasecmp(a.c_str() + 1, name) == 0;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "option " + a + " needs an argument";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    // Only known options count as options: a path such as /tmp/x.txt is an argument.
    if (a.empty() || (a[0] != '/' && a[0] != '-') || a.size() == 1) {
      o->positional.push_back(a);
    } else if (IsOption(a, "v")) {
      if (!next(&o->value)) return false;
      o->hasValue = true;
    } else if (IsOption(a, "ve")) {
      o->hasValue = true;
      o->value.clear();
    } else if (IsOption(a, "va")) {
      o->allValues = true;
    } else if (IsOption(a, "s")) {
      o->recurse = true;
    } else if (IsOption(a, "t")) {
      if (!next(&o->type)) return false;
    } else if (IsOption(a, "d")) {
      if (!next(&o->data)) return false;
      o->hasData = true;
    } else if (IsOption(a, "f") || IsOption(a, "y")) {
      // Nothing is ever asked.
    } else {
      o->positional.push_back(a);
    }
  }
  return true;
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return nullptr;
  }
}

std::string ShowData(DWORD type, const std::string& bytes) {
  char buffer[16];
  if (type == REG_DWORD && bytes.size() == 4) {
    DWORD v = 0;
    std::memcpy(&v, bytes.data(), 4);
    std::snprintf(buffer, sizeof(buffer), "0x%x", v);
    return buffer;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) return halvo::regtext::ShowText(bytes);
  if (type == REG_MULTI_SZ) {
    std::string out;
    size_t pos = 0;
    while (pos < bytes.size() && bytes[pos] != '\0') {
      std::string item(bytes.c_str() + pos);
      if (!out.empty()) out += "\\0";
      out += item;
      pos += item.size() + 1;
    }
    return out;
  }
  std::string out;
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof(buffer), "%02X", c);
    out += buffer;
  }
  return out;
}

void PrintValue(const std::string& name, DWORD type, const std::string& bytes) {
  const char* typeName = TypeName(type);
  std::string t = typeName ? typeName : "REG_TYPE_" + std::to_string(type);
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << t << "    " << ShowData(type, bytes) << "\n";
}

// The value's name as stored (names match without case).
std::string StoredName(HKEY key, const std::string& name) {
  for (DWORD i = 0;; ++i) {
    std::vector<char> buffer(REG_MAX_VALUE_NAME + 1);
    DWORD length = static_cast<DWORD>(buffer.size());
    if (RegEnumValueA(key, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::string stored(buffer.data(), length);
    if (strcasecmp(stored.c_str(), name.c_str()) == 0) return stored;
  }
  return name;
}

LONG QueryTree(HKEY key, const std::string& path, bool recurse) {
  std::cout << path << "\n";
  for (DWORD i = 0;; ++i) {
    std::vector<char> name(REG_MAX_VALUE_NAME + 1);
    DWORD nameLength = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LONG r = RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) return r;
    std::string data(size, '\0');
    nameLength = static_cast<DWORD>(name.size());
    r = RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                      &size);
    if (r != ERROR_SUCCESS) return r;
    data.resize(size);
    PrintValue(std::string(name.data(), nameLength), type, data);
  }
  std::cout << "\n";
  for (DWORD i = 0;; ++i) {
    char name[REG_MAX_KEY_NAME + 1];
    DWORD nameLength = sizeof(name);
    LONG r = RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) return r;
    std::string child(name, nameLength);
    if (!recurse) {
      std::cout << path << "\\" << child << "\n";
      continue;
    }
    HKEY sub = nullptr;
    r = RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub);
    if (r != ERROR_SUCCESS) return r;
    r = QueryTree(sub, path + "\\" + child, true);
    RegCloseKey(sub);
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

std::string FullName(const std::string& rootName, const std::string& sub) {
  return sub.empty() ? rootName : rootName + "\\" + sub;
}

int Query(HKEY root, const std::string& rootName, const std::string& sub, const Options& o) {
  // Every value shown comes from one snapshot: a store made meanwhile is
  // shown whole or not at all, never half of one with half of another.
  halvo::registry::ReadBatch snapshot;
  const std::string path = FullName(rootName, sub);
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) return FailCode("cannot open", r, path);
  if (o.hasValue) {
    DWORD type = 0, size = 0;
    r = RegQueryValueExA(key, o.value.c_str(), nullptr, &type, nullptr, &size);
    std::string data(size, '\0');
    if (r == ERROR_SUCCESS) {
      r = RegQueryValueExA(key, o.value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    }
    if (r != ERROR_SUCCESS) {
      RegCloseKey(key);
      return FailCode("cannot read", r, path, &o.value);
    }
    data.resize(size);
    std::cout << path << "\n";
    PrintValue(StoredName(key, o.value), type, data);
    RegCloseKey(key);
    return 0;
  }
  r = QueryTree(key, path, o.recurse);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? 0 : FailCode("cannot read", r, path);
}

bool BuildData(const Options& o, DWORD* type, std::string* bytes, std::string* error) {
  const std::string t = o.type;
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    *type = t == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
    *bytes = o.data + std::string(1, '\0');
  } else if (t == "REG_MULTI_SZ") {
    *type = REG_MULTI_SZ;
    bytes->clear();
    size_t pos = 0;
    while (o.hasData && !o.data.empty()) {
      size_t sep = o.data.find("\\0", pos);
      *bytes += o.data.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
      *bytes += '\0';
      if (sep == std::string::npos) break;
      pos = sep + 2;
    }
    *bytes += '\0';
  } else if (t == "REG_DWORD") {
    *type = REG_DWORD;
    const std::string d = o.hasData ? o.data : "0";
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(d.c_str(), &end, 0);
    if (d.empty() || d[0] == '-' || *end || errno || v > 0xFFFFFFFFull) {
      *error = "REG_DWORD data must be a number from 0 to 0xFFFFFFFF";
      return false;
    }
    DWORD dv = static_cast<DWORD>(v);
    bytes->assign(reinterpret_cast<const char*>(&dv), 4);
  } else if (t == "REG_BINARY") {
    *type = REG_BINARY;
    std::string digits;
    for (char c : o.data) {
      if (c != ',' && c != ' ') digits += c;
    }
    std::string csv;
    for (size_t i = 0; i < digits.size(); i += 2) csv += (i ? "," : "") + digits.substr(i, 2);
    if (digits.size() % 2 || !halvo::regtext::ParseData("hex(3):" + csv, type, bytes)) {
      *error = "REG_BINARY data must be pairs of hex digits";
      return false;
    }
  } else {
    *error = "unknown type " + t;
    return false;
  }
  return true;
}

int Add(HKEY root, const std::string& rootName, const std::string& sub, const Options& o) {
  DWORD type = 0;
  std::string bytes, error;
  if (o.hasValue && !BuildData(o, &type, &bytes, &error)) return Refuse(error);
  HKEY key = nullptr;
  LONG r = sub.empty() ? RegOpenKeyExA(root, nullptr, 0, KEY_ALL_ACCESS, &key)
                       : RegCreateKeyExA(root, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return FailCode(sub.empty() ? "cannot open" : "cannot create", r, FullName(rootName, sub));
  if (o.hasValue) {
    r = RegSetValueExA(key, o.value.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return FailCode("cannot set", r, FullName(rootName, sub), &o.value);
  std::cout << "The operation completed successfully.\n";
  return 0;
}

LONG DeleteTree(HKEY parent, const std::string& sub) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(parent, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (r != ERROR_SUCCESS) return r;
  while (r == ERROR_SUCCESS) {
    char name[REG_MAX_KEY_NAME + 1];
    DWORD nameLength = sizeof(name);
    r = RegEnumKeyExA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_SUCCESS) r = DeleteTree(key, std::string(name, nameLength));
  }
  RegCloseKey(key);
  if (r != ERROR_NO_MORE_ITEMS) return r;
  return RegDeleteKeyA(parent, sub.c_str());
}

int Delete(HKEY root, const std::string& rootName, const std::string& sub, const Options& o) {
  const std::string path = FullName(rootName, sub);
  LONG r = ERROR_SUCCESS;
  if (o.hasValue || o.allValues) {
    HKEY key = nullptr;
    r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (r != ERROR_SUCCESS) return FailCode("cannot open", r, path);
    if (o.hasValue) {
      r = RegDeleteValueA(key, o.value.c_str());
    } else {
      std::vector<std::string> names;
      for (DWORD i = 0; r == ERROR_SUCCESS; ++i) {
        std::vector<char> name(REG_MAX_VALUE_NAME + 1);
        DWORD nameLength = static_cast<DWORD>(name.size());
        r = RegEnumValueA(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_SUCCESS) names.emplace_back(name.data(), nameLength);
      }
      r = r == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : r;
      for (const std::string& name : names) {
        if (r == ERROR_SUCCESS) r = RegDeleteValueA(key, name.c_str());
      }
    }
    RegCloseKey(key);
  } else {
    if (sub.empty()) return Refuse("a root key cannot be deleted");
    r = DeleteTree(root, sub);
  }
  if (r != ERROR_SUCCESS) return FailCode("cannot delete", r, path, o.hasValue ? &o.value : nullptr);
  std::cout << "The operation completed successfully.\n";
  return 0;
}

LONG CopyTree(HKEY from, HKEY to, bool recurse) {
  LONG r = ERROR_SUCCESS;
  for (DWORD i = 0; r == ERROR_SUCCESS; ++i) {
    std::vector<char> name(REG_MAX_VALUE_NAME + 1);
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD type = 0, size = 0;
    r = RegEnumValueA(from, i, name.data(), &nameLength, nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) break;
    const std::string valueName(name.data(), nameLength);
    std::vector<BYTE> data(size + 1);
    DWORD got = size;
    r = RegQueryValueExA(from, valueName.c_str(), nullptr, &type, data.data(), &got);
    if (r == ERROR_SUCCESS) r = RegSetValueExA(to, valueName.c_str(), 0, type, data.data(), got);
  }
  if (r != ERROR_NO_MORE_ITEMS) return r;
  r = ERROR_SUCCESS;
  for (DWORD i = 0; recurse && r == ERROR_SUCCESS; ++i) {
    char name[REG_MAX_KEY_NAME + 1];
    DWORD nameLength = sizeof(name);
    r = RegEnumKeyExA(from, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) break;
    const std::string sub(name, nameLength);
    HKEY fromSub = nullptr, toSub = nullptr;
    r = RegOpenKeyExA(from, sub.c_str(), 0, KEY_READ, &fromSub);
    if (r == ERROR_SUCCESS) {
      r = RegCreateKeyExA(to, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &toSub,
                          nullptr);
    }
    if (r == ERROR_SUCCESS) r = CopyTree(fromSub, toSub, true);
    if (fromSub != nullptr) RegCloseKey(fromSub);
    if (toSub != nullptr) RegCloseKey(toSub);
  }
  return r == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : r;
}

int Copy(HKEY root, const std::string& rootName, const std::string& sub, const std::string& target,
         const Options& o) {
  HKEY toRoot = nullptr;
  std::string toSub, toRootName;
  if (!halvo::regtext::ParseKeyName(target, &toRoot, &toSub, &toRootName)) return Refuse(UnknownRoot(target));
  const auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  if (toRoot == root && (lower(toSub) == lower(sub) || lower(toSub).rfind(lower(sub) + "\\", 0) == 0 || sub.empty())) {
    return Refuse("the target key lies inside the key copied");
  }
  HKEY from = nullptr, to = nullptr;
  LONG r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &from);
  if (r != ERROR_SUCCESS) return FailCode("cannot open", r, FullName(rootName, sub));
  r = RegCreateKeyExA(toRoot, toSub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &to,
                      nullptr);
  if (r == ERROR_SUCCESS) r = CopyTree(from, to, o.recurse);
  RegCloseKey(from);
  if (to != nullptr) RegCloseKey(to);
  if (r != ERROR_SUCCESS) return FailCode("cannot copy to " + FullName(toRootName, toSub) + " from", r, FullName(rootName, sub));
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Export(HKEY root, const std::string& rootName, const std::string& sub, const std::string& file) {
  std::ostringstream text;
  LONG r = ERROR_SUCCESS;
  {
    halvo::registry::ReadBatch snapshot;  // the export is of one moment
    r = halvo::regtext::ExportKey(root, rootName, sub, text);
  }
  if (r != ERROR_SUCCESS) return FailCode("cannot export", r, FullName(rootName, sub));
  // The export may hold credentials: only its owner may read it.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail("cannot create " + file + ": " + std::strerror(errno));
  fchmod(fd, 0600);
  const std::string s = text.str();
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return Fail("cannot write " + file + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return Fail("cannot write " + file + ": " + std::strerror(errno));
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Import(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot open " + file);
  std::string error;
  LONG r = halvo::regtext::Import(in, &error);
  if (r != ERROR_SUCCESS) return Fail(file + ": " + error);
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Refuse("no command given (query, add, delete, copy, export or import)");
  if (IsOption(argv[1], "?") || IsOption(argv[1], "-help") || IsOption(argv[1], "h")) {
    std::cout << kHelp;
    return 0;
  }
  const std::string command = argv[1];
  const auto is = [&](const char* name) { return strcasecmp(command.c_str(), name) == 0; };
  const bool isImport = is("import"), isExport = is("export"), isCopy = is("copy");
  if (!isImport && !isExport && !isCopy && !is("query") && !is("add") && !is("delete")) {
    const bool looksLikeOption = command.size() > 1 && (command[0] == '-' || command[0] == '/');
    return Refuse(std::string(looksLikeOption ? "unknown option " : "unknown command ") + command +
                  " (the command comes first: query, add, delete, copy, export or import)");
  }
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, &o, &error)) return Refuse(error);
  const size_t wanted = isExport || isCopy ? 2 : 1;
  if (o.positional.size() != wanted) {
    const char* arguments = isImport ? "FILE" : isExport ? "KEY FILE" : isCopy ? "KEY TARGETKEY" : "KEY";
    std::string what = command + " takes " + arguments;
    if (o.positional.size() > wanted) what += "; extra argument " + o.positional[wanted];
    return Refuse(what);
  }
  if (isImport) return Import(o.positional[0]);
  HKEY root = nullptr;
  std::string sub, rootName;
  if (!halvo::regtext::ParseKeyName(o.positional[0], &root, &sub, &rootName)) return Refuse(UnknownRoot(o.positional[0]));
  if (is("query")) return Query(root, rootName, sub, o);
  if (is("add")) return Add(root, rootName, sub, o);
  if (is("delete")) return Delete(root, rootName, sub, o);
  if (isExport) return Export(root, rootName, sub, o.positional[1]);
  return Copy(root, rootName, sub, o.positional[1], o);
}

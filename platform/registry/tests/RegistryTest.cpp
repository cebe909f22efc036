/*
 * Runs the registry functions, the transaction and batch types and the halvo-reg tool against a
 * database under the test's own $HALVO_ROOT. Many tests write through one process, thread or
 * function family and read back through another, so that what is stored decides the result. A
 * second process is forked when it runs code of the test, and spawned by RunTool when it is
 * halvo-reg; it reports by its exit status, with different numbers for different failed steps.
 * Where the order of two processes matters, pipes carry it: a byte means go on, a closed end means
 * the other side is gone or done.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Paths.h"
#include "platform/base/Utf.h"
#include "platform/registry/OsVersion.h"
#include "platform/registry/ProcessId.h"
#include "platform/registry/RegChangeEvent.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/registry/RegistryWriteTransaction.h"
#include "platform/registry/RegistryTestSeam.h"
#include "platform/registry/RegistryNotifier.h"
#include "platform/registry/tests/RegistryTestSupport.h"

extern char** environ;

namespace {

using halvo::testing::FreshRootTest;
using halvo::testing::RunInChild;

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

HKEY Create(HKEY root, const char* path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

// Passes the bytes of data as they are, with no terminator added, so a caller that wants a stored
// zero at the end puts it into the string: "first" with length 6 stores one, "abc" stores three
// bytes.
LONG SetA(HKEY key, const char* name, DWORD type, const std::string& data) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

// Reads a value through the A or W family; returns the result, fills type and bytes.
LONG Get(HKEY key, const char* name, bool wide, DWORD* type, std::string* bytes) {
  // Asks twice: the first call has no buffer and reports the size, the second fills a buffer of
  // that size. When the first call fails, bytes is left as the caller had it, so check the result
  // before looking at it.
  DWORD size = 0;
  std::u16string wname = halvo::Utf8ToUtf16(name);
  // Both calls use the same family, because the size depends on it: the value sz below is 7 bytes
  // through the 8-bit function and 6 units, 12 bytes, through the wide one.
  auto query = [&](BYTE* data, DWORD* cb) {
    return wide ? RegQueryValueExW(key, wname.c_str(), nullptr, type, data, cb)
                : RegQueryValueExA(key, name, nullptr, type, data, cb);
  };
  LONG r = query(nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  bytes->assign(size, '\0');
  r = query(reinterpret_cast<BYTE*>(bytes->data()), &size);
  bytes->resize(size);
  return r;
}

// Low byte first, so U+20AC becomes AC 20. No terminator is added; callers append two zero bytes
// where they want one. A character outside the basic plane is already two units in s and gives
// four bytes.
std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Expects the same type and bytes back through the family that wrote them, including texts without
// a terminator, UTF-16 bytes stored through the 8-bit function, empty data and the key's unnamed
// value. Afterwards it crosses the families, where texts are converted and binary data is not.
TEST_F(FreshRootTest, ValuesRoundTripByteExact) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Test");
  // The length is given because the bytes hold zeros: as a plain C string this would stop after
  // 1e. As a little-endian DWORD it is 0x8000001E, with the top bit set.
  const std::string dword("\x1e\x00\x00\x80", 4);
  struct Case {
    const char* name;
    bool wide;
    DWORD type;
    std::string data;
  } cases[] = {
      {"sz", false, REG_SZ, std::string("h\xC3\xA9llo\0", 7)},
      {"szNoTerminator", false, REG_SZ, "abc"},
      {"szUtf16Inside", false, REG_SZ, Utf16Bytes(u"Z\u00E9\uFFFF") + std::string("\0\0", 2)},
      {"wsz", true, REG_SZ, Utf16Bytes(u"W\u20AC") + std::string("\0\0", 2)},
      {"multi", false, REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"wmulti", true, REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5))},
      {"dword", false, REG_DWORD, dword},
      {"binary", false, REG_BINARY, std::string("\x00\xFF\x00\x7F\x80", 5)},
      {"emptyBinary", false, REG_BINARY, ""},
      {"", false, REG_SZ, std::string("default\0", 8)},
  };
  for (const Case& c : cases) {
    std::u16string wname = halvo::Utf8ToUtf16(c.name);
    LONG r = c.wide ? RegSetValueExW(key, wname.c_str(), 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                     static_cast<DWORD>(c.data.size()))
                    : SetA(key, c.name, c.type, c.data);
    ASSERT_EQ(r, ERROR_SUCCESS) << c.name;
  }
  for (const Case& c : cases) {
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(key, c.name, c.wide, &type, &bytes), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(bytes, c.data) << c.name;
  }
  // Text written by one family reads converted through the other.
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(key, "sz", true, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, Utf16Bytes(std::u16string(u"h\u00E9llo\0", 6)));
  ASSERT_EQ(Get(key, "wsz", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("W\xE2\x82\xAC\0", 5));
  // Binary data is never converted.
  ASSERT_EQ(Get(key, "binary", true, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\x00\xFF\x00\x7F\x80", 5));
  RegCloseKey(key);
}

// Traces the size argument with one text of 9 bytes, terminator included: no buffer gives the
// size, 8 is one byte short, 9 fits exactly. On ERROR_MORE_DATA the size needed is still reported,
// so a caller can allocate and ask again.
TEST_F(FreshRootTest, QueryReportsSizeAndMoreData) {
  HKEY key = Create(HKEY_USERS, "S-1-5-20\\Software");
  ASSERT_EQ(SetA(key, "Name", REG_SZ, std::string("12345678\0", 9)), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 9u);
  char buffer[16];
  // The fill makes a partial copy visible: a function that copied what fits into 8 bytes would put
  // '1' into buffer[0].
  std::memset(buffer, 'x', sizeof(buffer));
  size = 8;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(buffer[0], 'x');  // untouched
  size = 9;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(buffer, size), std::string("12345678\0", 9));
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// Each value of a multi-value read gets exactly what a read of its own gets:
// result, type, size and bytes (a buffer too small left untouched), also
// past the run the call reads under one hold of the store.
TEST_F(FreshRootTest, AMultiValueReadGivesEachValueWhatAReadOfItsOwnGives) {
  // Runs a list of queries in one call, then repeats each one alone through RegQueryValueExA and
  // compares. The cases ask for exact, larger and too small buffers, a size without data, data
  // without a size, and a missing name.
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Multi");
  ASSERT_EQ(SetA(key, "Dword", REG_DWORD, std::string("\x07\0\0\0", 4)), ERROR_SUCCESS);
  ASSERT_EQ(SetA(key, "Text", REG_SZ, std::string("12345678\0", 9)), ERROR_SUCCESS);
  ASSERT_EQ(SetA(key, "Empty", REG_BINARY, ""), ERROR_SUCCESS);
  const std::string wide = Utf16Bytes(u"wide\u00e9") + std::string(2, '\0');
  ASSERT_EQ(RegSetValueExW(key, u"Wide", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.data()), DWORD(wide.size())),
            ERROR_SUCCESS);
  struct Case {
    const char* name;
    bool withData;
    DWORD capacity;
    bool withSize;
  };
  // A capacity of 3 is one byte short for the DWORD, and 8 is one short for the text. A null name
  // asks for the key's unnamed value, which is not set here.
  const Case cases[] = {
      {"Dword", true, 8, true},   {"dWORD", true, 4, true},   {"Dword", true, 3, true},  {"Text", true, 16, true},
      {"Text", true, 8, true},    {"Text", false, 0, true},   {"Text", true, 16, false}, {"Missing", true, 8, true},
      {"Empty", true, 4, true},   {"Wide", true, 64, true},   {"Wide", true, 2, true},   {nullptr, true, 8, true},
      {"Text", false, 0, false},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  // Three times over: 39 queries, more than one run of the call's.
  std::vector<halvo::RegValueQuery> queries;
  std::vector<std::string> buffers;
  std::vector<DWORD> types, sizes;
  // The queries built below hold pointers into these three vectors, so the vectors get their full
  // length first: growing one later could move its elements and leave the pointers dangling.
  for (size_t i = 0; i < 3 * kCases; ++i) buffers.emplace_back(64, 'x');
  types.assign(3 * kCases, 0xEEEE);
  sizes.assign(3 * kCases, 0);
  for (size_t i = 0; i < 3 * kCases; ++i) {
    const Case& c = cases[i % kCases];
    sizes[i] = c.capacity;
    queries.push_back({c.name, &types[i], c.withData ? reinterpret_cast<BYTE*>(buffers[i].data()) : nullptr,
                       c.withSize ? &sizes[i] : nullptr, 0x7777});
  }
  ASSERT_EQ(halvo::RegQueryValuesA(key, queries.data(), queries.size()), ERROR_SUCCESS);
  for (size_t i = 0; i < queries.size(); ++i) {
    const Case& c = cases[i % kCases];
    // The single read starts from the same state as the query in the list: 64 times 'x', type
    // 0xEEEE, size equal to the capacity. Equal buffers afterwards therefore also mean that the
    // same bytes were left alone.
    std::string buffer(64, 'x');
    DWORD type = 0xEEEE, size = c.capacity;
    const LONG alone = RegQueryValueExA(key, c.name, nullptr, &type, c.withData ? reinterpret_cast<BYTE*>(buffer.data()) : nullptr,
                                        c.withSize ? &size : nullptr);
    SCOPED_TRACE(testing::Message() << "query " << i << " " << (c.name ? c.name : "(default)"));
    EXPECT_EQ(queries[i].result, alone);
    EXPECT_EQ(types[i], type);
    EXPECT_EQ(sizes[i], c.withSize ? size : c.capacity);
    EXPECT_EQ(buffers[i], buffer);
  }
  // The handle's own error, for the call and for every query.
  RegCloseKey(key);
  halvo::RegValueQuery closed[2] = {{"Dword", nullptr, nullptr, nullptr, 0}, {"Text", nullptr, nullptr, nullptr, 0}};
  EXPECT_EQ(halvo::RegQueryValuesA(key, closed, 2), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closed[0].result, ERROR_INVALID_HANDLE);
  EXPECT_EQ(closed[1].result, ERROR_INVALID_HANDLE);
  // A handle opened with KEY_NOTIFY alone is valid but has no right to read values, so the error
  // differs from that of the closed handle.
  HKEY notify = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Multi", 0, KEY_NOTIFY, &notify), ERROR_SUCCESS);
  EXPECT_EQ(halvo::RegQueryValuesA(notify, closed, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(closed[0].result, ERROR_ACCESS_DENIED);
  RegCloseKey(notify);
}

// Creates a key and a value in one spelling, then reaches both in another. Lookups ignore the
// case, while enumeration gives back the spelling used at creation.
TEST_F(FreshRootTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Halvo Systems, Inc.\\RovIdo");
  ASSERT_EQ(SetA(key, "WaveDriverType", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY other = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\halvo systems, inc.\\ROVIDO", 0, KEY_READ, &other),
            ERROR_SUCCESS);
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(Get(other, "WAVEDRIVERTYPE", false, &type, &bytes), ERROR_SUCCESS);
  char name[64];
  // length goes in as the room including the terminator and comes out as the length without it, so
  // it has to be set again before the next call.
  DWORD length = sizeof(name);
  EXPECT_EQ(RegEnumValueA(other, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "WaveDriverType");
  RegCloseKey(other);

  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
  length = sizeof(name);
  EXPECT_EQ(RegEnumKeyExA(software, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "Halvo Systems, Inc.");
  length = 5;  // too small for the name and its terminator
  // The name has 19 characters and needs 20 bytes with its terminator. Too little room is a
  // different answer from the end of the list, which index 1 gives below.
  EXPECT_EQ(RegEnumKeyExA(software, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = sizeof(name);
  EXPECT_EQ(RegEnumKeyExA(software, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(software);

  // Creating with another spelling opens the existing key.
  DWORD disposition = 0;
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\HALVO SYSTEMS, INC.\\rovido", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);
}

// A fold that simply set the case bit 0x20 would fail here: it turns '@' (40) into '`' (60), '['
// (5B) into '{' (7B), and the byte 89 of an accented UTF-8 letter into A9.
TEST_F(FreshRootTest, OnlyAsciiLettersFoldInNames) {
  // Pairs of names that are one name, and pairs that are two: the bytes
  // either side of A-Z and Z-a, and a non-ASCII letter in both cases.
  struct Case {
    std::string written, read;
    bool same;
  };
  const Case cases[] = {
      {"AZaz", "azAZ", true},
      {"Mixed Case 09", "mIXED cASE 09", true},
      {"at@", "AT`", false},
      {"br[", "BR{", false},
      {"W\xC3\x89rt", "w\xC3\xA9rt", false},
      {"w\xC3\xA9rt2", "W\xC3\xA9RT2", true},
  };
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Fold");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written + " / " + c.read);
    ASSERT_EQ(SetA(key, c.written.c_str(), REG_DWORD, std::string("\x07\0\0\0", 4)), ERROR_SUCCESS);
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(Get(key, c.read.c_str(), false, &type, &bytes), c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  }
  RegCloseKey(key);
  // Key paths fold the same way.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Fold\\Sub["));
  HKEY path = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\FOLD\\sub[", 0, KEY_READ, &path), ERROR_SUCCESS);
  RegCloseKey(path);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fold\\SUB{", 0, KEY_READ, &path), ERROR_FILE_NOT_FOUND);
}

// Pins down which error a caller gets for missing keys, malformed paths, unknown handles, deleted
// keys and missing rights. The steps build on one another: the Child made first blocks the
// deletion of Parent, and is later deleted while a handle to it stays open.
TEST_F(FreshRootTest, ErrorNumbers) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "a\\\\b", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);

  HKEY parent = Create(HKEY_LOCAL_MACHINE, "Software\\Parent\\Child");
  RegCloseKey(parent);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Parent"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Parent\\Nothing"), ERROR_FILE_NOT_FOUND);

  // Opens the existing Child, so that a live handle is left when the key goes. Writing through it
  // gives ERROR_KEY_DELETED, since the handle is still known; closing it works once, and from then
  // on the same number is an unknown handle.
  HKEY child = Create(HKEY_LOCAL_MACHINE, "Software\\Parent\\Child");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Parent\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(SetA(child, "x", REG_DWORD, std::string(4, '\0')), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetA(child, "x", REG_DWORD, std::string(4, '\0')), ERROR_INVALID_HANDLE);

  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Parent", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetA(readOnly, "x", REG_DWORD, std::string(4, '\0')), ERROR_ACCESS_DENIED);
  // The value x does not exist, yet the answer is ERROR_ACCESS_DENIED: the handle's rights decide
  // before a missing name does. The writable handle below gets as far as the lookup and reports
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteValueA(readOnly, "x"), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  HKEY writable = Create(HKEY_LOCAL_MACHINE, "Software\\Parent");
  EXPECT_EQ(RegDeleteValueA(writable, "x"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(writable);
}

// A path is checked component by component, left to right: the first bad
// component decides the error; one trailing backslash is allowed.
TEST_F(FreshRootTest, KeyPathsAreCheckedComponentByComponent) {
  // The lengths sit on both sides of the limit: a name of REG_MAX_KEY_NAME characters is valid and
  // merely not there, one more is ERROR_INVALID_PARAMETER. The last two paths hold an empty
  // component and one too long in opposite orders, and the error follows whichever stands first. A
  // lone backslash counts as an empty component.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Parent"));
  const std::string longest(REG_MAX_KEY_NAME, 'n');
  const std::string tooLong(REG_MAX_KEY_NAME + 1, 'n');
  const struct {
    std::string path;
    LONG result;
  } cases[] = {
      {"Software\\Parent", ERROR_SUCCESS},
      {"SOFTWARE\\parent\\", ERROR_SUCCESS},
      {"\\", ERROR_BAD_PATHNAME},
      {"Software\\\\", ERROR_BAD_PATHNAME},
      {"Software\\" + longest, ERROR_FILE_NOT_FOUND},
      {"Software\\" + tooLong, ERROR_INVALID_PARAMETER},
      {"Software\\" + tooLong + "\\\\x", ERROR_INVALID_PARAMETER},
      {"Software\\\\" + tooLong, ERROR_BAD_PATHNAME},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, KEY_READ, &key), c.result) << c.path.substr(0, 40);
    if (key) RegCloseKey(key);
  }
}

// Each $HALVO_ROOT has its own registry, also when a process changes the
// setting between two calls and back again.
TEST_F(FreshRootTest, ARootChangedInProcessHasItsOwnRegistry) {
  const std::string first = root_;
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Rooted");
  ASSERT_EQ(SetA(k, "Value", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);
  RegCloseKey(k);
  // The handle is closed before the result is returned, so none from one root stays open while the
  // setting moves to another.
  auto open = [] {
    HKEY opened = nullptr;
    const LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rooted", 0, KEY_READ, &opened);
    if (opened) RegCloseKey(opened);
    return r;
  };
  ASSERT_EQ(open(), ERROR_SUCCESS);
  UseRootReachableByOtherUids();  // another fresh root
  EXPECT_EQ(open(), ERROR_FILE_NOT_FOUND);
  setenv("HALVO_ROOT", (first + "/").c_str(), 1);  // the first root, spelled otherwise
  EXPECT_EQ(open(), ERROR_SUCCESS);
  setenv("HALVO_ROOT", root_.c_str(), 1);
  EXPECT_EQ(open(), ERROR_FILE_NOT_FOUND);
}

// Writes are refused for a process that may only read: by the setting, and
// for another uid when the database file is readable but not writable for it.
TEST_F(FreshRootTest, WritesRefusedWithoutRights) {
  // With root rights the test later runs a child under another uid, which has to be able to walk
  // down to the database file.
  if (geteuid() == 0) UseRootReachableByOtherUids();
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
  ASSERT_EQ(SetA(key, "v", REG_DWORD, std::string("\x07\0\0\0", 4)), ERROR_SUCCESS);
  RegCloseKey(key);

  // Counts the checks that fail and returns the count as the child's exit status, so 0 is a reader
  // refused and served in the expected places. 100 stands apart for a key that cannot be opened
  // for reading, and the callers use 101 when the uid could not be changed.
  auto readerChecks = [] {
    HKEY k = nullptr;
    int failures = 0;
    failures += RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_ACCESS_DENIED;
    failures += RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                nullptr) != ERROR_ACCESS_DENIED;
    // Asking for KEY_READ does not help when the key is missing: it would have to be created, and
    // that is a write.
    failures += RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &k,
                                nullptr) != ERROR_ACCESS_DENIED;
    failures += RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Shared") != ERROR_ACCESS_DENIED;
    DWORD v = 1;
    failures += RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) !=
                ERROR_ACCESS_DENIED;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_READ, &k) != ERROR_SUCCESS) return 100;
    DWORD size = sizeof(v);
    failures += RegQueryValueExA(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS;
    failures += v != 7;
    failures += RegSetValueExA(k, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_ACCESS_DENIED;
    RegCloseKey(k);
    return failures;
  };

  EXPECT_EQ(RunInChild([&] {
              setenv("HALVO_REGISTRY_READONLY", "1", 1);
              return readerChecks();
            }),
            0);

  const std::string db = halvo::RootPath("var/lib/halvo/registry.db");
  struct stat st{};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the registry holds credentials
  if (geteuid() == 0) {
    // Another uid that may read the files but not write them.
    for (const char* suffix : {"", "-wal", "-shm"}) chmod((db + suffix).c_str(), 0644);
    // SQLite's write-ahead mode keeps its log and shared index in the -wal and -shm files, and a
    // reader needs these as well, so they were given the same mode as the database.
    EXPECT_EQ(RunInChild([&] {
                // The group goes first: once the uid is given up, the process may no longer change
                // its group.
                if (setgid(65534) != 0 || setuid(65534) != 0) return 101;
                return readerChecks();
              }),
              0);
    // A uid that may not even read the file is refused reading too.
    chmod(db.c_str(), 0600);
    EXPECT_EQ(RunInChild([&] {
                if (setgid(65534) != 0 || setuid(65534) != 0) return 101;
                // An unreadable database is reported as ERROR_ACCESS_DENIED and not as a missing
                // key, which a caller could take for an empty registry.
                HKEY k = nullptr;
                return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_READ, &k) == ERROR_ACCESS_DENIED
                           ? 0
                           : 1;
              }),
              0);
  } else {
    // The owner itself without write permission on the file.
    chmod(db.c_str(), 0400);
    EXPECT_EQ(RunInChild(readerChecks), 0);
    chmod(db.c_str(), 0600);
  }
}

// Two forked writers store 150 values each under names of their own, and both write one shared
// value, Last. The parent then checks that the values of both are there with the right contents,
// and that enumeration finds no others.
TEST_F(FreshRootTest, TwoProcessesWriteAndReadTheSameKeyLosingNoWriteAndReportingEveryRefusal) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Contended");
  RegCloseKey(key);
  constexpr int kWrites = 150;
  // A writer starved of the processor while it holds the database can keep
  // the other one waiting past the store's busy bound: that write is refused
  // as a time-out, and this writer, told so, writes it again. Any other
  // failure, or a refusal reported as anything else, fails the writer.
  auto writer = [](int id) {
    // The child's registry knows it is another process.
    if (halvo::registry::ProcessId() != getpid()) return 5;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Contended", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 1;
    // Repeats the call as long as it times out and hands back the first other result, so
    // ERROR_TIMEOUT is the one refusal a writer survives.
    auto untilDone = [](const std::function<LONG()>& call) {
      LONG rc;
      while ((rc = call()) == ERROR_TIMEOUT) {
      }
      return rc;
    };
    for (int i = 0; i < kWrites; ++i) {
      std::string name = "w" + std::to_string(id) + "_" + std::to_string(i);
      // The number tells writer and round: the last value of writer 2 is 2 * 100000 + 149 =
      // 200149. A value stored under a wrong name would not match.
      DWORD v = static_cast<DWORD>(id * 100000 + i);
      auto set = [&](const char* n) {
        return untilDone([&] { return RegSetValueExA(k, n, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4); });
      };
      if (set(name.c_str()) != ERROR_SUCCESS) return 2;
      if (set("Last") != ERROR_SUCCESS) return 3;
      DWORD back = 0, size = 4;
      const LONG read = untilDone([&] {
        // The call overwrites size, and a call repeated after a time-out must start again with
        // room for four bytes.
        size = 4;
        return RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size);
      });
      if (read != ERROR_SUCCESS || size != 4 || back != v) return 4;
    }
    RegCloseKey(k);
    return 0;
  };
  pid_t children[2];
  for (int id = 0; id < 2; ++id) {
    children[id] = fork();
    // _exit ends the child without exit handlers and static destructors, which belong to the
    // parent's run of the test.
    if (children[id] == 0) _exit(writer(id + 1));
    ASSERT_GT(children[id], 0);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 open, 2-3 a write, 4 a read back failed other than by time-out";
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Contended", 0, KEY_READ, &k), ERROR_SUCCESS);
  for (int id = 1; id <= 2; ++id) {
    for (int i = 0; i < kWrites; ++i) {
      std::string name = "w" + std::to_string(id) + "_" + std::to_string(i);
      DWORD v = 0, type = 0, size = 4;
      ASSERT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
      EXPECT_EQ(size, 4u);
      EXPECT_EQ(v, static_cast<DWORD>(id * 100000 + i));
    }
  }
  DWORD values = 0;
  LONG listed = ERROR_SUCCESS;
  // values is both the index asked for and the count. The break comes before the increment, so
  // with 301 values (150 + 150 + Last) index 301 gives ERROR_NO_MORE_ITEMS and values stays 301.
  for (char name[64]; listed == ERROR_SUCCESS; ++values) {
    DWORD length = sizeof name;
    listed = RegEnumValueA(k, values, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (listed != ERROR_SUCCESS) break;
  }
  EXPECT_EQ(listed, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(values, static_cast<DWORD>(2 * kWrites + 1)) << "no value made twice or by half a write";
  DWORD last = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "Last", nullptr, nullptr, reinterpret_cast<BYTE*>(&last), &size), ERROR_SUCCESS);
  // Which writer came last is open, but it must be the last round of one of them: 100149 or
  // 200149. A lower number would mean that an older write had replaced a newer one.
  EXPECT_TRUE(last == 100000 + kWrites - 1 || last == 200000 + kWrites - 1);
  RegCloseKey(k);
}

TEST_F(FreshRootTest, WriteWhileAnotherWriterHoldsTheDatabaseIsRefusedAsTimeOutAndChangesNothing) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Held");
  ASSERT_EQ(SetA(key, "Before", REG_SZ, "kept"), ERROR_SUCCESS);
  // Another writer of the database (as another process's connection would)
  // holds its write lock for longer than the store's busy bound.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(halvo::RootPath("var/lib/halvo/registry.db").c_str(), &other, SQLITE_OPEN_READWRITE,
                            nullptr),
            SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without a change being made, so SetA meets
  // a busy database from its start.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(SetA(key, "During", REG_SZ, "refused"), ERROR_TIMEOUT) << "refused and reported, not taken as done";
  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(Get(key, "During", false, &type, &bytes), ERROR_FILE_NOT_FOUND) << "nothing of the refused write";
  ASSERT_EQ(Get(key, "Before", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes.substr(0, 4), "kept");
  EXPECT_EQ(SetA(key, "During", REG_SZ, "later"), ERROR_SUCCESS) << "the lock released, writes go in again";
  RegCloseKey(key);
}

// ~0u stands for a failed read, so tests that use this must not store 0xFFFFFFFF. The type and the
// returned size are not looked at.
DWORD ReadDword(HKEY key, const char* name) {
  DWORD v = 0, size = 4;
  return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS ? v
                                                                                                           : ~0u;
}

// The parent stores the same number in Type and Address, 1 to 299, while a forked reader compares
// the two in a loop until it sees 299. Both start at 0, so the reader has a matching pair before
// the first store.
TEST_F(FreshRootTest, AWriteTransactionIsSeenByAnotherProcessWholeOrNotAtAll) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Record");
  DWORD zero = 0;
  ASSERT_EQ(RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Address", 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  constexpr DWORD kStores = 300;
  // The reader reads both values in one snapshot, round after round, while
  // the writer stores them together: never one without the other.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(ready[0]);
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Record", 0, KEY_READ, &k) != ERROR_SUCCESS) _exit(1);
    (void)!write(ready[1], "r", 1);
    // The batch is made anew in each round and ends with it. That gives the two reads one snapshot
    // and lets the next round see newer stores; a batch kept outside the loop would go on showing
    // the same pair.
    for (DWORD seen = 0; seen != kStores - 1;) {
      halvo::registry::ReadBatch batch;
      const DWORD type = ReadDword(k, "Type"), address = ReadDword(k, "Address");
      if (type == ~0u || address == ~0u) _exit(2);
      if (type != address) _exit(3);
      seen = type;
    }
    _exit(0);
  }
  ASSERT_GT(reader, 0);
  // With the parent's copy of the write end closed, a reader that exits before it writes its byte
  // makes the read below return 0 instead of blocking. The byte means that the reader has opened
  // the key, so the stores do not start too early.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Record", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  for (DWORD i = 1; i < kStores; ++i) {
    // A fresh transaction in each round, as a committed one cannot be used again. Between the two
    // writes the pair is unequal inside the transaction, which is the state the reader must not
    // see.
    halvo::registry::WriteTransaction store;
    ASSERT_EQ(store.Status(), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "Type", 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(k, "Type"), i) << "the transaction reads its own writes";
    ASSERT_EQ(RegSetValueExA(k, "Address", 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4), ERROR_SUCCESS);
    ASSERT_EQ(store.Commit(), ERROR_SUCCESS);
  }
  RegCloseKey(k);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 open, 2 a value missing, 3 one value of a store without the other";
}

// One byte through a pipe: each side of the two-process tests below waits
// for the other's step.
void Signal(int fd) { ASSERT_EQ(write(fd, "s", 1), 1); }
// False means that the other side closed its end or exited before sending the byte. For this to
// work the waiting process first closes its own copy of the write end, which would otherwise keep
// read from returning.
bool Await(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1;
}

// The parent holds a transaction that changes Type from 1 to 2 and is not yet committed; the child
// must meanwhile open the registry and read the old 1. The order is fork, begin, write, signal,
// wait for the child, commit.
TEST_F(FreshRootTest, AProcessOpensTheRegistryAndReadsWhileAnotherHoldsAWriteTransaction) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Record");
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Forked before the transaction begins; its first registry call opens
  // the store while the transaction holds the write lock.
  const pid_t reader = fork();
  if (reader == 0) {
    close(go[1]);
    if (!Await(go[0])) _exit(1);
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Record", 0, KEY_READ, &k) != ERROR_SUCCESS) _exit(2);
    _exit(ReadDword(k, "Type") == 1 ? 0 : 3);
  }
  ASSERT_GT(reader, 0);
  close(go[0]);
  {
    halvo::registry::WriteTransaction store;
    ASSERT_EQ(store.Status(), ERROR_SUCCESS);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Record", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    DWORD two = 2;
    ASSERT_EQ(RegSetValueExA(k, "Type", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
    RegCloseKey(k);
    Signal(go[1]);
    close(go[1]);
    // The reader ends while the transaction is still open: opening the
    // store and reading did not wait for it.
    int status = 0;
    // Waiting inside the block is the point of the test: the commit comes after the child has
    // ended, so a child that needed the lock released could not finish with status 0.
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 no signal, 2 the registry not opened, 3 not the value committed before";
    EXPECT_EQ(store.Commit(), ERROR_SUCCESS);
  }
}

// The processes take turns over two pipes: the reader begins its batch, the parent creates the
// store with both values 1, the reader reads First, the parent changes both to 2. The reader must
// then still get 1 for Second, and 2 once the batch is over.
TEST_F(FreshRootTest, AReadBatchBegunBeforeItsStoreCouldBeOpenedReadsOneSnapshot) {
  // The reader may not create the store, and it does not exist yet when
  // its batch begins: the read that opens it begins the batch's snapshot.
  int toWriter[2], toReader[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(toReader), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(toWriter[0]);
    close(toReader[1]);
    setenv("HALVO_REGISTRY_READONLY", "1", 1);
    // A wrong value is kept in result instead of ending the child at once, so that the block is
    // left normally and the batch ends before the last check.
    int result = 0;
    {
      halvo::registry::ReadBatch batch;
      Signal(toWriter[1]);  // the batch has begun; the writer makes the store
      if (!Await(toReader[0])) _exit(1);
      HKEY k = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pair", 0, KEY_READ, &k) != ERROR_SUCCESS) _exit(2);
      const DWORD first = ReadDword(k, "First");
      Signal(toWriter[1]);  // the writer changes both values in one store
      if (!Await(toReader[0])) _exit(1);
      const DWORD second = ReadDword(k, "Second");
      if (first != 1) result = 3;
      else if (second != 1) result = 4;  // read in a snapshot of its own
      RegCloseKey(k);
    }
    HKEY k = nullptr;
    if (result == 0 && (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pair", 0, KEY_READ, &k) != ERROR_SUCCESS ||
                        ReadDword(k, "Second") != 2)) {
      result = 5;  // the batch ended, the change is seen
    }
    _exit(result);
  }
  ASSERT_GT(reader, 0);
  close(toWriter[1]);
  close(toReader[0]);
  ASSERT_TRUE(Await(toWriter[0]));
  // The batch alone must not have made the database, and the parent has not used the registry in
  // this test so far; otherwise the reader would find a store on its first read and the case would
  // not arise.
  ASSERT_FALSE(std::filesystem::exists(halvo::RootPath("var/lib/halvo/registry.db")));
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Pair");
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(key, "First", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Second", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  Signal(toReader[1]);
  ASSERT_TRUE(Await(toWriter[0]));
  {
    halvo::registry::WriteTransaction store;
    ASSERT_EQ(store.Status(), ERROR_SUCCESS);
    v = 2;
    ASSERT_EQ(RegSetValueExA(key, "First", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Second", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    ASSERT_EQ(store.Commit(), ERROR_SUCCESS);
  }
  RegCloseKey(key);
  Signal(toReader[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 no signal, 2 not opened, 3 the first value wrong, 4 the second value read in "
                                       "another snapshot, 5 the change not seen after the batch";
}

// Checks two ways a transaction ends without Commit, an explicit Rollback and the destructor. A
// changed value, a new value and a new subkey must vanish, while a write that another thread
// attempted in the meantime must survive.
TEST_F(FreshRootTest, AWriteTransactionNotCommittedLeavesNothingAndHoldsBackOtherThreads) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Dropped");
  ASSERT_EQ(SetA(key, "Kept", REG_SZ, "before"), ERROR_SUCCESS);
  {
    halvo::registry::WriteTransaction store;
    ASSERT_EQ(store.Status(), ERROR_SUCCESS);
    ASSERT_EQ(SetA(key, "Kept", REG_SZ, "during"), ERROR_SUCCESS);
    ASSERT_EQ(SetA(key, "New", REG_SZ, "during"), ERROR_SUCCESS);
    HKEY sub = Create(key, "Sub");
    RegCloseKey(sub);
    // Another thread's write waits for the transaction to end, and then
    // stands on its own: it is not dropped with it.
    std::thread other([&] { EXPECT_EQ(SetA(key, "Other", REG_SZ, "x"), ERROR_SUCCESS); });
    // Gives the other thread time to reach its write while the transaction is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(Get(key, "Other", false, &type, &bytes), ERROR_FILE_NOT_FOUND) << "not written inside the transaction";
    // Rollback has to come before join: the other thread waits for the transaction to end, so
    // joining first would leave both waiting for each other.
    store.Rollback();
    other.join();
  }
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(key, "Kept", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes.substr(0, 6), "before");
  EXPECT_EQ(Get(key, "New", false, &type, &bytes), ERROR_FILE_NOT_FOUND);
  HKEY sub = nullptr;
  EXPECT_EQ(RegOpenKeyExA(key, "Sub", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(key, "Other", false, &type, &bytes), ERROR_SUCCESS);
  {
    halvo::registry::WriteTransaction dropped;  // ended without a commit
    ASSERT_EQ(SetA(key, "Kept", REG_SZ, "lost"), ERROR_SUCCESS);
  }
  ASSERT_EQ(Get(key, "Kept", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes.substr(0, 6), "before");
  RegCloseKey(key);
  setenv("HALVO_REGISTRY_READONLY", "1", 1);
  // Connections opened so far had write rights; releasing them makes the next transaction open the
  // store under the new setting.
  halvo::ReleaseRegistryConnections();
  halvo::registry::WriteTransaction refused;
  EXPECT_EQ(refused.Status(), ERROR_ACCESS_DENIED);
  EXPECT_NE(refused.Commit(), ERROR_SUCCESS) << "a transaction that did not open commits nothing";
}

// The inner object's open_ stays false, so its Commit returns the stored ERROR_INVALID_PARAMETER
// and its destructor does nothing. Without that guard its end would reach the store and could
// finish the outer transaction, which the child process below would notice as a visible First.
TEST_F(FreshRootTest, ASecondWriteTransactionOnTheSameThreadIsRefusedAndItsEndLeavesTheFirstOpen) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Nested");
  {
    halvo::registry::WriteTransaction outer;
    ASSERT_EQ(outer.Status(), ERROR_SUCCESS);
    ASSERT_EQ(SetA(key, "First", REG_SZ, "outer"), ERROR_SUCCESS);
    {
      halvo::registry::WriteTransaction inner;
      EXPECT_EQ(inner.Status(), ERROR_INVALID_PARAMETER);
      EXPECT_NE(inner.Commit(), ERROR_SUCCESS);
    }
    // Another process still sees nothing of the outer transaction.
    EXPECT_EQ(RunInChild([] {
                // ERROR_FILE_NOT_FOUND for the value is the good answer: the key was created
                // before the transaction and can be opened, while First was written inside it.
                HKEY k = nullptr;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nested", 0, KEY_READ, &k) != ERROR_SUCCESS) return 1;
                DWORD size = 0;
                return RegQueryValueExA(k, "First", nullptr, nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND ? 0 : 2;
              }),
              0)
        << "1 not opened, 2 the outer transaction was committed by the inner one's end";
    outer.Rollback();
  }
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(Get(key, "First", false, &type, &bytes), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// A change that fails inside a transaction is undone by ROLLBACK TO, back to a savepoint. Here
// that undoing is made to fail as well, so later writes and the commit must fail and the values
// stored before must remain.
TEST_F(FreshRootTest, AChangeInsideATransactionThatCannotBeRolledBackFailsTheWholeTransaction) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Undo");
  ASSERT_EQ(SetA(key, "Kept", REG_SZ, "before"), ERROR_SUCCESS);
  // Sub gets a child so that deleting it is refused, which leads the store to its ROLLBACK TO.
  HKEY sub = Create(key, "Sub");
  HKEY child = Create(sub, "Child");
  RegCloseKey(child);
  RegCloseKey(sub);
  // Eleven characters are compared, the whole of "ROLLBACK TO". A plain ROLLBACK differs at the
  // ninth and still runs, so the store can end the transaction.
  halvo::registry::testing::SetStatementFailure(
      [](const char* sql) { return std::strncmp(sql, "ROLLBACK TO", 11) == 0 ? SQLITE_IOERR : SQLITE_OK; });
  {
    halvo::registry::WriteTransaction store;
    ASSERT_EQ(store.Status(), ERROR_SUCCESS);
    ASSERT_EQ(SetA(key, "Kept", REG_SZ, "during"), ERROR_SUCCESS);
    // Refused (it has a subkey), and its undoing fails.
    EXPECT_NE(RegDeleteKeyA(key, "Sub"), ERROR_SUCCESS);
    EXPECT_NE(SetA(key, "Later", REG_SZ, "x"), ERROR_SUCCESS) << "the transaction is over";
    // The object still counts as open, so Commit goes on to the store, which reports the earlier
    // failure instead of success.
    EXPECT_EQ(store.Commit(), ERROR_REGISTRY_IO_FAILED);
  }
  halvo::registry::testing::SetStatementFailure(nullptr);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(key, "Kept", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes.substr(0, 6), "before");
  EXPECT_EQ(Get(key, "Later", false, &type, &bytes), ERROR_FILE_NOT_FOUND);
  // The next transaction stores as usual.
  halvo::registry::WriteTransaction next;
  ASSERT_EQ(next.Status(), ERROR_SUCCESS);
  ASSERT_EQ(SetA(key, "Kept", REG_SZ, "after"), ERROR_SUCCESS);
  EXPECT_EQ(next.Commit(), ERROR_SUCCESS);
  RegCloseKey(key);
}

// With the hook in place both a transaction's Commit and a lone SetA must report an error. The
// hook is removed before the final check; left in place, it would refuse later commits in this
// process too.
TEST_F(FreshRootTest, ACommitRefusedByTheDatabaseIsReportedAndStoresNothing) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Refused");
  ASSERT_EQ(SetA(key, "Kept", REG_SZ, "before"), ERROR_SUCCESS);
  halvo::registry::testing::SetCommitHook([](void*) { return 1; }, nullptr);
  {
    halvo::registry::WriteTransaction store;
    ASSERT_EQ(store.Status(), ERROR_SUCCESS);
    ASSERT_EQ(SetA(key, "Kept", REG_SZ, "during"), ERROR_SUCCESS);
    EXPECT_NE(store.Commit(), ERROR_SUCCESS);
  }
  EXPECT_NE(SetA(key, "Kept", REG_SZ, "alone"), ERROR_SUCCESS) << "a single change's commit refused too";
  halvo::registry::testing::SetCommitHook(nullptr, nullptr);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(key, "Kept", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes.substr(0, 6), "before");
  RegCloseKey(key);
}

// halvo-reg, run as its own process (spawned, never a bare fork of this
// multi-threaded test): add, query, export, delete, import.
int RunTool(const std::vector<std::string>& args, std::string* out = nullptr) {
  // Standard output goes to a file and is read after the process has ended, so no pipe can fill up
  // and block the tool. Error output is not redirected. The file serves each run, and O_TRUNC
  // drops what an earlier one left.
  std::string outFile = halvo::RootPath("tool-out.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  std::string tool = HALVO_REG_TOOL;
  argv.push_back(tool.data());
  // posix_spawn wants pointers to changeable characters, so the arguments are copied. argv points
  // into copy, which must not be resized afterwards.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The tool gets this process's environment and with it the test's $HALVO_ROOT, so both work on
  // the same registry.
  int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) {
    std::ifstream in(outFile);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // -1 covers a tool that could not be started or was ended by a signal; it matches none of the
  // statuses 0, 1 and 2 that the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stored type is REG_SZ for the three values, so the tool has to tell UTF-16 from the bytes:
// admin with its terminator is 12 bytes, 61 00 64 00 and so on, and read as 8-bit text it would
// end after the a.
TEST_F(FreshRootTest, ToolShowsATextKeptAsUtf16Whole) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Texts");
  // As the provider keeps its user name: UTF-16LE bytes with their terminator, through the 8-bit function.
  ASSERT_EQ(SetA(key, "UserName", REG_SZ, Utf16Bytes(u"admin") + std::string(2, '\0')), ERROR_SUCCESS);
  ASSERT_EQ(SetA(key, "Other", REG_SZ, Utf16Bytes(u"\u00C5sa") + std::string(2, '\0')), ERROR_SUCCESS);
  ASSERT_EQ(SetA(key, "Plain", REG_SZ, std::string("plain\0", 6)), ERROR_SUCCESS);
  RegCloseKey(key);
  std::string out;
  ASSERT_EQ(RunTool({"query", "HKLM\\Software\\Texts"}, &out), 0);
  EXPECT_NE(out.find("    UserName    REG_SZ    admin\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    Other    REG_SZ    \xC3\x85sa\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    Plain    REG_SZ    plain\n"), std::string::npos) << out;
  ASSERT_EQ(RunTool({"query", "HKLM\\Software\\Texts", "/v", "username"}, &out), 0);
  EXPECT_NE(out.find("REG_SZ    admin\n"), std::string::npos) << out;
}

// Looking for zero bytes is not enough to recognise UTF-16: the first row has none before its
// terminator. In the last row, 61 00 3D D8 00 DE, an 8-bit reading stops after the a.
TEST_F(FreshRootTest, ToolShowsUtf16TextsOfAnyScriptWhole) {
  // UTF-16LE bytes whose units hold no zero byte before the terminator,
  // or whose 8-bit reading stops early.
  struct Row {
    std::u16string text;
    const char* shown;
  };
  const Row rows[] = {
      {u"\u7528\u6237", "\xE7\x94\xA8\xE6\x88\xB7"},                     // 用户: 28 75 37 62
      {u"\u7528A", "\xE7\x94\xA8" "A"},                                     // 用A: 28 75 41 00
      {u"\u7BA1\u7406\u5458\u7532", "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98\xE7\x94\xB2"},
      {u"\u0416\u00E9", "\xD0\x96\xC3\xA9"},                               // Cyrillic and Latin
      {u"a\U0001F600", "a\xF0\x9F\x98\x80"},                                 // a surrogate pair
  };
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Scripts");
  for (const Row& row : rows) {
    ASSERT_EQ(SetA(key, "UserName", REG_SZ, Utf16Bytes(row.text) + std::string(2, '\0')), ERROR_SUCCESS);
    std::string out;
    ASSERT_EQ(RunTool({"query", "HKLM\\Software\\Scripts", "/v", "UserName"}, &out), 0);
    EXPECT_NE(out.find(std::string("    UserName    REG_SZ    ") + row.shown + "\n"), std::string::npos) << out;
  }
  // 8-bit texts with their one terminator stay as they are, whatever their length.
  for (const char* text : {"ab", "abc", "plain", "\xC3\xA9t\xC3\xA9"}) {
    // Both odd and even sizes are tried: ab takes 3 bytes with its terminator, abc 4. An even size
    // could be UTF-16, so size alone must not decide.
    ASSERT_EQ(SetA(key, "Plain", REG_SZ, std::string(text) + '\0'), ERROR_SUCCESS);
    std::string out;
    ASSERT_EQ(RunTool({"query", "HKLM\\Software\\Scripts", "/v", "Plain"}, &out), 0);
    EXPECT_NE(out.find(std::string("    Plain    REG_SZ    ") + text + "\n"), std::string::npos) << out;
  }
  RegCloseKey(key);
}

// A forked writer stores one number in 40 values per transaction, again and again, while halvo-reg
// prints the key 25 times. Two different numbers in one output would mean that the tool read from
// more than one state of the database.
TEST_F(FreshRootTest, ToolQueryShowsAKeyFromOneSnapshotWhileAnotherProcessStores) {
  constexpr int kValues = 40;
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Record");
  for (int v = 0; v < kValues; ++v) {
    DWORD zero = 0;
    ASSERT_EQ(RegSetValueExA(key, ("V" + std::to_string(v)).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  // The writer stores every value with the same number, store after store, until told to stop.
  const pid_t writer = fork();
  if (writer == 0) {
    close(stop[1]);
    // Non-blocking, so that the loop condition can poll: while the pipe is open and empty read
    // gives -1 and the writer goes on; once the parent has closed its end read gives 0 and the
    // loop stops. The child closed its own copy of that end above, or the 0 would not come.
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Record", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) _exit(1);
    char c = 0;
    for (DWORD n = 1; read(stop[0], &c, 1) != 0; ++n) {
      halvo::registry::WriteTransaction store;
      for (int v = 0; v < kValues; ++v) {
        RegSetValueExA(k, ("V" + std::to_string(v)).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
      }
      if (store.Commit() != ERROR_SUCCESS) _exit(2);
    }
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  close(stop[0]);
  int mixed = 0, reads = 0;
  for (; reads < 25; ++reads) {
    std::string out;
    ASSERT_EQ(RunTool({"query", "HKLM\\Software\\Record"}, &out), 0) << out;
    // Collects the distinct numbers of one output. 13 is the length of REG_DWORD and the four
    // spaces after it, so the rest of the line is the number. Size 1 means one state; an output
    // without a number has size 0 and counts as mixed too.
    std::set<std::string> numbers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("REG_DWORD    ");
      if (at != std::string::npos) numbers.insert(line.substr(at + 13));
    }
    if (numbers.size() != 1) ++mixed;
  }
  // Closing the write end tells the writer to stop, so it has to come before waitpid, which would
  // otherwise wait for a loop that does not end.
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 not opened, 2 a store failed";
  EXPECT_EQ(mixed, 0) << "queries showing values of different stores, of " << reads;
}

// Runs commands that fail and looks for the expected parts in the error text. In the first row the
// parent is missing too, and the hint still names that direct parent as the next key to query.
TEST_F(FreshRootTest, ToolErrorsNameTheKeyAndWhatToCheck) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Present");
  RegCloseKey(key);
  const std::string err = halvo::RootPath("tool-err.txt");
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> said;
  };
  const Row rows[] = {
      {{"query", "HKLM\\Software\\Missing\\Deeper"},
       {"ERROR: cannot open key HKEY_LOCAL_MACHINE\\Software\\Missing\\Deeper: no such key (error 2)",
        "'halvo-reg query HKEY_LOCAL_MACHINE\\Software\\Missing'", halvo::RootPath("var/lib/halvo/registry.db")}},
      {{"query", "HKLM\\Software\\Present", "/v", "Absent"},
       {"ERROR: cannot read value Absent of key HKEY_LOCAL_MACHINE\\Software\\Present: no such value (error 2)",
        "'halvo-reg query HKEY_LOCAL_MACHINE\\Software\\Present' lists the values"}},
      {{"delete", "HKLM\\Software\\Gone", "/f"}, {"ERROR: cannot delete key HKEY_LOCAL_MACHINE\\Software\\Gone: no such key"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    // RunTool captures standard output alone, so here a shell sends the error text to a file.
    // Single quotes keep the backslashes of the arguments.
    std::string shell = "'" + std::string(HALVO_REG_TOOL) + "'";
    for (const std::string& a : args) shell += " '" + a + "'";
    // system returns a wait status with the exit code in its second byte, hence the shift by 8; 1
    // is the tool's status for a command that failed while it ran.
    ASSERT_EQ(std::system((shell + " >/dev/null 2>'" + err + "'").c_str()) >> 8, 1) << shell;
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& part : row.said) EXPECT_NE(said.find(part), std::string::npos) << said;
  }
}

// Follows watches through a value change in the key itself, one below it with and without the
// subtree flag, a handle closed under a pending watch, and a synchronous wait for a new subkey. A
// watch reports one change, so it is registered again after it has fired.
TEST_F(FreshRootTest, ChangeByAnotherProcessIsNotified) {
  HKEY watched = Create(HKEY_LOCAL_MACHINE, "Software\\Watched");
  HKEY sub = Create(HKEY_LOCAL_MACHINE, "Software\\Watched\\Sub");
  RegCloseKey(sub);
  halvo::RegChangeEvent event;
  // The other process is spawned: forking while this process's watcher threads
  // are inside the registry could leave the child holding their locks.
  auto writeFromChild = [](const char* path) {
    return RunTool({"add", std::string("HKLM\\") + path, "/v", "Changed", "/t", "REG_DWORD", "/d", "5"});
  };

  // A value change of the key itself.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Handle(), TRUE), ERROR_SUCCESS);
  // Registering alone must not signal; without this check a watch that fires at once would pass
  // the next one.
  EXPECT_FALSE(event.Wait(200));
  ASSERT_EQ(writeFromChild("Software\\Watched"), 0);
  EXPECT_TRUE(event.Wait(10000));

  // A change below the key reaches only a subtree watch.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Handle(), TRUE), ERROR_SUCCESS);
  ASSERT_EQ(writeFromChild("Software\\Watched\\Sub"), 0);
  EXPECT_FALSE(event.Wait(300));
  RegCloseKey(watched);  // closing the handle signals its pending watch
  EXPECT_TRUE(event.Wait(10000));

  watched = Create(HKEY_LOCAL_MACHINE, "Software\\Watched");
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event.Handle(), TRUE), ERROR_SUCCESS);
  ASSERT_EQ(writeFromChild("Software\\Watched\\Sub"), 0);
  EXPECT_TRUE(event.Wait(10000));

  // A new subkey is a name change; a synchronous wait returns on it.
  std::thread waiter([&] {
    EXPECT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, FALSE), ERROR_SUCCESS);
    // Set after the synchronous call has returned, so that Wait(0) following the join shows that
    // the call came back.
    event.Set();
  });
  // The change is made once the wait has taken its starting point.
  ASSERT_TRUE(halvo::registry::Notifier::Instance().AwaitSynchronousWaits(1, std::chrono::seconds(20)));
  EXPECT_EQ(RunTool({"add", "HKLM\\Software\\Watched\\New"}), 0);
  waiter.join();
  EXPECT_TRUE(event.Wait(0));
  RegCloseKey(watched);
}

// HALVO_OS_VERSION picks the version GetVersionExA reports. Without it, and with text that is not
// a version, the answer is 6.1; of 10.0.19045 the first two numbers are compared.
TEST_F(FreshRootTest, ReportedWindowsVersion) {
  struct Case {
    const char* setting;
    DWORD major, minor;
  } cases[] = {{nullptr, 6, 1}, {"5.1", 5, 1}, {"10.0.19045", 10, 0}, {"garbage", 6, 1}};
  for (const Case& c : cases) {
    if (c.setting) {
      setenv("HALVO_OS_VERSION", c.setting, 1);
    } else {
      unsetenv("HALVO_OS_VERSION");
    }
    OSVERSIONINFOA info{};
    // The caller states the size of its structure before the call; a size that is too small is
    // refused, as the last check shows with 12.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, c.major) << (c.setting ? c.setting : "default");
    EXPECT_EQ(info.dwMinorVersion, c.minor);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  }
  // Removed so that the setting does not reach tests that run later in this process.
  unsetenv("HALVO_OS_VERSION");
  OSVERSIONINFOA bad{};
  bad.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&bad));
}


// Takes values of four types through add, query, export, delete and import. The delete in the
// middle matters: it shows that what is read at the end came from the exported file.
TEST_F(FreshRootTest, ToolAddsQueriesExportsAndImports) {
  const std::string key = "HKLM\\Software\\Tool";
  ASSERT_EQ(RunTool({"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "0x1e"}), 0);
  ASSERT_EQ(RunTool({"add", key, "/v", "Text", "/d", "say \"hi\" \\ there"}), 0);
  ASSERT_EQ(RunTool({"add", key + "\\Sub", "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"}), 0);
  ASSERT_EQ(RunTool({"add", key + "\\Sub", "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  // Bytes a tool cannot type: kept exactly through export and import.
  const std::string odd = Utf16Bytes(u"\u00E9x") + std::string("\0\0\x01", 3);
  ASSERT_EQ(SetA(k, "Odd", REG_SZ, odd), ERROR_SUCCESS);
  RegCloseKey(k);

  std::string out;
  ASSERT_EQ(RunTool({"query", key, "/v", "count"}, &out), 0);
  EXPECT_NE(out.find("Count    REG_DWORD    0x1e"), std::string::npos) << out;

  const std::string file = halvo::RootPath("export.txt");
  ASSERT_EQ(RunTool({"export", key, file}), 0);
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"Count\"=dword:0000001e"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Text\"=\"say \\\"hi\\\" \\\\ there\""), std::string::npos) << text;
  // hex(3) names the type by its number, and 3 is REG_BINARY.
  EXPECT_NE(text.find("\"Blob\"=hex(3):00,ff,10"), std::string::npos) << text;

  // Here Sub goes with its parent, whereas RegDeleteKeyA refuses a key that has subkeys.
  ASSERT_EQ(RunTool({"delete", key, "/f"}), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RunTool({"import", file}), 0);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(k, "Odd", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, odd);
  ASSERT_EQ(Get(k, "Text", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("say \"hi\" \\ there\0", 17));
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool\\Sub", 0, KEY_READ, &k), ERROR_SUCCESS);
  ASSERT_EQ(Get(k, "List", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The backslash and zero typed in the argument became a separator, and the list got its two
  // closing zeros, which makes 5 bytes.
  EXPECT_EQ(bytes, std::string("a\0b\0\0", 5));
  RegCloseKey(k);

  // Bad input is refused with a message, not half-applied silently.
  std::ofstream bad(halvo::RootPath("bad.txt"));
  bad << "HALVO-REG 1\n[HKLM\\Software\\Tool]\n\"x\"=hex(3):0g\n";
  // Closed before the tool runs, as the text may still sit in the stream's buffer.
  bad.close();
  EXPECT_EQ(RunTool({"import", halvo::RootPath("bad.txt")}), 1);
  // A bad command line is refused (status 2) before anything is changed.
  EXPECT_EQ(RunTool({"query", "HKXX\\Software"}), 2);
  EXPECT_EQ(RunTool({"add", key, "/v", "n", "/t", "REG_DWORD", "/d", "-1"}), 2);
}

// Status 2, an empty standard output and the absence of Software\Refused together show that the
// tool stopped at the command line. Among the refused inputs, 0x100000000 is one more than a DWORD
// holds, abc has an odd number of hexadecimal digits, and HKLM alone would delete a whole root.
TEST_F(FreshRootTest, ToolRefusesABadCommandLineBeforeChangingAnything) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--no-such-option"},
      {"frob", "HKLM\\Software\\Refused"},
      {"add"},
      {"add", "HKLM\\Software\\Refused", "extra"},
      {"add", "HKLM\\Software\\Refused", "/v"},
      {"add", "HKXX\\Software\\Refused"},
      {"add", "HKLM\\Software\\Refused", "/v", "n", "/t", "REG_NOSUCH", "/d", "1"},
      {"add", "HKLM\\Software\\Refused", "/v", "n", "/t", "REG_DWORD", "/d", "0x100000000"},
      {"add", "HKLM\\Software\\Refused", "/v", "n", "/t", "REG_BINARY", "/d", "abc"},
      {"delete", "HKLM"},
      {"copy", "HKLM\\Software", "HKLM\\Software\\Refused", "/s"},
      {"copy", "HKLM\\Software", "HKXX\\Refused"},
      {"export", "HKLM\\Software"},
      {"import"},
  };
  for (const auto& args : refused) {
    std::string out;
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(RunTool(args, &out), 2) << shown;
    EXPECT_EQ(out, "") << shown;
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Refused", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND) << shown;
  }
  std::string help;
  ASSERT_EQ(RunTool({"--help"}, &help), 0);
  EXPECT_EQ(help.rfind("usage: halvo-reg ", 0), 0u) << help;
  // A command that fails while it runs keeps status 1.
  EXPECT_EQ(RunTool({"query", "HKLM\\Software\\Refused"}), 1);
}

// Reads repeat the same lookups many times over; each must see what another
// process changed in between, whatever this process kept from the last one.
TEST_F(FreshRootTest, RepeatedReadsSeeAnotherProcessesChanges) {
  // Each step builds on the state left by the one before: text, other text, deleted, made again as
  // a DWORD, and finally the whole key gone. A cache not checked against the database would show
  // the previous step's answer.
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Repeated");
  ASSERT_EQ(SetA(k, "Value", REG_SZ, std::string("first", 6)), ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string key = "HKLM\\Software\\Repeated";
  struct Step {
    std::vector<std::string> change;  // the other process's command
    LONG openResult;
    // Not compared when openResult is an error, since the round ends there.
    LONG readResult;
    std::string bytes;
  };
  const Step steps[] = {
      {{}, ERROR_SUCCESS, ERROR_SUCCESS, std::string("first", 6)},
      {{"add", key, "/v", "Value", "/d", "second", "/f"}, ERROR_SUCCESS, ERROR_SUCCESS, std::string("second", 7)},
      {{"delete", key, "/v", "Value", "/f"}, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ""},
      {{"add", key, "/v", "Value", "/t", "REG_DWORD", "/d", "7", "/f"}, ERROR_SUCCESS, ERROR_SUCCESS,
       std::string("\x07\0\0\0", 4)},
      {{"delete", key, "/f"}, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS, ""},
  };
  for (const Step& step : steps) {
    if (!step.change.empty()) {
      ASSERT_EQ(RunTool(step.change), 0) << step.change[0];
    }
    // Twice: the second read repeats the first's lookups exactly.
    for (int round = 0; round < 2; ++round) {
      HKEY opened = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Repeated", 0, KEY_READ, &opened), step.openResult);
      if (step.openResult != ERROR_SUCCESS) continue;
      DWORD type = 0;
      std::string bytes;
      EXPECT_EQ(Get(opened, "Value", false, &type, &bytes), step.readResult);
      if (step.readResult == ERROR_SUCCESS) {
        EXPECT_EQ(bytes, step.bytes);
      }
      RegCloseKey(opened);
    }
  }
}

// The key comes back under the same path but as a new key. A path remembered from the first read
// must not lead to the deleted one, and after the second deletion it must be unknown again.
TEST_F(FreshRootTest, AKeyMadeAgainByAnotherProcessIsOpenedByItsPath) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Remade\\Leaf");
  ASSERT_EQ(SetA(k, "Value", REG_SZ, std::string("first", 6)), ERROR_SUCCESS);
  RegCloseKey(k);
  // Opens by path each time instead of keeping a handle, because a handle would stay with the
  // deleted key.
  auto read = [](std::string* bytes) {
    HKEY opened = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Remade\\Leaf", 0, KEY_READ, &opened);
    if (r != ERROR_SUCCESS) return r;
    DWORD type = 0;
    r = Get(opened, "Value", false, &type, bytes);
    RegCloseKey(opened);
    return r;
  };
  std::string bytes;
  ASSERT_EQ(read(&bytes), ERROR_SUCCESS);  // this process now knows the path
  // Deleted and made again, with its parent, between two opens here.
  ASSERT_EQ(RunTool({"delete", "HKLM\\Software\\Remade", "/f"}), 0);
  ASSERT_EQ(RunTool({"add", "HKLM\\Software\\Remade\\Leaf", "/v", "Value", "/d", "second", "/f"}), 0);
  ASSERT_EQ(read(&bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("second", 7));
  ASSERT_EQ(RunTool({"delete", "HKLM\\Software\\Remade", "/f"}), 0);
  EXPECT_EQ(read(&bytes), ERROR_FILE_NOT_FOUND);
}

// A batch does not block writing: this process's changes go through inside it and are read back at
// once, and another process can store while it is open. When it has ended, reads follow the
// database again.
TEST_F(FreshRootTest, ReadBatchReadsAndWritesThenSeesAnotherProcessesChangeOnceEnded) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Batch");
  ASSERT_EQ(SetA(k, "Value", REG_SZ, std::string("first", 6)), ERROR_SUCCESS);
  std::string bytes;
  DWORD type = 0;
  {
    halvo::registry::ReadBatch batch;
    halvo::registry::ReadBatch nested;  // batches nest
    ASSERT_EQ(Get(k, "Value", false, &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, std::string("first", 6));
    EXPECT_EQ(Get(k, "Missing", false, &type, &bytes), ERROR_FILE_NOT_FOUND);
    // This process's own writes go through and are read back in the batch.
    ASSERT_EQ(SetA(k, "Value", REG_SZ, std::string("second", 7)), ERROR_SUCCESS);
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExA(k, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr), ERROR_SUCCESS);
    RegCloseKey(made);
    ASSERT_EQ(Get(k, "Value", false, &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, std::string("second", 7));
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(k, "Sub", 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
    // Another process's change made now...
    ASSERT_EQ(RunTool({"add", "HKLM\\Software\\Batch", "/v", "Value", "/d", "third", "/f"}), 0);
  }
  // ...is read once the batch has ended.
  ASSERT_EQ(Get(k, "Value", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("third", 6));
  // And a batch that other threads read in meanwhile ends for them too.
  {
    halvo::registry::ReadBatch batch;
    std::thread other([&] {
      std::string seen;
      DWORD t = 0;
      EXPECT_EQ(Get(k, "Value", false, &t, &seen), ERROR_SUCCESS);
      EXPECT_EQ(seen, std::string("third", 6));
    });
    other.join();
  }
  ASSERT_EQ(RunTool({"add", "HKLM\\Software\\Batch", "/v", "Value", "/d", "fourth", "/f"}), 0);
  ASSERT_EQ(Get(k, "Value", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("fourth", 7));
  RegCloseKey(k);
}

// Reads keep what they read while nothing changes (also a subkey found
// missing); every change by another process, between two rounds that repeat
// the same reads through the same handle, is seen by the second, and so is
// one made by this process. A round is one read batch, or (alone) reads each
// on its own.
void CheckRepeatedReadsSeeEveryChangeMadeBetweenThem(bool alone) {
  // k stays open from the first step to the last, so answers kept for it meet different kinds of
  // change: a value or subkey added, changed or deleted, and the key itself removed.
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Cached");
  ASSERT_EQ(SetA(k, "Text", REG_SZ, std::string("first", 6)), ERROR_SUCCESS);
  HKEY sub = Create(k, "Sub");
  RegCloseKey(sub);
  const std::string key = "HKLM\\Software\\Cached";
  struct Seen {
    LONG text;
    std::string textBytes;
    LONG count;
    LONG sub;
    LONG later;  // a subkey that comes and goes
  };
  auto read = [&] {
    // An optional, so that the batch can be left out and otherwise lives until the lambda returns,
    // around all reads of the round. A plain object inside the if would end before the first read.
    std::optional<halvo::registry::ReadBatch> batch;
    if (!alone) batch.emplace();
    Seen seen{};
    DWORD type = 0;
    std::string bytes;
    seen.text = Get(k, "Text", false, &type, &seen.textBytes);
    // Asked for again in another spelling: what was just read, found again.
    std::string otherSpelling;
    EXPECT_EQ(Get(k, "tEXT", false, &type, &otherSpelling), seen.text);
    if (seen.text == ERROR_SUCCESS) {
      EXPECT_EQ(otherSpelling, seen.textBytes);
    }
    seen.count = Get(k, "Count", false, &type, &bytes);
    HKEY opened = nullptr;
    seen.sub = RegOpenKeyExA(k, "Sub", 0, KEY_READ, &opened);
    if (opened) RegCloseKey(opened);
    // Set to null again, so that a failed open of Later cannot make the code close the handle of
    // Sub a second time.
    opened = nullptr;
    seen.later = RegOpenKeyExA(k, "Later", 0, KEY_READ, &opened);
    if (opened) RegCloseKey(opened);
    return seen;
  };
  struct Step {
    std::vector<std::string> change;  // the other process's command; empty: none
    std::string ownText;              // written by this process first, when not empty
    Seen expected;
    bool ownLater = false;  // this process creates the subkey Later first
  };
  // kGone differs from kMissing: the handle's own key no longer exists, so lookups through it
  // answer ERROR_KEY_DELETED whatever the name.
  constexpr LONG kOk = ERROR_SUCCESS, kMissing = ERROR_FILE_NOT_FOUND, kGone = ERROR_KEY_DELETED;
  // Expectations add up from row to row. The first two rows change nothing and must give the same
  // answer. Later appears in the third, goes, is created again by this process together with the
  // text own, and goes again. The last row deletes the key under the open handle, which turns the
  // four results to kGone.
  const Step steps[] = {
      {{}, "", {kOk, std::string("first", 6), kMissing, kOk, kMissing}},
      {{}, "", {kOk, std::string("first", 6), kMissing, kOk, kMissing}},
      {{"add", key + "\\Later"}, "", {kOk, std::string("first", 6), kMissing, kOk, kOk}},
      {{"add", key, "/v", "Text", "/d", "second", "/f"}, "", {kOk, std::string("second", 7), kMissing, kOk, kOk}},
      {{"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "3", "/f"}, "",
       {kOk, std::string("second", 7), kOk, kOk, kOk}},
      {{"delete", key + "\\Sub", "/f"}, "", {kOk, std::string("second", 7), kOk, kMissing, kOk}},
      {{"delete", key + "\\Later", "/f"}, "", {kOk, std::string("second", 7), kOk, kMissing, kMissing}},
      {{}, "own", {kOk, std::string("own", 4), kOk, kMissing, kOk}, true},
      {{"delete", key, "/v", "Text", "/f"}, "", {kMissing, "", kOk, kMissing, kOk}},
      {{"delete", key + "\\Later", "/f"}, "", {kMissing, "", kOk, kMissing, kMissing}},
      {{"delete", key, "/f"}, "", {kGone, "", kGone, kGone, kGone}},
  };
  for (const Step& step : steps) {
    if (!step.change.empty()) {
      ASSERT_EQ(RunTool(step.change), 0) << step.change[0];
    }
    if (!step.ownText.empty()) {
      // The size plus one takes the terminator of c_str along: own is stored as 4 bytes, as the
      // table expects.
      ASSERT_EQ(SetA(k, "Text", REG_SZ, std::string(step.ownText.c_str(), step.ownText.size() + 1)), ERROR_SUCCESS);
    }
    if (step.ownLater) RegCloseKey(Create(k, "Later"));
    // Twice: the second batch repeats the first's reads exactly.
    for (int round = 0; round < 2; ++round) {
      const Seen seen = read();
      const std::string label = step.change.empty() ? "own write or none" : step.change[0] + " " + step.change[1];
      EXPECT_EQ(seen.text, step.expected.text) << label;
      if (step.expected.text == ERROR_SUCCESS) {
        EXPECT_EQ(seen.textBytes, step.expected.textBytes) << label;
      }
      EXPECT_EQ(seen.count, step.expected.count) << label;
      EXPECT_EQ(seen.sub, step.expected.sub) << label;
      EXPECT_EQ(seen.later, step.expected.later) << label;
    }
  }
  RegCloseKey(k);
}

TEST_F(FreshRootTest, BatchesRepeatingTheirReadsSeeEveryChangeMadeBetweenThem) {
  CheckRepeatedReadsSeeEveryChangeMadeBetweenThem(false);
}

TEST_F(FreshRootTest, ReadsAloneRepeatedThroughOneHandleSeeEveryChangeMadeBetweenThem) {
  CheckRepeatedReadsSeeEveryChangeMadeBetweenThem(true);
}

TEST_F(FreshRootTest, ToolCopiesAKeyWithOrWithoutItsSubkeys) {
  const std::string from = "HKU\\S-1-5-20\\Software\\From";
  ASSERT_EQ(RunTool({"add", from, "/v", "Count", "/t", "REG_DWORD", "/d", "7"}), 0);
  ASSERT_EQ(RunTool({"add", from + "\\Sub\\Deeper", "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff"}), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, "S-1-5-20\\Software\\From", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  const std::string odd = Utf16Bytes(u"\u00E9x") + std::string("\0\0", 2);
  ASSERT_EQ(SetA(k, "Odd", REG_SZ, odd), ERROR_SUCCESS);
  RegCloseKey(k);

  // From_Temp begins with the same letters as From but is a sibling, not a subkey, so it must not
  // be refused as a copy into itself.
  ASSERT_EQ(RunTool({"copy", from, from + "_Temp", "/s", "/f"}), 0);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, "S-1-5-20\\Software\\From_Temp", 0, KEY_READ, &k), ERROR_SUCCESS);
  ASSERT_EQ(Get(k, "Odd", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, odd);  // byte for byte
  ASSERT_EQ(Get(k, "Count", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, "S-1-5-20\\Software\\From_Temp\\Sub\\Deeper", 0, KEY_READ, &k), ERROR_SUCCESS);
  ASSERT_EQ(Get(k, "Blob", false, &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\0\xff", 2));
  RegCloseKey(k);

  // Without /s only the values; into itself or from nothing: refused.
  ASSERT_EQ(RunTool({"copy", from, "HKLM\\Software\\Flat"}), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Flat\\Sub", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // That the target lies inside the source can be told from the command line, hence status 2; that
  // the source is missing shows up when the copy runs, hence status 1 below.
  EXPECT_EQ(RunTool({"copy", from, from + "\\Sub\\Inner", "/s"}), 2);
  EXPECT_EQ(RunTool({"copy", "HKLM\\Software\\Missing", "HKLM\\Software\\Target"}), 1);
}

}  // namespace

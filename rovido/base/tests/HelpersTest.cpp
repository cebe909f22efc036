#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "rovido/base/CacheLines.h"
#include "rovido/base/RegHelpers.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/SysHelpers.h"

namespace {

class HelpersTest : public halvo::testing::FreshRootTest {};

HKEY Root(ULONG_PTR value) { return reinterpret_cast<HKEY>(value); }

TEST_F(HelpersTest, RootNames) {
  struct Case {
    ULONG_PTR root;
    const char* name;
  } cases[] = {
      {0x80000000u, "HKEY_CLASSES_ROOT"},      {0x80000001u, "HKEY_CURRENT_USER"},
      {0x80000002u, "HKEY_LOCAL_MACHINE"},     {0x80000003u, "HKEY_USERS"},
      {0x80000004u, "HKEY_PERFORMANCE_DATA "}, {0x80000005u, "HKEY_CURRENT_CONFIG"},
      {0x80000006u, "HKEY_DYN_DATA"},          {0x80000050u, "HKEY_PERFORMANCE_TEXT"},
      {0x80000060u, "HKEY_PERFORMANCE_NLSTEXT"}, {0x1234u, "HKEY_ERROR"},
  };
  for (const auto& c : cases) EXPECT_STREQ(RtpRegRootName(Root(c.root)), c.name);
}

TEST_F(HelpersTest, VersionsAndHandles) {
  struct Case {
    const char* text;
    bool ok;
    short a, b, c, d;
  } cases[] = {
      {"1, 0, 0, 1", true, 1, 0, 0, 1},
      {"1, 0, 0", true, 1, 0, 0, -1},
      {"1, 0", false, -1, -1, -1, -1},
      {"0, 0, 0, 0", true, 0, 0, 0, 0},
      {"7,8 9, 10", true, 7, 8, 9, 10},
  };
  for (const auto& c : cases) {
    short a = -1, b = -1, cc = -1, d = -1;
    EXPECT_EQ(RtpSplitVersion(c.text, &a, &b, &cc, &d), c.ok) << c.text;
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(cc, c.c);
    EXPECT_EQ(d, c.d) << c.text;
  }
  short a = 0, b = 0, c = 0, d = 0;
  EXPECT_TRUE(_RtpGetFileVersion(&a, &b, &c, &d));
  EXPECT_TRUE(_RtpGetProductVersion(&a, &b, &c, &d));
  EXPECT_EQ(_GetLocalSystemVersion(4), 0);
  EXPECT_EQ(_GetLocalSystemVersion(3), 2);
  EXPECT_FALSE(IsValidHandle(nullptr));
  EXPECT_FALSE(IsValidHandle(reinterpret_cast<void*>(intptr_t{-1})));
  EXPECT_TRUE(IsValidHandle(&a));
}

TEST_F(HelpersTest, SystemTextsAndThreadCount) {
  char* text = GetSysErrMsg(87);
  EXPECT_STREQ(text, "The parameter is incorrect.");
  FreeSysErrMsg(text);
  text = _GetSysErrMsg(999999);
  EXPECT_STREQ(text, "Error description not available");
  _FreeSysErrMsg(text);
  FreeSysErrMsg(nullptr);
  unsigned long before = clTools::ThreadsNmbPerProcess(0);
  EXPECT_GE(before, 1u);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) std::this_thread::yield();
  });
  EXPECT_EQ(clTools::ThreadsNmbPerProcess(0), before + 1);
  EXPECT_EQ(clTools::ThreadsNmbPerProcess(static_cast<unsigned long>(getpid())), before + 1);
  stop = true;
  t.join();
  EXPECT_EQ(clTools::ThreadsNmbPerProcess(0x7FFFFFF0ul), 0u);
}

TEST_F(HelpersTest, RegistryReads) {
  RtpRegKey key = RtpLibraryRegKey();
  EXPECT_EQ(key.root, HKEY_USERS) << "the reported version 6.1";
  EXPECT_STREQ(key.path, "S-1-5-20\\Software\\Halvo Systems, Inc.\\ROVIdo");
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(key.root, key.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
  DWORD start = 50000;
  ASSERT_EQ(RegSetValueExA(h, "UDPPortRangeStart", 0, REG_DWORD, reinterpret_cast<BYTE*>(&start), 4), 0);
  const char addr[] = "10.1.2.3";
  ASSERT_EQ(RegSetValueExA(h, "RTPDefaultAddr", 0, REG_SZ, reinterpret_cast<const BYTE*>(addr), sizeof addr), 0);
  RegCloseKey(h);

  DWORD out = 0;
  EXPECT_TRUE(RtpRegReadDword(key.root, key.path, "UDPPortRangeStart", &out));
  EXPECT_EQ(out, 50000u);
  EXPECT_FALSE(RtpRegReadDword(key.root, key.path, "Missing", &out));
  EXPECT_EQ(_RtpGetLastError(), 2);
  EXPECT_FALSE(RtpRegReadDword(key.root, key.path, nullptr, &out));
  EXPECT_FALSE(RtpRegReadDword(key.root, "No\\Such\\Key", "X", &out));
  EXPECT_EQ(_RtpGetLastError(), 2);
  EXPECT_EQ(RtpRegOpenKeyRead(key.root, nullptr, &h), 87);

  char buffer[32] = {};
  unsigned bytes = sizeof buffer;
  EXPECT_TRUE(RtpRegReadDefaultAddr(key.root, key.path, buffer, &bytes));
  EXPECT_STREQ(buffer, "10.1.2.3");
  EXPECT_EQ(bytes, sizeof addr);
  bytes = 0;
  EXPECT_FALSE(RtpRegReadDefaultAddr(key.root, key.path, buffer, &bytes));
  bytes = 4;
  EXPECT_FALSE(RtpRegReadDefaultAddr(key.root, key.path, buffer, &bytes)) << "value longer than the buffer";
}

// Each line a span covers is noted once, however the spans overlap, up to
// the room given: a span within one line, one across three lines, one that
// overlaps both, an empty one, and a span cut short by the room.
TEST(CacheLinesTest, EachLineASpanCoversIsNotedOnceWithinTheRoom) {
  using RTP::Internal::AddCacheLines;
  uintptr_t lines[4] = {};
  unsigned count = AddCacheLines(0x1010, 8, lines, 0, 4);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(lines[0], 0x1000u);
  count = AddCacheLines(0x1030, 0x60, lines, count, 4);  // 0x1030..0x108F: lines 0x1000, 0x1040, 0x1080
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(lines[1], 0x1040u);
  EXPECT_EQ(lines[2], 0x1080u);
  EXPECT_EQ(AddCacheLines(0x1000, 0xC0, lines, count, 4), 3u) << "every line already noted";
  EXPECT_EQ(AddCacheLines(0x2000, 0, lines, count, 4), 3u) << "an empty span covers no line";
  count = AddCacheLines(0x2000, 0x100, lines, count, 4);
  ASSERT_EQ(count, 4u) << "no more than the room";
  EXPECT_EQ(lines[3], 0x2000u);
}

}  // namespace

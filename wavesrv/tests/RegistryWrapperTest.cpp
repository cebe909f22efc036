// The wave server's registry wrapper: open states, creation on open, value types.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "wavesrv/registry/CRegistry.h"

namespace halvo::wavesrv {
namespace {

// Drives CRegistry against HKEY_LOCAL_MACHINE through its status codes and the values it reads
// back. A wrapper is either closed or holds one subkey, and that state decides which calls work:
// value calls without a path need a held key, while value calls that name a path need none held.
// Each test therefore opens, works and closes in that order, and creates the keys it reads.
class RegistryWrapperTest : public halvo::testing::FreshRootTest {};

TEST_F(RegistryWrapperTest, OpenStatesAndCreation) {
  CRegistry registry(HKEY_LOCAL_MACHINE);
  DWORD value = 7;
  EXPECT_EQ(registry.GetDWORD(&value, "x"), ERROR_CANTOPEN) << "nothing open";
  EXPECT_EQ(registry.SetDWORD(1, "x"), ERROR_CANTOPEN);
  EXPECT_EQ(registry.DeleteValue("x"), ERROR_CANTOPEN);
  DWORD count = 0;
  EXPECT_EQ(registry.GetSubkeyCount(&count), ERROR_CANTOPEN);
  // Looking for a key must not create it, or the open below would no longer prove that opening
  // does.
  EXPECT_EQ(registry.SubkeyExists("Software\\Wave\\Missing"), 0);
  ASSERT_EQ(registry.OpenSubkey("Software\\Wave\\Missing"), ERROR_SUCCESS) << "a missing key is created";
  // The path still counts from the root, not from the key now held.
  EXPECT_EQ(registry.SubkeyExists("Software\\Wave\\Missing"), 1);
  EXPECT_EQ(registry.OpenSubkey("Software\\Wave"), ERROR_CANTOPEN) << "second open without close";
  EXPECT_EQ(registry.CreateSubkey("Software\\Other"), ERROR_BADKEY) << "a key is held";
  // This is the same code as with nothing open, so ERROR_CANTOPEN alone does not tell a caller
  // which of the two states it hit.
  EXPECT_EQ(registry.SetDWORD(1, "x", "Software\\Other"), ERROR_CANTOPEN) << "open and a subkey named";
  ASSERT_EQ(registry.SetDWORD(42, "Answer"), ERROR_SUCCESS);
  ASSERT_EQ(registry.GetDWORD(&value, "Answer"), ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(registry.CloseSubkey(), ERROR_SUCCESS);
  EXPECT_EQ(registry.CloseSubkey(), ERROR_SUCCESS) << "closing a closed wrapper";
  // Not open: a named subkey is opened for just one call.
  value = 0;
  ASSERT_EQ(registry.GetDWORD(&value, "Answer", "Software\\Wave\\Missing"), ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
  // Succeeds only because the read above left no key held; otherwise naming a subkey would be
  // refused, as it was earlier.
  ASSERT_EQ(registry.SetDWORD(5, "Five", "Software\\Wave\\Made"), ERROR_SUCCESS) << "created for the call";
  EXPECT_EQ(registry.SubkeyExists("Software\\Wave\\Made"), 1);
}

TEST_F(RegistryWrapperTest, ValuesOfAnotherTypeReadAsMinusOne) {
  CRegistry registry(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(registry.OpenSubkey("Software\\Wave"), ERROR_SUCCESS);
  ASSERT_EQ(registry.SetString("text", "Name", false), ERROR_SUCCESS);
  ASSERT_EQ(registry.SetDWORD(9, "Number"), ERROR_SUCCESS);
  // A value stored nowhere in this test, so any write by the failed read would show.
  DWORD value = 1234;
  EXPECT_EQ(registry.GetDWORD(&value, "Name"), CRegistry::kWrongType);
  EXPECT_EQ(value, 1234u) << "the caller's value is left alone";
  char buffer[CRegistry::kStringBufferSize] = {};
  EXPECT_EQ(registry.GetString(buffer, "Number"), CRegistry::kWrongType);
  // A missing value gives the Windows error, distinct from kWrongType.
  EXPECT_EQ(registry.GetDWORD(&value, "Absent"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryWrapperTest, StringsWithTheirLengths) {
  CRegistry registry(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(registry.OpenSubkey("Software\\Wave"), ERROR_SUCCESS);
  ASSERT_EQ(registry.SetString("abc", "Narrow", false), ERROR_SUCCESS);
  ASSERT_EQ(registry.SetString(u"wide text", "Wide", true), ERROR_SUCCESS);
  char buffer[CRegistry::kStringBufferSize] = {};
  DWORD length = 99;
  ASSERT_EQ(registry.GetStringWithLength(buffer, "Narrow", nullptr, &length, false), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(length, 3u);
  ASSERT_EQ(registry.GetStringWithLength(buffer, "Wide", nullptr, &length, true), ERROR_SUCCESS);
  // Characters are counted, not bytes, and no terminator: "wide text" is 9, though it takes 18
  // bytes in UTF-16.
  EXPECT_EQ(length, 9u);
  // Lengths 1 to 1023 can be read back; 0 and 1024 lie just outside. The set returns success for
  // all four, so only the read tells them apart.
  struct Case {
    DWORD length;
    bool written;
  } cases[] = {{0, false}, {1, true}, {1023, true}, {1024, false}};
  std::vector<char> bytes(1024, 'z');
  for (const auto& c : cases) {
    // Without this, a set of 1024 that stored nothing would leave the 1023 bytes of the pass
    // before, and the read would wrongly succeed. The first pass has nothing to delete, so the
    // result is ignored.
    registry.DeleteValue("Buffer");
    ASSERT_EQ(registry.SetStringBuffer("Buffer", nullptr, bytes.data(), c.length), ERROR_SUCCESS);
    const LONG status = registry.GetStringWithLength(buffer, "Buffer", nullptr, &length, false);
    EXPECT_EQ(status == ERROR_SUCCESS, c.written) << c.length;
    if (c.written) { EXPECT_EQ(length, c.length); }
  }
  ASSERT_EQ(registry.CloseSubkey(), ERROR_SUCCESS);
}

TEST_F(RegistryWrapperTest, SubkeysCountedAndEnumerated) {
  CRegistry registry(HKEY_LOCAL_MACHINE);
  // B is made before A, so finding A at index 0 below shows that the order is by name, not by
  // creation.
  for (const char* key : {"Software\\Wave\\B", "Software\\Wave\\A"}) {
    ASSERT_EQ(registry.OpenSubkey(key), ERROR_SUCCESS);
    ASSERT_EQ(registry.CloseSubkey(), ERROR_SUCCESS);
  }
  ASSERT_EQ(registry.OpenSubkey("Software\\Wave"), ERROR_SUCCESS);
  DWORD count = 0;
  ASSERT_EQ(registry.GetSubkeyCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 2u);
  char name[CRegistry::kStringBufferSize];
  ASSERT_EQ(registry.EnumSubkey(0, name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "A");
  // Indexes start at 0, so with two subkeys 2 is the first one past the end.
  EXPECT_EQ(registry.EnumSubkey(2, name), static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  ASSERT_EQ(registry.CloseSubkey(), ERROR_SUCCESS);
  EXPECT_EQ(registry.DeleteSubkey("Software\\Wave\\A"), ERROR_SUCCESS);
  EXPECT_EQ(registry.SubkeyExists("Software\\Wave\\A"), 0);
}

}  // namespace
}  // namespace halvo::wavesrv

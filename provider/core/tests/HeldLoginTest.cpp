/*
 * Checks that a kept login is handed over a single time, and refused to a smaller password buffer
 * or after a drop. Fill stores a login, then Take runs against a fresh Read whose preset values
 * reveal whether a refused call wrote anything.
 */
#include "provider/core/HeldLogin.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Read {
  char16_t userName[kUserNameChars] = {};
  BYTE password[kPasswordBytes] = {};
  DWORD length = kPasswordBytes;
  // Differs from the results the tests keep, 0 and -1, so a 7 afterwards means Take left it
  // untouched.
  int result = 7;
};

void Fill(HeldLogin& held, int result, const char* password) {
  char16_t name[kUserNameChars] = {u'b', u'o', u'b'};
  BYTE bytes[kPasswordBytes] = {};
  // Leaves out the terminator, so "secret" gives 6; the text must fit kPasswordBytes, since the
  // copy below has no bound.
  const DWORD n = DWORD(std::strlen(password));
  std::memcpy(bytes, password, n);
  held.Keep(result, name, bytes, n, sizeof bytes);
}

TEST(HeldLogin, HandsOverWhatWasReadOnce) {
  HeldLogin held;
  Fill(held, -1, "secret");
  Read read;
  ASSERT_TRUE(held.Take(read.userName, read.password, &read.length, &read.result));
  EXPECT_EQ(read.result, -1);
  EXPECT_EQ(read.length, 6u);
  EXPECT_EQ(std::memcmp(read.password, "secret", 6), 0);
  EXPECT_EQ(std::u16string(read.userName), u"bob");
  Read again;
  EXPECT_FALSE(held.Take(again.userName, again.password, &again.length, &again.result));
  EXPECT_EQ(again.length, kPasswordBytes) << "nothing written when nothing is held";
  EXPECT_EQ(again.result, 7);
}

TEST(HeldLogin, NothingForAnotherCapacityOrOnceDropped) {
  struct Case {
    const char* what;
    DWORD capacity;
    bool drop;
  } cases[] = {{"a smaller buffer", kPasswordBytes - 1, false}, {"dropped", kPasswordBytes, true}};
  for (const Case& c : cases) {
    HeldLogin held;
    Fill(held, 0, "secret");
    if (c.drop) held.Drop();
    Read read;
    // Capacity on the way in; a successful Take overwrites it with the password's length.
    read.length = c.capacity;
    EXPECT_FALSE(held.Take(read.userName, read.password, &read.length, &read.result)) << c.what;
    EXPECT_EQ(read.length, c.capacity) << c.what;
    EXPECT_EQ(read.userName[0], 0) << c.what;
  }
}

}  // namespace

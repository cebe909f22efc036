// The hash and equality the store's cache finds names by, against a plain
// byte-by-byte fold: two names are equal exactly when their folds are, and
// equal names hash alike, for every byte in every position of names short
// and long (the word-at-a-time paths: under eight bytes, whole words, and a
// last part overlapping the word before).
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/RegistryNames.h"

namespace {

using halvo::registry::FoldedNameEqual;
using halvo::registry::FoldedNameHash;

std::string ReferenceFold(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

TEST(RegistryNamesTest, NamesAreEqualExactlyWhenTheirFoldsAreAndEqualNamesHashAlike) {
  const FoldedNameEqual equal;
  const FoldedNameHash hash;
  for (size_t length = 1; length <= 25; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string a(length, 'k');
        a[at] = static_cast<char>(byte);
        // The other case of a letter; for any other byte its neighbour in
        // the table that differs by the case bit ('@' and '`', '[' and '{',
        // bytes above 0x7f).
        std::string b = a;
        b[at] = static_cast<char>(byte ^ 0x20);
        const bool same = ReferenceFold(a) == ReferenceFold(b);
        ASSERT_EQ(equal(a, b), same) << "length " << length << " at " << at << " byte " << byte;
        ASSERT_EQ(equal(b, a), same);
        if (same) {
          ASSERT_EQ(hash(a), hash(b)) << "length " << length << " at " << at << " byte " << byte;
        }
        ASSERT_TRUE(equal(a, a));
      }
    }
  }
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"EnableSecureConnection", "enablesecureconnection", true},
      {"EnableSecureConnection", "EnableSecureConnectioN", true},
      {"EnableSecureConnection", "EnableSecureConnectiom", false},
      {"TOLVPort", "tolvport", true},        // exactly one word
      {"TOLVPort", "tolvport1", false},      // a prefix is not the name
      {"Password", "Password\0", true},      // the C string ends at its zero
      {"Stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", true},  // UTF-8 kept as it is
      {"Stra\xC3\x9F" "e", "Stra\xC3\xBF" "e", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    if (c.equal) {
      EXPECT_EQ(hash(c.a), hash(c.b)) << c.a;
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rovido/strings/clString.h"

using RTP::clString;
using RTP::clStringArray;

namespace {
std::string Text(const clString& s) { return s.GetString() != nullptr ? s.GetString() : "<none>"; }
clString Make(const char* text) { return clString(text, 1000); }
}  // namespace

TEST(clString, EmptyStringsHaveNoBuffer) {
  clString none;
  EXPECT_EQ(none.GetString(), nullptr);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.GetLength(), 0u);
  EXPECT_EQ(clString("", 10).GetString(), nullptr);
  EXPECT_EQ(clString(nullptr, 10).GetString(), nullptr);
  EXPECT_EQ(Text(clString("abcdef", 3)), "abc");
}

TEST(clString, GetBufferAlwaysClearsTheContent) {
  clString s = Make("hello");
  char* smaller = s.GetBuffer(2);
  EXPECT_EQ(smaller[0], '\0');
  EXPECT_EQ(s.GetBufSize(), 5u);  // the old, larger buffer is kept
  char* larger = s.GetBuffer(10);
  EXPECT_EQ(s.GetBufSize(), 10u);
  std::memcpy(larger, "0123456789", 10);
  s.ReleaseBuffer(4);
  EXPECT_EQ(Text(s), "0123");
  s.ReleaseBuffer(99);  // cut at the capacity, never past it
  EXPECT_EQ(s.GetLength(), 4u);
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetBufSize(), 10u);
}

TEST(clString, CompareSignsTakeTheArgumentFirst) {
  const clString s = Make("bravo");
  EXPECT_EQ(s.Compare("charlie"), 1);
  EXPECT_EQ(s.Compare("alpha"), -1);
  EXPECT_EQ(s.Compare("bravo"), 0);
  EXPECT_EQ(s.CompareNoCase("BRAVO"), 0);
  EXPECT_EQ(s.CompareNoCase("Charlie"), 1);
  EXPECT_EQ(s.Compare(nullptr), -1);
  EXPECT_EQ(clString().Compare("x"), -1);
}

TEST(clString, FormatUsesAtLeast8192Characters) {
  clString s;
  EXPECT_EQ(s.Format("%d-%s", 42, "x"), 8192u);
  EXPECT_EQ(s.GetBufSize(), 8192u);
  EXPECT_EQ(s.GetLength(), 4u);
  EXPECT_EQ(Text(s), "42-x");
  const std::string longFormat(5000, 'f');
  EXPECT_EQ(s.Format("%s", longFormat.c_str()), 8192u);
  std::string big(10000, 'y');
  s.Format("%s", big.c_str());
  EXPECT_EQ(s.GetLength(), 8192u);  // truncated at the capacity
  // The old text may be an argument: it is freed only after formatting.
  s = "abc";
  s.Format("%s%s", s.GetString(), "d");
  EXPECT_EQ(Text(s), "abcd");
}

TEST(clString, Substrings) {
  const clString s = Make("abc");
  struct Case { clString got; const char* want; } cases[] = {
      {s.Mid(10, 0), "<none>"}, {s.Mid(1, 0), "bc"},   {s.Mid(1, 1), "b"},   {s.Mid(0, 10), "abc"},
      {s.Mid(3, 0), "<none>"},  {s.Left(0), "<none>"}, {s.Left(2), "ab"},    {s.Left(9), "abc"},
      {s.Right(5), "abc"},      {s.Right(0), "<none>"}, {s.Right(2), "bc"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Text(cases[i].got), cases[i].want) << i;
}

TEST(clString, Spans) {
  const clString s = Make("aabxc");
  EXPECT_EQ(Text(s.SpanIncluding("ab")), "aab");
  EXPECT_EQ(Text(s.SpanIncluding("xyz")), "aabxc");  // no leading match: the whole string
  EXPECT_EQ(Text(s.SpanIncluding(nullptr)), "aabxc");
  EXPECT_EQ(Text(s.SpanExcluding("x")), "aab");
  EXPECT_EQ(Text(s.SpanExcluding("a")), "<none>");
  EXPECT_EQ(Text(s.SpanExcluding(nullptr)), "aabxc");
}

TEST(clString, Trims) {
  struct Case { const char* in; int which; const char* want; } cases[] = {
      {"  ab  ", 0, "ab  "}, {"  ab  ", 1, "  ab"}, {"  ab  ", 2, "ab"},
      {"    ", 0, "    "},   {"    ", 1, "    "},   {"    ", 2, "    "},  // only blanks: unchanged
      {"xyabyx", 2, "ab"},   {"ab", 2, "ab"},
  };
  for (const auto& c : cases) {
    clString s = Make(c.in);
    const char* set = c.in[0] == 'x' ? "xy" : " ";
    if (c.which == 0) s.TrimLeft(set);
    else if (c.which == 1) s.TrimRight(set);
    else s.Trim(set);
    EXPECT_EQ(Text(s), c.want) << c.in << " " << c.which;
  }
}

TEST(clString, SplitKeepsTheLastPieceEvenWhenEmpty) {
  struct Case { const char* in; const char* sep; std::vector<std::string> want; } cases[] = {
      {"one\r\n\r\ntwo\r\n", nullptr, {"one", "two", ""}},
      {"\r\none", nullptr, {"one"}},
      {"a,b,,c", ",", {"a", "b", "c"}},
      {"abc", ",", {"abc"}},
      {"abc", "", {"abc"}},  // an empty separator matches nowhere
  };
  for (const auto& c : cases) {
    std::unique_ptr<clStringArray> pieces(Make(c.in).Split(c.sep));
    ASSERT_EQ(pieces->GetCount(), static_cast<int>(c.want.size())) << c.in;
    for (int i = 0; i < pieces->GetCount(); ++i) {
      const char* got = pieces->GetAt(i)->GetString();
      EXPECT_EQ(got != nullptr ? got : "", c.want[i]) << c.in << " #" << i;
    }
  }
  std::unique_ptr<clStringArray> single(clString().Split(','));
  ASSERT_EQ(single->GetCount(), 1);
  EXPECT_TRUE(single->GetAt(0)->IsEmpty());
}

TEST(clString, Finds) {
  const clString s = Make("abcabc");
  EXPECT_EQ(s.Find('b'), 1u);
  EXPECT_EQ(s.Find('b', 2), 4u);
  EXPECT_EQ(s.Find('b', 6), clString::npos);
  EXPECT_EQ(s.Find("ca"), 2u);
  EXPECT_EQ(s.Find("zz"), clString::npos);
  EXPECT_EQ(s.ReverseFind('a'), 3u);
  EXPECT_EQ(s.ReverseFind('z'), clString::npos);
  EXPECT_EQ(s.FindOneOf("xc"), 2u);
  EXPECT_EQ(s.FindOneOf("xyz"), clString::npos);
  EXPECT_EQ(clString().Find('a'), clString::npos);
  EXPECT_EQ(s.GetAt(2), 'c');
  EXPECT_EQ(s.GetAt(6), '\0');
}

TEST(clString, FindUnquotedSkipsQuotedRegions) {
  struct Case { const char* text; const char* pattern; const char* pairs; int start; int want; } cases[] = {
      {"a \";\" ;", ";", nullptr, 0, 6},     // the quoted ';' is skipped
      {"\"x\" ; \";\"", ";", nullptr, 0, 4},  // a region that ends before the hit
      {"\"never closed ;", ";", nullptr, 0, 14},
      {"no hit", ";", nullptr, 0, -1},
      {"(a;) [;] ;", ";", "()[]", 0, 6},      // the greatest of the per-pair results: 6 for "()", 2 for "[]"
      {"(;) ;", ";", "", 0, -1},              // no pairs at all
      {"ab;", ";", nullptr, 5, -1},           // start past the end
      {"'a;';", ";", "'", 0, 4},              // a pair without close uses its open character
  };
  for (const auto& c : cases)
    EXPECT_EQ(RTP::FindUnquoted(c.text, c.pattern, c.pairs, c.start), c.want) << c.text;
  EXPECT_EQ(RTP::FindUnquoted("a \";\" ;", ";", 0, '\0', '\0'), 6);
  EXPECT_EQ(RTP::FindUnquoted("x{;};", ';', "{}", 0), 4);
  EXPECT_EQ(RTP::FindUnquoted(nullptr, ";", 0, '"', '"'), -1);
  EXPECT_EQ(Make("a \";\" ;").FindUnquoted(";", 0, '\0', '\0'), 6);
  EXPECT_EQ(clString().FindUnquoted(";", 0, '\0', '\0'), -1);
  EXPECT_EQ(RTP::FindUnquoted(Make("a \";\" ;"), Make(";"), nullptr, 0), 6);
}

TEST(clString, ReplaceCountsAndResizes) {
  clString s = Make("a-b-c");
  EXPECT_EQ(s.Replace("-", "--"), 2);
  EXPECT_EQ(Text(s), "a--b--c");
  EXPECT_EQ(s.Replace("--", "+"), 2);
  EXPECT_EQ(Text(s), "a+b+c");
  EXPECT_EQ(s.Replace("", "x"), 0);
  EXPECT_EQ(s.Replace("+", "+"), 0);
  EXPECT_EQ(s.Replace(nullptr, "x"), 0);
  EXPECT_EQ(Text(s), "a+b+c");
  clString overlap = Make("aaaa");
  EXPECT_EQ(overlap.Replace("aa", "b"), 2);  // left to right, without overlap
  EXPECT_EQ(Text(overlap), "bb");
  EXPECT_EQ(s.Replace('+', '/'), 2);
  EXPECT_EQ(s.Replace('/', '/'), 0);
  EXPECT_EQ(Text(s), "a/b/c");
}

TEST(clString, AssignAndAppend) {
  clString s;
  s = "abc";
  s += "de";
  s += 'f';
  s += Make("gh");
  EXPECT_EQ(Text(s), "abcdefgh");
  EXPECT_EQ(s.GetBufSize(), 8u);  // grown to exactly the new length
  s += s;
  EXPECT_EQ(Text(s), "abcdefghabcdefgh");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.GetLength(), 16u);
  s = u"\u00E9t\u00E9";
  EXPECT_EQ(Text(s), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(std::u16string(s.GetWide()), u"\u00E9t\u00E9");
  s = 'z';
  EXPECT_EQ(Text(s), "z");
  s = u'\u00E9';
  EXPECT_EQ(Text(s), "\xC3\xA9");
  s.MakeUpper();
  clString t = Make("MiXeD");
  t.MakeLower();
  EXPECT_EQ(Text(t), "mixed");
  t.MakeUpper();
  EXPECT_EQ(Text(t), "MIXED");
  EXPECT_EQ(clString().GetWide(), nullptr);
}

TEST(clString, UnfoldJoinsFoldedLines) {
  clString s = Make("Subject: a\r\n b\r\n\tc\r\nNext: d");
  EXPECT_TRUE(RTP::UnfoldText(&s));
  EXPECT_EQ(Text(s), "Subject: abc\r\nNext: d");
  EXPECT_TRUE(RTP::UnfoldText(nullptr));
}

TEST(clStringArray, GrowsCopiesAndRemoves) {
  clStringArray array;
  for (int i = 0; i < 45; ++i) EXPECT_EQ(array.Add(new clString(std::to_string(i).c_str(), 5)), i);
  EXPECT_EQ(array.GetCount(), 45);
  EXPECT_EQ(array.GetAt(45), nullptr);
  EXPECT_EQ(array.GetAt(-1), nullptr);
  std::unique_ptr<clStringArray> copy(array.MakeCopy(40));
  ASSERT_EQ(copy->GetCount(), 5);
  EXPECT_EQ(Text(*copy->GetAt(0)), "40");
  EXPECT_NE(copy->GetAt(0), array.GetAt(40));  // the strings themselves are copied
  EXPECT_EQ(copy->CopyFrom(*copy, 3), 7);      // copying into itself stops at its old end
  clString keep("kept", 10);
  clStringArray borrowed;
  borrowed.Add(&keep);
  borrowed.RemoveAll(false);  // not deleted: keep stays valid
  EXPECT_EQ(borrowed.GetCount(), 0);
  EXPECT_EQ(Text(keep), "kept");
}

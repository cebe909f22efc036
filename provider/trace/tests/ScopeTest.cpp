/*
 * Checks the lines that a scope object writes through the root: an entry line when it is made,
 * inner lines that carry its name, and an exit line when it is destroyed. Most tests attach a
 * capture to a fresh root, set a mask, let a scope live in an inner block, and detach the capture
 * before comparing text. The block matters, because the exit line appears only when the scope
 * ends. The cases cover masks, cutting of long text, tracing switched during a scope's life, the
 * ways of giving a name, and the lookup and replacement of the root.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "provider/trace/OVQFile.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/tests/TraceTestUtil.h"

using trace_test::CaptureOVQ;
using trace_test::FreshRoot;
using trace_test::MakeTime;

namespace {

constexpr unsigned kMaskAll = 0x510001;  // Error, Entry_Exit, Detailed; category 1

// The scope ends with this function, so the exit line has been written by the time the caller
// detaches its file.
void RunScope(const char* name, int category) {
  OVQScope scope(OVQScope::Copied{name}, category);
  scope.Trace(0x400000, "value %d", 5);
  scope.ErrorText("bad thing");
  scope.Error("code %d", 7);
}

TEST(OVQScope, WritesExactLinesToTheTraceFile) {
  FreshRoot fresh;
  halvo::ScopedTestClock clock(MakeTime(2026, 12, 13, 10, 20, 30, 45));
  std::string dir = trace_test::MakeTempDir();
  std::string path = dir + "/Tsp001Debug.txt";
  OVQFile file(path.c_str(), nullptr, 0);
  fresh.root->SetAppName("HalvoTSP001.tsp");
  fresh.root->Add(&file);
  fresh.Configure(kMaskAll);

  RunScope("CFoo::Bar()", 1);

  fresh.root->Remove(&file);
  EXPECT_EQ(trace_test::ReadFile(path),
            "10:20:30.045 HDR|12/13/2026 HalvoTSP001.tsp,Detailed\n"
            "10:20:30.045 |-->CFoo::Bar() \n"
            "10:20:30.045 |   CFoo::Bar() value 5\n"
            "10:20:30.045 |   CFoo::Bar() *ERROR* bad thing\n"
            "10:20:30.045 |   CFoo::Bar() *ERROR* code 7\n"
            "10:20:30.045 |<--CFoo::Bar() \n");
}

TEST(OVQScope, HeaderCarriesNamesAndComesBackAfterMidnight) {
  FreshRoot fresh;
  halvo::ScopedTestClock clock(MakeTime(2026, 12, 31, 23, 59, 59, 999));
  CaptureOVQ capture;
  fresh.root->SetAppName("HalvoTSP.tsp");
  fresh.root->Add(&capture);
  fresh.root->SetClusterName("cluster1");
  fresh.root->SetHostName("host1");
  // Only 79 of these 85 characters are expected in the header.
  fresh.root->SetExtraName(std::string(85, 'x').c_str());
  fresh.Configure(0x410001);
  fresh.root->Trace(0x400001, "before");
  // One millisecond takes the clock from 23:59:59.999 on 31 December to midnight of 1 January
  // 2027. The new date brings the header back for the next line only.
  clock.AdvanceMilliseconds(1);
  fresh.root->Trace(0x400001, "after");
  fresh.root->Trace(0x400001, "later");
  fresh.root->Remove(&capture);

  auto lines = capture.Lines();
  // A header and the line that caused it reach the capture as one entry, so three calls give three
  // entries although two of them hold a line break.
  ASSERT_EQ(lines.size(), 3u);
  std::string extra(79, 'x');
  EXPECT_EQ(lines[0], "23:59:59.999 HDR|12/31/2026 HalvoTSP.tsp,cluster1,host1,Detailed," + extra +
                          "\n23:59:59.999 |before");
  EXPECT_EQ(lines[1], "00:00:00.000 HDR|01/01/2027 HalvoTSP.tsp,cluster1,host1,Detailed," + extra +
                          "\n00:00:00.000 |after");
  EXPECT_EQ(lines[2], "00:00:00.000 |later");
}

TEST(OVQScope, CutsNamesAndLines) {
  FreshRoot fresh;
  CaptureOVQ capture;
  fresh.CaptureUntimed(&capture, kMaskAll);
  std::string longName(100, 'N');
  std::string longText(2000, 't');
  {
    OVQScope scope(OVQScope::Copied{longName.c_str()}, 1);
    scope.Trace(0x400000, "%s", longText.c_str());
    scope.ErrorText(longText.c_str());
    scope.Error("%s", longText.c_str());
    scope.Output(0x400000, longText.c_str());
  }
  fresh.root->Remove(&capture);
  auto lines = capture.Lines();
  // An entry line, four inner lines and an exit line.
  ASSERT_EQ(lines.size(), 6u);
  std::string name77(77, 'N');
  EXPECT_EQ(lines[0], "-->" + name77 + " ");
  EXPECT_EQ(lines[5], "<--" + name77 + " ");
  // The prefix takes 3 + 77 + 1 = 81 characters, which leaves 942 for the text, or 934 once the
  // eight characters of the error mark are added.
  std::string inner = "   " + name77 + " ";
  // Every inner line is cut at 1023 characters.
  EXPECT_EQ(lines[1], inner + std::string(1023 - inner.size(), 't'));
  EXPECT_EQ(lines[2], inner + "*ERROR* " + std::string(1023 - inner.size() - 8, 't'));
  EXPECT_EQ(lines[3], lines[2]);
  EXPECT_EQ(lines[4], lines[1]);
}

TEST(OVQScope, ErrorLinesOfAnUnnamedScopeAreCutAt1023) {
  FreshRoot fresh;
  CaptureOVQ capture;
  fresh.CaptureUntimed(&capture, kMaskAll);
  std::string text1015(1015, 'e');
  {
    OVQScope scope("", 1);
    scope.ErrorText((text1015 + "TAIL").c_str());
  }
  fresh.root->Remove(&capture);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // "   " + " " + "*ERROR* " + text, then the line cut at 1023.
  EXPECT_EQ(lines[1], "    *ERROR* " + text1015.substr(0, 1023 - 12));
  EXPECT_EQ(lines[1].find("TAIL"), std::string::npos);
}

// One row of the mask table. The upper half of rootMask holds level bits and the lower half
// category bits: 0x510001 is levels 0x40, 0x10 and 0x01 with category 1.
struct MaskCase {
  const char* what;
  unsigned rootMask;
  bool categoryCheck;
  bool enabled;
  int scopeCategory;
  std::vector<std::string> expected;  // line kinds in order
};

class MaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTable, DecidesWhichLinesAreWritten) {
  const MaskCase& c = GetParam();
  FreshRoot fresh;
  CaptureOVQ capture;
  fresh.CaptureUntimed(&capture, c.rootMask);
  fresh.root->SetCategoryCheck(c.categoryCheck);
  // This comes after CaptureUntimed so that the row's own switch has the last word.
  fresh.root->Enable(c.enabled);
  {
    OVQScope scope("S::F()", c.scopeCategory);
    scope.Trace(0x400000, "detailed");
    scope.ErrorText("error");
    scope.Trace(0x20000, "special");
    // TraceError passes on the error level or on the level it is given. With 0x110001 it is
    // written although 0x40 is off, and with 0x500400 it is written although the error level is
    // off and the ErrorText line is dropped.
    scope.TraceError(0x400000, "traceerror");
  }
  fresh.root->Remove(&capture);
  std::vector<std::string> kinds;
  // The kind is what follows the last blank. Entry and exit lines end in a blank, so they show up
  // as empty strings in the expected lists.
  for (const std::string& line : capture.Lines()) kinds.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(kinds, c.expected) << c.what;
}

// With 0x7F0400 all the level bits tried here are set, but category 1 is not among the category
// bits, so the scope stays silent. With the check off, a scope of category 0x400 is written under
// a mask that holds only category 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTable,
    ::testing::Values(
        MaskCase{"all three levels", 0x510001, true, true, 1,
                 {"", "detailed", "error", "traceerror", ""}},
        MaskCase{"error and entry/exit only", 0x110001, true, true, 1,
                 {"", "error", "traceerror", ""}},
        MaskCase{"category not set: not even entry", 0x7F0400, true, true, 1, {}},
        MaskCase{"detailed and error, no entry/exit", 0x410001, true, true, 1,
                 {"detailed", "error", "traceerror"}},
        MaskCase{"category check off", 0x510001, false, true, 0x400,
                 {"", "detailed", "error", "traceerror", ""}},
        MaskCase{"disabled", 0x7F0001, true, false, 1, {}},
        MaskCase{"no level bits", 0xFFFF, true, true, 1, {}},
        MaskCase{"special only", 0x20001, true, true, 1, {"special"}},
        MaskCase{"scope in category 0x400", 0x500400, true, true, 0x400,
                 {"", "detailed", "traceerror", ""}}));

// Tracing switched on or off while a scope lives: the scope's lines follow
// the switch, and keep the scope's name.
TEST(OVQScope, TracingSwitchedWhileTheScopeLives) {
  struct Case {
    const char* what;
    bool onAtEntry;
    bool onAfter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"on throughout", true, true, {"-->S::F() ", "   S::F() later", "<--S::F() "}},
      {"switched off", true, false, {"-->S::F() "}},
      {"switched on", false, true, {"   S::F() later", "<--S::F() "}},
      {"off throughout", false, false, {}},
  };
  for (const Case& c : cases) {
    FreshRoot fresh;
    CaptureOVQ capture;
    fresh.CaptureUntimed(&capture, kMaskAll);
    fresh.root->Enable(c.onAtEntry);
    {
      OVQScope scope("S::F()", 1);
      // The switch falls between the entry line and the inner line. Each line is decided by the
      // state at its own moment, so an exit line can appear without an entry line, and the other
      // way round.
      fresh.root->Enable(c.onAfter);
      scope.Trace(0x400000, "later");
    }
    fresh.root->Remove(&capture);
    EXPECT_EQ(capture.Lines(), c.expected) << c.what;
  }
}

// A literal name is kept as it is and a run-time name is copied: either way
// every line carries the name the scope was made with, when tracing comes on
// after the entry too, and whatever becomes of the run-time name's text.
TEST(OVQScope, KeptAndCopiedNamesNameEveryLine) {
  static constexpr char kStaticName[] = "Static::Name()";
  // Literals and run-time names use different constructor arguments, and a literal cannot be taken
  // from a table at run time, so each kind has its own arm in the switch below.
  enum class Kind { Literal, StaticArray, LongLiteral, Copied, CopiedLong, CopiedNull };
  struct Case {
    const char* what;
    Kind kind;
    std::string text;   // the run-time name's text, for the copied kinds
    std::string shown;  // the name the lines carry
  };
  const std::string longLiteral =
      "Long::Literal::Name::That::Runs::Past::The::Seventy::Seven::Characters::A::Line::Keeps()";
  // Guards the case itself: if the limit grew past this literal, nothing would be cut and the test
  // would prove less than it claims.
  ASSERT_GT(longLiteral.size(), OVQScope::kMaxName);
  const Case cases[] = {
      {"literal", Kind::Literal, "", "Lit::F()"},
      {"static array", Kind::StaticArray, "", kStaticName},
      {"long literal", Kind::LongLiteral, "", longLiteral.substr(0, OVQScope::kMaxName)},
      {"copied", Kind::Copied, "Run::Time()", "Run::Time()"},
      {"copied, cut", Kind::CopiedLong, std::string(100, 'R'), std::string(OVQScope::kMaxName, 'R')},
      {"copied null", Kind::CopiedNull, "", ""},
  };
  for (const Case& c : cases) {
    for (const bool onAtEntry : {true, false}) {
      FreshRoot fresh;
      CaptureOVQ capture;
      fresh.CaptureUntimed(&capture, kMaskAll);
      fresh.root->Enable(onAtEntry);
      std::string text = c.text;
      // The caller's text is overwritten and freed before any later line.
      const auto later = [&](OVQScope& scope) {
        // The characters are overwritten before the memory is released, so a scope that had merely
        // kept the pointer would show X's or worse instead of its name.
        text.assign(text.size(), 'X');
        text.clear();
        text.shrink_to_fit();
        fresh.root->Enable(true);
        scope.Trace(0x400000, "later");
      };
      // Each scope lives inside the braces of its arm, so its exit line is written before the
      // capture is detached.
      switch (c.kind) {
        case Kind::Literal: {
          OVQScope scope("Lit::F()", 1);
          later(scope);
          break;
        }
        case Kind::StaticArray: {
          OVQScope scope(kStaticName, 1);
          later(scope);
          break;
        }
        case Kind::LongLiteral: {
          // The literal is spelled out again because longLiteral is a std::string; the two texts
          // must stay the same.
          OVQScope scope("Long::Literal::Name::That::Runs::Past::The::Seventy::Seven::Characters::A::Line::Keeps()", 1);
          later(scope);
          break;
        }
        case Kind::Copied:
        case Kind::CopiedLong: {
          OVQScope scope(OVQScope::Copied{text.c_str()}, 1);
          later(scope);
          break;
        }
        case Kind::CopiedNull: {
          OVQScope scope(OVQScope::Copied{nullptr}, 1);
          later(scope);
          break;
        }
      }
      fresh.root->Remove(&capture);
      std::vector<std::string> expected;
      // The entry line is missing when tracing was off at that moment, but the later lines must
      // carry the name all the same.
      if (onAtEntry) expected.push_back("-->" + c.shown + " ");
      expected.push_back("   " + c.shown + " later");
      expected.push_back("<--" + c.shown + " ");
      EXPECT_EQ(capture.Lines(), expected) << c.what << (onAtEntry ? ", on at entry" : ", switched on later");
    }
  }
}

// Scopes turn every line down on the process-wide count of enabled trace
// objects alone: it must follow each object's switch exactly, repeats and
// objects destroyed while on included.
TEST(OVQ, TheCountOfEnabledObjectsFollowsEverySwitch) {
  FreshRoot fresh;
  // The count covers the whole process, so an object left enabled elsewhere would spoil the steps;
  // this stops the test at once.
  ASSERT_FALSE(OVQ::AnyEnabled());
  auto a = std::make_unique<CaptureOVQ>();
  auto b = std::make_unique<CaptureOVQ>();
  struct Step {
    const char* what;
    std::function<void()> run;
    bool anyAfter;
  };
  // The steps build on each other and must keep their order. Switching a on twice and off once has
  // to give zero, so a repeat may not count twice. Destroying b while a is still on changes
  // nothing visible; only the next step, a off, shows that the destruction lowered the count.
  const Step steps[] = {
      {"a on", [&] { a->Enable(true); }, true},
      {"a on again", [&] { a->Enable(true); }, true},
      {"a off once", [&] { a->Enable(false); }, false},
      {"a off again", [&] { a->Enable(false); }, false},
      {"a and b on", [&] { a->Enable(true), b->Enable(true); }, true},
      {"b destroyed while on", [&] { b.reset(); }, true},
      {"a off", [&] { a->Enable(false); }, false},
      {"a on, then destroyed", [&] { a->Enable(true), a.reset(); }, false},
      {"the root on", [&] { fresh.root->Enable(true); }, true},
      {"the root off", [&] { fresh.root->Enable(false); }, false},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(OVQ::AnyEnabled(), step.anyAfter) << step.what;
  }
}

TEST(OVQScope, NullTextsAndFormatsWriteNothing) {
  FreshRoot fresh;
  CaptureOVQ capture;
  fresh.root->Add(&capture);
  // The mask leaves out level 0x10, so the scope writes no entry line and the capture can be
  // expected to be empty after the null calls.
  fresh.Configure(0x410001);
  OVQScope scope("S::F()", 1);
  scope.Trace(0x400000, nullptr);
  scope.Output(0x400000, nullptr);
  scope.ErrorText(nullptr);
  scope.WriteRaw(0x400000, nullptr);
  EXPECT_TRUE(capture.Lines().empty());
  scope.WriteRaw(0x400000, "raw");
  fresh.root->Remove(&capture);
  // WriteRaw hands the text on without the scope's name.
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"RAW:raw"});
  // The mask handed on is the level of the call joined with the scope's category: 0x400000 and 1
  // give 0x400001.
  EXPECT_EQ(capture.Masks(), std::vector<unsigned>{0x400001});
}

TEST(OVQScope, FormattedNameAndTaggedLines) {
  FreshRoot fresh;
  CaptureOVQ capture;
  fresh.CaptureUntimed(&capture, 0x510001);
  {
    OVQScope scope(1, "CScopedCriticalSection::CScopedCriticalSection() [0x%08X]", 0xABCu);
    scope.TraceTagged("L1", nullptr, "tag", 0x400000, "n=%d", 3);
  }
  fresh.root->Remove(&capture);
  auto lines = capture.Lines();
  // Only the entry and exit lines are here; the tagged line is kept in the separate labelled list,
  // where the null second label shows as an empty field.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-->CScopedCriticalSection::CScopedCriticalSection() [0x00000ABC] ");
  EXPECT_EQ(capture.Labelled(), std::vector<std::string>{"L1||tag|n=3"});
}

// An index without an object of its own gives the root, not null.
TEST(OVQInstances, OutOfRangeAndEmptySlotsGiveTheRoot) {
  FreshRoot fresh;
  OVQ* root = GetOVQInstance(0);
  EXPECT_EQ(root, fresh.root);
  EXPECT_EQ(GetOVQInstance(7), root);
  EXPECT_EQ(GetOVQInstance(-1), root);
  EXPECT_EQ(GetOVQInstance(2), root);
  EXPECT_EQ(GetOVQInstance(4), root);
  EXPECT_EQ(GetOVQRootInstance(), root);
}

TEST(OVQInstances, AScopeAfterTheRootWasDestroyedGetsAFreshDisabledRoot) {
  // Declared outside the block so that it outlives the root and can still be read afterwards.
  CaptureOVQ capture;
  {
    FreshRoot fresh;
    fresh.root->Add(&capture);
    fresh.Configure(kMaskAll);
    OVQScope scope("S::F()", 1);
    scope.Trace(0x400000, "one");
    halvo::trace::DestroyOVQInstanceForTest(0);  // the library unload
    scope.Trace(0x400000, "two");
    // The scope was made with the root that has just been destroyed, so it has to look up the
    // object again instead of using the old pointer. The new root is disabled and has an empty
    // mask, which is why neither "two" nor the exit line is written.
    OVQ* fresh2 = scope.GetTraceObject();
    ASSERT_NE(fresh2, nullptr);
    EXPECT_FALSE(fresh2->IsEnabled());
    EXPECT_EQ(fresh2->GetMask(), 0u);
    // fresh still points to the destroyed root. It is given the new one before its destructor runs
    // at the end of this block.
    fresh.root = GetOVQRootInstance();
  }
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);  // entry line and "one"; nothing after the unload
}

}  // namespace

namespace {

TEST(OVQScope, FormattedNamesWithOneValueOfAnyIntegerType) {
  FreshRoot fresh;
  CaptureOVQ capture;
  fresh.CaptureUntimed(&capture, 0x510001);
  int kind = -2;
  unsigned state = 7;
  { OVQScope scope(1, "CLink::Close(%d)", kind); }
  { OVQScope scope(1, "CIf::SetState(%u)", state); }
  { OVQScope scope(1, "CIf::Two(%d %d)", 3, 4); }
  { OVQScope scope(0, "Plain::Name()", 1); }   // instance 0, no format
  { OVQScope scope(1, "Odd::Name(%s)", 1); }   // not an int format: taken as a name
  fresh.root->Remove(&capture);
  auto lines = capture.Lines();
  // Each of the five scopes has its own braces and writes an entry and an exit line, so the entry
  // lines sit at the even positions.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "-->CLink::Close(-2) ");
  EXPECT_EQ(lines[2], "-->CIf::SetState(7) ");
  EXPECT_EQ(lines[4], "-->CIf::Two(3 4) ");
  EXPECT_EQ(lines[6], "-->Plain::Name() ");
  // The integer is not formatted through %s, which would read it as a pointer; the text is kept as
  // it stands.
  EXPECT_EQ(lines[8], "-->Odd::Name(%s) ");
}

// A formatted name is made only when the scope's trace is on at its entry:
// a trace switched on while the scope lives shows its lines unnamed, for a
// one-int format as for any other.
TEST(OVQScope, FormattedNamesAreMadeOnlyWhenTracingIsOnAtEntry) {
  struct Case {
    const char* what;
    std::function<void(FreshRoot&)> run;
    std::vector<std::string> onAtEntry;
  };
  const auto later = [](FreshRoot& fresh, OVQScope& scope) {
    fresh.root->Enable(true);
    scope.Trace(0x400000, "later");
  };
  const Case cases[] = {
      {"one int",
       [&](FreshRoot& fresh) {
         OVQScope scope(1, "CLink::Close(%d)", 3);
         later(fresh, scope);
       },
       {"-->CLink::Close(3) ", "   CLink::Close(3) later", "<--CLink::Close(3) "}},
      {"several values",
       [&](FreshRoot& fresh) {
         OVQScope scope(1, "CIf::Two(%d %d)", 3, 4);
         later(fresh, scope);
       },
       {"-->CIf::Two(3 4) ", "   CIf::Two(3 4) later", "<--CIf::Two(3 4) "}},
  };
  for (const Case& c : cases) {
    for (const bool on : {true, false}) {
      FreshRoot fresh;
      CaptureOVQ capture;
      fresh.CaptureUntimed(&capture, 0x510001);
      // The state is set before the scope is made, since that is the moment at which the name is
      // formatted or skipped.
      fresh.root->Enable(on);
      c.run(fresh);
      fresh.root->Remove(&capture);
      // With an empty name the inner line keeps its three blanks of indent and the blank after the
      // name, four in all. Literal and copied names differ here: the earlier test expects them in
      // full even when tracing comes on late.
      const std::vector<std::string> unnamed = {"    later", "<-- "};
      EXPECT_EQ(capture.Lines(), on ? c.onAtEntry : unnamed) << c.what << (on ? ", on at entry" : ", switched on later");
    }
  }
}

}  // namespace

/*
 * Drives the trace file writer directly, without a root, and checks what it leaves on disk and in
 * the event log. The tests set masks and rotation limits, write lines, then read back the numbered
 * files and the small index file that carries the rotation from one writer to the next. Several
 * plant an index file or old trace files first, since SetFileParams compares its arguments with
 * the index and decides there whether to continue or to purge. The last test covers the event log
 * reporter by itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "provider/trace/OVQFile.h"
#include "provider/trace/OVQLogEvent.h"
#include "provider/trace/tests/TraceTestUtil.h"

using trace_test::Exists;
using trace_test::MakeTime;
using trace_test::ReadFile;

namespace {

constexpr unsigned kLine = 0x400001;

// The number is padded to eight digits and sits between the stem and the extension, so file 2 is
// Tsp001Debug00000002.txt.
std::string Numbered(const std::string& dir, unsigned n) {
  char name[64];
  snprintf(name, sizeof name, "/Tsp001Debug%8.8u.txt", n);
  return dir + name;
}

// Three fields of sixteen digits and two blanks make 50 bytes, the size the rotation test checks.
// The order is next number, file limit, size limit in megabytes.
std::string IndexText(unsigned next, unsigned maxFiles, unsigned maxSize) {
  char text[64];
  snprintf(text, sizeof text, "%016u %016u %016u", next, maxFiles, maxSize);
  return text;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file writer configured as the provider does, outside the root.
void Configure(OVQFile* file, bool timestamps = true) {
  file->SetMask(kLine);
  file->SetCategoryMask(0x1);
  // The level mask takes the level bits shifted down: 0x400001 >> 16 is 0x40.
  file->SetLevelMask(kLine >> 16);
  file->SetTimestamps(timestamps);
  file->Enable(true);
}

class OVQFileTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so dir has to stay ahead of path and
  // index, which are built from it.
  std::string dir = trace_test::MakeTempDir();
  std::string path = dir + "/Tsp001Debug.txt";
  std::string index = dir + "/Tsp001Debug~num.bin";
  halvo::ScopedEventLogCapture events;
};

TEST_F(OVQFileTest, PlainFileIsEmptiedAndStartsWithAHeader) {
  halvo::ScopedTestClock clock(MakeTime(2026, 3, 4, 5, 6, 7, 8));
  WriteText(path, "old content\n");
  OVQFile file(path.c_str(), nullptr, 0);
  file.SetAppName("App");
  Configure(&file);
  file.Output(kLine, "hello");
  // The level of this line is 0x10, and Configure set only 0x40, so it must leave no trace in the
  // file.
  file.Output(0x100001, "filtered: Entry_Exit is not in the level mask");
  EXPECT_EQ(ReadFile(path), "05:06:07.008 HDR|03/04/2026 App,Detailed\n05:06:07.008 |hello\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Neither group nor others may have write permission on a new trace file.
  EXPECT_EQ(st.st_mode & 0022, 0u);
}

TEST_F(OVQFileTest, NumbersFilesRoundTheRotationAndKeepsTheIndexOnTheNextNumber) {
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file);
  file.SetLineCountRotation(true);
  file.SetFileParams(3, 2, 1);  // a roll every second line
  // The index names the file to be opened next, not the open one. Files 1, 2, 3 and 1 are opened
  // in turn, so the index reads 2, 3, 1 and 2; it already says 1 while file 3 is being written.
  const unsigned expectedNext[] = {2, 3, 1, 2};
  for (unsigned roll = 0; roll < 4; ++roll) {
    file.Output(kLine, ("line " + std::to_string(roll)).c_str());
    EXPECT_EQ(file.GetCurrentNumber(), roll % 3 + 1);
    EXPECT_EQ(ReadFile(index), IndexText(expectedNext[roll], 3, 1)) << roll;
    file.Output(kLine, "filler");  // triggers the next roll-over
  }
  EXPECT_TRUE(Exists(Numbered(dir, 1)));
  EXPECT_TRUE(Exists(Numbered(dir, 2)));
  EXPECT_TRUE(Exists(Numbered(dir, 3)));
  EXPECT_FALSE(Exists(Numbered(dir, 4)));
  EXPECT_EQ(ReadFile(index).size(), 50u);
  // Every file begins with a header line.
  EXPECT_NE(ReadFile(Numbered(dir, 2)).find(" HDR|"), std::string::npos);
}

TEST_F(OVQFileTest, RollsBeforeTheLineThatWouldReachTheSize) {
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file, /*timestamps=*/false);
  // Line-count rotation is not switched on and the limit of 10000 is far above the 1024 lines
  // written, so only the limit of one megabyte can cause the roll.
  file.SetFileParams(10, 10000, 1);
  std::string text(1023, 'x');  // 1024 bytes with the line end
  for (int i = 0; i < 1024; ++i) file.Output(kLine, text.c_str());
  // 1023 lines fill 1047552 bytes; the 1024th would reach 1048576.
  struct stat st;
  ASSERT_EQ(stat(Numbered(dir, 1).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1023 * 1024);
  ASSERT_EQ(stat(Numbered(dir, 2).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1024);
}

TEST_F(OVQFileTest, SizesOfZeroOrAbove2047MegabytesDoNotRollEveryLine) {
  // 2048 megabytes are 2^31 bytes and 4096 are 2^32, which as signed 32-bit numbers would wrap to
  // a negative limit and to zero. With such a limit each line would look too big for the file, and
  // twenty lines would open many files instead of one.
  for (unsigned size : {0u, 2048u, 4096u, 0xFFFFFFFFu}) {
    std::string sub = trace_test::MakeTempDir();
    std::string p = sub + "/Tsp001Debug.txt";
    OVQFile file(p.c_str(), nullptr, 0);
    Configure(&file);
    file.SetFileParams(5, 10000, size);
    for (int i = 0; i < 20; ++i) file.Output(kLine, "a line");
    EXPECT_EQ(file.GetCurrentNumber(), 1u) << size;
    EXPECT_FALSE(Exists(Numbered(sub, 2))) << size;
  }
}

TEST_F(OVQFileTest, RestartWithSameSettingsContinuesNumberingAndDeletesNothing) {
  {
    OVQFile file(path.c_str(), nullptr, 0);
    Configure(&file);
    file.SetLineCountRotation(true);
    file.SetFileParams(5, 2, 1);
    for (int i = 0; i < 3; ++i) file.Output(kLine, "run one");  // files 1 and 2
  }
  ASSERT_EQ(ReadFile(index), IndexText(3, 5, 1));
  std::string second = ReadFile(Numbered(dir, 2));
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file);
  // The line limit differs from the first run, 10000 against 2, yet nothing is purged: the index
  // records only the file limit and the size, and those still match. Numbering therefore goes on
  // at 3.
  file.SetFileParams(5, 10000, 1);
  EXPECT_TRUE(Exists(Numbered(dir, 1)));
  EXPECT_EQ(ReadFile(Numbered(dir, 2)), second);
  file.Output(kLine, "run two");
  EXPECT_EQ(file.GetCurrentNumber(), 3u);
  EXPECT_NE(ReadFile(Numbered(dir, 3)).find("|run two\n"), std::string::npos);
  EXPECT_EQ(ReadFile(index), IndexText(4, 5, 1));
  EXPECT_EQ(events.Count(), 0u);
}

TEST_F(OVQFileTest, ChangedSettingsPurgeOnlyTheTraceFilesAndRestartAtOne) {
  // The index was left by a rotation of 5 files, and the writer below asks for 4. That mismatch
  // sets off the purge.
  WriteText(index, IndexText(3, 5, 1));
  for (unsigned n : {1u, 2u, 7u}) WriteText(Numbered(dir, n), "old");
  WriteText(path, "plain");
  // Near misses of the numbered pattern: letters after the stem, a second extension, three digits,
  // a letter among the eight digits, another stem and another extension. A looser match in the
  // purge would delete one of them.
  const char* unrelated[] = {"/Tsp001DebugOld.txt", "/Tsp001Debug00000001.txt.bak",
                             "/Tsp001Debug123.txt", "/Tsp001Debug0000000a.txt",
                             "/Other00000001.txt",  "/Tsp001Debug00000001.log"};
  for (const char* name : unrelated) WriteText(dir + name, "keep");

  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file);
  file.SetFileParams(4, 10000, 1);
  for (unsigned n : {1u, 2u, 7u}) EXPECT_FALSE(Exists(Numbered(dir, n))) << n;
  // The purge takes the plain, unnumbered trace file too.
  EXPECT_FALSE(Exists(path));
  for (const char* name : unrelated) EXPECT_TRUE(Exists(dir + name)) << name;
  // The index is rewritten by SetFileParams itself, before a line is written.
  EXPECT_EQ(ReadFile(index), IndexText(1, 4, 1));
  file.Output(kLine, "new");
  EXPECT_EQ(file.GetCurrentNumber(), 1u);
  EXPECT_EQ(ReadFile(index), IndexText(2, 4, 1));
}

TEST_F(OVQFileTest, PurgeWhileWritingKeepsTheCurrentFileAsNumberOne) {
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file);
  file.SetLineCountRotation(true);
  file.SetFileParams(5, 2, 1);
  // With two lines to a file, l0 and l1 go to file 1, l2 and l3 to file 2, and l4 to file 3, which
  // stays open.
  for (int i = 0; i < 5; ++i) file.Output(kLine, ("l" + std::to_string(i)).c_str());
  ASSERT_EQ(file.GetCurrentNumber(), 3u);
  std::string current = ReadFile(Numbered(dir, 3));
  file.SetFileParams(6, 2, 1);
  EXPECT_FALSE(Exists(Numbered(dir, 2)));
  EXPECT_FALSE(Exists(Numbered(dir, 3)));
  // The open file is not lost in the purge: its content lives on as number 1, and the index moves
  // to 2 so that the next roll does not overwrite it.
  EXPECT_EQ(ReadFile(Numbered(dir, 1)), current);
  EXPECT_EQ(ReadFile(index), IndexText(2, 6, 1));
}

TEST_F(OVQFileTest, AnIndexFileWithOneNumberIsRepaired) {
  // Only the next number is present. It is kept, while the two missing limits are filled in from
  // the SetFileParams call and reported as information events; nothing is treated as a change of
  // settings.
  WriteText(index, "0000000000000002");
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file);
  file.SetFileParams(3, 10000, 1);
  EXPECT_EQ(ReadFile(index), IndexText(2, 3, 1));
  auto records = events.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].strings[0], "Failed to determine previous max file number");
  EXPECT_EQ(records[1].strings[0], "Failed to determine previous file size");
  EXPECT_EQ(records[0].type, EVENTLOG_INFORMATION_TYPE);
  file.Output(kLine, "x");
  EXPECT_EQ(file.GetCurrentNumber(), 2u);
}

TEST_F(OVQFileTest, DamagedNumbersInTheIndexFileStayInsideTheRotation) {
  // Zero lies below the range 1 to 3 and must lead to file 1.
  WriteText(index, IndexText(0, 3, 1));
  {
    OVQFile file(path.c_str(), nullptr, 0);
    Configure(&file);
    file.SetFileParams(3, 10000, 1);
    file.Output(kLine, "x");
    EXPECT_EQ(file.GetCurrentNumber(), 1u);
  }
  // 99999 lies above the limit of 3, and numbering must fall back to file 1 rather than create a
  // file far outside the rotation.
  WriteText(index, IndexText(99999, 3, 1));
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file);
  file.SetLineCountRotation(true);
  file.SetFileParams(3, 0, 1);  // no purge settings run through GetNewFileName directly
  char name[300];
  ASSERT_TRUE(file.GetNewFileName(name, sizeof name, path.c_str(), 3));
  EXPECT_EQ(std::string(name), Numbered(dir, 1));
}

TEST_F(OVQFileTest, APathWithoutARootGivesNoFileAndOneEventPerAttempt) {
  OVQFile file("relative/Tsp001Debug.txt", nullptr, 0);
  Configure(&file);
  file.SetFileParams(3, 10000, 1);
  file.Output(kLine, "one");
  file.Output(kLine, "two");
  EXPECT_FALSE(file.HasOpenFile());
  auto records = events.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.strings[0], "OVQTrace path relative/Tsp001Debug.txt Drive not specified");
    EXPECT_EQ(r.type, EVENTLOG_ERROR_TYPE);
    // This id and the error type are what severities 0 to 3 produce, as the OVQLogEvent test at
    // the end shows.
    EXPECT_EQ(r.eventId, 0xE0000003u);
  }
}

TEST_F(OVQFileTest, GetNewFileNameRefusesBadArguments) {
  OVQFile file(path.c_str(), nullptr, 0);
  char name[300];
  EXPECT_FALSE(file.GetNewFileName(nullptr, 10, path.c_str(), 3));
  EXPECT_FALSE(file.GetNewFileName(name, sizeof name, path.c_str(), 0));
  // This name has no extension, so there is no dot to put the number in front of. The call fails
  // at a later step than the first two and leaves a different text.
  EXPECT_FALSE(file.GetNewFileName(name, sizeof name, (dir + "/noext").c_str(), 3));
  auto records = events.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].strings[0],
            "GetNewFileName-(pBuffer == NULL) || (uBufferSize = 0)|| (MaxFileNumber = 0) || "
            "(pFileName = NULL) \n");
  EXPECT_EQ(records[2].strings[0], "GetNewFileName-pdest = strrchr\n");
}

TEST_F(OVQFileTest, CreatesMissingDirectoriesAndReportsFailuresSparingly) {
  std::string deep = dir + "/a/b/c/Tsp001Debug.txt";
  OVQFile ok(deep.c_str(), nullptr, 0);
  Configure(&ok);
  ok.SetFileParams(2, 10000, 1);
  ok.Output(kLine, "x");
  EXPECT_TRUE(Exists(dir + "/a/b/c/Tsp001Debug00000001.txt"));

  // A directory below a plain file can never be created.
  WriteText(dir + "/blocker", "");
  std::string blocked = dir + "/blocker/sub/Tsp001Debug.txt";
  OVQFile file(blocked.c_str(), nullptr, 0);
  Configure(&file);
  file.SetFileParams(2, 10000, 1);
  // Counts only the path reports among the captured events; rfind from position 0 matches at the
  // start of the text alone.
  auto reports = [&] {
    size_t n = 0;
    for (const auto& r : events.Records())
      if (r.strings[0].rfind("Not able to create path ", 0) == 0) ++n;
    return n;
  };
  // The counter is process-wide: go up to the next report first.
  for (int i = 0; i < 1002 && reports() == 0; ++i) file.Output(kLine, "x");
  ASSERT_EQ(reports(), 1u);
  // After a report the next 1000 failures are silent and the 1001st is reported. The 1002 attempts
  // allowed above are thus enough to reach a report from any state of the counter.
  for (int i = 0; i < 1000; ++i) file.Output(kLine, "x");
  EXPECT_EQ(reports(), 1u);
  file.Output(kLine, "x");
  EXPECT_EQ(reports(), 2u);
  EXPECT_EQ(events.Records().back().strings[0],
            "Not able to create path " + dir +
                "/blocker/sub/. Correct the security setting for application user for this path");
}

TEST_F(OVQFileTest, SymbolicLinksAreNotFollowed) {
  std::string victim = dir + "/victim";
  WriteText(victim, "precious");
  // The index path is a link to another file. Following it would overwrite that file with rotation
  // numbers, so the writer has to refuse the index, and then it opens no trace file either.
  ASSERT_EQ(symlink(victim.c_str(), index.c_str()), 0);
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file);
  file.SetFileParams(3, 10000, 1);
  file.Output(kLine, "x");
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(file.HasOpenFile());
  ASSERT_GE(events.Count(), 1u);
  EXPECT_EQ(events.Records()[0].strings[0],
            "Failed to open Index file, purge failure. Name=" + index);
}

TEST_F(OVQFileTest, TagSuffixLineEnds) {
  OVQFile file(path.c_str(), nullptr, 0);
  Configure(&file, /*timestamps=*/false);
  // Each line now ends in a bar and three fields joined by carets, with a star for a field that is
  // null or empty.
  file.SetTagSuffix(true);
  file.Output(kLine, "plain");
  file.OutputEx(nullptr, "L2", nullptr, kLine, "labelled");
  file.OutputEx("L1", "", "tag", kLine, "both");
  // Category 0x1 and level 0x400000 are passed apart here; joined they equal kLine, so the same
  // masks let the line through.
  file.OutputExLevels("a", "b", "c", 0x1, 0x400000, "levels");
  // A null value still gives its element, only empty.
  file.OutputRecord("L1", nullptr, "name", nullptr);
  file.SetTagSuffix(false);
  file.OutputEx("L1", "L2", "tag", kLine, "untagged");
  EXPECT_EQ(ReadFile(path),
            "plain|*^*^*\n"
            "labelled|*^L2^*\n"
            "both|L1^*^tag\n"
            "levels|a^b^c\n"
            "<MN::name><MV::>|L1^*^*\n"
            "untagged\n");
}

TEST(OVQLogEvent, SeverityChoosesTypeAndId) {
  halvo::ScopedEventLogCapture events;
  for (int severity = 0; severity <= 9; ++severity)
    OVQLogEvent::Instance()->Report(severity, "severity %d", severity);
  // The text is 400 characters long, and the record checked last keeps the first 254.
  OVQLogEvent::Instance()->Report(3, "%s", std::string(400, 'z').c_str());
  auto records = events.Records();
  ASSERT_EQ(records.size(), 11u);
  // Severities 0 to 3 are errors, 4 and 5 warnings, and 6 to 9 information.
  const struct {
    WORD type;
    DWORD id;
  } expected[] = {{EVENTLOG_ERROR_TYPE, 0xE0000003},       {EVENTLOG_ERROR_TYPE, 0xE0000003},
                  {EVENTLOG_ERROR_TYPE, 0xE0000003},       {EVENTLOG_ERROR_TYPE, 0xE0000003},
                  {EVENTLOG_WARNING_TYPE, 0xA0000002},     {EVENTLOG_WARNING_TYPE, 0xA0000002},
                  {EVENTLOG_INFORMATION_TYPE, 0x60000001}, {EVENTLOG_INFORMATION_TYPE, 0x60000001},
                  {EVENTLOG_INFORMATION_TYPE, 0x60000001}, {EVENTLOG_INFORMATION_TYPE, 0x60000001}};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(records[i].type, expected[i].type) << i;
    EXPECT_EQ(records[i].eventId, expected[i].id) << i;
    EXPECT_EQ(records[i].category, 0);
    EXPECT_EQ(records[i].strings, std::vector<std::string>{"severity " + std::to_string(i)});
    EXPECT_EQ(records[i].source, "provider_trace_tests");
  }
  EXPECT_EQ(records[10].strings[0], std::string(254, 'z'));
}

}  // namespace

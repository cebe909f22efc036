#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(EventLog, CaptureRecordsSourceTypeIdAndStrings) {
  halvo::ScopedEventLogCapture capture;
  HANDLE source = RegisterEventSource(nullptr, "halvo-test");
  ASSERT_NE(source, nullptr);
  const char* strings[] = {"first", "second"};
  EXPECT_TRUE(ReportEvent(source, EVENTLOG_WARNING_TYPE, 0, 0xA0000002u, nullptr, 2, 0, strings,
                          nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));

  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "halvo-test");
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].category, 0);
  EXPECT_EQ(records[0].eventId, 0xA0000002u);
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"first", "second"}));
}

TEST(EventLog, RejectsBadHandlesAndRemoteServers) {
  halvo::ScopedEventLogCapture capture;
  EXPECT_EQ(RegisterEventSource("otherhost", "x"), nullptr);
  EXPECT_EQ(RegisterEventSource(nullptr, nullptr), nullptr);
  EXPECT_FALSE(ReportEvent(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(DeregisterEventSource(nullptr));
  HANDLE source = RegisterEventSource(nullptr, "x");
  EXPECT_FALSE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  DeregisterEventSource(source);
  EXPECT_EQ(capture.Count(), 0u);
}

TEST(EventLog, NestedCapturesRestoreThePreviousOne) {
  halvo::ScopedEventLogCapture outer;
  HANDLE source = RegisterEventSource(nullptr, "nested");
  const char* text[] = {"a"};
  {
    halvo::ScopedEventLogCapture inner;
    ReportEvent(source, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, text, nullptr);
    EXPECT_EQ(inner.Count(), 1u);
  }
  ReportEvent(source, EVENTLOG_INFORMATION_TYPE, 0, 8, nullptr, 1, 0, text, nullptr);
  DeregisterEventSource(source);
  ASSERT_EQ(outer.Count(), 1u);
  EXPECT_EQ(outer.Records()[0].eventId, 8u);
}

}  // namespace

namespace {

TEST(EventLog, WithoutACaptureReportsGoToSyslog) {
  HANDLE source = RegisterEventSource(nullptr, "halvo-eventlog-test");
  ASSERT_NE(source, nullptr);
  const char* text[] = {"syslog path"};
  EXPECT_TRUE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 0xE0000003u, nullptr, 1, 0, text, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  // A stale handle is refused, never used.
  EXPECT_FALSE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  EXPECT_FALSE(DeregisterEventSource(source));
}

// A host program reads the reports back from the file it names: one line
// each, blanks in place of line breaks and tabs, the file private.
TEST(EventLog, ReportsAreCopiedToTheFileNamed) {
  const char* base = std::getenv("HALVO_TEST_TMP");
  std::string dir = std::string(base ? base : "/tmp") + "/eventlog-XXXXXX";
  mkdir(base ? base : "/tmp", 0755);
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/events";
  ASSERT_EQ(setenv("HALVO_EVENTLOG_FILE", file.c_str(), 1), 0);
  HANDLE source = RegisterEventSource(nullptr, "halvo-test");
  const char* strings[] = {"Directory login failed.\nCheck\tit."};
  EXPECT_TRUE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 0xC0000003u, nullptr, 1, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  unsetenv("HALVO_EVENTLOG_FILE");
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "halvo-test\t1\t0xC0000003\tDirectory login failed. Check it.\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

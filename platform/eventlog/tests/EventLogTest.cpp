#include "platform/eventlog/EventLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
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

// Without a capture a report goes to the system log (or, where there is
// none, to this test's own root).
TEST(EventLog, WithoutACaptureReportsGoToSyslog) {
  const char* base = std::getenv("HALVO_TEST_TMP");
  std::string dir = std::string(base ? base : "/tmp") + "/eventlog-XXXXXX";
  mkdir(base ? base : "/tmp", 0755);
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  setenv("HALVO_ROOT", dir.c_str(), 1);
  HANDLE source = RegisterEventSource(nullptr, "halvo-eventlog-test");
  ASSERT_NE(source, nullptr);
  const char* text[] = {"syslog path"};
  EXPECT_TRUE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 0xE0000003u, nullptr, 1, 0, text, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  // A stale handle is refused, never used.
  EXPECT_FALSE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  EXPECT_FALSE(DeregisterEventSource(source));
  unsetenv("HALVO_ROOT");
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
  setenv("HALVO_ROOT", dir.c_str(), 1);
  HANDLE source = RegisterEventSource(nullptr, "halvo-test");
  const char* strings[] = {"Directory login failed.\nCheck\tit."};
  EXPECT_TRUE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 0xC0000003u, nullptr, 1, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  unsetenv("HALVO_EVENTLOG_FILE");
  unsetenv("HALVO_ROOT");
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "halvo-test\t1\t0xC0000003\tDirectory login failed. Check it.\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A fresh folder as $HALVO_ROOT, with the system log's socket named below
// it; both are put back at the end.
class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("HALVO_TEST_TMP");
    dir_ = std::string(base ? base : "/tmp") + "/syslog-XXXXXX";
    mkdir(base ? base : "/tmp", 0755);
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    socketPath_ = dir_ + "/log";
    setenv("HALVO_ROOT", dir_.c_str(), 1);
    setenv("HALVO_SYSLOG_SOCKET", socketPath_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HALVO_SYSLOG_SOCKET");
    unsetenv("HALVO_ROOT");
  }
  // A socket of the kind bound at the system log's path.
  int Bind(int kind) {
    const int fd = socket(AF_UNIX, kind | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    if (kind == SOCK_STREAM) {
      EXPECT_EQ(listen(fd, 1), 0);
    }
    return fd;
  }
  // Reports one warning with a line break in it; what reached standard error.
  static std::string Report(const std::string& dir) {
    const std::string errFile = dir + "/stderr";
    fflush(stderr);
    const int saved = dup(2);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(err);
    HANDLE source = RegisterEventSource(nullptr, "halvo-test");
    const char* strings[] = {"line one\nline two"};
    EXPECT_TRUE(ReportEvent(source, EVENTLOG_WARNING_TYPE, 0, 0x80000002u, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(source);
    dup2(saved, 2);
    close(saved);
    return ReadFile(errFile);
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string FallbackFile() const { return dir_ + "/var/log/halvo/eventlog.log"; }

  std::string dir_, socketPath_;
};

// The system log gets the usual record: priority (user facility), time,
// the source as ident with the process id, the event id and the text;
// nothing goes elsewhere.
TEST_F(SystemLogTest, ReportsReachTheSystemLogInItsUsualForm) {
  const int log = Bind(SOCK_DGRAM);
  const std::string said = Report(dir_);
  char record[2048] = {};
  const ssize_t n = recv(log, record, sizeof record - 1, MSG_DONTWAIT);
  close(log);
  ASSERT_GT(n, 0);
  const std::regex form("<12>[A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] halvo-test\\[" +
                        std::to_string(getpid()) + "\\]: \\[event 0x80000002\\] line one\nline two");
  EXPECT_TRUE(std::regex_match(std::string(record, static_cast<size_t>(n)), form)) << record;
  EXPECT_EQ(said, "");
  EXPECT_NE(access(FallbackFile().c_str(), F_OK), 0);
}

// A system log that listens on a stream gets the record ended by its NUL.
TEST_F(SystemLogTest, AStreamSystemLogGetsTheRecordEndedByNul) {
  const int listener = Bind(SOCK_STREAM);
  EXPECT_EQ(Report(dir_), "");
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string record;
  char buffer[512];
  for (ssize_t n; (n = recv(peer, buffer, sizeof buffer, 0)) > 0;) record.append(buffer, static_cast<size_t>(n));
  close(peer);
  close(listener);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.back(), '\0');
  EXPECT_NE(record.find("]: [event 0x80000002] line one\nline two"), std::string::npos) << record;
}

// Without a system log (no socket, or one that nothing serves) each report
// goes to var/log/halvo/eventlog.log, one line each; to standard error when
// that file cannot be written.
TEST_F(SystemLogTest, WithoutTheSystemLogReportsGoToTheFileOrStandardError) {
  const std::string expected = " halvo-test[" + std::to_string(getpid()) +
                               "] warning: [event 0x80000002] line one line two\n";
  const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" +
                        std::regex_replace(expected, std::regex(R"([\[\]])"), R"(\$&)"));
  for (const bool served : {false, true}) {
    SCOPED_TRACE(served ? "a socket nothing serves" : "no socket");
    if (served) {
      close(Bind(SOCK_DGRAM));  // bound, then let go: the path stays, unserved
    }
    unlink(FallbackFile().c_str());
    EXPECT_EQ(Report(dir_), "");
    EXPECT_TRUE(std::regex_match(ReadFile(FallbackFile()), line)) << ReadFile(FallbackFile());
  }
  // A full file (8 MiB) becomes eventlog.log.1 and a new one begins.
  ASSERT_EQ(truncate(FallbackFile().c_str(), 8 * 1024 * 1024), 0);
  EXPECT_EQ(Report(dir_), "");
  EXPECT_TRUE(std::regex_match(ReadFile(FallbackFile()), line)) << ReadFile(FallbackFile());
  struct stat kept {};
  ASSERT_EQ(stat((FallbackFile() + ".1").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_size, 8 * 1024 * 1024);
  unlink((FallbackFile() + ".1").c_str());
  // A log folder that cannot be made: standard error has it.
  unlink(FallbackFile().c_str());
  ASSERT_EQ(rmdir((dir_ + "/var/log/halvo").c_str()), 0);
  { std::ofstream(dir_ + "/var/log/halvo") << "a file, not a folder\n"; }
  const std::string said = Report(dir_);
  EXPECT_TRUE(std::regex_match(said, line)) << said;
}

}  // namespace

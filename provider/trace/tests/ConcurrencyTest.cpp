/*
 * Runs the trace classes from eight threads at once. The first test sends scope lines to a
 * numbered file writer and an in-memory capture on the same root while the main thread keeps
 * changing the host name. Reading starts only after the join and the removal of both writers, and
 * a torn or mixed line then fails the regular expressions. The second test races the lookup of the
 * root and expects one pointer.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "provider/trace/OVQFile.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/tests/TraceTestUtil.h"

using trace_test::CaptureOVQ;
using trace_test::FreshRoot;

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 400;

TEST(TraceConcurrency, LinesOfManyThreadsArriveWholeInRotatingFiles) {
  FreshRoot fresh;
  std::string dir = trace_test::MakeTempDir();
  std::string path = dir + "/Tsp001Debug.txt";
  OVQFile file(path.c_str(), nullptr, 0);
  file.SetFileParams(50, 10000, 1);
  CaptureOVQ capture;
  fresh.root->Add(&file);
  fresh.root->Add(&capture);
  fresh.Configure(0x510001);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        OVQScope scope("CWorker::Run()", 1);
        scope.Trace(0x400000, "thread %d line %d %s", t, i, std::string(200, 'p').c_str());
      }
    });
  }
  // Settings change while lines flow.
  for (int i = 0; i < 50; ++i) fresh.root->SetHostName(i % 2 ? "a" : "b");
  for (auto& thread : threads) thread.join();
  // Both writers are destroyed before fresh, so they are detached while they still exist.
  fresh.root->Remove(&file);
  fresh.root->Remove(&capture);

  // Gather every line of every numbered file.
  std::string all;
  for (unsigned n = 1; n <= 50; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/Tsp001Debug%8.8u.txt", n);
    if (trace_test::Exists(dir + name)) all += trace_test::ReadFile(dir + name);
  }
  const std::regex inner(R"(\d\d:\d\d:\d\d\.\d{3} \|   CWorker::Run\(\) thread (\d) line (\d+) p{200})");
  const std::regex entryExit(R"(\d\d:\d\d:\d\d\.\d{3} \|(-->|<--)CWorker::Run\(\) )");
  const std::regex header(R"(\d\d:\d\d:\d\d\.\d{3} HDR\|.*)");
  std::map<int, int> counts;
  int entries = 0;
  for (const std::string& line : trace_test::SplitLines(all)) {
    std::smatch m;
    if (std::regex_match(line, m, inner)) {
      ++counts[std::stoi(m[1])];
    } else if (std::regex_match(line, entryExit)) {
      ++entries;
    } else {
      EXPECT_TRUE(std::regex_match(line, header)) << line;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kLinesPerThread) << t;
  EXPECT_EQ(entries, 2 * kThreads * kLinesPerThread);
  // The capture gets a header joined to the line that follows it, so headers add nothing here: 3
  // lines by 8 threads by 400 rounds is 9600.
  EXPECT_EQ(capture.Lines().size(), 3u * kThreads * kLinesPerThread);
}

TEST(TraceConcurrency, RootIsCreatedOnceUnderRacingLookups) {
  halvo::trace::DestroyOVQInstanceForTest(0);
  std::vector<OVQ*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &seen] { seen[t] = GetOVQInstance(t % 6 - 1); });
  for (auto& thread : threads) thread.join();
  for (OVQ* o : seen) EXPECT_EQ(o, seen[0]);
  halvo::trace::DestroyOVQInstanceForTest(0);
}

}  // namespace

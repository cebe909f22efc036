// A line closed, or removed, while requests on its handle are still running,
// end to end through the host: every request answers from the line it found
// (kept alive to the request's end) or finds nothing and answers
// LINEERR_INVALLINEHANDLE; none crashes or answers anything else, before,
// during or after the close or the removal, and the journal holds no breach.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/DeviceEventCommand.h"

namespace {

using halvo::tapi::Host;
using halvo::tapi::TspiTable;
using namespace std::chrono_literals;
using namespace provider_host_test;

constexpr int kReaders = 3;
// Requests each reader makes after the close has returned.
constexpr int kAfterClose = 50;

class GateCloseRace : public SwitchHost {
 protected:
  void SetUp() override { StartSwitchHost("gate-close-race", 1); }
};

// Readers that ask for the line's status over and over until told to stop.
class StatusReaders {
 public:
  StatusReaders(Host& host, HDRVLINE hd) : host_(host), hd_(hd) {}
  ~StatusReaders() { Stop(); }
  // Starts the readers and returns once each has answered once.
  void Start(int count) {
    for (int r = 0; r < count; ++r) threads_.emplace_back([this, r] { Read(r); });
    while (started_.load() < count) std::this_thread::yield();
  }
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  // From now on every answer is counted as one given after the event.
  void MarkEvent() { afterEvent_ = true; }
  int Answered(bool afterEvent, LONG result) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = counts_.find({afterEvent, result});
    return it == counts_.end() ? 0 : it->second;
  }
  int Total(bool afterEvent) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const auto& [key, count] : counts_) n += key.first == afterEvent ? count : 0;
    return n;
  }
  std::string Summary() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    for (const auto& [key, count] : counts_) {
      text += (key.first ? " after:" : " before:") + std::to_string(key.second) + "x" + std::to_string(count);
    }
    return text;
  }

 private:
  void Read(int r) {
    alignas(8) unsigned char buffer[4096];
    for (bool first = true; !stop_.load(); first = false) {
      const bool after = afterEvent_.load();
      std::memset(buffer, 0, sizeof buffer);
      const LONG result = r % 2 == 0
          ? host_.CallSync("TSPI_lineGetLineDevStatus",
                           [&](const TspiTable& t) {
                             auto* status = reinterpret_cast<LINEDEVSTATUS*>(buffer);
                             status->dwTotalSize = sizeof buffer;
                             return t.TSPI_lineGetLineDevStatus(hd_, status);
                           })
          : host_.CallSync("TSPI_lineGetAddressStatus", [&](const TspiTable& t) {
              auto* status = reinterpret_cast<LINEADDRESSSTATUS*>(buffer);
              status->dwTotalSize = sizeof buffer;
              return t.TSPI_lineGetAddressStatus(hd_, 0, status);
            });
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_[{after, result}];
      }
      if (first) ++started_;
    }
  }

  Host& host_;
  const HDRVLINE hd_;
  std::vector<std::thread> threads_;
  std::atomic<int> started_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> afterEvent_{false};
  mutable std::mutex lock_;
  std::map<std::pair<bool, LONG>, int> counts_;
};

// The device of the open line leaves the user's control: its line is removed
// while the readers run. Once TAPI heard of the removal, the handle finds
// nothing, and every request says so.
TEST_F(GateCloseRace, RequestsRacingARemovalFindTheLineOrNothing) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  const HDRVLINE hd = host_->Line(0)->hdLine;
  const uint64_t mark = host_->GetJournal().NextSeq();
  StatusReaders readers(*host_, hd);
  readers.Start(kReaders);
  parlowsim::DeviceEventCommand leave;
  leave.kind = parlowsim::DeviceEventCommand::Kind::UserChanged;
  leave.device = parlowsim::SimPopulation::DeviceName(0);
  leave.words = {2};
  const auto bytes = population_->MakeEvent(leave);
  ASSERT_TRUE(bytes);
  sim_->SendToAll(*bytes);
  const auto removed = host_->GetJournal().WaitFor(
      [](const halvo::tapi::JournalEntry& e) {
        return e.kind == halvo::tapi::EntryKind::LineEvent && e.message == LINE_REMOVE;
      },
      mark, 20s);
  ASSERT_TRUE(removed) << "no LINE_REMOVE";
  readers.MarkEvent();
  while (readers.Total(true) < kReaders * kAfterClose) std::this_thread::yield();
  readers.Stop();
  SCOPED_TRACE(readers.Summary());
  // Before: the line, or already nothing; after: nothing, every time.
  EXPECT_GE(readers.Answered(false, 0), kReaders);
  EXPECT_EQ(readers.Answered(false, 0) + readers.Answered(false, LINEERR_INVALLINEHANDLE),
            readers.Total(false));
  EXPECT_EQ(readers.Answered(true, LINEERR_INVALLINEHANDLE), readers.Total(true));
}

TEST_F(GateCloseRace, RequestsRacingACloseFindTheLineOrNothing) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  const HDRVLINE hd = host_->Line(0)->hdLine;
  StatusReaders readers(*host_, hd);
  readers.Start(kReaders);
  EXPECT_EQ(host_->CloseLine(0), 0);
  readers.MarkEvent();
  while (readers.Total(true) < kReaders * kAfterClose) std::this_thread::yield();
  readers.Stop();
  SCOPED_TRACE(readers.Summary());
  EXPECT_GE(readers.Answered(false, 0), kReaders);
  for (bool after : {false, true}) {
    EXPECT_EQ(readers.Answered(after, 0) + readers.Answered(after, LINEERR_INVALLINEHANDLE), readers.Total(after));
  }
}

}  // namespace

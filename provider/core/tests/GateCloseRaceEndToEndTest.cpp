// A line closed while requests on its handle are still running, end to end
// through the host: every request answers from the line it found (kept alive
// to the request's end) or finds nothing and answers LINEERR_INVALLINEHANDLE;
// none crashes or answers anything else, before, during or after the close,
// and the journal holds no breach.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "provider/core/tests/SwitchHostHarness.h"

namespace {

using halvo::tapi::TspiTable;
using namespace provider_host_test;

constexpr int kReaders = 3;
// Requests each reader makes after the close has returned.
constexpr int kAfterClose = 50;

class GateCloseRace : public SwitchHost {
 protected:
  void SetUp() override { StartSwitchHost("gate-close-race", 1); }
};

TEST_F(GateCloseRace, RequestsRacingACloseFindTheLineOrNothing) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  const HDRVLINE hd = host_->Line(0)->hdLine;
  std::atomic<int> started{0};
  std::atomic<bool> closed{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> answeredOpen{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      alignas(8) unsigned char buffer[4096];
      int afterClose = 0;
      for (bool first = true; afterClose < kAfterClose; first = false) {
        const bool wasClosed = closed.load();
        std::memset(buffer, 0, sizeof buffer);
        const LONG result = r % 2 == 0
            ? host_->CallSync("TSPI_lineGetLineDevStatus",
                              [&](const TspiTable& t) {
                                auto* status = reinterpret_cast<LINEDEVSTATUS*>(buffer);
                                status->dwTotalSize = sizeof buffer;
                                return t.TSPI_lineGetLineDevStatus(hd, status);
                              })
            : host_->CallSync("TSPI_lineGetAddressStatus", [&](const TspiTable& t) {
                auto* status = reinterpret_cast<LINEADDRESSSTATUS*>(buffer);
                status->dwTotalSize = sizeof buffer;
                return t.TSPI_lineGetAddressStatus(hd, 0, status);
              });
        if (result == 0 && !wasClosed) ++answeredOpen;
        if (result != 0 && result != LINEERR_INVALLINEHANDLE) ++unexpected;
        if (wasClosed) ++afterClose;
        if (first) ++started;
      }
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();
  EXPECT_EQ(host_->CloseLine(0), 0);
  closed = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GE(answeredOpen.load(), kReaders);
}

}  // namespace

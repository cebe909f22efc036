// The service's rules for asynchronous requests, without a provider.
#include "platform/tapi/host/RequestLedger.h"

#include <gtest/gtest.h>

#include "platform/tapi/LineErr.h"

namespace {

using namespace halvo::tapi;

// These tests play the service and a provider against a RequestLedger, with no threads and no
// provider module. Begin issues a request id, End records what the export returned and Complete
// records the completion; each of the last two answers with a finding whose kind is None when no
// rule was broken. Breaches that consist of something missing come out later, from Outstanding at
// the end of a run or PendingAtClose when a device closes. This constant fills the line or phone
// slot a request doesn't use, so it must differ from device 3, which the tests close.
constexpr DWORD kNoDeviceForTest = 0xFFFFFFFF;

// The Return steps become End calls and the Complete steps become Complete calls, so a row's order
// decides whether a completion comes before or after the export's return.
enum class Step { ReturnPending, ReturnError, ReturnZero, Complete, CompleteWithError };

struct Case {
  const char* name;
  std::vector<Step> steps;
  BreachKind expected;  // the breach the steps or the end of the run show, None for a clean run
};

TEST(RequestLedgerTest, RulesOfOneRequest) {
  // A row expects one breach at most over the whole run, whichever call reports it. In "completed,
  // then refused" the completion is still fine when it arrives, and the End that brings the error
  // is what exposes the breach.
  const Case cases[] = {
      {"pending, completed once", {Step::ReturnPending, Step::Complete}, BreachKind::None},
      {"completed before the export returned", {Step::Complete, Step::ReturnPending}, BreachKind::None},
      {"refused, never completed", {Step::ReturnError}, BreachKind::None},
      {"pending, completed with an error", {Step::ReturnPending, Step::CompleteWithError}, BreachKind::None},
      {"completed twice", {Step::ReturnPending, Step::Complete, Step::Complete}, BreachKind::CompletedTwice},
      {"twice before the return", {Step::Complete, Step::Complete, Step::ReturnPending}, BreachKind::CompletedTwice},
      {"refused, then completed", {Step::ReturnError, Step::Complete}, BreachKind::CompletionAfterError},
      {"completed, then refused", {Step::Complete, Step::ReturnError}, BreachKind::CompletionAfterError},
      {"pending, never completed", {Step::ReturnPending}, BreachKind::NeverCompleted},
      {"returned 0", {Step::ReturnZero}, BreachKind::UnexpectedAsyncResult},
  };
  for (const Case& c : cases) {
    RequestLedger ledger;
    const DRV_REQUESTID id = ledger.Begin("TSPI_lineDevSpecific");
    std::vector<BreachKind> seen;
    auto see = [&seen](const Finding& f) {
      if (f.kind != BreachKind::None) seen.push_back(f.kind);
    };
    for (Step s : c.steps) {
      switch (s) {
        // An export accepts a request by returning the request's own id, so the id doubles as the
        // pending result.
        case Step::ReturnPending: see(ledger.End(id, static_cast<LONG>(id))); break;
        case Step::ReturnError: see(ledger.End(id, LINEERR_RESOURCEUNAVAIL)); break;
        case Step::ReturnZero: see(ledger.End(id, 0)); break;
        case Step::Complete: see(ledger.Complete(id, 0)); break;
        case Step::CompleteWithError: see(ledger.Complete(id, LINEERR_OPERATIONFAILED)); break;
      }
    }
    // Has to follow all the steps: a request that is pending and never completed breaks no rule in
    // any single call and shows only here.
    for (const Finding& f : ledger.Outstanding()) see(f);
    if (c.expected == BreachKind::None) {
      // The message is evaluated only when the check fails, so front() is not reached on an empty
      // vector.
      EXPECT_TRUE(seen.empty()) << c.name << ": " << BreachKindName(seen.front());
    } else {
      // Requiring exactly one finding also catches a breach reported twice, such as by Complete
      // and again by Outstanding. ASSERT leaves the test here, before seen[0] could be read from
      // an empty vector.
      ASSERT_EQ(seen.size(), 1u) << c.name;
      EXPECT_EQ(seen[0], c.expected) << c.name;
    }
  }
}

TEST(RequestLedgerTest, CompletionOfAnIdNeverIssued) {
  RequestLedger ledger;
  // One real request is open, so the unknown id is judged against a ledger that isn't empty.
  ledger.Begin("TSPI_lineDevSpecific");
  Finding f = ledger.Complete(0x7777, 0);
  EXPECT_EQ(f.kind, BreachKind::UnknownRequest);
  EXPECT_NE(f.text.find("30583"), std::string::npos) << f.text;  // 0x7777
}

TEST(RequestLedgerTest, IdsArePositiveDistinctAndKeepTheFirstCompletion) {
  RequestLedger ledger;
  const DRV_REQUESTID a = ledger.Begin("x"), b = ledger.Begin("y");
  EXPECT_GT(a, 0u);
  EXPECT_NE(a, b);
  // Ids stay below 0x80000000 because a pending id is returned as a LONG, where a larger one would
  // turn negative and read as an error.
  EXPECT_LT(b, 0x80000000u);
  ledger.End(a, static_cast<LONG>(a));
  // Starts at a value that is neither 0 nor the error, so the final check can pass only if
  // Completion wrote the first result.
  LONG result = 1;
  EXPECT_FALSE(ledger.Completion(a, &result));
  ledger.Complete(a, LINEERR_OPERATIONFAILED);
  ledger.Complete(a, 0);
  ASSERT_TRUE(ledger.Completion(a, &result));
  EXPECT_EQ(result, LINEERR_OPERATIONFAILED);
}

TEST(RequestLedgerTest, RequestsStillPendingWhenTheirLineOrPhoneClosesAreReportedOnce) {
  struct Case {
    const char* name;
    bool phone;            // the close is of a phone
    DWORD line, device;    // the request's line and phone devices
    bool completed;        // completed before the close
    size_t atClose;        // findings at the close of device 3
  };
  const Case cases[] = {
      {"a line request left pending", false, 3, kNoDeviceForTest, false, 1},
      {"a line request completed in time", false, 3, kNoDeviceForTest, true, 0},
      {"a request of another line", false, 4, kNoDeviceForTest, false, 0},
      {"a phone request left pending", true, kNoDeviceForTest, 3, false, 1},
      {"a phone request at a line's close", false, kNoDeviceForTest, 3, false, 0},
      {"a line request at a phone's close", true, 3, kNoDeviceForTest, false, 0},
  };
  for (const Case& c : cases) {
    RequestLedger ledger;
    // The export name is the same for the phone rows, so a match has to come from the device ids
    // and not from the name.
    const DRV_REQUESTID id = ledger.Begin("TSPI_lineDial", c.line, c.device);
    EXPECT_EQ(ledger.End(id, static_cast<LONG>(id)).kind, BreachKind::None);
    if (c.completed) ledger.Complete(id, 0);
    const auto found = ledger.PendingAtClose(c.phone, 3);
    ASSERT_EQ(found.size(), c.atClose) << c.name;
    for (const Finding& f : found) EXPECT_EQ(f.kind, BreachKind::PendingAtClose) << c.name;
    // Reported once: not again at a second close, nor as never completed at the end.
    EXPECT_TRUE(ledger.PendingAtClose(c.phone, 3).empty()) << c.name;
    const size_t outstanding = !c.completed && c.atClose == 0 ? 1 : 0;
    EXPECT_EQ(ledger.Outstanding().size(), outstanding) << c.name;
    // A late completion is no further breach.
    EXPECT_EQ(ledger.Complete(id, 0).kind, c.completed ? BreachKind::CompletedTwice : BreachKind::None) << c.name;
  }
}

}  // namespace

namespace {

// A ledger that keeps three finished requests: a long run leaves three of
// them beside those still waiting, and completions of forgotten requests
// are still breaches, told apart from ids never issued.
TEST(RequestLedgerTest, FinishedRequestsBeyondTheLimitAreForgottenAndStillCaught) {
  RequestLedger ledger;
  ledger.SetFinishedLimit(3);
  const DRV_REQUESTID waiting = ledger.Begin("TSPI_lineDial", 3);
  ledger.End(waiting, static_cast<LONG>(waiting));
  const DRV_REQUESTID refused = ledger.Begin("TSPI_lineHold", 3);
  ledger.End(refused, LINEERR_INVALCALLSTATE);
  std::vector<DRV_REQUESTID> done;
  for (int i = 0; i < 1000; ++i) {
    const DRV_REQUESTID id = ledger.Begin("TSPI_lineMakeCall", 3);
    // Half complete before their export returns.
    const bool early = i % 2 == 0;
    // Even rounds complete before End and odd rounds after it, so requests finish by either call
    // and both paths must apply the limit.
    BreachKind seen = early ? ledger.Complete(id, 0).kind : BreachKind::None;
    EXPECT_EQ(seen, BreachKind::None);
    EXPECT_EQ(ledger.End(id, static_cast<LONG>(id)).kind, BreachKind::None);
    seen = early ? BreachKind::None : ledger.Complete(id, 0).kind;
    EXPECT_EQ(seen, BreachKind::None);
    done.push_back(id);
  }
  // 1001 requests have finished, the refused one and the 1000 of the loop. Three of them are kept,
  // and the waiting one, though the oldest, doesn't count against the limit.
  EXPECT_EQ(ledger.Size(), 4u);  // the waiting request and the three latest finished ones

  struct Case {
    const char* name;
    DRV_REQUESTID id;
    BreachKind breach;
  } cases[] = {
      {"completed and kept, completed again", done.back(), BreachKind::CompletedTwice},
      {"completed and forgotten, completed again", done.front(), BreachKind::LateCompletion},
      {"refused and forgotten, then completed", refused, BreachKind::LateCompletion},
      {"never issued", done.back() + 1, BreachKind::UnknownRequest},
      {"still waiting", waiting, BreachKind::None},
  };
  // All rows share one ledger. The refused request now gives LateCompletion and not
  // CompletionAfterError, since its refusal has been forgotten. The last row completes the waiting
  // request, which is what leaves nothing outstanding below.
  for (const Case& c : cases) EXPECT_EQ(ledger.Complete(c.id, 0).kind, c.breach) << c.name;
  EXPECT_TRUE(ledger.Outstanding().empty());
}

}  // namespace

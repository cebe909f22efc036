// The make-call records of a line: which request a closed call ends, and what
// the switch's late answer or announcement of such a call is told to do.
#include "provider/lines/MadeCallRequests.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using halvo::lines::MadeCallRequests;

constexpr halvo::LiveHandle kCall = 0x1001, kOtherCall = 0x1002;
const CtiGlobalCallHandle kGlobal{1, 77};

TEST(MadeCallRequests, ClosingACallEndsOnlyItsWaitingRequests) {
  MadeCallRequests made;
  made.Add(5, kCall);
  made.Add(6, kOtherCall);
  EXPECT_EQ(made.Abandon(kCall, kGlobal, false), std::vector<DWORD>{5});
  EXPECT_EQ(made.Waiting(), 1u);
  // Nothing waits for the call any more: a second close ends nothing.
  EXPECT_TRUE(made.Abandon(kCall, kGlobal, false).empty());
  // An answered request is no longer the close's to end.
  made.Forget(6);
  EXPECT_TRUE(made.Abandon(kOtherCall, CtiGlobalCallHandle{1, 78}, false).empty());
  bool close = true;
  EXPECT_FALSE(made.AnnouncedAfterClose(CtiGlobalCallHandle{1, 78}, &close));
  EXPECT_FALSE(close);
}

// The switch closes the call once, whichever of its answer and its first
// event comes first, and only when the close did not reach it already.
TEST(MadeCallRequests, TheSwitchsCallIsClosedThereOnce) {
  struct Case {
    const char* name;
    bool closedByTheClose;
    bool announcedFirst;
    bool closeOnAnnouncement;
    bool closeOnAnswer;
  } cases[] = {
      {"answer first", false, false, false, true},
      {"announcement first", false, true, true, false},
      {"close reached the switch", true, false, false, false},
      {"close reached the switch, announcement first", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MadeCallRequests made;
    made.Add(9, kCall);
    ASSERT_EQ(made.Abandon(kCall, kGlobal, c.closedByTheClose).size(), 1u);
    bool close = false;
    if (c.announcedFirst) {
      EXPECT_TRUE(made.AnnouncedAfterClose(kGlobal, &close));
      EXPECT_EQ(close, c.closeOnAnnouncement);
    }
    EXPECT_TRUE(made.AnsweredAfterClose(9, &close));
    EXPECT_EQ(close, c.closeOnAnswer);
    // Later events of the call are still recognised, and close nothing more.
    EXPECT_TRUE(made.AnnouncedAfterClose(kGlobal, &close));
    EXPECT_FALSE(close);
  }
}

TEST(MadeCallRequests, ARefusedOrOrdinaryAnswerIsNoClosedCall) {
  MadeCallRequests made;
  made.Add(3, kCall);
  bool close = true;
  EXPECT_FALSE(made.AnsweredAfterClose(3, &close));  // answered while the call lives
  EXPECT_FALSE(close);
  EXPECT_EQ(made.Waiting(), 0u);
  made.Add(4, kCall);
  ASSERT_EQ(made.Abandon(kCall, kGlobal, false).size(), 1u);
  made.RefusedAfterClose(4);  // the switch made no call: nothing to close
  EXPECT_FALSE(made.AnsweredAfterClose(4, &close));
  EXPECT_FALSE(made.AnnouncedAfterClose(kGlobal, &close));
  // A call without a global handle is never taken for a closed one.
  EXPECT_FALSE(made.AnnouncedAfterClose(CtiGlobalCallHandle{}, &close));
}

TEST(MadeCallRequests, OnlyTheLatestClosedCallsAreKept) {
  MadeCallRequests made;
  const DWORD total = DWORD(MadeCallRequests::kAbandonedKept) + 1;
  for (DWORD i = 0; i < total; ++i) {
    made.Add(100 + i, kCall + i);
    ASSERT_EQ(made.Abandon(kCall + i, CtiGlobalCallHandle{1, 1000 + i}, false).size(), 1u);
  }
  bool close = false;
  EXPECT_FALSE(made.AnsweredAfterClose(100, &close));
  EXPECT_TRUE(made.AnsweredAfterClose(100 + total - 1, &close));
  EXPECT_TRUE(close);
}

}  // namespace

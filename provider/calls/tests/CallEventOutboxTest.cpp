// The outbox: work handed over under a scope runs when the outermost scope
// ends, in order, including work that itself opens scopes and hands more over.
#include "provider/calls/CallEventOutbox.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::calls {
namespace {

TEST(CallEventOutbox, RunsAtOnceWithoutAScopeAndAtTheOutermostEndWithOne) {
  std::string log;
  DeferToOutbox([&] { log += "a"; });
  EXPECT_EQ(log, "a");
  {
    OutboxScope outer;
    {
      OutboxScope inner;
      DeferToOutbox([&] { log += "b"; });
    }
    EXPECT_EQ(log, "a");
    DeferToOutbox([&] { log += "c"; });
    EXPECT_TRUE(OutboxScopeOpen());
  }
  EXPECT_EQ(log, "abc");
  EXPECT_FALSE(OutboxScopeOpen());
}

TEST(CallEventOutbox, WorkThatOpensScopesAndHandsMoreOverRunsItAfterwards) {
  std::string log;
  {
    OutboxScope scope;
    DeferToOutbox([&] {
      log += "1";
      OutboxScope nested;
      DeferToOutbox([&] { log += "3"; });
      log += "2";
    });
    DeferToOutbox([&] { log += "x"; });
  }
  EXPECT_EQ(log, "12x3");
  EXPECT_FALSE(OutboxScopeOpen());
  // The thread is left with no box: a later scope starts afresh.
  {
    OutboxScope again;
    DeferToOutbox([&] { log += "!"; });
  }
  EXPECT_EQ(log, "12x3!");
}

}  // namespace
}  // namespace halvo::calls

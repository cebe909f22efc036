// The outbox costs no heap allocation for a scope that hands nothing over:
// every call request and call-information read opens one. This binary counts
// every operator new.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/tests/CountedOperatorNew.h"
#include "provider/calls/CallEventOutbox.h"

namespace {
std::atomic<size_t>& g_News = halvo::test::g_CountedNews;
}  // namespace

namespace halvo::calls {
namespace {

TEST(OutboxAllocation, ScopesThatHandNothingOverAllocateNothing) {
  const size_t before = g_News.load();
  for (int i = 0; i < 1000; ++i) {
    OutboxScope outer;
    OutboxScope inner;
    EXPECT_TRUE(OutboxScopeOpen());
  }
  EXPECT_EQ(g_News.load(), before);
  EXPECT_FALSE(OutboxScopeOpen());
}

TEST(OutboxAllocation, WorkHandedOverStillRunsAtTheOutermostEndAndTheNextScopeIsFree) {
  int ran = 0;
  {
    OutboxScope scope;
    DeferToOutbox([&ran] { ++ran; });
    EXPECT_EQ(ran, 0);
  }
  EXPECT_EQ(ran, 1);
  const size_t before = g_News.load();
  { OutboxScope scope; }
  EXPECT_EQ(g_News.load(), before);
}

}  // namespace
}  // namespace halvo::calls

// The update dialogs handed to halvo-config's web page: the question waits
// for the page's answer, a run's status and result follow, and answers for
// another run are refused.
#include "updater/procedure/UpdatePage.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "platform/registry/tests/FailingCommits.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

using namespace halvo::updater;

class UpdatePageTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_OS_VERSION", "6.1", 1);
    paths_ = KeyPaths("001");
  }
  void TearDown() override {
    unsetenv("HALVO_OS_VERSION");
    FreshRootTest::TearDown();
  }
  // Waits (a real-time guard only) until the page sees run asking.
  std::optional<PageRun> AskingRun(DWORD run) {
    for (int i = 0; i < 2000; ++i) {
      auto shown = ReadPageRun(paths_);
      if (shown && shown->run == run && shown->phase == PagePhase::Asking) return shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  void SetProviderDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(paths_.root, paths_.providerKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              0);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

  ProviderKeyPaths paths_;
};

TEST_F(UpdatePageTest, TheQuestionWaitsForThePagesAnswer) {
  EXPECT_FALSE(ReadPageRun(paths_).has_value());
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    UpdatePagePublisher publisher(paths_);
    const UpdateInfo info{"1.0.0", "2.0.0", "https://127.0.0.1/halvotsp.deb"};
    auto asked = std::async(std::launch::async, [&] { return publisher.Ask(info, 0x0407); });
    const DWORD run = yes ? 1 : 2;
    const auto shown = AskingRun(run);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->language, 0x0407u);
    EXPECT_EQ(shown->info.previousVersion, "1.0.0");
    EXPECT_EQ(shown->info.newVersion, "2.0.0");
    EXPECT_EQ(shown->info.location, "https://127.0.0.1/halvotsp.deb");
    EXPECT_EQ(shown->statusSlot, -1);
    // An answer for an earlier run changes nothing.
    EXPECT_EQ(AnswerPageRun(paths_, run - 1, true), kPageRunNotWaiting);
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(AnswerPageRun(paths_, run, yes), 0);
    EXPECT_EQ(asked.get(), yes);
    // Answered once only.
    EXPECT_EQ(AnswerPageRun(paths_, run, !yes), kPageRunNotWaiting);

    publisher.Status(KEY_INF_DOWNLOAD_STARTED);
    EXPECT_EQ(ReadPageRun(paths_)->phase, PagePhase::Running);
    EXPECT_EQ(ReadPageRun(paths_)->statusSlot, KEY_INF_DOWNLOAD_STARTED);
    EXPECT_EQ(DismissPageRun(paths_, run), kPageRunNotWaiting) << "not finished yet";
    publisher.Result(-4);
    EXPECT_EQ(ReadPageRun(paths_)->phase, PagePhase::Finished);
    EXPECT_EQ(ReadPageRun(paths_)->result, -4);
    // The run has ended: a later step of a run not asked is not shown.
    publisher.Status(KEY_INF_UPDATE_DONE);
    EXPECT_EQ(ReadPageRun(paths_)->statusSlot, KEY_INF_DOWNLOAD_STARTED);
    EXPECT_EQ(DismissPageRun(paths_, run), 0);
    EXPECT_FALSE(ReadPageRun(paths_).has_value());
  }
}

// An answer or a dismissal whose transaction fails to commit is reported
// as failed, and what the page shows stays as it was.
TEST_F(UpdatePageTest, AnAnswerThatCannotBeStoredIsNotTakenAsGiven) {
  UpdatePagePublisher publisher(paths_);
  auto asked = std::async(std::launch::async, [&] { return publisher.Ask({"1", "2", "https://127.0.0.1/x"}, 0x0409); });
  ASSERT_TRUE(AskingRun(1).has_value());
  {
    halvo::testing::FailingCommits failing;
    EXPECT_NE(AnswerPageRun(paths_, 1, true), 0);
  }
  EXPECT_EQ(ReadPageRun(paths_)->phase, PagePhase::Asking);
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(AnswerPageRun(paths_, 1, true), 0);
  EXPECT_TRUE(asked.get());
  publisher.Result(0);
  {
    halvo::testing::FailingCommits failing;
    EXPECT_NE(DismissPageRun(paths_, 1), 0);
  }
  EXPECT_EQ(ReadPageRun(paths_)->phase, PagePhase::Finished);
  EXPECT_EQ(DismissPageRun(paths_, 1), 0);
  EXPECT_FALSE(ReadPageRun(paths_).has_value());
}

// Provsetup writes its result as soon as it sees its run answered (after No
// at once): nothing the page's answer writes may come after it.
TEST_F(UpdatePageTest, AResultWrittenAsSoonAsTheAnswerIsSeenStays) {
  for (DWORD run = 1; run <= 20; ++run) {
    SCOPED_TRACE(run);
    UpdatePagePublisher publisher(paths_);
    auto asked = std::async(std::launch::async, [&] {
      const bool yes = publisher.Ask({"1", "2", "https://127.0.0.1/x"}, 0x0409);
      publisher.Result(-2);
      return yes;
    });
    ASSERT_TRUE(AskingRun(run).has_value());
    EXPECT_EQ(AnswerPageRun(paths_, run, false), 0);
    EXPECT_FALSE(asked.get());
    const auto shown = ReadPageRun(paths_);
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->phase, PagePhase::Finished) << "the result is shown, not a run still running";
    EXPECT_EQ(shown->result, -2);
    EXPECT_EQ(DismissPageRun(paths_, run), 0);
  }
}

// The provider ending the program while the question waits ends the wait
// with No.
TEST_F(UpdatePageTest, TheProviderEndingTheProgramEndsTheQuestion) {
  UpdatePagePublisher publisher(paths_);
  auto asked = std::async(std::launch::async, [&] { return publisher.Ask({"1", "2", "https://127.0.0.1/x"}, 0x0409); });
  ASSERT_TRUE(AskingRun(1).has_value());
  SetProviderDword("TerminateAutoInstall", 1);
  EXPECT_FALSE(asked.get());
}

// Without a script's answer the dialogs ask on the page, and the run's
// status and result follow there.
TEST_F(UpdatePageTest, DialogsWithoutAnAnswerAskOnThePage) {
  UpdatePagePublisher publisher(paths_);
  std::ostringstream out;
  UpdateDialogs dialogs(nullptr, &out);
  dialogs.ShowOnPage(&publisher);
  auto asked = std::async(std::launch::async, [&] { return dialogs.Ask({"1", "2", "https://127.0.0.1/x"}); });
  ASSERT_TRUE(AskingRun(1).has_value());
  ASSERT_EQ(AnswerPageRun(paths_, 1, true), 0);
  EXPECT_TRUE(asked.get());
  dialogs.SetStatus(KEY_INF_UPGRADE_STARTED);
  EXPECT_EQ(ReadPageRun(paths_)->statusSlot, KEY_INF_UPGRADE_STARTED);
  dialogs.ShowResult(0, "2");
  EXPECT_EQ(ReadPageRun(paths_)->phase, PagePhase::Finished);
  EXPECT_EQ(ReadPageRun(paths_)->result, 0);
  EXPECT_NE(out.str().find("halvo-config"), std::string::npos) << out.str();
}

}  // namespace

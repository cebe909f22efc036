#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/msgqueue/MessageQueue.h"
#include "platform/sync/Thread.h"

namespace {
std::atomic<int> gDestroyed{0};
LRESULT CountingProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (message == WM_DESTROY) ++gDestroyed;
  return DefWindowProcA(window, message, first, second);
}
}  // namespace

TEST(MessageQueue, PostingNeedsTheTargetsQueue) {
  std::promise<DWORD> id;
  std::promise<void> queueMade;
  std::promise<MSG> got;
  std::thread worker([&] {
    id.set_value(GetCurrentThreadId());
    MSG m{};
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // makes the queue
    queueMade.set_value();
    ASSERT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    got.set_value(m);
  });
  const DWORD tid = id.get_future().get();
  queueMade.get_future().wait();
  EXPECT_TRUE(PostThreadMessageA(tid, WM_USER + 7, 11, -3));
  const MSG m = got.get_future().get();
  worker.join();
  EXPECT_EQ(m.message, WM_USER + 7);
  EXPECT_EQ(m.wParam, 11u);
  EXPECT_EQ(m.lParam, -3);
  EXPECT_EQ(m.hwnd, nullptr);
  // The thread has ended: its queue went with it.
  EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, WaitTimesOutOnAnEmptyQueueAndQuitEndsGetMessage) {
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, nullptr, 0, QS_ALLINPUT, 0), WAIT_FAILED);
  EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 2));
  PostQuitMessage(5);
  MSG m{};
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
}

TEST(MessageQueue, MessageOnlyWindowsRouteToTheirThread) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "QueueTestClass";
  const ATOM atom = RegisterClassA(&wc);
  ASSERT_NE(atom, 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExA(0, "QueueTestClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  HWND window = CreateWindowExA(0, "QueueTestClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  std::thread other([&] {
    EXPECT_TRUE(PostMessageA(window, WM_USER + 1, 3, 4));
    EXPECT_FALSE(DestroyWindow(window));  // only its creator may
  });
  other.join();
  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, window);
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_FALSE(UnregisterClassA("QueueTestClass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(gDestroyed.load(), 1);
  EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(UnregisterClassA("QueueTestClass", nullptr));
  EXPECT_FALSE(UnregisterClassA("QueueTestClass", nullptr));
}

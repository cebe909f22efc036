/*
 * Runs a real DeviceHost over sockets below a fresh root and talks to it through DeviceFile, with
 * TestDevice standing in for a driver. The control code picks how the device behaves: answer at
 * once, fail, or keep the request until the test or a cancel completes it. Device handlers run on
 * the host's connection threads, so the tests wait for their effects through a condition variable
 * or by polling atomic counters. The access rule is tested both end to end, with child processes
 * under other ids, and directly on PeerAllowed.
 */
#include "platform/kernel/DeviceHost.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/PeerAccess.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace halvo::kernel {
namespace {

constexpr DWORD kEcho = 1;      // returns the input reversed
constexpr DWORD kFail = 2;      // fails with STATUS_NOT_SUPPORTED
constexpr DWORD kHold = 3;      // pends until the test releases it
constexpr DWORD kCancelable = 4;

class TestDevice : public Device {
 public:
  NTSTATUS Create(FileObject& file) override {
    if (refuseWriters && file.CanWrite()) return STATUS_DEVICE_BUSY;
    return STATUS_SUCCESS;
  }
  NTSTATUS DeviceControl(const IrpPtr& irp) override {
    switch (irp->Code()) {
      case kEcho: {
        auto& in = irp->Input();
        auto& out = irp->Output();
        const size_t n = std::min(in.size(), out.size());
        // Input 1 2 3 4 5 with room for three gives 5 4 3.
        for (size_t i = 0; i < n; ++i) out[i] = in[in.size() - 1 - i];
        irp->information = static_cast<uint32_t>(in.size());  // more than fits: trimmed
        return STATUS_SUCCESS;
      }
      case kFail: return STATUS_NOT_SUPPORTED;
      case kHold: {
        std::lock_guard guard(lock);
        // The host's map holds only a weak pointer, so this copy is what keeps the pending request
        // alive.
        held.push_back(irp);
        changed.notify_all();
        return STATUS_PENDING;
      }
      case kCancelable:
        // Installed before the request shows up in held, so a test that waits for it there and
        // then cancels finds the routine in place.
        irp->SetCancelRoutine([](const IrpPtr& self) { self->Complete(STATUS_CANCELLED); });
        {
          std::lock_guard guard(lock);
          held.push_back(irp);
          changed.notify_all();
        }
        return STATUS_PENDING;
    }
    return STATUS_INVALID_PARAMETER;
  }
  void CleanUp(FileObject&) override { ++cleanups; }
  void Close(FileObject&) override { ++closes; }

  bool AwaitHeld(size_t n) {
    // The limit makes a request that does not arrive fail the test instead of hanging it.
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return held.size() >= n; });
  }

  bool refuseWriters = false;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<IrpPtr> held;
  std::atomic<int> cleanups{0};
  std::atomic<int> closes{0};
};

class DeviceHostTest : public halvo::testing::FreshRootTest {
 protected:
  void StartHost(gid_t group) {
    host_ = std::make_unique<DeviceHost>(group);
    device_ = std::make_shared<TestDevice>();
    ASSERT_TRUE(host_->AddDevice("TestDev0", device_));
    ASSERT_TRUE(host_->Start());
  }
  void TearDown() override {
    // Stopping again after a test has already called Stop is harmless, since the lists are empty
    // by then.
    if (host_) host_->Stop();
    FreshRootTest::TearDown();
  }
  std::unique_ptr<DeviceHost> host_;
  std::shared_ptr<TestDevice> device_;
};

TEST_F(DeviceHostTest, DeviceIsASocketOfTheGroupUnderTheRoot) {
  StartHost(getgid());
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/run/halvo/dev/TestDev0").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Both the mask during bind and the chmod after it lead to this mode.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  host_->Stop();
  EXPECT_NE(stat((root_ + "/run/halvo/dev/TestDev0").c_str(), &st), 0) << "removed at stop";
}

TEST_F(DeviceHostTest, OpeningAMissingDeviceFailsWithFileNotFound) {
  StartHost(getgid());
  EXPECT_EQ(DeviceFile::Open("\\\\.\\NoSuchDev", GENERIC_READ), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Dots and backslashes fail the character check in DevicePath, so this is an invalid name and
  // not a missing device.
  EXPECT_EQ(DeviceFile::Open("..\\x", GENERIC_READ), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(DeviceHostTest, ControlCodeReturnsAtMostTheCallersOutputBuffer) {
  StartHost(getgid());
  auto file = DeviceFile::Open("\\\\.\\TestDev0", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, nullptr);
  const uint8_t in[5] = {1, 2, 3, 4, 5};
  uint8_t out[3] = {};
  DWORD returned = 99;
  ASSERT_TRUE(file->DeviceIoControl(kEcho, in, sizeof in, out, sizeof out, &returned));
  // The device reports 5 bytes, but Complete cuts the data to the 3 bytes of output room.
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[2], 3);
  EXPECT_FALSE(file->DeviceIoControl(kFail, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(DeviceHostTest, ACreateFailureRefusesTheHandleWithItsMappedError) {
  StartHost(getgid());
  device_->refuseWriters = true;
  // Serve turns GENERIC_WRITE into FILE_WRITE_DATA, which makes CanWrite true and the device
  // answer STATUS_DEVICE_BUSY.
  EXPECT_EQ(DeviceFile::Open("TestDev0", GENERIC_WRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // The refusal ended only that one connection; a reader still gets in.
  EXPECT_NE(DeviceFile::Open("TestDev0", GENERIC_READ), nullptr);
}

TEST_F(DeviceHostTest, PendingRequestsCompleteLaterAndOutOfOrder) {
  StartHost(getgid());
  auto file = DeviceFile::Open("TestDev0", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, nullptr);
  const uint32_t held = file->Submit(RequestKind::DeviceControl, kHold, nullptr, 0, 8);
  ASSERT_TRUE(device_->AwaitHeld(1));
  const uint8_t in[2] = {7, 8};
  uint8_t out[2] = {};
  DWORD returned = 0;
  // Dispatch returns as soon as the device answers STATUS_PENDING, so the same handle can go on to
  // this request.
  ASSERT_TRUE(file->DeviceIoControl(kEcho, in, 2, out, 2, &returned)) << "passes the held one";
  EXPECT_EQ(out[0], 8);
  // Completing from a thread the host does not own shows that the reply needs nothing from the
  // connection's thread.
  std::thread completer([&] {
    auto irp = device_->held[0];
    irp->Output()[0] = 0x42;
    // Of the 8 bytes of room only this one is sent back.
    irp->information = 1;
    irp->Complete(STATUS_SUCCESS);
    EXPECT_FALSE(irp->Complete(STATUS_UNSUCCESSFUL)) << "completes once";
  });
  Completion done;
  ASSERT_TRUE(file->Await(held, &done, 20000));
  completer.join();
  EXPECT_EQ(done.status, STATUS_SUCCESS);
  ASSERT_EQ(done.data.size(), 1u);
  EXPECT_EQ(done.data[0], 0x42);
}

TEST_F(DeviceHostTest, CancelRunsTheDevicesCancelRoutine) {
  StartHost(getgid());
  auto file = DeviceFile::Open("TestDev0", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, nullptr);
  const uint32_t id = file->Submit(RequestKind::DeviceControl, kCancelable, nullptr, 0, 0);
  // Without this wait the cancel could not be told apart from one sent before the device holds the
  // request.
  ASSERT_TRUE(device_->AwaitHeld(1));
  ASSERT_TRUE(file->Cancel(id));
  Completion done;
  ASSERT_TRUE(file->Await(id, &done, 20000));
  EXPECT_EQ(done.status, STATUS_CANCELLED);
  EXPECT_EQ(Win32FromNtStatus(done.status), ERROR_OPERATION_ABORTED);
}

TEST_F(DeviceHostTest, ClosingAHandleRunsCleanUpThenClose) {
  StartHost(getgid());
  auto file = DeviceFile::Open("TestDev0", GENERIC_READ);
  ASSERT_NE(file, nullptr);
  file.reset();
  // The host notices the closed socket on its own thread, so the test polls for up to 2000 x 10 ms
  // = 20 s. It waits on closes because that counter is raised after cleanups.
  for (int i = 0; i < 2000 && device_->closes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(device_->cleanups, 1);
  EXPECT_EQ(device_->closes, 1);
}

TEST_F(DeviceHostTest, RefusesACallerOutsideTheServiceGroupWhateverTheFileMode) {
  // Some group this process is not in.
  gid_t other = 0;
  std::vector<gid_t> mine(getgroups(0, nullptr));
  getgroups(static_cast<int>(mine.size()), mine.data());
  // Searches downward from 60000 for a group that is neither the primary nor a supplementary one
  // of this process.
  for (gid_t g = 60000; g > 1000; --g)
    if (g != getgid() && std::find(mine.begin(), mine.end(), g) == mine.end()) {
      other = g;
      break;
    }
  if (getuid() == 0) UseRootReachableByOtherUids();
  StartHost(other);
  // Opening the file to everyone lets the connection through, so a refusal can come only from the
  // credential check.
  chmod((root_ + "/run/halvo/dev/TestDev0").c_str(), 0666);  // the check does not rest on the mode
  // Results: 0 for opened, 1 for access denied, 2 for another error; the child below adds 3 when
  // it could not change its ids.
  const auto tryOpen = [] {
    auto file = DeviceFile::Open("TestDev0", GENERIC_READ);
    if (file) return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 2;
  };
  // Without root the process cannot take on other ids, so only the refusal is checked.
  if (getuid() != 0) {
    EXPECT_EQ(tryOpen(), 1);
    return;
  }
  // Root passes; an unprivileged uid passes only with the group.
  EXPECT_EQ(tryOpen(), 0);
  const auto asUser = [&](gid_t gid) {
    return halvo::testing::RunInChild([&] {
      // The uid goes last, because giving up root first would take away the right to change the
      // groups. Clearing the supplementary groups leaves gid as the only possible match.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(65534) != 0) return 3;
      return tryOpen();
    });
  };
  // The group is chosen to differ from the service group.
  EXPECT_EQ(asUser(other == 65533 ? 65532 : 65533), 1);
  EXPECT_EQ(asUser(other), 0);
}

TEST(PeerAccessTest, RootOrTheServiceGroupOnly) {
  const struct {
    PeerCredentials peer;
    bool allowed;
  } cases[] = {
      {{1, 0, 0, {}}, true},
      {{1, 1000, 50, {}}, true},
      {{1, 1000, 100, {7, 50}}, true},
      {{1, 1000, 100, {7, 51}}, false},
      {{1, 1000, 100, {}}, false},
  };
  // With 50 as the service group, the cases pass through uid 0, the primary group and a
  // supplementary group in turn; the last two match nowhere.
  for (const auto& c : cases) EXPECT_EQ(PeerAllowed(c.peer, 50), c.allowed) << c.peer.uid << " " << c.peer.gid;
}

}  // namespace
}  // namespace halvo::kernel

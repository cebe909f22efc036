// halvo-kestrav as its callers meet it: devices from a two-card registry
// fixture, refused callers, control codes with their size rules, the status
// queue across two client processes with the named event.
#include <arpa/inet.h>
#include <grp.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/shm/NamedEvent.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/media/WaveCodes.h"
#include "wavedrv/tests/DaemonHarness.h"

namespace halvo::wavedrv::testing {
namespace {

using kernel::DeviceFile;
using kernel::GENERIC_READ;
using kernel::GENERIC_WRITE;

// Holds the test's main daemon as a member: its destructor sends SIGTERM and reaps the process, so
// an ASSERT that leaves a test early does not leave a daemon running.
class DaemonTest : public halvo::testing::FreshRootTest {
 protected:
  // Start returns only after the ready line was read, so a test may open devices straight away.
  // The two subkeys become cards 0 and 1.
  void StartTwoCards() {
    ASSERT_TRUE(WriteCardFixture({"Card0", "Card1"}));
    ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  }
  std::unique_ptr<DeviceFile> Open(const std::string& name, uint32_t access = GENERIC_READ | GENERIC_WRITE) {
    return DeviceFile::Open("\\\\.\\" + name, access);
  }
  // Turns the BOOL result into an error code that a test can compare directly. Empty input goes
  // down as a null pointer with length 0, and the size of *out is the capacity offered, so callers
  // size the vector first. The byte count is stored on failure too.
  DWORD Ioctl(DeviceFile& file, DWORD code, const std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr,
              DWORD* returned = nullptr) {
    DWORD got = 0;
    const BOOL ok = file.DeviceIoControl(code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                         out ? out->data() : nullptr, out ? static_cast<DWORD>(out->size()) : 0, &got);
    if (returned != nullptr) *returned = got;
    return ok ? ERROR_SUCCESS : GetLastError();
  }
  Daemon daemon_;
};

TEST_F(DaemonTest, TwoCardsGiveTheirDevicesAndDevicesValues) {
  StartTwoCards();
  // One control device serves both cards and each card adds four units: 1 + 2 * 4 = 9 nodes.
  for (const char* name : {"TapiCtrl0", "KvWaveIn0", "KvWaveOut0", "KvTdiIn0", "KvTdiOut0", "KvWaveIn1",
                           "KvWaveOut1", "KvTdiIn1", "KvTdiOut1"}) {
    struct stat st {};
    ASSERT_EQ(stat((root_ + "/run/halvo/dev/" + name).c_str(), &st), 0) << name;
    // The mask drops the file type bits; 0660 lets owner and group read and write and shuts out
    // everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
  }
  struct stat st {};
  EXPECT_NE(stat((root_ + "/run/halvo/dev/KvWaveIn2").c_str(), &st), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTestServiceKey) + "\\Parameters\\Card1\\Devices").c_str(),
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "KvWaveOut1", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  // The query overwrites size with the length of the data it found, so the capacity is set again
  // before the next call.
  size = sizeof value;
  ASSERT_EQ(RegQueryValueExA(key, "KvWaveIn1", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(key);
  // The unit number is the product id of each wave unit's capabilities.
  auto wave = Open("KvWaveOut1", GENERIC_READ);
  ASSERT_NE(wave, nullptr);
  std::vector<uint8_t> caps(84);
  ASSERT_EQ(Ioctl(*wave, IOCTL_WAVE_GET_CAPABILITIES, {}, &caps), ERROR_SUCCESS);
  EXPECT_EQ(ReadLe16(caps.data() + 2), 11);
  // Stop gives the exit code only for a normal exit and -1 for death by signal, so 0 shows that
  // the daemon handled SIGTERM. The wave handle is still open here, so a client that has not
  // closed its device must not hold up the exit.
  EXPECT_EQ(daemon_.Stop(), 0) << daemon_.Output();
  EXPECT_NE(stat((root_ + "/run/halvo/dev/TapiCtrl0").c_str(), &st), 0) << "devices go with the daemon";
}

TEST_F(DaemonTest, CardsFollowEnumerationOrderNotNames) {
  // The only card is named Device5, yet its units are numbered 0: the number comes from its place
  // in the enumeration, and the 5 plays no part.
  ASSERT_TRUE(WriteCardFixture({"Device5"}));
  ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          (std::string(kTestServiceKey) + "\\Parameters\\Device5\\Devices").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "KvWaveIn0", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(Open("KvTdiOut0"), nullptr);
}

TEST_F(DaemonTest, WithoutCardsItTellsWhatToConfigure) {
  ASSERT_TRUE(WriteCardFixture({}));
  EXPECT_EQ(daemon_.RunToEnd(), 1);
  EXPECT_NE(daemon_.Output().find("no card configured"), std::string::npos) << daemon_.Output();
  Daemon badGroup;
  // The registry still has no card, which alone would end in 1; exit code 2 shows that the group
  // is checked before the cards.
  EXPECT_EQ(badGroup.RunToEnd({"--group", "no-such-group-here"}), 2);
  EXPECT_NE(badGroup.Output().find("no group 'no-such-group-here'"), std::string::npos) << badGroup.Output();
}

TEST_F(DaemonTest, ASecondDaemonOnTheSameRootRefusesAndTheFirstKeepsItsDevices) {
  StartTwoCards();
  Daemon second;
  EXPECT_EQ(second.RunToEnd(), 1) << second.Output();
  // The message names the first daemon's process, so Pid() has to be read while that one runs;
  // Stop sets it to -1.
  EXPECT_NE(second.Output().find("another halvo-kestrav serves this root (process " + std::to_string(daemon_.Pid()) +
                                  " holds " + root_ + "/run/halvo/kestrav.pid); stop that one first"),
            std::string::npos)
      << second.Output();
  // The refused daemon touched none of the first one's devices.
  struct stat st {};
  EXPECT_EQ(stat((root_ + "/run/halvo/dev/TapiCtrl0").c_str(), &st), 0);
  EXPECT_NE(Open("KvWaveOut1"), nullptr) << "the first daemon still serves its devices";
  // Stop returns only after waitpid has reaped the process, so its hold on the root is over before
  // the third daemon starts.
  EXPECT_EQ(daemon_.Stop(), 0) << daemon_.Output();
  // Once the first has ended, a new one starts on the same root.
  Daemon third;
  EXPECT_TRUE(third.Start()) << third.Output();
}

TEST_F(DaemonTest, RefusesACallerWithoutRights) {
  // The children below give up root for uid 65534 and must still be able to reach the device files
  // under the test's root.
  if (getuid() == 0) UseRootReachableByOtherUids();
  ASSERT_TRUE(WriteCardFixture({"Card0"}));
  // A group this process is not in serves as the service group.
  gid_t other = 60000;
  while (other == getgid()) --other;
  ASSERT_TRUE(daemon_.Start({"--group", std::to_string(other)})) << daemon_.Output();
  chmod((root_ + "/run/halvo/dev/TapiCtrl0").c_str(), 0666);  // the check does not rest on the file's mode
  // Gives 0 for an open that worked, 1 for access denied and 2 for any other failure, so a missing
  // device cannot pass for a refusal. The children add 3 for a failed change of identity.
  const auto tryOpen = [] {
    auto file = DeviceFile::Open("TapiCtrl0", GENERIC_READ | GENERIC_WRITE);
    if (file) return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 2;
  };
  // Without root the process cannot take on other ids, so only its own refusal can be checked.
  if (getuid() != 0) {
    EXPECT_EQ(tryOpen(), 1);
    return;
  }
  EXPECT_EQ(tryOpen(), 0) << "root is always let in";
  EXPECT_EQ(halvo::testing::RunInChild([&] {
              // The uid goes last, because after setuid the process no longer has the right to
              // change its groups. Clearing the supplementary groups matters as well: one of them
              // could be the service group. All this runs in a child since it cannot be undone.
              if (setgroups(0, nullptr) != 0 || setgid(other - 1) != 0 || setuid(65534) != 0) return 3;
              return tryOpen();
            }),
            1);
  EXPECT_EQ(halvo::testing::RunInChild([&] {
              // Same uid as the refused child and a different gid, so the group alone makes the
              // difference.
              if (setgroups(0, nullptr) != 0 || setgid(other) != 0 || setuid(65534) != 0) return 3;
              return tryOpen();
            }),
            0)
      << "a member of the service group is let in";
}

TEST_F(DaemonTest, ControlCodesAndTheirSizeRules) {
  StartTwoCards();
  auto control = Open("TapiCtrl0");
  auto tdiIn = Open("KvTdiIn0");
  ASSERT_NE(control, nullptr);
  ASSERT_NE(tdiIn, nullptr);
  // The sizes are lower bounds: for the record gain 255 bytes are refused and 256 accepted, and
  // 300 are accepted for the playback gain. A code also has to suit its device: a start with its
  // full 100 bytes fails on the control device, and a listener call fails on a TDI unit.
  const struct {
    DeviceFile* file;
    DWORD code;
    size_t input;
    DWORD error;
  } cases[] = {
      {control.get(), IOCTL_KV_CTRL_SET_RECORD_GAIN, 255, ERROR_INVALID_PARAMETER},
      {control.get(), IOCTL_KV_CTRL_SET_RECORD_GAIN, 256, ERROR_SUCCESS},
      {control.get(), IOCTL_KV_CTRL_SET_PLAYBACK_GAIN, 300, ERROR_SUCCESS},
      {control.get(), IOCTL_KV_CTRL_RESET_RECORD_GAIN, 0, ERROR_SUCCESS},
      {control.get(), IOCTL_KV_CTRL_ADD_LISTENER, 0, ERROR_SUCCESS},
      {control.get(), IOCTL_KV_CTRL_REMOVE_LISTENER, 0, ERROR_SUCCESS},
      {control.get(), IOCTL_KV_TDI_START, 100, ERROR_INVALID_PARAMETER},
      {control.get(), 0x22200C, 0, ERROR_INVALID_PARAMETER},
      {tdiIn.get(), IOCTL_KV_TDI_SILENCE_DETECT, 8, ERROR_INVALID_PARAMETER},
      {tdiIn.get(), IOCTL_KV_TDI_SILENCE_DETECT, 12, ERROR_SUCCESS},
      {tdiIn.get(), IOCTL_KV_TDI_ICMP_DETECT, 15, ERROR_INVALID_PARAMETER},
      {tdiIn.get(), IOCTL_KV_TDI_ICMP_DETECT, 16, ERROR_SUCCESS},
      {tdiIn.get(), IOCTL_KV_TDI_START, 99, ERROR_INVALID_PARAMETER},
      {tdiIn.get(), IOCTL_KV_CTRL_ADD_LISTENER, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ioctl(*c.file, c.code, std::vector<uint8_t>(c.input, 0)), c.error)
        << std::hex << c.code << " with " << std::dec << c.input;
}

UdpAddr StartBlock(uint32_t localPort, WORD tag = 7) {
  UdpAddr b;
  b.localPort = localPort;
  b.remotePort = 40000;
  // The address is kept in network byte order, unlike the ports, which are plain host numbers.
  b.remoteAddress = htonl(INADDR_LOOPBACK);
  b.packetMs = 20;
  // The fields are tag, channels, samples per second, bytes per second, block align, bits per
  // sample and extra size: one 8-bit channel at 8000 samples makes 8000 bytes a second.
  b.format = {tag, 1, 8000, 8000, 1, 8, 0};
  return b;
}

TEST_F(DaemonTest, StartReturnsTheChosenPortOnlyWhenAsked) {
  StartTwoCards();
  auto tdiOut = Open("KvTdiOut0");
  ASSERT_NE(tdiOut, nullptr);
  std::vector<uint8_t> in(kStartBlockSize);
  // A local port of 0 asks the driver to choose one, and that is the case in which it reports a
  // port back.
  EncodeStartBlock(StartBlock(0), in.data());
  std::vector<uint8_t> out(64, 0xEE);
  DWORD returned = 0;
  ASSERT_EQ(Ioctl(*tdiOut, IOCTL_KV_TDI_START, in, &out, &returned), ERROR_SUCCESS);
  EXPECT_EQ(returned, 64u);
  const uint32_t chosen = ReadLe32(out.data());
  // Asking whether 28674 can be bound keeps this branch honest: if the port is free, the unit had
  // no cause to move on, and the check in the else branch fails.
  if (chosen != 28674u && !halvo::testing::port_claims::Bindable(28674)) {
    // Another program on this machine (a second test suite) holds the default
    // port: the unit takes the next free one of the driver's range.
    EXPECT_GT(chosen, 28674u);
    EXPECT_EQ(chosen % 2, 0u);
  } else {
    EXPECT_EQ(chosen, 28674u) << "the output unit of card 0 holds the second default port";
  }
  EXPECT_FALSE(halvo::testing::port_claims::Bindable(static_cast<uint16_t>(chosen))) << "the unit holds the port it returned";
  // Only the first four bytes, the port, differ from the input; the other 60 of the 64 returned
  // come back as they were sent.
  EXPECT_EQ(std::memcmp(out.data() + 4, in.data() + 4, 60), 0);

  auto tdiIn = Open("KvTdiIn1");
  // The caller names port 5000 itself, so nothing is returned although an output buffer is
  // offered.
  EncodeStartBlock(StartBlock(5000), in.data());
  ASSERT_EQ(Ioctl(*tdiIn, IOCTL_KV_TDI_START, in, &out, &returned), ERROR_SUCCESS);
  EXPECT_EQ(returned, 0u);
  EncodeStartBlock(StartBlock(5000, 0x55), in.data());
  EXPECT_EQ(Ioctl(*tdiIn, IOCTL_KV_TDI_START, in, &out, &returned), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(Ioctl(*tdiIn, IOCTL_KV_TDI_STOP, {}), ERROR_SUCCESS);
  EXPECT_EQ(Ioctl(*tdiOut, IOCTL_KV_TDI_STOP, {}), ERROR_SUCCESS);
}

// A second process (the test program itself, re-run) that reads status records.
int ListenerProcess() {
  // Every failing step has its own exit code, 10 to 14, so the parent's report tells how far this
  // process came.
  auto control = DeviceFile::Open("TapiCtrl0", GENERIC_READ | GENERIC_WRITE);
  if (!control) return 10;
  shm::NamedEvent event;
  if (!event.Open(kStatusEventName, true, false)) return 11;
  // The limit of 20 seconds also bounds the parent, which sits in waitpid until this process ends.
  if (event.Wait(20000) != shm::LockResult::Acquired) return 12;
  uint8_t record[16];
  DWORD returned = 0;
  if (!control->DeviceIoControl(IOCTL_KV_CTRL_GET_WAVE_STATUS, nullptr, 0, record, 16, &returned) || returned != 16)
    return 13;
  // The record holds four 32-bit values: card at 0, direction at 4, event at 8 and the count of
  // waiting records at 12.
  return ReadLe32(record + 8) == QWS_WAVE_OPEN && ReadLe32(record + 4) == kDirectionSend ? 0 : 14;
}

TEST_F(DaemonTest, StatusQueueAcrossTwoClientProcessesWithTheNamedEvent) {
  StartTwoCards();
  auto control = Open("TapiCtrl0");
  ASSERT_NE(control, nullptr);
  std::vector<uint8_t> record(16, 0xEE);
  DWORD returned = 99;
  // Before the first open the call succeeds with no bytes. Later it returns a full 16-byte record
  // even when nothing is queued, so a reader has to go by the count at offset 12 and not by the
  // returned length.
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_GET_WAVE_STATUS, {}, &record, &returned), ERROR_SUCCESS);
  EXPECT_EQ(returned, 0u) << "no status event before any wave unit was opened";

  auto wave = Open("KvWaveOut0");  // the first open creates the event
  ASSERT_NE(wave, nullptr);
  // The listener has to be in place before the write below, since records are queued only while
  // there is one.
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_ADD_LISTENER, {}), ERROR_SUCCESS);
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_GET_WAVE_STATUS, {}, &record, &returned), ERROR_SUCCESS);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(ReadLe32(record.data() + 12), 0u) << "an empty queue";

  const pid_t child = fork();
  // _exit skips destructors. The child has a copy of daemon_, and running its destructor here
  // would send SIGTERM to the daemon the parent is still testing.
  if (child == 0) _exit(ListenerProcess());
  // Playing starts the unit streaming: its open record wakes the other process.
  const std::vector<uint8_t> audio(320, 0);
  // The child may begin waiting before or after this write: the event stays set until the queue
  // has been read empty, so a late child still finds it.
  const uint32_t id = wave->Submit(kernel::RequestKind::Write, 0, audio.data(), 320, 0);
  ASSERT_NE(id, 0u);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Three records, three reads: the counts read 3, 2, 1, then the queue is empty.
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_REMOVE_LISTENER, {}), ERROR_SUCCESS);
  // Removing and adding the listener has to leave an empty queue, so that the three state changes
  // below account for the whole first count of 3.
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_ADD_LISTENER, {}), ERROR_SUCCESS);
  std::vector<uint8_t> state(4);
  WriteLe32(state.data(), kWaveStopped);
  ASSERT_EQ(Ioctl(*wave, IOCTL_WAVE_SET_STATE, state), ERROR_SUCCESS);
  WriteLe32(state.data(), kWavePlaying);
  ASSERT_EQ(Ioctl(*wave, IOCTL_WAVE_SET_STATE, state), ERROR_SUCCESS);
  WriteLe32(state.data(), kWaveStopped);
  ASSERT_EQ(Ioctl(*wave, IOCTL_WAVE_SET_STATE, state), ERROR_SUCCESS);
  shm::NamedEvent event;
  ASSERT_TRUE(event.Open(kStatusEventName, true, false));
  EXPECT_EQ(event.Wait(0), shm::LockResult::Acquired);
  // The count includes the record being returned: the last real record reads 1, and 0 means that
  // no record came with the call.
  for (uint32_t expected : {3u, 2u, 1u, 0u}) {
    ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_GET_WAVE_STATUS, {}, &record, &returned), ERROR_SUCCESS);
    EXPECT_EQ(ReadLe32(record.data() + 12), expected);
  }
  EXPECT_EQ(event.Wait(0), shm::LockResult::TimedOut) << "cleared once the queue is empty";
}

// A wave server that listened to a driver which then restarted adds its
// listener to the new one before any of its units was opened (the event is
// made by the first open): the listener still counts, and the records of the
// unit opened later reach it.
TEST_F(DaemonTest, AListenerAddedBeforeAnyUnitWasOpenedHearsTheUnitsOpenedLater) {
  StartTwoCards();
  auto control = Open("TapiCtrl0");
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_ADD_LISTENER, {}), ERROR_SUCCESS);
  // Card 1 is used so that the card field of the record has to be 1; a field left at zero would go
  // unnoticed with card 0.
  auto wave = Open("KvWaveOut1");
  ASSERT_NE(wave, nullptr);
  const std::vector<uint8_t> audio(320, 0);
  ASSERT_NE(wave->Submit(kernel::RequestKind::Write, 0, audio.data(), 320, 0), 0u);
  shm::NamedEvent event;
  ASSERT_TRUE(event.Open(kStatusEventName, true, false));
  // The open record comes from the streaming that the write sets off, so the test waits for the
  // event before it reads.
  ASSERT_EQ(event.Wait(20000), shm::LockResult::Acquired) << "the unit's open record was queued";
  std::vector<uint8_t> record(16);
  DWORD returned = 0;
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_GET_WAVE_STATUS, {}, &record, &returned), ERROR_SUCCESS);
  ASSERT_EQ(returned, 16u);
  EXPECT_EQ(ReadLe32(record.data()), 1u) << "card";
  EXPECT_EQ(ReadLe32(record.data() + 4), kDirectionSend);
  EXPECT_EQ(ReadLe32(record.data() + 8), QWS_WAVE_OPEN);
  EXPECT_EQ(ReadLe32(record.data() + 12), 1u) << "one record waited";
  // Its removal counts as well: with no listener left nothing more is queued.
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_REMOVE_LISTENER, {}), ERROR_SUCCESS);
  std::vector<uint8_t> state(4);
  WriteLe32(state.data(), kWaveStopped);
  ASSERT_EQ(Ioctl(*wave, IOCTL_WAVE_SET_STATE, state), ERROR_SUCCESS);
  // The read above took the only waiting record, so a count other than 0 here could come only from
  // something queued since, such as the stop.
  ASSERT_EQ(Ioctl(*control, IOCTL_KV_CTRL_GET_WAVE_STATUS, {}, &record, &returned), ERROR_SUCCESS);
  EXPECT_EQ(ReadLe32(record.data() + 12), 0u) << "the stop's record was dropped";
}

}  // namespace
}  // namespace halvo::wavedrv::testing

/*
 * Checks the table of channel records that processes share through a memory segment and a named
 * mutex, both by return codes and by the bytes of the records. A typical test opens _clTspIds with
 * a few slots, registers an id, then reads, changes and writes back a whole record by its slot
 * number. Where a second process matters, a PeerProcess runs a helper command, and the test reads
 * the line it prints before going on, so that the helper has finished its step. A table opened for
 * N channels has N + 1 slots, since slot 0 holds no channel.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/shm/SharedSegment.h"
#include "platform/shm/ShmName.h"
#include "platform/shm/tests/PeerProcess.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/shared/TspIds.h"

using halvo::testing::PeerProcess;

namespace {

class TspIdsTest : public halvo::testing::FreshRootTest {};

// Gives two lowercase digits per byte, the form in which the helper's record command prints, so
// the two strings can be compared directly. The cast to unsigned char keeps a byte such as 0xC3
// from being sign-extended and printed as "ff".
std::string Hex(const void* data, size_t size) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(data)[i]);
    out += b;
  }
  return out;
}

// A free record is zero throughout except for its size, 680, and the id 0xFFFFFFFF. Comparing the
// whole record means that one leftover byte of a key or format is enough to fail.
bool IsFreeRecord(const sTspIdRecord& r) {
  sTspIdRecord expected{};
  expected.dwSize = 680;
  expected.dwLineId = 0xFFFFFFFF;
  return std::memcmp(&r, &expected, sizeof r) == 0;
}

// Asking for 200 channels makes 201 slots, 136680 bytes in all, with 1 to 200 usable. The helper
// asks for only 50 but must take the table as it stands, and its id lands in slot 1, the first
// free one. The record outlives the helper, which is why FindIdx still sees id 9 here.
TEST_F(TspIdsTest, NewRecordsAreFreeAndAdoptedByLaterProcesses) {
  _clTspIds ids(200);
  ASSERT_TRUE(ids.IsValid());
  EXPECT_EQ(ids.SlotCount(), 201u);
  struct stat st{};
  ASSERT_EQ(stat(("/dev/shm" + halvo::shm::PosixName("Global\\RovIdoraryTspIdPool")).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 201 * 680);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the records hold keys";
  sTspIdRecord r;
  for (unsigned i : {1u, 100u, 200u}) {
    ASSERT_EQ(ids.GetAtIdx(i, &r), 0);
    EXPECT_TRUE(IsFreeRecord(r)) << i;
  }
  EXPECT_EQ(ids.GetAtIdx(0, &r), TSP_ERR_ID_NOT_FOUND);
  EXPECT_EQ(ids.GetAtIdx(201, &r), TSP_ERR_ID_NOT_FOUND);
  EXPECT_EQ(ids.SetAtIdx(201, &r), TSP_ERR_PARAM_INVALID);
  EXPECT_EQ(ids.SetIdAtIdx(0, 5), TSP_ERR_PARAM_INVALID);
  PeerProcess peer({HALVO_SHARED_PEER, "register", "50", "9"});
  EXPECT_EQ(peer.ReadLine(), "0 9 201") << "adopts the 201 slots";
  EXPECT_EQ(peer.Wait(), 0);
  unsigned slot = 0;
  EXPECT_EQ(ids.FindIdx(9, &slot), 0);
  EXPECT_EQ(slot, 1u);
}

// Follows three usable slots until they are full. Id 1 stays in slot 1, the helper's id 2 takes
// the freed slot 2 and remains after the helper exits, and 15999 takes slot 3. The order matters:
// the range refusals come while slot 3 is still free, so they cannot be due to a full table.
TEST_F(TspIdsTest, RegistrationTable) {
  _clTspIds ids(3);
  unsigned slot = 0;
  unsigned long made = 0;
  EXPECT_EQ(ids.Register(0xFFFFFFFF, &slot, &made), 0);
  EXPECT_EQ(made, 1u);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(ids.Register(0xFFFFFFFF, &slot, &made), 0);
  EXPECT_EQ(made, 2u);
  EXPECT_EQ(slot, 2u);
  EXPECT_EQ(ids.FreeById(2), 0);
  // A later process while id 1 is held: its first made-up id is 2.
  PeerProcess peer({HALVO_SHARED_PEER, "register", "3", "4294967295"});
  EXPECT_EQ(peer.ReadLine(), "0 2 4");
  EXPECT_EQ(peer.Wait(), 0);

  EXPECT_EQ(ids.Register(1, &slot), TSP_ERR_ID_EXISTS);
  EXPECT_EQ(ids.Register(18101, &slot), TSP_ERR_PARAM_INVALID) << "an id that reads as an error code";
  EXPECT_EQ(ids.Register(16000, &slot), TSP_ERR_PARAM_INVALID);
  EXPECT_EQ(ids.Register(15999, &slot), 0);
  // All three slots are taken by now, so a given id and a made-up one are refused alike for want
  // of space.
  EXPECT_EQ(ids.Register(19000, &slot), TSP_ERR_NO_FREE_ID);
  EXPECT_EQ(ids.Register(0xFFFFFFFF, &slot), TSP_ERR_NO_FREE_ID);
  EXPECT_EQ(ids.FindIdx(0xFFFFFFFF, &slot), TSP_ERR_ID_NOT_FOUND);
  EXPECT_EQ(ids.FindIdx(77, &slot), TSP_ERR_ID_NOT_FOUND);
  EXPECT_EQ(ids.FreeById(77), TSP_ERR_ID_NOT_FOUND);
  ids._SetFreeAtIdx(0);  // traced, nothing changes
  sTspIdRecord r;
  ASSERT_EQ(ids.GetAtIdx(1, &r), 0);
  EXPECT_EQ(r.dwLineId, 1u);
}

// Puts data into both directions' key material and into a format field, so a wipe that covered
// just one block would be noticed. The record is read before it is changed because SetAtIdx writes
// it back whole, size and id included.
TEST_F(TspIdsTest, FreeingWipesTheRecordKeysIncluded) {
  _clTspIds ids(2);
  unsigned slot = 0;
  ASSERT_EQ(ids.Register(5, &slot), 0);
  sTspIdRecord r;
  ASSERT_EQ(ids.GetAtIdx(slot, &r), 0);
  r.rcvOn.srtp.dwAlgId = 1;
  r.rcvOn.srtp.wKeyLength = 16;
  std::memset(r.rcvOn.srtp.key, 0xA5, 16);
  std::memset(r.sendTo.srtp.salt, 0x5A, 14);
  r.wfxApp[0] = 7;
  ASSERT_EQ(ids.SetAtIdx(slot, &r), 0);
  ASSERT_EQ(ids.FreeById(5), 0);
  ASSERT_EQ(ids.GetAtIdx(slot, &r), 0);
  EXPECT_TRUE(IsFreeRecord(r));
}

TEST_F(TspIdsTest, SecondProcessReadsTheRecordByteForByte) {
  _clTspIds ids(4);
  unsigned slot = 0;
  ASSERT_EQ(ids.Register(42, &slot), 0);
  sTspIdRecord r;
  ASSERT_EQ(ids.GetAtIdx(slot, &r), 0);
  r.rcvOn.wFamily = 2;
  // The family is in little-endian order, while the port is in network order: 0xC3 0x54 is 50004,
  // followed by 127.0.0.1.
  const uint8_t sin[8] = {2, 0, 0xC3, 0x54, 127, 0, 0, 1};
  std::memcpy(r.rcvOn.addr, sin, sizeof sin);
  r.rcvOn.dwDscp = 46;
  r.rcvOn.dwPcktMs = 20;
  r.rcvOn.sil = RTPSIL{2, 100, 112, 0, 0};
  r.sendTo.srtp.dwAlgId = 1;
  r.sendTo.srtp.wKeyLength = 16;
  r.sendTo.srtp.wSaltLength = 14;
  for (int i = 0; i < 16; ++i) r.sendTo.srtp.key[i] = static_cast<uint8_t>(i);
  const uint8_t wfx[18] = {7, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x40, 0x1f, 0, 0, 1, 0, 8, 0, 0, 0};  // mu-law 8 kHz
  std::memcpy(r.wfxNwk, wfx, sizeof wfx);
  ASSERT_EQ(ids.SetAtIdx(slot, &r), 0);
  PeerProcess peer({HALVO_SHARED_PEER, "record", "4", "42"});
  std::string seen = peer.ReadLine();
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(seen, Hex(&r, sizeof r));
  // Spot checks at the fixed offsets, against the bytes the other process printed.
  EXPECT_EQ(seen.substr(2 * 4, 8), "2a000000");
  // Byte n of the record starts at digit 2n of the text. These literal offsets pin the layout
  // between processes: comparing with Hex alone would still pass if a field moved for both sides.
  EXPECT_EQ(seen.substr(2 * (16 + 8), 16), "0200c3547f000001");
  EXPECT_EQ(seen.substr(2 * (16 + 176), 8), "2e000000");
  // Four bytes of algorithm id, then the key length 16 and the salt length 14 as little-endian
  // 16-bit words.
  EXPECT_EQ(seen.substr(2 * (432 + 136), 16), "010000001000" "0e00");
  EXPECT_EQ(seen.substr(2 * 658, 4), "0700");
}

TEST_F(TspIdsTest, ReadModifyWriteFromTwoProcessesLosesNoUpdate) {
  _clTspIds ids(2);
  unsigned slot = 0;
  ASSERT_EQ(ids.Register(3, &slot), 0);
  // Works out to 432 + 176 = 608, the byte offset at which the helper increments the same 32-bit
  // word.
  const unsigned offset = offsetof(sTspIdRecord, sendTo) + offsetof(sTspIdAddrBlock, dwDscp);
  PeerProcess peer({HALVO_SHARED_PEER, "rmw", "2", "3", std::to_string(offset), "3000"});
  // A lock not had within its bound (the other process starved of the
  // processor while holding it) is an operation refused whole, done again
  // later: only an update made twice or not at all would be lost.
  unsigned refused = 0;
  for (int done = 0; done < 3000;) {
    // Held across both the read and the write, otherwise the helper could write in between and its
    // increment would be overwritten. GetAtIdx and SetAtIdx take the same lock themselves, so it
    // has to admit a thread that already holds it.
    TspIdLock lock;
    if (!lock.Held()) {
      ++refused;
      continue;
    }
    sTspIdRecord r;
    ASSERT_EQ(ids.GetAtIdx(slot, &r), 0);
    ++r.sendTo.dwDscp;
    ASSERT_EQ(ids.SetAtIdx(slot, &r), 0);
    ++done;
  }
  EXPECT_EQ(peer.ReadLine(60000), "done");
  EXPECT_EQ(peer.Wait(), 0);
  sTspIdRecord r;
  ASSERT_EQ(ids.GetAtIdx(slot, &r), 0);
  // 3000 increments from each side, counting only those made under the lock.
  EXPECT_EQ(r.sendTo.dwDscp, 6000u);
  if (refused != 0) std::cout << "the lock was not had in time " << refused << " times here (a starved holder)\n";
}

// The segment has room for two records, 1360 bytes, but its header claims 5000 slots, which would
// need 3400000. Opening must compare the claim with the real size before any slot is used, and the
// refused object must still answer calls with an error.
TEST_F(TspIdsTest, PlantedHeaderLargerThanTheMappingIsRefused) {
  halvo::shm::SharedSegment planted;
  ASSERT_TRUE(planted.Open("Global\\RovIdoraryTspIdPool", 680 * 2, 680));
  uint32_t slots = 5000;
  // The slot count sits at byte 4 of slot 0, the place where a channel's record keeps its id.
  std::memcpy(static_cast<uint8_t*>(planted.Data()) + 4, &slots, 4);
  planted.Publish();
  _clTspIds ids(10);
  EXPECT_FALSE(ids.IsValid());
  EXPECT_EQ(_RtpGetLastError(), 13);
  unsigned slot;
  EXPECT_EQ(ids.FindIdx(1, &slot), TSP_ERR_NOT_INITIALIZED);
}

// The flags choose which parts of a block are copied, so the first call must leave the packet time
// and the keys at zero and the second fills them in. Family 23 is IPv6 in Winsock numbering; byte
// 23 is the last of the 16 address bytes that start at byte 8, making the address ::1.
TEST_F(TspIdsTest, BlocksConvertIntoAddressRecords) {
  sTspIdAddrBlock block{};
  block.wFamily = 23;
  block.addr[0] = 23;
  block.addr[2] = 0xFF;
  block.addr[3] = 0xFF;
  block.addr[23] = 1;
  block.dwDscp = 46;
  block.sil = RTPSIL{2, 100, 112, 0, 0};
  block.srtp.dwAlgId = 1;
  block.srtp.key[0] = 0x11;
  block.dwPcktMs = 30;
  EXPECT_FALSE(TspIdBlockHasPort(block)) << "0xFFFF is no port";
  sRTPAddrInfo a{};
  a.sock = 99;
  TspIdBlockToAddr(block, &a, TSPID_BLOCK_ADDR | TSPID_BLOCK_DSCP);
  EXPECT_EQ(a.ai.ai_family, 23);
  EXPECT_EQ(a.ai.ai_socktype, 2);
  EXPECT_EQ(a.ai.ai_protocol, 17);
  EXPECT_EQ(a.ai.ai_addrlen, 128u);
  // The pointer has to lead to the destination's own buffer, not to the block it was converted
  // from.
  EXPECT_EQ(a.ai.ai_addr, a.addr);
  EXPECT_EQ(a.addr[23], 1);
  EXPECT_EQ(a.dscp, 46u);
  EXPECT_EQ(a.pcktMs, 0u);
  EXPECT_EQ(a.srtp.dwAlgId, 0u);
  EXPECT_EQ(a.sock, 99u) << "the socket is not touched";
  TspIdBlockToAddr(block, &a, TSPID_BLOCK_ALL);
  EXPECT_EQ(a.pcktMs, 30u);
  EXPECT_EQ(a.sil.hangover, 100);
  EXPECT_EQ(a.srtp.key[0], 0x11);
  // A null destination must be tolerated; returning at all is the check.
  TspIdBlockToAddr(block, nullptr, TSPID_BLOCK_ALL);
  block.addr[2] = 0x13;
  // In network order 0x13 0x8C is 19 * 256 + 140 = 5004.
  block.addr[3] = 0x8C;
  EXPECT_TRUE(TspIdBlockHasPort(block));
  EXPECT_EQ(TspIdBlockPort(block), 5004);
  TspIdWipeBlockKeys(block);
  EXPECT_EQ(block.srtp.dwAlgId, 0u);
  EXPECT_EQ(block.srtp.key[0], 0);
  EXPECT_EQ(block.dwDscp, 46u);
}

// A global because the trace hook is a plain function without a context argument. Lines pile up
// across tests, so each user clears it before the part it examines.
std::vector<std::string> gTraced;
void Capture(int, const char* text) { gTraced.emplace_back(text); }

// Runs successful and failing operations at trace level 4 with a recognisable key and salt, then
// searches what was traced. The inner block closes the tables before the search, so lines written
// while closing are covered too.
TEST_F(TspIdsTest, NoKeyMaterialReachesTheTrace) {
  _RovIdoTraceSet(Capture);
  _RovIdoTraceLevelSet(4);
  gTraced.clear();
  {
    _clTspIds ids(1);
    unsigned slot = 0;
    ASSERT_EQ(ids.Register(8, &slot), 0);
    sTspIdRecord r;
    ids.GetAtIdx(slot, &r);
    r.rcvOn.srtp.dwAlgId = 1;
    r.rcvOn.srtp.wKeyLength = 16;
    std::memcpy(r.rcvOn.srtp.key, "KEYKEYKEYKEYKEY!", 16);
    std::memcpy(r.rcvOn.srtp.salt, "SALTSALTSALTSA", 14);
    ids.SetAtIdx(slot, &r);
    sRTPAddrInfo a{};
    TspIdBlockToAddr(r.rcvOn, &a, TSPID_BLOCK_ALL);
    char text[80];
    RtpAddrToString(&a, true, text, sizeof text);
    ids._SetFreeAtIdx(9);
    ids.FreeById(8);
    ids.FreeById(8);
    _clTspIds broken(0);
  }
  _RovIdoTraceLevelSet(0);
  EXPECT_FALSE(gTraced.empty()) << "the operations above do trace";
  for (const std::string& line : gTraced) {
    EXPECT_EQ(line.find("KEYKEY"), std::string::npos) << line;
    EXPECT_EQ(line.find("SALTSALT"), std::string::npos) << line;
    // The hex digits of "KEY", in case the bytes were dumped as numbers instead of text.
    EXPECT_EQ(line.find("4b4559"), std::string::npos) << line;
  }
}

// Each call in the table would leave a visible change or succeed if it got past the lock: slot 2
// is free for id 7, and id 5 exists to be renamed or freed. The comparison with the earlier copy
// then shows that a busy answer means nothing was done.
TEST_F(TspIdsTest, LockHeldByAnotherProcessIsReportedBusyOnceWithWhatToCheckAndNothingChanges) {
  _RovIdoTraceSet(Capture);
  _RovIdoTraceLevelSet(4);
  _clTspIds ids(2);
  unsigned slot = 0;
  ASSERT_EQ(ids.Register(5, &slot), 0);
  sTspIdRecord before;
  ASSERT_EQ(ids.GetAtIdx(slot, &before), 0);
  sTspIdRecord changed = before;
  changed.sendTo.dwDscp = 46;
  PeerProcess holder({HALVO_SHARED_PEER, "hold-records", "2", "0"});
  // Waiting for this line ensures that the mutex is really held before the first call is tried.
  ASSERT_EQ(holder.ReadLine(), "held");
  const struct {
    const char* operation;
    std::function<int()> call;
  } cases[] = {
      {"FindIdx", [&] { unsigned i = 0; return ids.FindIdx(5, &i); }},
      {"GetAtIdx", [&] { sTspIdRecord r; return ids.GetAtIdx(slot, &r); }},
      {"SetAtIdx", [&] { return ids.SetAtIdx(slot, &changed); }},
      {"SetIdAtIdx", [&] { return ids.SetIdAtIdx(slot, 6); }},
      {"Register", [&] { unsigned s = 0; return ids.Register(7, &s); }},
      {"FreeById", [&] { return ids.FreeById(5); }},
  };
  for (const auto& c : cases) {
    gTraced.clear();
    EXPECT_EQ(c.call(), TSP_ERR_RECORDS_BUSY) << c.operation << ": not 18002, the records are open";
    size_t reports = 0;
    for (const std::string& line : gTraced) {
      if (line.find("channel records busy") == std::string::npos) continue;
      ++reports;
      EXPECT_NE(line.find("2000 ms"), std::string::npos) << line;
      EXPECT_NE(line.find("check for a media process that is stopped, hung or starved"), std::string::npos) << line;
    }
    EXPECT_EQ(reports, 1u) << c.operation;
  }
  // The holder dies without unlocking, so the next call has to recover the mutex from a dead
  // owner.
  holder.Kill();
  _RovIdoTraceLevelSet(0);
  sTspIdRecord after;
  ASSERT_EQ(ids.GetAtIdx(slot, &after), 0) << "the lock of a holder that died is had again";
  EXPECT_EQ(Hex(&after, sizeof after), Hex(&before, sizeof before)) << "no refused operation changed the record";
  unsigned found = 0;
  EXPECT_EQ(ids.FindIdx(7, &found), TSP_ERR_ID_NOT_FOUND);
  EXPECT_EQ(ids.FindIdx(5, &found), 0);
}

// The first table stays open throughout, so the records persist while others come and go. Opening
// is what sweeps out the records of dead processes; lookups through a table already open do not.
TEST_F(TspIdsTest, RecordsOfAProcessThatHasGoneAreFreedAtTheNextOpen) {
  _clTspIds ids(4);
  ASSERT_TRUE(ids.IsValid());
  PeerProcess alive({HALVO_SHARED_PEER, "register-hold", "4", "78"});
  EXPECT_EQ(alive.ReadLine(), "0");
  PeerProcess gone({HALVO_SHARED_PEER, "register-keyed", "4", "77"});
  EXPECT_EQ(gone.ReadLine(), "0");
  // The owner must have exited before the next open, or its record would rightly be kept.
  EXPECT_EQ(gone.Wait(), 0);
  unsigned slot77 = 0, slot = 0;
  // The slot is remembered because id 77 can no longer lead to it once the record is freed.
  ASSERT_EQ(ids.FindIdx(77, &slot77), 0) << "still there until someone opens the records";
  {
    _clTspIds next(4);
    ASSERT_TRUE(next.IsValid());
  }
  EXPECT_EQ(ids.FindIdx(77, &slot), TSP_ERR_ID_NOT_FOUND);
  sTspIdRecord r;
  ASSERT_EQ(ids.GetAtIdx(slot77, &r), 0);
  EXPECT_TRUE(IsFreeRecord(r)) << "its key wiped with it";
  EXPECT_EQ(ids.FindIdx(78, &slot), 0) << "a living process keeps its record";
  alive.Kill();
  _clTspIds last(4);
  EXPECT_EQ(ids.FindIdx(78, &slot), TSP_ERR_ID_NOT_FOUND);
}

// Closing the last user must remove both names. The second round would get TSP_ERR_ID_EXISTS for
// id 5 if the first round's record had survived, as the process that registered it is still
// running.
TEST_F(TspIdsTest, RecordsMutexNameGoesWithTheRecords) {
  const std::string records = "/dev/shm" + halvo::shm::PosixName("Global\\RovIdoraryTspIdPool");
  const std::string mutex = "/dev/shm" + halvo::shm::PosixName("Global\\RovIdoraryTspIdMtx");
  struct stat st{};
  for (int round = 0; round < 2; ++round) {
    {
      _clTspIds ids(2);
      ASSERT_TRUE(ids.IsValid()) << round;
      unsigned slot = 0;
      EXPECT_EQ(ids.Register(5, &slot), 0) << "records made anew, under a mutex made anew";
      EXPECT_EQ(stat(records.c_str(), &st), 0);
      EXPECT_EQ(stat(mutex.c_str(), &st), 0);
    }
    EXPECT_NE(stat(records.c_str(), &st), 0);
    EXPECT_NE(stat(mutex.c_str(), &st), 0) << "nothing left behind in round " << round;
  }
}

// Cutting the segment to 680 bytes leaves slot 0 with its slot count intact, while slot 1, at
// bytes 680 to 1359, is gone. The count still looks right, so the loss can be told only from the
// segment's present size.
TEST_F(TspIdsTest, RecordsShrunkByAnotherProcessAreReportedNotTouched) {
  _clTspIds ids(4);
  unsigned slot = 0;
  ASSERT_EQ(ids.Register(9, &slot), 0);
  PeerProcess cutter({HALVO_SHM_PEER, "truncate", "Global\\RovIdoraryTspIdPool", "680"});
  ASSERT_EQ(cutter.ReadLine(), "cut");
  ASSERT_EQ(cutter.Wait(), 0);
  sTspIdRecord r;
  EXPECT_EQ(ids.GetAtIdx(slot, &r), TSP_ERR_NOT_INITIALIZED) << "and this process still lives";
  EXPECT_EQ(ids.SetAtIdx(slot, &r), TSP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(ids.FindIdx(9, &slot), TSP_ERR_NOT_INITIALIZED);
}

}  // namespace

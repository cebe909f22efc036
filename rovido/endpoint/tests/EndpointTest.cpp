// The endpoint interface in one process, on the test clock: opens from
// records and from the channel's shared record, finding streams by direction,
// updates with their refusals, buffers back through the callback.
#include <arpa/inet.h>

#include "codecs/tests/G711Reference.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/memory/SecureWipe.h"
#include "platform/shm/ShmName.h"
#include "rovido/endpoint/ChannelRecord.h"
#include "rovido/shared/TspIds.h"
#include "rovido/endpoint/tests/EndpointFixture.h"

using namespace eptest;
using halvo::test::g711ref::AlawDecoded;
using halvo::test::g711ref::AlawOfSample;

namespace {

// Checks the endpoint interface from open to close against a loopback peer, with time moved on by
// hand through Tick. Endpoints are opened either from explicit formats and addresses or from the
// record of channel 7, which the fixture registers; the tests then look at the streams behind
// them, the last error, the trace and the number of ports in use. Buffers come back through
// Journal::Callback, which records them for the test to wait on. Endpoints passed through Keep are
// closed at teardown, while tests that check the close itself do it themselves. The rows of this
// table are opens that have to fail, each with the trace line it has to leave.
struct OpenRefusal {
  const char* name;
  int32_t direction;
  bool withRemote;
  const char* trace;
};

// Takes the library, the channel and the trace sink from EndpointTest and adds one table row per
// run.
class OpenRefusals : public EndpointTest, public ::testing::WithParamInterface<OpenRefusal> {};

std::vector<int16_t> Ramp(size_t n) {
  std::vector<int16_t> pcm(n);
  // Steps of 331 wrapped into -10000 to 9999, so neighbouring samples differ and a shifted or
  // swapped packet shows up: sample 0 is -10000, sample 1 is -9669, and sample 61 wraps to -9809.
  for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>((static_cast<int>(i) * 331) % 20000 - 10000);
  return pcm;
}

}  // namespace

TEST_P(OpenRefusals, RefusedWith17003AndNothingLeftOpen) {
  const OpenRefusal& c = GetParam();
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  // Taken before the open, so the test does not depend on ports the fixture may already hold.
  const unsigned short before = _RtpPortsInUse();
  EXPECT_EQ(EpOpen(c.direction, nullptr, &kAlaw, &kPcm, c.withRemote ? &remote : nullptr, &Journal::Callback),
            nullptr);
  EXPECT_EQ(EpApiGetLastError(), EP_ERR_PARAM_INVALID);
  EXPECT_TRUE(Traces::Contains(c.trace)) << c.trace;
  // Moves the test clock on before counting, so a stream that is still closing is not taken for
  // one left open.
  Tick(1100);
  EXPECT_EQ(_RtpPortsInUse(), before) << "a stream of the failed open kept its port";
}

// The rows with a wrong direction do supply a remote address, and those without one use a valid
// direction, so each row has a single reason to fail. The id in the trace is -1 because EpOpen
// names no channel.
INSTANTIATE_TEST_SUITE_P(
    Endpoint, OpenRefusals,
    ::testing::Values(
        OpenRefusal{"SendWithoutRemote", 2, false,
                    "EP_ERR_PARAM_INVALID: EpOpenAndSetId remote address not set for id: -1"},
        OpenRefusal{"BothWithoutRemote", 3, false,
                    "EP_ERR_PARAM_INVALID: EpOpenAndSetId remote address not set for id: -1"},
        OpenRefusal{"DirectionZero", 0, true, "EP_ERR_PARAM_INVALID: EpOpenAndSetId type not set for id: -1"},
        OpenRefusal{"DirectionFour", 4, true, "EP_ERR_PARAM_INVALID: EpOpenAndSetId type not set for id: -1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens both directions at once and checks that the connection and either stream all lead to the
// same two streams.
TEST_F(EndpointTest, BothDirectionsGiveTheConnectionAndStreamsAreFoundFromAnyHandle) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  void* ep = Keep(EpOpen(3, nullptr, &kAlaw, &kPcm, &remote, &Journal::Callback));
  ASSERT_NE(ep, nullptr) << LastError();
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  void* send = _EpGetStreamHandleByDir(ep, 2);
  ASSERT_NE(rcv, nullptr);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(_RtpStreamGetDirection(rcv), 1);
  EXPECT_EQ(_RtpStreamGetDirection(send), 2);
  struct Case {
    void* handle;
    int32_t direction;
    void* expected;
    int error;
  } cases[] = {
      {ep, 3, nullptr, RTP_ERR_NO_STREAM},    // only a stream of direction 3 would match
      {rcv, 1, rcv, 0},                       // a stream of the direction is itself
      {rcv, 2, send, 0},                      // else its connection is searched
      {send, 1, rcv, 0},
      {nullptr, 1, nullptr, EP_ERR_HANDLE},
      {&peer, 1, nullptr, EP_ERR_HANDLE},     // names nothing
  };
  // The error is read straight after the first lookup, because the second one sets it again. An
  // expected 0 also shows that a successful lookup clears the error left by the row before.
  for (const Case& c : cases) {
    EXPECT_EQ(_EpGetStreamHandleByDir(c.handle, c.direction), c.expected) << c.direction;
    EXPECT_EQ(EpApiGetLastError(), c.error) << c.direction;
    EXPECT_EQ(EpGetStreamHandle(c.handle, 0, c.direction), c.expected);
  }
  // The network format on the receive stream's input, the application format on its output.
  WAVEFORMATEX in{}, out{};
  // The network format is A-law and the application format PCM. Receiving decodes from the first
  // to the second and sending does the opposite, so in and out swap between the two streams.
  ASSERT_TRUE(EpStreamCodecInGet(rcv, &in));
  ASSERT_TRUE(EpStreamCodecOutGet(rcv, &out));
  EXPECT_EQ(in.wFormatTag, kAlaw.wFormatTag);
  EXPECT_EQ(out.wFormatTag, kPcm.wFormatTag);
  ASSERT_TRUE(EpStreamCodecInGet(send, &in));
  ASSERT_TRUE(EpStreamCodecOutGet(send, &out));
  EXPECT_EQ(in.wFormatTag, kPcm.wFormatTag);
  EXPECT_EQ(out.wFormatTag, kAlaw.wFormatTag);
  EXPECT_EQ(Text(_RtpStreamAddrRemoteGet(send)), Text(&remote));
  // An endpoint opened from explicit addresses belongs to no channel, and a null handle gives the
  // same answer.
  EXPECT_EQ(_EpGetIdByHandle(ep), kEpNoChannel);
  EXPECT_EQ(_EpGetIdByHandle(nullptr), kEpNoChannel);
}

// Each endpoint here has one stream only, and the call for the missing direction has to fail
// rather than reach the other stream.
TEST_F(EndpointTest, ReadOnASendOnlyEndpointIsRefused) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  void* ep = Keep(EpOpen(2, nullptr, &kAlaw, &kPcm, &remote, &Journal::Callback));
  ASSERT_NE(ep, nullptr);
  uint8_t buffer[320];
  EXPECT_FALSE(EpRead(ep, buffer, sizeof buffer, nullptr, nullptr));
  EXPECT_EQ(EpApiGetLastError(), RTP_ERR_NO_STREAM);
  // Opened without an application format or a remote address; receiving needs neither in order to
  // open.
  void* recvOnly = Keep(EpOpen(1, nullptr, &kAlaw, nullptr, nullptr, &Journal::Callback));
  ASSERT_NE(recvOnly, nullptr);
  EXPECT_FALSE(EpWrite(recvOnly, buffer, sizeof buffer, nullptr, nullptr));
}

// Puts ports, far end, codec, keys and packet size into the channel's record, opens by id alone,
// and compares both streams with what was stored.
TEST_F(EndpointTest, OpenByIdTakesPortsKeysAndCodecsFromTheChannelRecord) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  // Direction 3 reserves a receive and a send port; their addresses are read back below to compare
  // with the streams.
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
  ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &remote), 0u);
  ASSERT_EQ(_TspIdRemoteCodecSet(kChannel, &kUlaw), 0u);  // no local codec: the remote one serves both sides
  const sRTPInfo2 rcvKey = Key(0x10), sendKey = Key(0x40);
  // Sets keys and a packet size of 30 for the receive side in one call. A size other than the
  // usual 20 shows that it really came from the record.
  ASSERT_EQ(_TspIdLocalAddrParamsSet(kChannel, 1, nullptr, 0, &rcvKey, 30), 0u);
  ASSERT_EQ(_TspIdRemoteAddrSrtpSet(kChannel, &sendKey), 0u);
  sRTPAddrInfo rcvAt{}, sendFrom{};
  ASSERT_EQ(_TspIdLocalAddrPortRcvGet(kChannel, &rcvAt), 0u);
  ASSERT_EQ(_TspIdLocalAddrPortSendGet(kChannel, &sendFrom), 0u);

  void* ep = Keep(EpOpenById(kChannel, 3, &Journal::Callback));
  ASSERT_NE(ep, nullptr) << LastError();
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  void* send = _EpGetStreamHandleByDir(ep, 2);
  ASSERT_NE(rcv, nullptr);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(Text(_RtpStreamAddrLocalGet(rcv)), Text(&rcvAt));
  EXPECT_EQ(Text(_RtpStreamAddrLocalGet(send)), Text(&sendFrom));
  EXPECT_EQ(Text(_RtpStreamAddrRemoteGet(send)), Text(&remote));
  // u-law is expected on all four sides, because without a local codec the remote one is used for
  // the application side too.
  for (void* s : {rcv, send}) {
    WAVEFORMATEX in{}, out{};
    ASSERT_TRUE(EpStreamCodecInGet(s, &in));
    ASSERT_TRUE(EpStreamCodecOutGet(s, &out));
    EXPECT_EQ(in.wFormatTag, kUlaw.wFormatTag);
    EXPECT_EQ(out.wFormatTag, kUlaw.wFormatTag);
  }
  // The receive side's packet size and keys; the send side takes the far end's keys.
  EXPECT_EQ(_RtpStreamPcktInSizeMsGet(rcv), 30u);
  EXPECT_EQ(_RtpStreamPcktOutSizeMsGet(rcv), 30u);
  // The two keys come from different seeds, so streams that had swapped them would fail here.
  EXPECT_EQ(std::memcmp(_RtpStreamCryptoGet(rcv), &rcvKey, sizeof rcvKey), 0);
  EXPECT_EQ(std::memcmp(_RtpStreamCryptoGet(send), &sendKey, sizeof sendKey), 0);
  // The channel can be found from the endpoint and from either of its streams.
  for (void* h : {ep, rcv, send}) EXPECT_EQ(_EpGetIdByHandle(h), kChannel);
}

namespace {
// How many wiped address records held the watched key.
struct WipeWatch {
  static inline sRTPInfo2 key{};
  // Atomic, so the count holds whichever thread does the wiping.
  static inline std::atomic<int> seen{0};
  static void Observe(const void* data, size_t size) {
    if (size != sizeof(sRTPAddrInfo)) return;  // the consumer's copies, not the records layer's
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Tries every byte offset, so the test does not depend on where the key lies in the record.
    // The loop bound keeps the last comparison inside the wiped memory.
    for (size_t at = 0; at + sizeof key.key <= size; ++at)
      if (std::memcmp(bytes + at, key.key, sizeof key.key) == 0) ++seen;
  }
};
}  // namespace

// Reading a channel record copies keys into this process; the test watches the wipes during an
// open and expects the copy that held the key to be among them.
TEST_F(EndpointTest, KeysReadFromTheChannelRecordAreWipedAfterTheOpen) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
  ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &remote), 0u);
  ASSERT_EQ(_TspIdRemoteCodecSet(kChannel, &kAlaw), 0u);
  WipeWatch::key = Key(0x5A);
  ASSERT_EQ(_TspIdRemoteAddrSrtpSet(kChannel, &WipeWatch::key), 0u);
  // Reset after the setup calls, and the observer is installed only around the open, so wipes made
  // while the key was being stored are not counted.
  WipeWatch::seen = 0;
  halvo::SetWipeObserverForTest(&WipeWatch::Observe);
  void* ep = Keep(EpOpenById(kChannel, 2, &Journal::Callback));
  halvo::SetWipeObserverForTest(nullptr);
  ASSERT_NE(ep, nullptr);
  // Exactly one: 0 would mean that the key was not seen in a wiped record, 2 that a further copy
  // had been made.
  EXPECT_EQ(WipeWatch::seen.load(), 1) << "the consumer's copy of the far end's keys";
}

// Plants a well-formed record for channel 7 in a segment with wider permissions than the records
// layer's own, then checks that neither its keys nor its addresses reach an endpoint.
TEST_F(EndpointTest, KeysInRecordsOthersCouldWriteAreNeverUsed) {
  {  // this process lets go of the records: the segment goes with its last holder
    // The lock covers both the delete and the reset, so no other holder of it sees a pointer to
    // the deleted layer.
    TspIdLock lock;
    delete TspLayerIds();
    TspLayerSet(nullptr);
  }
  // Records planted where another user could have written them: channel 7
  // with a far end and keys, in a segment open to the group and to others.
  const std::string name = halvo::shm::PosixName("Global\\RovIdoraryTspIdPool");
  // O_EXCL makes this fail if the segment still exists, so the test knows that it planted its own
  // and did not open the real one.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << name;
  // The mode given to shm_open is cut down by the umask: under 077 the segment would end up as
  // 0600 and the case would not be tested. fchmod sets 0644 regardless.
  fchmod(fd, 0644);
  // Room for three records: the first holds the header with the slot count at byte 4, and the
  // planted channel goes into the second.
  ASSERT_EQ(ftruncate(fd, 3 * kTspIdRecordBytes), 0);
  std::vector<uint8_t> image(3 * kTspIdRecordBytes, 0xFF);
  const uint32_t slots = 3;
  std::memcpy(&image[4], &slots, 4);
  sTspIdRecord record{};
  record.dwSize = kTspIdRecordBytes;
  record.dwLineId = kChannel;
  // This process's own id names an owner that is alive, so the record does not look abandoned.
  record.dwOwnerPid = static_cast<uint32_t>(getpid());
  // Both blocks are filled, so a receive open and a send open would each find something to take.
  for (sTspIdAddrBlock* block : {&record.rcvOn, &record.sendTo}) {
    block->wFamily = 2;
    // The port is in network byte order: 0x9C40 is 40000.
    const uint8_t addr[] = {2, 0, 0x9C, 0x40, 127, 0, 0, 1};  // 127.0.0.1:40000
    std::memcpy(block->addr, addr, sizeof addr);
    block->srtp = Key(0x66);
  }
  std::memcpy(&image[kTspIdRecordBytes], &record, sizeof record);
  ASSERT_EQ(pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
  // Held as a live holder holds it, so it is not taken for one left behind.
  struct flock held{};
  // An open-file-description lock belongs to this descriptor rather than to the process, so it
  // also counts against other descriptors opened in the same process. Start and length are zero,
  // which covers the whole file.
  held.l_type = F_RDLCK;
  held.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &held), 0);

  // Receiving still works, as it needs nothing from the record; it just has to come up without the
  // planted keys and port.
  void* ep = Keep(EpOpenById(kChannel, 1, &Journal::Callback));
  ASSERT_NE(ep, nullptr);
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  EXPECT_EQ(_RtpStreamCryptoGet(rcv)->dwAlgId, 0u) << "planted keys reached a stream";
  EXPECT_NE(RtpAddrGetPort(_RtpStreamAddrLocalGet(rcv)), 40000);
  // Sending needs a far end. The planted one is the only one there is, so an open that succeeded
  // would have used it.
  EXPECT_EQ(EpOpenById(kChannel, 3, &Journal::Callback), nullptr) << "a planted far end was believed";
  EpReleaseChannelRecords();  // the view the endpoint opened, as the library's close does
  close(fd);
  // Removes the name as well, since a segment left behind would make the next exclusive create
  // fail.
  shm_unlink(name.c_str());
}

// Only channel 7 is registered, so 99 has no record to read.
TEST_F(EndpointTest, OpenByIdOfAChannelWithoutRecordReceivesOnAPortOfThePool) {
  void* ep = Keep(EpOpenById(99, 1, &Journal::Callback));
  ASSERT_NE(ep, nullptr) << LastError();
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  ASSERT_NE(rcv, nullptr);
  const uint16_t port = RtpAddrGetPort(_RtpStreamAddrLocalGet(rcv));
  EXPECT_GE(port, FirstPort());
  // The pool is made of 16 pairs, so a valid port lies within the 32 numbers from FirstPort.
  EXPECT_LT(port, FirstPort() + 2 * kPairs);
  EXPECT_EQ(EpOpenById(99, 2, &Journal::Callback), nullptr) << "sending needs the far end's address";
  EXPECT_EQ(EpApiGetLastError(), EP_ERR_PARAM_INVALID);
}

// An endpoint opened on a channel that had no ports yet receives on a port
// of the pool; the channel then reserves its own, and the update by id
// moves the stream onto it: the pool port the stream had goes back at once,
// and nothing is held once the endpoint closes and the channel frees its port.
TEST_F(EndpointTest, AnUpdateAfterTheChannelGotItsPortsGivesBackThePortTheStreamHad) {
  const unsigned short before = _RtpPortsInUse();
  // Not handed to Keep, because the test closes the endpoint itself to count the ports afterwards.
  void* ep = EpOpenById(kChannel, 1, &Journal::Callback);
  ASSERT_NE(ep, nullptr) << LastError();
  EXPECT_EQ(_RtpPortsInUse(), before + 1) << "the stream's port from the pool";
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 1), 0u);
  sRTPAddrInfo rcvAt{};
  ASSERT_EQ(_TspIdLocalAddrPortRcvGet(kChannel, &rcvAt), 0u);
  // The stream has not been opened or started, so the update may still move it to another address.
  ASSERT_EQ(_EpUpdateById(ep, 1), 0u);
  EXPECT_EQ(RtpAddrGetPort(_RtpStreamAddrLocalGet(_EpGetStreamHandleByDir(ep, 1))), RtpAddrGetPort(&rcvAt));
  // Both ports were held for a moment. Had the pool port not been given back, the count would be
  // two above the start.
  EXPECT_EQ(_RtpPortsInUse(), before + 1) << "only the channel's port is held";
  EpClose(ep, 3);
  Tick(1100);
  // The channel's port belongs to the channel and not to the stream, so closing the endpoint does
  // not free it; this call does.
  ASSERT_EQ(_TspIdLocalAddrPortFree(kChannel, 1), 0u);
  EXPECT_EQ(_RtpPortsInUse(), before);
}

// Goes through the refusals one by one and checks after a refused update that the stream still has
// its old far end.
TEST_F(EndpointTest, UpdateRefusalsChangeNothing) {
  Peer peer, movedPeer;
  sRTPAddrInfo remote = peer.Record(), moved = movedPeer.Record();
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
  ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &remote), 0u);
  ASSERT_EQ(_TspIdRemoteCodecSet(kChannel, &kAlaw), 0u);
  void* ep = Keep(EpOpenById(kChannel, 3, &Journal::Callback));
  ASSERT_NE(ep, nullptr) << LastError();
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  void* send = _EpGetStreamHandleByDir(ep, 2);

  // Handles and directions that name nothing to update.
  void* byRecords = Keep(EpOpen(1, nullptr, &kAlaw, &kPcm, nullptr, &Journal::Callback));
  struct Case {
    void* handle;
    int32_t direction;
    int error;
  } refusals[] = {
      {nullptr, 3, EP_ERR_HANDLE},
      {&peer, 3, EP_ERR_HANDLE},
      {byRecords, 1, EP_ERR_HANDLE},  // opened from records: no channel
      {ep, 0, EP_ERR_PARAM_INVALID},
      {ep, 4, EP_ERR_PARAM_INVALID},
  };
  // The first form returns the error code itself, the second only whether it was 0; both leave the
  // code as the last error.
  for (const Case& c : refusals) {
    EXPECT_EQ(_EpUpdateById(c.handle, c.direction), static_cast<uint32_t>(c.error)) << c.direction;
    EXPECT_FALSE(EpUpdateById(c.handle, c.direction));
    EXPECT_EQ(EpApiGetLastError(), c.error);
  }
  EXPECT_TRUE(Traces::Contains("EP_ERR_PARAM_INVALID: EpUpdateById wrong type for EP: 0x"));

  // The far end moves; a started receive stream refuses the whole update.
  ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &moved), 0u);
  // Only the receive side is started. The send stream could take the new far end, so its unchanged
  // address below shows that the checks come before the changes.
  ASSERT_TRUE(EpStart(ep, 1, nullptr));
  EXPECT_FALSE(EpUpdateById(ep, 3));
  EXPECT_EQ(EpApiGetLastError(), EP_ERR_RCV_STARTED);
  EXPECT_EQ(Text(_RtpStreamAddrRemoteGet(send)), Text(&remote)) << "the send stream was changed";

  // Only the send stream: taken while it is neither opened nor started.
  EXPECT_TRUE(EpUpdateById(ep, 2)) << EpApiGetLastError();
  // The same update limited to the send stream goes through, as the started receive stream is no
  // longer part of it.
  EXPECT_EQ(Text(_RtpStreamAddrRemoteGet(send)), Text(&moved));

  // Opened (socket bound) towards one far end, the record names another: 17106.
  ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &remote), 0u);
  // Opens without starting, which is the state where only a changed address is refused.
  ASSERT_TRUE(_RtpStreamOpenAndBuffer(send));
  EXPECT_EQ(_EpUpdateById(ep, 2), static_cast<uint32_t>(EP_ERR_SEND_ADDR_CHANGED));
  EXPECT_EQ(Text(_RtpStreamAddrRemoteGet(send)), Text(&moved));
  ASSERT_TRUE(EpStart(ep, 2, nullptr));
  // The far end still differs, but the check for a started stream comes first, so the code changes
  // from address changed to started.
  EXPECT_EQ(_EpUpdateById(ep, 2), static_cast<uint32_t>(EP_ERR_SEND_STARTED));
  (void)rcv;
}

// Codec and keys are changed in the record after the open, so the streams can have the new values
// only through the update.
TEST_F(EndpointTest, UpdateCarriesNewCodecsAndKeysIntoUnstartedStreams) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
  ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &remote), 0u);
  ASSERT_EQ(_TspIdRemoteCodecSet(kChannel, &kAlaw), 0u);
  ASSERT_EQ(_TspIdLocalCodecSet(kChannel, &kPcm), 0u);
  void* ep = Keep(EpOpenById(kChannel, 3, &Journal::Callback));
  ASSERT_NE(ep, nullptr);
  ASSERT_EQ(_TspIdRemoteCodecSet(kChannel, &kUlaw), 0u);
  const sRTPInfo2 key = Key(0x77);
  ASSERT_EQ(_TspIdLocalAddrSrtpSet(kChannel, 1, &key), 0u);
  ASSERT_EQ(_TspIdRemoteAddrSrtpSet(kChannel, &key), 0u);
  ASSERT_EQ(_EpUpdateById(ep, 3), 0u);
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  void* send = _EpGetStreamHandleByDir(ep, 2);
  WAVEFORMATEX f{};
  // The network format is the receive stream's input and the send stream's output, so the new
  // remote codec is looked for on those two sides.
  ASSERT_TRUE(EpStreamCodecInGet(rcv, &f));
  EXPECT_EQ(f.wFormatTag, kUlaw.wFormatTag);
  ASSERT_TRUE(EpStreamCodecOutGet(send, &f));
  EXPECT_EQ(f.wFormatTag, kUlaw.wFormatTag);
  EXPECT_EQ(std::memcmp(_RtpStreamCryptoGet(rcv), &key, sizeof key), 0);
  EXPECT_EQ(std::memcmp(_RtpStreamCryptoGet(send), &key, sizeof key), 0);
}

// Runs three buffers out and several packets in, and checks the contents, the order and the kind
// (1 read, 2 write) reported with each buffer.
TEST_F(EndpointTest, AudioBothWaysThroughTheCallbackWithKinds) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  void* ep = Keep(EpOpen(3, nullptr, &kAlaw, &kPcm, &remote, &Journal::Callback));
  ASSERT_NE(ep, nullptr);
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  void* send = _EpGetStreamHandleByDir(ep, 2);
  // Three buffers of 160 samples, which is 320 bytes and 20 ms each at 8000 Hz.
  const std::vector<int16_t> pcm = Ramp(160 * 3);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(EpWrite(ep, const_cast<int16_t*>(&pcm[i * 160]), 320, reinterpret_cast<void*>(0x100 + i), nullptr));
  // The writes were queued before this start and have to wait for it rather than be lost.
  ASSERT_TRUE(EpStart(ep, 3, nullptr));
  // Three packets reach the far end, each the A-law of what was written.
  for (int i = 0; i < 3; ++i) {
    // Each step of 20 ms releases one packet, so the loop receives exactly one per turn.
    Tick(20);
    std::vector<uint8_t> packet = peer.Receive();
    // 12 bytes of RTP header and one A-law byte for each of the 160 samples.
    ASSERT_EQ(packet.size(), 12u + 160) << i;
    for (size_t k = 0; k < 160; ++k) ASSERT_EQ(packet[12 + k], AlawOfSample(pcm[i * 160 + k])) << i << ":" << k;
  }
  // The far end sends four packets (the first ones prove the source); reads come back decoded.
  const sRTPAddrInfo* ours = _RtpStreamAddrLocalGet(rcv);
  std::vector<std::vector<uint8_t>> reads(8, std::vector<uint8_t>(320));
  // The buffer's own address serves as its param, which gives each read a different one.
  for (auto& r : reads) ASSERT_TRUE(EpRead(ep, r.data(), 320, r.data(), nullptr));
  std::vector<uint8_t> codes(160 * 6);
  // 7 is odd, so multiples of it run through all 256 byte values before repeating, and 960 codes
  // cover the whole A-law table.
  for (size_t k = 0; k < codes.size(); ++k) codes[k] = static_cast<uint8_t>(k * 7);
  for (uint16_t seq = 0; seq < 6; ++seq)
    peer.SendTo(ours, streamtest::RtpPacket(seq, seq * 160u, 0x1234,
                                            std::vector<uint8_t>(codes.begin() + seq * 160,
                                                                 codes.begin() + (seq + 1) * 160)));
  RTP::clRtpStream* object = StreamObject(rcv);
  // Packets arrive over a real socket, which the test clock does not control, so their arrival is
  // awaited before the clock moves. Six were sent and at least three have to be queued.
  ASSERT_TRUE(AwaitTrue([&] { return object->PacketsQueued() >= 3; })) << "three held back by probation";
  // Eight reads of 20 ms need 160 ms, so 400 leaves room for all of them to come back.
  Tick(400);
  ASSERT_TRUE(journal.AwaitCount(3 + 8));
  std::vector<int16_t> got;
  int writes = 0;
  for (const Returned& r : journal.Seen()) {
    EXPECT_EQ(r.endpoint, ep);
    EXPECT_EQ(r.status, 0u);
    if (r.kind == 2) {
      EXPECT_EQ(r.stream, send);
      // The params were numbered from 0x100 in the order written, so this also checks that the
      // writes come back in that order.
      EXPECT_EQ(r.param, reinterpret_cast<void*>(0x100 + writes));
      ++writes;
      continue;
    }
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.stream, rcv);
    ASSERT_EQ(r.data.size(), 320u);
    const size_t at = got.size();
    got.resize(at + 160);
    std::memcpy(&got[at], r.data.data(), 320);
  }
  EXPECT_EQ(writes, 3);
  // Decoded packets appear in order inside what came back (silence around them).
  std::vector<int16_t> expected;
  for (size_t k = 0; k < codes.size(); ++k) expected.push_back(AlawDecoded(codes[k]));
  const auto last = std::vector<int16_t>(expected.end() - 160, expected.end());
  // Looks for the last packet only. Silence may come before it and the first packets may be held
  // back, so a comparison from the start would not line up.
  EXPECT_NE(std::search(got.begin(), got.end(), last.begin(), last.end()), got.end())
      << "the last packet's decode is not among the reads";
}

// Reads that are still queued when the endpoint closes have to come back through the callback, as
// the caller owns the buffers and needs to know when they are free.
TEST_F(EndpointTest, QueuedReadsComeBackOnceWith995AtClose) {
  void* ep = EpOpen(1, nullptr, &kAlaw, &kPcm, nullptr, &Journal::Callback);
  ASSERT_NE(ep, nullptr);
  uint8_t a[320], b[320];
  ASSERT_TRUE(EpRead(ep, a, sizeof a, a, nullptr));
  ASSERT_TRUE(EpRead(ep, b, sizeof b, b, nullptr));
  ASSERT_TRUE(EpClose(ep, 3));
  ASSERT_TRUE(journal.AwaitCount(2));
  // Waiting for two returns does not rule out a third; the clock runs on first, and then the count
  // has to be exactly two.
  Tick(1100);
  const auto seen = journal.Seen();
  ASSERT_EQ(seen.size(), 2u) << "each buffer exactly once";
  for (const Returned& r : seen) {
    EXPECT_EQ(r.status, 995u);
    EXPECT_EQ(r.kind, 1);
  }
  // Two different params show that each buffer came back, not the same one twice.
  EXPECT_NE(seen[0].param, seen[1].param);
  // The handle went with the first close, so the second one fails on the handle before its
  // direction matters.
  EXPECT_FALSE(EpClose(ep, 3));
  EXPECT_EQ(EpApiGetLastError(), EP_ERR_HANDLE);
}

// Closes one direction of a running endpoint; the connection and the other stream have to survive
// it.
TEST_F(EndpointTest, ClosingTheReceiveSideLeavesTheSendStreamRunning) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  void* ep = Keep(EpOpen(3, nullptr, &kAlaw, &kPcm, &remote, &Journal::Callback));
  ASSERT_NE(ep, nullptr);
  ASSERT_TRUE(EpStart(ep, 3, nullptr));
  void* send = _EpGetStreamHandleByDir(ep, 2);
  ASSERT_TRUE(EpClose(ep, 1));
  // The endpoint handle is still valid, so the error is a missing stream and not an unknown
  // handle.
  EXPECT_EQ(_EpGetStreamHandleByDir(ep, 1), nullptr);
  EXPECT_EQ(EpApiGetLastError(), RTP_ERR_NO_STREAM);
  EXPECT_EQ(_EpGetStreamHandleByDir(ep, 2), send);
  EXPECT_TRUE(_RtpStreamStarted(send));
  EXPECT_FALSE(EpClose(ep, 1)) << "nothing left to close on that side";
}

// Each call that takes a direction is given one it does not accept; the second half then walks the
// receive stream through open, start and stop.
TEST_F(EndpointTest, WrongDirectionsAreTracedAndRefused) {
  void* ep = Keep(EpOpen(1, nullptr, &kAlaw, &kPcm, nullptr, &Journal::Callback));
  ASSERT_NE(ep, nullptr);
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  char hex[32];
  // Cut to 32 bits in the same way as in the trace, so the expected text matches on a 64-bit
  // platform.
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ep)));
  struct Case {
    const char* name;
    bool (*call)(void*);
    std::string trace;
  } cases[] = {
      {"start", [](void* h) { return EpStart(h, 5, nullptr); }, std::string("EpStart wrong type for EP: ") + hex + " dir: 5"},
      {"stop", [](void* h) { return EpStop(h, 0); }, std::string("EpStop wrong type for EP: ") + hex + " dir: 0"},
      {"open", [](void* h) { return _EpStreamOpen(h, 2, nullptr); },
       std::string("EpStreamOpen wrong type for EP: ") + hex + " dir: 2"},
      {"start stream", [](void* h) { return _EpStartStream(h, 3, nullptr); },
       std::string("EpStartStream wrong type for EP: ") + hex + " dir: 3"},
      // The stream-handle forms given another handle pass direction 0.
      {"stream start", [](void* h) { return EpStreamStart(h, nullptr); },
       std::string("EpStart wrong type for EP: ") + hex + " dir: 0"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call(ep)) << c.name;
    // The stream-handle form ends with this code as well: the direction check runs last and
    // replaces the handle error set before it.
    EXPECT_EQ(EpApiGetLastError(), EP_ERR_PARAM_INVALID) << c.name;
    EXPECT_TRUE(Traces::Contains("EP_ERR_PARAM_INVALID: " + c.trace)) << c.trace;
  }
  // Two-step start of the receive side; the stream-handle forms take its direction.
  EXPECT_TRUE(EpStreamOpen(rcv, nullptr));
  EXPECT_TRUE(_RtpStreamOpened(rcv));
  // Opening alone must not start the stream, otherwise the second step would have nothing left to
  // do.
  EXPECT_FALSE(_RtpStreamStarted(rcv));
  EXPECT_TRUE(EpStartStream(rcv, nullptr));
  EXPECT_TRUE(_RtpStreamStarted(rcv));
  // On a started stream the open returns true at once and does not open it again.
  EXPECT_TRUE(_EpStreamOpen(ep, 1, nullptr)) << "already started";
  EXPECT_TRUE(EpStreamStop(rcv));
  EXPECT_FALSE(_RtpStreamStarted(rcv));
}

// Starts from a receive-only endpoint and adds a send stream to it later.
TEST_F(EndpointTest, AddPutsStreamsOnTheEndpointsConnection) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  void* ep = Keep(EpOpen(1, nullptr, &kAlaw, &kPcm, nullptr, &Journal::Callback));
  ASSERT_NE(ep, nullptr);
  void* rcv = _EpGetStreamHandleByDir(ep, 1);
  // The receive stream's handle is passed instead of the endpoint's, to show that the connection
  // is found from either.
  void* send = EpAdd(rcv, 2, nullptr, &kAlaw, &kPcm, &remote, &streamtest::Deliveries::Callback);
  ASSERT_NE(send, nullptr) << LastError();
  // Found through the original endpoint, so the new stream did land on its connection.
  EXPECT_EQ(_EpGetStreamHandleByDir(ep, 2), send);
  EXPECT_EQ(Text(_RtpStreamAddrRemoteGet(send)), Text(&remote));
  EXPECT_EQ(EpAdd(&peer, 1, nullptr, &kAlaw, &kPcm, nullptr, nullptr), nullptr);
  EXPECT_EQ(EpApiGetLastError(), EP_ERR_HANDLE);
  // 7 is none of the three directions, and the valid handle leaves that as the only reason for the
  // null.
  EXPECT_EQ(EpAdd(ep, 7, nullptr, &kAlaw, &kPcm, nullptr, nullptr), nullptr);
}

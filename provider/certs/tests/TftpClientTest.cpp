// The TFTP client against a scripted server on loopback (exact datagrams, the
// server's transfer port, strangers, errors, retries on the test clock) and
// against the Debian tftpd-hpa server.
#include <future>
#include <random>

#include "platform/timers/TestClock.h"
#include "provider/certs/tests/CertTestUtil.h"
#include "provider/certs/tests/TftpTestPeers.h"
#include "provider/certs/tftp/TftpClient.h"

namespace certs_test {
namespace {

std::vector<uint8_t> RandomFile(size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::vector<uint8_t> file(size);
  for (auto& b : file) b = static_cast<uint8_t>(random());
  return file;
}

struct Download {
  int result = 99;
  std::vector<uint8_t> bytes;
  uint16_t remotePort = 0;
};

// Runs a download on its own thread while the test plays the server.
std::future<Download> StartDownload(uint32_t server, uint16_t port, const char* name = "list.tlv") {
  return std::async(std::launch::async, [=] {
    Download d;
    TftpClient client(0, 0);
    d.result = client.sendFileRequest(name, server, port);
    d.bytes.assign(client.Data(), client.Data() + client.DataSize());
    d.remotePort = client.RemotePort();
    return d;
  });
}

// Serves file to the read request: each block from the transfer socket, each
// acknowledgement awaited there. Returns the acknowledged block numbers.
std::vector<uint16_t> Serve(UdpPeer& transfer, const sockaddr_in& client, const std::vector<uint8_t>& file) {
  std::vector<uint16_t> acks;
  for (uint16_t block = 1;; ++block) {
    transfer.SendTo(client, DataPacket(block, file));
    auto ack = transfer.Receive();
    if (!ack || ack->Op() != tftp::kOpAck) break;
    acks.push_back(ack->Block());
    if (size_t(block) * 512 > file.size()) break;
  }
  return acks;
}

TEST(TftpPacketTest, BytesOfEachPacket) {
  EXPECT_EQ(tftp::BuildReadRequest("a.tlv"),
            (std::vector<uint8_t>{0, 1, 'a', '.', 't', 'l', 'v', 0, 'o', 'c', 't', 'e', 't', 0}));
  EXPECT_EQ(tftp::BuildAck(0x1234), (std::vector<uint8_t>{0, 4, 0x12, 0x34}));
  EXPECT_EQ(tftp::BuildError(3, "x"), (std::vector<uint8_t>{0, 5, 0, 3, 'x', 0}));
  const uint8_t error[] = {0, 5, 0, 1, 'n', 'o', '\n', 0, 'z'};
  EXPECT_EQ(tftp::ErrorText(error, sizeof error), "no?");
}

TEST(TftpClientTest, FileSizesAndTheBlocksTheyTake) {
  struct Case {
    size_t size;
    std::vector<uint16_t> acks;
  };
  const Case cases[] = {
      {0, {1}}, {700, {1, 2}}, {1024, {1, 2, 3}}, {511, {1}}, {512, {1, 2}},
  };
  for (const auto& c : cases) {
    UdpPeer listen, transfer;
    const auto file = RandomFile(c.size);
    auto download = StartDownload(listen.Address(), listen.Port());
    auto request = listen.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, tftp::BuildReadRequest("list.tlv"));
    EXPECT_EQ(Serve(transfer, request->source, file), c.acks) << c.size;
    const Download d = download.get();
    EXPECT_EQ(d.result, 0) << c.size;
    EXPECT_EQ(d.bytes, file) << c.size;
  }
}

TEST(TftpClientTest, LargeFilesUpToTheLimit) {
  for (size_t size : {size_t{40000}, size_t{65536}}) {
    UdpPeer listen, transfer;
    const auto file = RandomFile(size, 7);
    auto download = StartDownload(listen.Address(), listen.Port());
    auto request = listen.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(Serve(transfer, request->source, file).size(), size / 512 + 1);
    const Download d = download.get();
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.bytes, file);
  }
}

TEST(TftpClientTest, FileOverTheLimitIsRefusedNotCut) {
  UdpPeer listen, transfer;
  const auto file = RandomFile(65537);
  auto download = StartDownload(listen.Address(), listen.Port());
  for (int attempt = 0; attempt < TftpClient::kAttempts; ++attempt) {
    auto request = listen.Receive();
    ASSERT_TRUE(request);
    for (uint16_t block = 1; block <= 128; ++block) {
      transfer.SendTo(request->source, DataPacket(block, file));
      auto ack = transfer.Receive();
      ASSERT_TRUE(ack && ack->Op() == tftp::kOpAck && ack->Block() == block);
    }
    transfer.SendTo(request->source, DataPacket(129, file));
    auto answer = transfer.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Op(), tftp::kOpError);
    EXPECT_EQ(answer->Block(), tftp::kErrorDiskFull);
  }
  const Download d = download.get();
  EXPECT_EQ(d.result, -3);
  EXPECT_LE(d.bytes.size(), TftpClient::kMaxFileSize);
}

TEST(TftpClientTest, AcknowledgementsGoToTheServersTransferPort) {
  UdpPeer listen, transfer;
  const auto file = RandomFile(1500);
  auto download = StartDownload(listen.Address(), listen.Port());
  auto request = listen.Receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(Serve(transfer, request->source, file), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_FALSE(listen.Receive(100)) << "nothing after the request goes to the listening port";
  const Download d = download.get();
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.remotePort, transfer.Port());
}

TEST(TftpClientTest, DatagramsFromStrangersAreDropped) {
  UdpPeer listen, transfer, sameHost;
  UdpPeer otherHost("127.0.0.2");
  const auto file = RandomFile(700);
  const auto forged = RandomFile(512, 99);
  auto download = StartDownload(listen.Address(), listen.Port());
  auto request = listen.Receive();
  ASSERT_TRUE(request);
  // Another address answers first: not the server.
  otherHost.SendTo(request->source, DataPacket(1, forged.data(), 100));
  transfer.SendTo(request->source, DataPacket(1, file));
  auto ack = transfer.Receive();
  ASSERT_TRUE(ack && ack->Block() == 1);
  // The server's address but not its transfer port: not the peer either.
  sameHost.SendTo(request->source, DataPacket(2, forged.data(), 10));
  otherHost.SendTo(request->source, tftp::BuildError(1, "go away"));
  transfer.SendTo(request->source, DataPacket(2, file));
  ack = transfer.Receive();
  ASSERT_TRUE(ack && ack->Block() == 2);
  const Download d = download.get();
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, file);
  EXPECT_FALSE(sameHost.Receive(50));
  EXPECT_FALSE(otherHost.Receive(50));
}

TEST(TftpClientTest, RepeatedBlockIsAcknowledgedAgainAndIgnored) {
  UdpPeer listen, transfer;
  const auto file = RandomFile(1100);
  auto download = StartDownload(listen.Address(), listen.Port());
  auto request = listen.Receive();
  ASSERT_TRUE(request);
  transfer.SendTo(request->source, DataPacket(1, file));
  ASSERT_EQ(transfer.Receive()->Block(), 1);
  // Our acknowledgement was "lost": the server sends block 1 again, with other bytes.
  const auto other = RandomFile(512, 5);
  transfer.SendTo(request->source, DataPacket(1, other.data(), 512));
  auto again = transfer.Receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Op(), tftp::kOpAck);
  EXPECT_EQ(again->Block(), 1);
  transfer.SendTo(request->source, DataPacket(2, file));
  ASSERT_EQ(transfer.Receive()->Block(), 2);
  transfer.SendTo(request->source, DataPacket(3, file));
  ASSERT_EQ(transfer.Receive()->Block(), 3);
  const Download d = download.get();
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, file);
}

TEST(TftpClientTest, EndingsOfAnAttempt) {
  // Each answer ends the attempt; the read request is sent again three times in
  // all, to the listening port, and the download fails.
  const std::vector<uint8_t> full(512, 'a');
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
  };
  const Case cases[] = {
      {"error packet", tftp::BuildError(1, "File not found")},
      {"error packet whose code is below the next block", tftp::BuildError(0, "")},
      {"block out of order", DataPacket(2, full.data(), 512)},
      {"unknown opcode", {0, 9, 0, 1}},
      {"too short", {0, 3, 0}},
      {"oversized data", DataPacket(1, std::vector<uint8_t>(600, 'b').data(), 600)},
  };
  for (const auto& c : cases) {
    UdpPeer listen, transfer;
    auto download = StartDownload(listen.Address(), listen.Port());
    for (int attempt = 0; attempt < TftpClient::kAttempts; ++attempt) {
      auto request = listen.Receive();
      ASSERT_TRUE(request) << c.what << " attempt " << attempt;
      EXPECT_EQ(request->Op(), tftp::kOpReadRequest);
      transfer.SendTo(request->source, c.answer);
    }
    EXPECT_EQ(download.get().result, -3) << c.what;
    EXPECT_FALSE(listen.Receive(50)) << c.what;
  }
}

TEST(TftpClientTest, EmptyNameIsRefused) {
  TftpClient client(0, 0);
  EXPECT_EQ(client.sendFileRequest("", htonl(INADDR_LOOPBACK), 69), -1);
  EXPECT_EQ(client.sendFileRequest(nullptr, htonl(INADDR_LOOPBACK), 69), -1);
}

TEST(TftpClientTest, LongNameIsCutToItsFirst63Characters) {
  UdpPeer listen;
  const std::string name(80, 'n');
  auto download = StartDownload(listen.Address(), listen.Port(), name.c_str());
  auto request = listen.Receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->bytes, tftp::BuildReadRequest(name.substr(0, 63)));
  listen.SendTo(request->source, tftp::BuildError(1, "no"));
  for (int i = 1; i < TftpClient::kAttempts; ++i) {
    request = listen.Receive();
    ASSERT_TRUE(request);
    listen.SendTo(request->source, tftp::BuildError(1, "no"));
  }
  EXPECT_EQ(download.get().result, -3);
}

TEST(TftpClientClockTest, SilentServerCostsThreeWaitsOfTenSeconds) {
  halvo::timers::TestClock clock;
  UdpPeer listen;
  auto download = StartDownload(listen.Address(), listen.Port());
  for (int attempt = 0; attempt < TftpClient::kAttempts; ++attempt) {
    ASSERT_TRUE(listen.Receive()) << attempt;
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + TftpClient::kReceiveTimeoutMs));
    EXPECT_EQ(download.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock.Advance(TftpClient::kReceiveTimeoutMs);
  }
  EXPECT_EQ(download.get().result, -3);
  EXPECT_FALSE(listen.Receive(50));
}

TEST(TftpClientClockTest, RetryStartsOverAfterAnAttemptThatHadBlocks) {
  halvo::timers::TestClock clock;
  UdpPeer listen, firstTransfer, secondTransfer;
  const auto file = RandomFile(1300);
  auto download = StartDownload(listen.Address(), listen.Port());
  auto request = listen.Receive();
  ASSERT_TRUE(request);
  firstTransfer.SendTo(request->source, DataPacket(1, file));
  ASSERT_EQ(firstTransfer.Receive()->Block(), 1);
  // The server falls silent; after ten seconds the request goes again to the
  // listening port and a new transfer from block 1 completes the download.
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + TftpClient::kReceiveTimeoutMs));
  clock.Advance(TftpClient::kReceiveTimeoutMs);
  request = listen.Receive();
  ASSERT_TRUE(request);
  EXPECT_FALSE(firstTransfer.Receive(50));
  EXPECT_EQ(Serve(secondTransfer, request->source, file), (std::vector<uint16_t>{1, 2, 3}));
  const Download d = download.get();
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, file);
}

TEST(TftpClientClockTest, StrangersDoNotExtendTheWait) {
  halvo::timers::TestClock clock;
  UdpPeer listen, stranger;
  UdpPeer otherHost("127.0.0.2");
  auto download = StartDownload(listen.Address(), listen.Port());
  auto request = listen.Receive();
  ASSERT_TRUE(request);
  const uint64_t deadline = clock.NowMs() + TftpClient::kReceiveTimeoutMs;
  ASSERT_TRUE(clock.AwaitWaitUntil(deadline));
  clock.Advance(4000);
  for (int i = 0; i < 5; ++i) otherHost.SendTo(request->source, DataPacket(1, nullptr, 0));
  // The wait resumes with the deadline it had.
  ASSERT_TRUE(clock.AwaitWaitUntil(deadline));
  clock.AdvanceTo(deadline);
  for (int attempt = 1; attempt < TftpClient::kAttempts; ++attempt) {
    ASSERT_TRUE(listen.Receive());
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + TftpClient::kReceiveTimeoutMs));
    clock.Advance(TftpClient::kReceiveTimeoutMs);
  }
  EXPECT_EQ(download.get().result, -3);
}

class TftpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tftpd::Usable()) GTEST_SKIP() << "tftpd-hpa needs root and /usr/sbin/in.tftpd";
    folder_ = MakeTempDir("tftpd");
    server_ = std::make_unique<Tftpd>(folder_);
    ASSERT_TRUE(server_->Running());
  }
  std::string folder_;
  std::unique_ptr<Tftpd> server_;
};

TEST_F(TftpdTest, FilesOfEverySizeArriveWhole) {
  for (size_t size : {0, 1, 511, 512, 700, 1024, 32767, 32768, 32769, 65535, 65536}) {
    const auto file = RandomFile(size, unsigned(size));
    const std::string name = "f" + std::to_string(size);
    ASSERT_TRUE(WriteBytes(folder_ + "/" + name, file));
    TftpClient client(0, 0);
    EXPECT_EQ(client.sendFileRequest(name.c_str(), htonl(INADDR_LOOPBACK), server_->Port()), 0) << size;
    EXPECT_EQ(std::vector<uint8_t>(client.Data(), client.Data() + client.DataSize()), file) << size;
    EXPECT_NE(client.RemotePort(), server_->Port()) << "the server answers from a transfer port";
  }
}

TEST_F(TftpdTest, RefusedDownloads) {
  ASSERT_TRUE(WriteBytes(folder_ + "/big", RandomFile(65537)));
  TftpClient client(0, 0);
  EXPECT_EQ(client.sendFileRequest("big", htonl(INADDR_LOOPBACK), server_->Port()), -3);
  EXPECT_EQ(client.sendFileRequest("missing", htonl(INADDR_LOOPBACK), server_->Port()), -3);
  EXPECT_EQ(client.GetState(), TftpClient::kError);
}

}  // namespace
}  // namespace certs_test

// The counters as a monitoring user sees them: a second process publishes
// through the media library, halvo-rtpmon writes them for the node
// exporter's textfile collector, and the real node exporter, started on a
// loopback port, serves them to a scrape.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/shm/NamedEvent.h"
#include "platform/shm/tests/PeerProcess.h"
#include "rtpperf/CounterMap.h"

using halvo::testing::PeerProcess;

namespace {
constexpr const char* kExporter = "/usr/bin/prometheus-node-exporter";
// The name is shared with the publishing process, which waits on this event between its steps.
constexpr const char* kStepEvent = "Global\\RtpMonStep";
const std::string kIn = "I R=127.0.0.1:40000 L=127.0.0.1:50000";
const std::string kOut = "O R=127.0.0.1:40000 L=127.0.0.1:50000";

// A free loopback port (a moment later someone else may take it: rare).
int FreePort() {
  // Binding to port 0 lets the kernel choose a free port and getsockname tells which. The result
  // is 0 if either call fails.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The body of GET /metrics from 127.0.0.1:port; empty when nothing answered.
std::string Scrape(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // With HTTP/1.0 the server closes the connection after its answer and does not send it in
    // chunks, so the loop below can read until the end and take the body as it is.
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of a
    // SIGPIPE that would end the test.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char chunk[65536];
      pollfd p{fd, POLLIN, 0};
      // The 10 seconds limit each wait for more data, not the whole answer.
      while (poll(&p, 1, 10000) > 0) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        response.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  const size_t body = response.find("\r\n\r\n");
  return response.compare(0, 12, "HTTP/1.0 200") == 0 || response.compare(0, 12, "HTTP/1.1 200") == 0
             ? response.substr(body + 4)
             : std::string();
}

// The samples of the rtp_library families: "Family|instance" -> value.
std::map<std::string, std::string> Samples(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(at, end - at);
    at = end + 1;
    // 12 is the length of the prefix, which also drops the HELP and TYPE lines since they begin
    // with '#'.
    if (line.compare(0, 12, "rtp_library_") != 0) continue;
    const size_t brace = line.find("{rtp_instance=\"");
    const size_t close = line.rfind("\"}");
    // The category_info line has a category label instead of an instance, so it is left out here
    // and does not add to the sample count.
    if (brace == std::string::npos || close == std::string::npos) continue;
    // The 15 skips {rtp_instance=" and the 3 skips the closing quote, brace and space. A Streams
    // sample of PID:7 with value 1 becomes "Streams|PID:7" -> "1".
    out[line.substr(12, brace - 12) + "|" + line.substr(brace + 15, close - brace - 15)] = line.substr(close + 3);
  }
  return out;
}

class NodeExporterTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // Skipping in SetUp also keeps the test body from running, so a machine without the exporter
    // reports a skip and not a failure.
    if (access(kExporter, X_OK) != 0) GTEST_SKIP() << "prometheus-node-exporter is missing (scripts/setup.sh installs it)";
    dir_ = root_ + "/textfile";
    ASSERT_TRUE(halvo::MakeDirectories(dir_));
  }

  // halvo-rtpmon with arguments; its output, and its exit status in *rc.
  std::string RtpMon(std::vector<std::string> args, int* rc) {
    // The program's own path goes first, as the peer's argument list begins with what to run.
    args.insert(args.begin(), HALVO_RTPMON);
    PeerProcess run(args);
    std::string out, line;
    while (!(line = run.ReadLine(20000)).empty()) out += line + "\n";
    *rc = run.Wait();
    return out;
  }
  void Publish() {
    int rc = -1;
    const std::string said = RtpMon({"--textfile-dir", dir_}, &rc);
    ASSERT_EQ(rc, 0) << said;
  }
  // Starts the node exporter with its textfile collector on our directory
  // and waits for it to say it listens.
  std::unique_ptr<PeerProcess> StartExporter() {
    port_ = FreePort();
    // With the default collectors disabled, the answer does not fill up with the host's own
    // metrics.
    auto exporter = std::make_unique<PeerProcess>(
        std::vector<std::string>{kExporter, "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + dir_},
        true);
    // Waiting for this line keeps the first scrape from meeting a port nobody listens on yet. If
    // the output ends or stalls without it, the caller gets null and the exporter object is
    // destroyed.
    for (std::string line; !(line = exporter->ReadLine(20000)).empty();)
      if (line.find("msg=\"Listening on\"") != std::string::npos) return exporter;
    return nullptr;
  }

  std::string dir_;
  int port_ = 0;
};

TEST_F(NodeExporterTest, ExporterServesTheCountersOfEachInstanceAndTheyMoveAndGo) {
  int rc = -1;
  EXPECT_NE(RtpMon({"register"}, &rc).find("registered"), std::string::npos);
  // The text check alone would not do: "registered" is also part of "unregistered" and "was not
  // registered".
  ASSERT_EQ(rc, 0);

  halvo::shm::NamedEvent step;
  // Opened before the publisher starts, so the event is there for both sides. Each Set below lets
  // the publisher go one step further: moved, released, exit.
  ASSERT_TRUE(step.Open(kStepEvent, false, false));
  PeerProcess publisher({HALVO_RTPPERF_PEER, kStepEvent});
  // The publisher's line is the sign that its instances exist; collecting earlier could write a
  // file without them.
  ASSERT_EQ(publisher.ReadLine(20000), "published");
  const std::string pid = "PID:" + std::to_string(publisher.Pid());
  Publish();

  const auto exporter = StartExporter();
  ASSERT_NE(exporter, nullptr) << "the node exporter did not start on a loopback port";
  const std::string first = Scrape(port_);
  ASSERT_FALSE(first.empty()) << "the node exporter did not answer on 127.0.0.1:" << port_;
  EXPECT_NE(first.find("node_textfile_scrape_error 0"), std::string::npos) << "it read our file";
  for (const auto& counter : halvo::rtpperf::kCounters)
    EXPECT_NE(first.find(std::string("# HELP rtp_library_") + counter.name + " " + counter.help + "\n"),
              std::string::npos)
        << counter.name;
  EXPECT_NE(first.find("category=\"RTP Library Performance Counters\""), std::string::npos);

  auto samples = Samples(first);
  // The process and its two streams, one in and one out: 3 * 9 = 27. This has to come before the
  // lookups below, since operator[] adds an entry for a missing key.
  EXPECT_EQ(samples.size(), 27u) << "nine counters of three instances";
  const std::map<std::string, std::string> expected = {
      {"Streams|" + pid, "2"},          {"Sessions|" + pid, "1"},         {"Connections|" + pid, "1"},
      {"BandwidthIn|" + pid, "8000"},   {"BandwidthOut|" + pid, "8000"},  {"BandwidthAll|" + pid, "16000"},
      {"BytesRcvd|" + pid, "2064"},     {"BytesSend|" + pid, "0"},        {"RtpPacketsMissed|" + pid, "0"},
      {"BandwidthIn|" + kIn, "8000"},   {"BandwidthAll|" + kIn, "8000"},  {"BytesRcvd|" + kIn, "2064"},
      {"BandwidthOut|" + kOut, "8000"}, {"BandwidthAll|" + kOut, "8000"}, {"BytesRcvd|" + kOut, "0"},
  };
  // A missing sample compares as an empty string and fails with its key named, while the loop goes
  // on to the others.
  for (const auto& [key, value] : expected) EXPECT_EQ(samples[key], value) << key;

  step.Set();
  ASSERT_EQ(publisher.ReadLine(20000), "moved");
  Publish();
  // The same exporter is scraped again: it reads the directory anew at each scrape, so the
  // rewritten file shows without a restart.
  samples = Samples(Scrape(port_));
  // One more step doubles the bytes received, 2064 + 2064 = 4128. Of the 150 packets the stream
  // missed, the process's sum shows one full hundred.
  const std::map<std::string, std::string> moved = {
      {"BytesRcvd|" + pid, "4128"}, {"BytesSend|" + pid, "4128"}, {"RtpPacketsMissed|" + pid, "100"},
      {"BytesRcvd|" + kIn, "4128"}, {"BytesSend|" + kOut, "4128"}, {"RtpPacketsMissed|" + kIn, "150"},
  };
  // The stream shows its whole count of missed packets; the process's sum
  // takes them in steps of a hundred.
  for (const auto& [key, value] : moved) EXPECT_EQ(samples[key], value) << key;

  step.Set();
  ASSERT_EQ(publisher.ReadLine(20000), "released");
  // No instance is left, yet this must succeed with status 0: a registered category still counts
  // as one collected object, so the old file is replaced by one without samples.
  Publish();
  const std::string after = Scrape(port_);
  EXPECT_TRUE(Samples(after).empty()) << "released instances are no longer served";
  EXPECT_NE(after.find("rtp_library_category_info{"), std::string::npos) << "the file itself is still served";

  // The last step lets the publisher end, and Wait confirms that it did so with status 0.
  step.Set();
  EXPECT_EQ(publisher.Wait(), 0);
  EXPECT_NE(RtpMon({"unregister"}, &rc).find("unregistered"), std::string::npos);
  EXPECT_EQ(rc, 0);
  // The removal itself succeeds again with status 0; only the wording differs, because the
  // registration is looked up before it is removed.
  EXPECT_NE(RtpMon({"unregister"}, &rc).find("was not registered; nothing removed"), std::string::npos)
      << "a second removal does not claim to remove";
  EXPECT_EQ(rc, 0);
  // Without arguments the program would collect once, but it stops at the missing registration
  // before opening a session.
  RtpMon({}, &rc);
  EXPECT_EQ(rc, 1) << "told that nothing is registered";
}

}  // namespace

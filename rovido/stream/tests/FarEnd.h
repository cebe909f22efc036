#pragma once
// Real peers on loopback for the media tests: programs started with an
// argument vector (no shell), free port pairs, SDP and SRTP key text for
// ffmpeg, a test tone, and the alignment of recorded audio with what was sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/process/tests/AwaitProcessEnd.h"
#include "rovido/records/MediaParams.h"

extern char** environ;

namespace farend {

inline bool HaveProgram(const char* name) { return access((std::string("/usr/bin/") + name).c_str(), X_OK) == 0; }

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program started with its output in a log file, or with pipes to talk to
// it (withPipes), and ended by the test.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& log, bool withPipes = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withPipes && pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (withPipes) {
      close(in[0]);
      close(out[1]);
      toChild_ = in[1];
      fromChild_ = out[0] >= 0 ? fdopen(out[0], "r") : nullptr;
    }
  }
  ~Program() {
    CloseInput();
    Stop();
    if (fromChild_ != nullptr) fclose(fromChild_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pid_ > 0; }
  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return toChild_ >= 0 && write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The next line the program prints (blocking: the program answers or ends).
  std::string ReadLine() {
    char line[512];
    if (fromChild_ == nullptr || std::fgets(line, sizeof line, fromChild_) == nullptr) return "";
    return line;
  }
  void CloseInput() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
  }
  // Waits for the program to end by itself; its exit status, or -1 when it
  // was killed or is still running. The guard is the program's own time:
  // what a loaded machine keeps it waiting for a processor is added to it.
  int Wait(int guardMs) {
    if (!Running()) return exitStatus_;
    halvo::testing::AwaitProcessEndWithinItsTime(pid_, std::chrono::milliseconds(guardMs), [this] { return Running(); });
    return pid_ > 0 ? -1 : exitStatus_;
  }
  // True while the program has not ended.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return false;
  }
  // How the program ended, for a failure's message: a -1 from Wait alone
  // does not say whether it was killed, and by what.
  std::string HowItEnded() {
    if (Running()) return "still running";
    if (endSignal_ != 0) return "ended by signal " + std::to_string(endSignal_) + " (" + strsignal(endSignal_) + ")";
    return "exited with status " + std::to_string(exitStatus_);
  }
  // Asks the program to end as it would end on Ctrl-C.
  void Interrupt() {
    if (pid_ > 0) kill(pid_, SIGINT);
  }
  // Holds the program off the processor, as a machine that starves it does, and lets it go on.
  void Hold() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void Release() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int endSignal_ = 0;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
};

inline bool BindLoopback(int fd, uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  s.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0;
}

using halvo::testing::FreePortPair;

// How long a peer may take to start, or to do a few seconds' work in real
// time, on a loaded machine (CI runs many test programs at once).
constexpr int kPeerGuardMs = 60000;

// Whether some socket of any process is bound to the UDP port, read from the
// kernel's socket tables. Never found out by binding the port: a peer whose
// own bind came while the probe held it would fail and end (ffmpeg does).
inline bool UdpPortBound(uint16_t port) {
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address ...", the local address as ADDRESS:PORT in hex
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

// Waits (real time, bounded) until some process has bound the UDP port;
// false at once when the peer that was to bind it has ended instead.
inline bool AwaitPortTaken(uint16_t port, Program& peer, int guardMs = kPeerGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    if (UdpPortBound(port)) return true;
    if (!peer.Running() || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits (real time, bounded) until some process has created the file named
// name in the folder dir: woken by the folder's change notices, not by polling.
inline bool AwaitFileCreated(const std::string& dir, const std::string& name, int guardMs = kPeerGuardMs) {
  const std::string path = dir + "/" + name;
  struct stat st{};
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  const bool watching = inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  bool found = false;
  // Looked for after the watch is set, so that a creation in between is not missed.
  while (watching && !(found = stat(path.c_str(), &st) == 0)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      alignas(inotify_event) char notices[4096];
      while (read(fd, notices, sizeof notices) > 0) {
      }
    }
  }
  close(fd);
  return found;
}

// Opens the named pipe path for writing once program has opened it for
// reading (real time, bounded; a program starting on a loaded machine can
// take seconds). The descriptor, or -1 when the program ended or the guard passed.
inline int OpenPipeToReader(const std::string& path, Program& program, int guardMs = kPeerGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    // Without a reader a non-blocking open fails with ENXIO.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || !program.Running() || std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Writes all of data to fd; false when it could not.
inline bool WriteAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size != 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The 30 bytes of key and salt in base64, as SDES and ffmpeg take them.
inline std::string KeyParams(const sRTPInfo2& key) {
  uint8_t material[30];
  std::memcpy(material, key.key, 16);
  std::memcpy(material + 16, key.salt, 14);
  std::string out(41, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), material, sizeof material);
  out.resize(static_cast<size_t>(len));
  return out;
}

inline sRTPInfo2 TestKey(uint8_t seed) {
  sRTPInfo2 key{};
  key.dwAlgId = 1;
  key.wKeyLength = 16;
  key.wSaltLength = 14;
  for (int i = 0; i < 16; ++i) key.key[i] = static_cast<uint8_t>(seed + i * 7);
  for (int i = 0; i < 14; ++i) key.salt[i] = static_cast<uint8_t>(0x11 * (i + 1) ^ seed);
  return key;
}

// An SDP for ffmpeg receiving G.711 (payload type 8 A-law, 0 mu-law) on port, SRTP when key is given.
inline void WriteSdp(const std::string& path, uint16_t port, bool alaw, const sRTPInfo2* key) {
  std::ofstream sdp(path);
  sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halvo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
  sdp << "m=audio " << port << (key != nullptr ? " RTP/SAVP " : " RTP/AVP ") << (alaw ? 8 : 0) << "\r\n";
  sdp << "a=rtpmap:" << (alaw ? "8 PCMA" : "0 PCMU") << "/8000\r\n";
  if (key != nullptr) sdp << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << KeyParams(*key) << "\r\n";
}

// A tone and a slow glide (317 Hz rising 50 Hz a second): no stretch of 64
// samples, G.711 coded, comes twice within many seconds, so where a run of
// received audio belongs is unambiguous. (Two steady tones repeat each
// second: a run after a second lost looked like one a second earlier.)
inline std::vector<int16_t> Tone(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    pcm[i] = static_cast<int16_t>(
        std::lround(9000.0 * std::sin(2 * M_PI * 1000.0 * t) + 3000.0 * std::sin(2 * M_PI * (317.0 * t + 25.0 * t * t))));
  }
  return pcm;
}

inline std::vector<int16_t> ReadS16(const std::string& path) {
  const std::string bytes = ReadText(path);
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The offset of got's first probe samples inside expected, or -1.
inline long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& got, size_t probe = 64) {
  if (got.size() < probe) return -1;
  for (size_t off = 0; off + probe <= expected.size(); ++off)
    if (std::equal(got.begin(), got.begin() + static_cast<long>(probe), expected.begin() + static_cast<long>(off)))
      return static_cast<long>(off);
  return -1;
}

// How many samples of got, from its start, equal expected from offset on.
inline size_t EqualRun(const std::vector<int16_t>& expected, const std::vector<int16_t>& got, long offset) {
  size_t n = 0;
  while (n < got.size() && static_cast<size_t>(offset) + n < expected.size() &&
         got[n] == expected[static_cast<size_t>(offset) + n])
    ++n;
  return n;
}

// Checks what a receiving stream delivered against the decode of what the
// peer sent: one run of samples a read, silent reads left out. Each run must
// be found in expected after the run before, and the last must end with
// expected's end. Samples may be missing only as the first maxLead (packets
// held back while the source is proved) and where the stream counted packets
// it dropped (its bounded queue drops the oldest when the machine leaves it
// behind): at most dropped packets of packetSamples. "" when all holds, else
// what did not.
inline std::string CheckDeliveries(const std::vector<int16_t>& expected, const std::vector<std::vector<int16_t>>& got,
                                   uint64_t dropped, size_t packetSamples, size_t maxLead) {
  std::ostringstream fault;
  if (got.empty()) return "nothing was delivered";
  auto next = expected.begin();
  size_t missing = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const auto at = std::search(next, expected.end(), got[i].begin(), got[i].end());
    if (at == expected.end() || got[i].empty()) {
      fault << "delivery " << i << " of " << got.size() << " is not the decode of what was sent after the one before";
      return fault.str();
    }
    const auto skipped = static_cast<size_t>(at - next);
    missing += i != 0 ? skipped : skipped > maxLead ? skipped - maxLead : 0;
    next = at + static_cast<long>(got[i].size());
  }
  if (next != expected.end()) {
    fault << "the end of what was sent never came: the last of " << got.size() << " deliveries ends at sample "
          << (next - expected.begin()) << " of " << expected.size() << "; " << missing << " missing before, "
          << dropped << " packets dropped";
    return fault.str();
  }
  if (missing > dropped * packetSamples) {
    fault << missing << " samples missing (" << maxLead << " held back at the start aside), but the stream counted "
          << dropped << " dropped packets of " << packetSamples << " samples";
    return fault.str();
  }
  return "";
}

// True once the deliveries, each found in expected after the one before, reach
// expected's end. (The end alone does not tell: the test tone repeats each second.)
inline bool DeliveredToTheEnd(const std::vector<int16_t>& expected, const std::vector<std::vector<int16_t>>& got) {
  return CheckDeliveries(expected, got, expected.size(), 1, expected.size()).empty();
}

}  // namespace farend

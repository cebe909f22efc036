#pragma once
// Real peers on loopback for the media tests: programs started with an
// argument vector (no shell), free port pairs, SDP and SRTP key text for
// ffmpeg, a test tone, and the alignment of recorded audio with what was sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tests/FreeUdpPorts.h"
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
  // Waits for the program to end by itself (real time, bounded); its exit status or -1.
  int Wait(int guardMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Asks the program to end as it would end on Ctrl-C.
  void Interrupt() {
    if (pid_ > 0) kill(pid_, SIGINT);
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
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

// Waits (real time, bounded) until some process has bound the loopback UDP port.
inline bool AwaitPortTaken(uint16_t port, int guardMs = kPeerGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const bool taken = !BindLoopback(fd, port);
    close(fd);
    if (taken) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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

// Two tones: every sample differs from its neighbours, so alignment is unambiguous.
inline std::vector<int16_t> Tone(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i)
    pcm[i] = static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 8000.0) +
                                              3000.0 * std::sin(2 * M_PI * 317.0 * static_cast<double>(i) / 8000.0)));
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

}  // namespace farend

#pragma once
// Files, ports and samples around the audio peers of a test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/tests/FfmpegListener.h"
#include "wavedrv/tests/PeerProcess.h"

namespace halvo::wavedrv::testing {

// Whether some process has a UDP socket bound to the port (from /proc/net/udp).
inline bool UdpPortBound(uint16_t port) {
  std::ifstream udp("/proc/net/udp");
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(udp, line))
    if (line.find(wanted) != std::string::npos && line.find(wanted) < 30) return true;
  return false;
}

inline bool AwaitUdpPort(uint16_t port) {
  for (int i = 0; i < 3000; ++i) {  // at least a minute: a loaded machine is slow to start a peer
    if (UdpPortBound(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// As above, for a port the program binds: stops early when the program
// ended instead (its log then says why).
inline bool AwaitUdpPort(uint16_t port, PeerProcess& program) {
  for (int i = 0; i < 3000; ++i) {  // at least a minute: a loaded machine is slow to start a peer
    if (UdpPortBound(port)) return true;
    if (!program.Running()) return UdpPortBound(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline bool AwaitFileText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 3000; ++i) {  // at least a minute: a loaded machine is slow to start a peer
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    if (all.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Polls done until it holds or the guard ends; whether it held.
inline bool AwaitCondition(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline std::string ReadText(const std::string& path) {
  const auto bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t skip = 0) {
  std::vector<int16_t> out(bytes.size() > skip ? (bytes.size() - skip) / 2 : 0);
  if (!out.empty()) std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
  return out;
}

inline void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put32(36 + data);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  out.write("data", 4);
  put32(data);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

// The offset in received where the whole of expected starts, or -1.
inline long Align(const std::vector<int16_t>& received, const std::vector<int16_t>& expected, size_t window) {
  if (expected.size() < window) return -1;
  for (size_t o = 0; o + window <= received.size(); ++o)
    if (std::equal(expected.begin(), expected.begin() + static_cast<long>(window), received.begin() + static_cast<long>(o)))
      return static_cast<long>(o);
  return -1;
}

// How many of the frames of expected (frame samples each) the recording
// holds whole and in their order. A frame that is not there (a reader that
// came late lost it, or the unit played silence while it waited for late
// packets) does not stop the search for the ones after it; a frame out of
// its place is not counted.
inline size_t FramesInOrder(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t frame) {
  size_t found = 0;
  auto from = recorded.begin();
  for (size_t at = 0; frame > 0 && at + frame <= expected.size(); at += frame) {
    const auto first = expected.begin() + static_cast<long>(at);
    const auto hit = std::search(from, recorded.end(), first, first + static_cast<long>(frame));
    if (hit == recorded.end()) continue;
    ++found;
    from = hit + static_cast<long>(frame);
  }
  return found;
}

// The frames of expected (numbered from 0) that FramesInOrder does not
// count, for a failure's message.
inline std::string MissingFrames(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected,
                                 size_t frame) {
  std::string missing;
  auto from = recorded.begin();
  for (size_t at = 0; frame > 0 && at + frame <= expected.size(); at += frame) {
    const auto first = expected.begin() + static_cast<long>(at);
    const auto hit = std::search(from, recorded.end(), first, first + static_cast<long>(frame));
    if (hit == recorded.end()) {
      missing += (missing.empty() ? "" : " ") + std::to_string(at / frame);
      continue;
    }
    from = hit + static_cast<long>(frame);
  }
  return missing;
}

// Noise for a player: no sample is (or decodes through G.711 to) silence, so
// that silence in a recording is padding, never the noise itself.
inline std::vector<int16_t> PlayedNoise(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> out(count);
  for (auto& s : out)
    s = static_cast<int16_t>((random() % 2 ? 1 : -1) * std::uniform_int_distribution<int>(64, 12000)(random));
  return out;
}

// Whether received holds every sample of expected from offset on, in order,
// with nothing between them but runs of silence (the decode of either law's
// silence code, or nothing at all): the padding of a period the player's
// unit ran dry in, each run one underrun; their count in *gaps. expected
// holds no silent sample (PlayedNoise).
inline bool WholeInOrder(const std::vector<int16_t>& received, size_t offset, const std::vector<int16_t>& expected,
                         size_t* gaps) {
  *gaps = 0;
  bool inGap = false;
  for (size_t r = offset, e = 0; e < expected.size(); ++r) {
    if (r >= received.size()) return false;
    if (received[r] == expected[e]) {
      ++e;
      inGap = false;
    } else if (received[r] >= -8 && received[r] <= 8) {
      *gaps += inGap ? 0 : 1;
      inGap = true;
    } else {
      return false;
    }
  }
  return true;
}

// Waits (a minute at most) until the raw recording at path holds the last
// frame of expected: the recorder took all it will be sent.
inline bool AwaitRecordingEnd(const std::string& path, const std::vector<int16_t>& expected, size_t frame) {
  if (expected.size() < frame) return false;
  const std::vector<int16_t> last(expected.end() - static_cast<long>(frame), expected.end());
  return AwaitCondition([&] { return Align(Samples(ReadFile(path)), last, frame) >= 0; }, std::chrono::seconds(60));
}

// The underruns aplay told of on its standard error.
inline size_t UnderrunsTold(const std::string& aplayLog) {
  size_t count = 0;
  for (size_t at = aplayLog.find("underrun!!!"); at != std::string::npos; at = aplayLog.find("underrun!!!", at + 1))
    ++count;
  return count;
}

// The frames the driver reported lost on its output: recorded bytes of
// frameBytes each period, and datagrams of one frame each (refused for want
// of a buffer, or not played because they broke the sequence).
inline size_t LostFrames(const std::string& output, size_t frameBytes) {
  size_t frames = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long count = 0;
    const size_t overrun = line.find("input overrun: ");
    if (overrun != std::string::npos && std::sscanf(line.c_str() + overrun, "input overrun: %llu", &count) == 1)
      frames += static_cast<size_t>((count + frameBytes - 1) / frameBytes);
    const size_t card = line.find("card ");
    const bool datagrams = line.find("received datagrams lost") != std::string::npos ||
                           line.find("received datagrams not played") != std::string::npos;
    if (datagrams && card != std::string::npos &&
        std::sscanf(line.c_str() + card, "card %*u: %llu", &count) == 1)
      frames += static_cast<size_t>(count);
  }
  return frames;
}

// An SDP file for a plain G.711 RTP stream (A-law or mu-law) to port on loopback.
inline void WriteG711Sdp(const std::string& path, uint16_t port, bool alaw) {
  std::ofstream(path) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halvo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      << "m=audio " << port << " RTP/AVP " << (alaw ? 8 : 0) << "\r\na=rtpmap:"
                      << (alaw ? "8 PCMA" : "0 PCMU") << "/8000\r\n";
}

// ffmpeg (at program) recording the stream that sdp describes into out as raw
// 16-bit samples, flushed packet by packet, until it is ended: a time limit
// would count a gap in the stream (a starved sender) as audio.
inline bool StartRecorder(PeerProcess& ffmpeg, const std::string& program, const std::string& sdp,
                          const std::string& out, const std::string& log) {
  return ffmpeg.Start(::halvo::testing::FfmpegSdpListener(
                          {program, "-hide_banner", "-loglevel", "error", "-nostdin"}, sdp, "file,udp,rtp",
                          {"-f", "s16le", "-ac", "1", "-ar", "8000", "-flush_packets", "1", "-y", out}),
                      log);
}

// The audio peers of a test and the ALSA configuration that names the
// plug-in built for the tests.
struct AudioPeers {
  std::string aplay, arecord, ffmpeg;
  bool Found() const { return !aplay.empty() && !arecord.empty() && !ffmpeg.empty(); }
};
inline AudioPeers FindAudioPeers(const std::string& alsaTestConfig) {
  setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + alsaTestConfig).c_str(), 1);
  return {FindProgram("aplay"), FindProgram("arecord"), FindProgram("ffmpeg")};
}
inline constexpr const char* kAudioPeersMissing = "aplay, arecord and ffmpeg come with scripts/setup.sh (alsa-utils, ffmpeg)";

}  // namespace halvo::wavedrv::testing

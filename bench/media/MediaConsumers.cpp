// The audio consumers of the media bench, a process of their own as an
// application's would be: every CTI port's media channel opened through the
// endpoint interface once the provider wrote its far end and codec into the
// channel's shared record (the records are looked at every millisecond), and
// fed in real time: each written frame carries its number, so the receiving
// side counts the frames lost between two it got.
//
//   media_bench_consumers FIRST_PORT PAIRS     (run by media_bench)
// Standard input, a line each: "channels ID...", "window", "end"; its end
// closes everything. Standard output answers "ready", "started N",
// "window-begun", and after "end" one "result ..." line, a "seen PORT NS"
// line for each channel whose far end (PORT) it saw in the record, a
// "first PORT NS" line for every destination port sent to, and "done".
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/media/FirstSendHook.h"
#include "bench/rigs/ProcessUsage.h"
#include "codecs/tests/G711Reference.h"
#include "rovido/base/RtpError.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "rovido/tsp/TspApi.h"

namespace {

using halvo::bench::CpuSeconds;
using halvo::bench::MonotonicNs;
using halvo::bench::RssKb;

namespace g711 = halvo::test::g711ref;
// Reads queued for a second of audio, as an application that records does;
// writes a few frames ahead of the send pump.
constexpr int kReadsQueued = 50, kWritesQueued = 5;
constexpr uint8_t kSignature = 0x55;
std::atomic<bool> gRunning{true};

// How one direction's frames are written and read: as the codes themselves
// (an 8-bit G.711 application format) or as 16-bit samples of the law's decode.
struct Coding {
  bool samples = false;
  bool alaw = false;
  size_t Width() const { return samples ? 2 : 1; }
  void Put(uint8_t* frame, size_t i, uint8_t code) const {
    if (!samples) {
      frame[i] = code;
      return;
    }
    const int16_t v = alaw ? g711::AlawDecoded(code) : g711::UlawDecoded(code);
    std::memcpy(frame + 2 * i, &v, 2);
  }
  // The code of position i; -1 when the sample is no decode of a code.
  int Get(const uint8_t* frame, size_t i) const {
    if (!samples) return frame[i];
    static const std::array<int, 65536> ulaw = Inverse(false), alawTable = Inverse(true);
    int16_t v = 0;
    std::memcpy(&v, frame + 2 * i, 2);
    return (alaw ? alawTable : ulaw)[static_cast<uint16_t>(v)];
  }
  static std::array<int, 65536> Inverse(bool alaw) {
    std::array<int, 65536> t{};
    t.fill(-1);
    for (int c = 0; c < 256; ++c) {
      const int16_t v = alaw ? g711::AlawDecoded(uint8_t(c)) : g711::UlawDecoded(uint8_t(c));
      if (t[static_cast<uint16_t>(v)] < 0) t[static_cast<uint16_t>(v)] = c;
    }
    return t;
  }
};

Coding CodingOf(const WAVEFORMATEX& app, const WAVEFORMATEX& network) {
  Coding c;
  c.samples = app.wBitsPerSample == 16;
  c.alaw = (c.samples ? network.wFormatTag : app.wFormatTag) == WAVE_FORMAT_ALAW;
  return c;
}

// The frame's number in six-bit digits (codes 0x10..0x4F, which every
// G.711 path carries unchanged), a signature, then a fixed tail.
void Mark(const Coding& c, uint8_t* frame, size_t samples, uint32_t number) {
  for (size_t i = 0; i < 4; ++i) c.Put(frame, i, static_cast<uint8_t>(0x10 + ((number >> (6 * i)) & 63)));
  c.Put(frame, 4, kSignature);
  for (size_t i = 5; i < samples; ++i) c.Put(frame, i, static_cast<uint8_t>(0x20 + i % 64));
}
bool NumberOf(const Coding& c, const uint8_t* frame, size_t samples, uint32_t* number) {
  if (samples < 5 || c.Get(frame, 4) != kSignature) return false;
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int code = c.Get(frame, i);
    if (code < 0x10 || code > 0x4F) return false;
    n |= static_cast<uint32_t>(code - 0x10) << (6 * i);
  }
  *number = n;
  return true;
}

// A frame of one value throughout: what a stream fills in when it has no audio.
bool Silent(const uint8_t* frame, uint32_t length) {
  for (uint32_t i = 1; i < length; ++i)
    if (frame[i] != frame[0]) return false;
  return true;
}

struct Counts {
  uint64_t sent = 0, received = 0, lost = 0, reordered = 0, unmarked = 0, garbled = 0;
};

struct Channel {
  uint32_t id = 0;
  void* endpoint = nullptr;
  uint16_t farEnd = 0;
  int64_t seenNs = 0;  // when this process first saw the far end in the record
  Coding out, in;
  uint32_t outBytes = 0, inBytes = 0;
  std::vector<std::vector<uint8_t>> writes, reads;
  std::mutex lock;  // the counts: a channel's buffers come back on any pool thread
  uint32_t next = 0;
  bool seen = false;
  uint32_t last = 0;
  Counts counts, base;
};

std::vector<std::unique_ptr<Channel>> gChannels;
std::atomic<uint64_t> gSocketErrors{0};

void Returned(void*, void*, uint32_t status, void* buffer, uint32_t length, void* param, bool, int32_t kind) {
  auto* c = static_cast<Channel*>(param);
  if (c == nullptr) {
    ++gSocketErrors;
    return;
  }
  if (status != 0 || buffer == nullptr) return;  // ended by the close
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (kind == 2) {
    uint32_t number = 0;
    {
      std::lock_guard<std::mutex> guard(c->lock);
      ++c->counts.sent;
      number = c->next++;
    }
    if (!gRunning) return;
    Mark(c->out, bytes, c->outBytes / c->out.Width(), number);
    EpWrite(c->endpoint, bytes, c->outBytes, c, &Returned);
    return;
  }
  uint32_t number = 0;
  const bool marked = NumberOf(c->in, bytes, length / c->in.Width(), &number);
  {
    std::lock_guard<std::mutex> guard(c->lock);
    if (!marked) {
      ++c->counts.unmarked;
      if (!Silent(bytes, length)) ++c->counts.garbled;
    } else {
      ++c->counts.received;
      if (c->seen && number <= c->last) {
        ++c->counts.reordered;
      } else {
        if (c->seen) c->counts.lost += number - c->last - 1;
        c->seen = true;
        c->last = number;
      }
    }
  }
  if (gRunning) EpRead(c->endpoint, bytes, c->inBytes, c, &Returned);
}

// Opens and starts the channel's endpoint; false when it did not open.
bool Open(Channel& c) {
  c.endpoint = EpOpenById(c.id, 3, &Returned);
  if (c.endpoint == nullptr) return false;
  void* send = _EpGetStreamHandleByDir(c.endpoint, 2);
  void* receive = _EpGetStreamHandleByDir(c.endpoint, 1);
  WAVEFORMATEX appOut{}, netOut{}, netIn{}, appIn{};
  EpStreamCodecInGet(send, &appOut);
  EpStreamCodecOutGet(send, &netOut);
  EpStreamCodecInGet(receive, &netIn);
  EpStreamCodecOutGet(receive, &appIn);
  c.out = CodingOf(appOut, netOut);
  c.in = CodingOf(appIn, netIn);
  c.outBytes = appOut.nAvgBytesPerSec * std::max<uint32_t>(1, _RtpStreamPcktInSizeMsGet(send)) / 1000;
  c.inBytes = appIn.nAvgBytesPerSec * std::max<uint32_t>(1, _RtpStreamPcktOutSizeMsGet(receive)) / 1000;
  c.writes.assign(kWritesQueued, std::vector<uint8_t>(c.outBytes));
  c.reads.assign(kReadsQueued, std::vector<uint8_t>(c.inBytes));
  for (auto& r : c.reads) EpRead(c.endpoint, r.data(), c.inBytes, &c, &Returned);
  for (auto& w : c.writes) {
    Mark(c.out, w.data(), c.outBytes / c.out.Width(), c.next++);
    EpWrite(c.endpoint, w.data(), c.outBytes, &c, &Returned);
  }
  return EpStart(c.endpoint, 3, nullptr);
}

// The far end's port once the provider wrote it and its codec into the
// channel's record (the codec comes last); 0 before.
uint16_t FarEndPort(uint32_t id) {
  WAVEFORMATEX network{};
  if (_TspIdRemoteCodecGet(id, &network) != 0 || network.wFormatTag == 0) return 0;
  sRTPAddrInfo remote{};
  return _TspIdRemoteAddrPortGet(id, &remote) == 0 ? _RtpAddrGetPort(&remote) : 0;
}

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: media_bench_consumers FIRST_PORT PAIRS (run by media_bench)\n"), 2;
  const int first = std::atoi(argv[1]), pairs = std::atoi(argv[2]);
  if (first < 1024 || first > 65534 || pairs < 1 || pairs > 32000)
    return std::fprintf(stderr, "the port pool %s %s is no pool\n", argv[1], argv[2]), 2;
  _RovIdoTraceLevelSet(0);
  sRTPAddrInfo loopback{};
  _StringToRtpAddr("127.0.0.1", &loopback);
  if (!EpApiInit([](int, const char*) {}, static_cast<unsigned short>(first), static_cast<unsigned short>(pairs), 0,
                 &loopback))
    return std::fprintf(stderr, "the media library did not open (error %d)\n", EpApiGetLastError()), 1;
  const long rssBefore = RssKb();
  Say("ready");

  std::thread opener;
  std::atomic<unsigned> started{0}, openFailures{0};
  double cpuBase = 0;
  auto windowStart = std::chrono::steady_clock::now();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "channels" && !opener.joinable()) {
      uint32_t id = 0;
      while (words >> id) {
        gChannels.push_back(std::make_unique<Channel>());
        gChannels.back()->id = id;
      }
      // The records are this process's to read once it looked for one channel.
      if (!gChannels.empty()) {
        if (void* early = EpOpenById(gChannels[0]->id, 3, &Returned)) EpClose(early, 3);
      }
      opener = std::thread([&] {
        std::vector<Channel*> pending;
        for (auto& c : gChannels) pending.push_back(c.get());
        bool told = false;
        while (gRunning) {
          for (auto it = pending.begin(); it != pending.end();) {
            if ((*it)->farEnd == 0 && ((*it)->farEnd = FarEndPort((*it)->id)) != 0) (*it)->seenNs = MonotonicNs();
            if ((*it)->farEnd == 0) {
              ++it;
            } else if (Open(**it)) {
              ++started;
              it = pending.erase(it);
            } else {
              ++openFailures;
              if ((*it)->endpoint != nullptr) EpClose((*it)->endpoint, 3);
              (*it)->endpoint = nullptr;
              ++it;
            }
          }
          if (pending.empty() && !told) {
            Say("started " + std::to_string(started.load()));
            told = true;
          }
          if (pending.empty()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    } else if (verb == "window") {
      for (auto& c : gChannels) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->base = c->counts;
      }
      cpuBase = CpuSeconds();
      windowStart = std::chrono::steady_clock::now();
      Say("window-begun");
    } else if (verb == "end") {
      const double cpu = CpuSeconds() - cpuBase;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
      Counts total;
      for (auto& c : gChannels) {
        std::lock_guard<std::mutex> guard(c->lock);
        total.sent += c->counts.sent - c->base.sent;
        total.received += c->counts.received - c->base.received;
        total.lost += c->counts.lost - c->base.lost;
        total.reordered += c->counts.reordered - c->base.reordered;
        total.unmarked += c->counts.unmarked - c->base.unmarked;
        total.garbled += c->counts.garbled - c->base.garbled;
      }
      std::ostringstream r;
      r << "result sent=" << total.sent << " received=" << total.received << " lost=" << total.lost
        << " reordered=" << total.reordered << " unmarked=" << total.unmarked << " garbled=" << total.garbled << " started=" << started.load()
        << " open_failures=" << openFailures.load() << " socket_errors=" << gSocketErrors.load()
        << " cpu_s=" << cpu << " window_s=" << seconds << " rss_before_kb=" << rssBefore << " rss_kb=" << RssKb();
      Say(r.str());
      for (auto& c : gChannels)
        if (c->seenNs != 0) Say("seen " + std::to_string(c->farEnd) + " " + std::to_string(c->seenNs));
      for (const halvo::bench::FirstSend& f : halvo::bench::FirstSends())
        Say("first " + std::to_string(f.port) + " " + std::to_string(f.monotonicNs));
      Say("done");
    }
  }
  gRunning = false;
  if (opener.joinable()) opener.join();
  for (auto& c : gChannels)
    if (c->endpoint != nullptr) EpClose(c->endpoint, 3);
  EpApiClose();
  return 0;
}

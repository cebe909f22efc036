#pragma once
// The counter category of the media library and its nine counters, as the
// counter library defines them for the performance registration and as the
// collector reports them. The offsets are those of the instance record the
// media library publishes (rovido/perf).
#include <array>
#include <cstdint>
#include <vector>

namespace halvo::rtpperf {

inline constexpr uint32_t kRawCount = 0x00010000;  // a raw 32-bit count
inline constexpr uint32_t kDetailNovice = 100;
inline constexpr const char* kAppName = "RovIdoPerfMon";

struct CategoryDefinition {
  uint32_t id;
  const char* name;
  const char* help;
  uint32_t detail;
  uint32_t defaultCounter;
  bool instances;
  uint32_t structBytes;
  uint32_t maxInstanceNameChars;
};

struct CounterDefinition {
  uint32_t id;
  const char* name;
  const char* help;
  uint32_t type;
  uint32_t detail;
  uint32_t offset;
  int32_t defaultScale;
};

inline constexpr CategoryDefinition kCategory = {
    0, "RTP Library Performance Counters", "Performance counters for RTP Library", kDetailNovice, 0, true, 56, 64};

inline constexpr std::array<CounterDefinition, 9> kCounters = {{
    {1, "Streams", "Number of Active RTP Streams", kRawCount, kDetailNovice, 20, 0},
    {2, "Connections", "Number of Active Connections", kRawCount, kDetailNovice, 24, 0},
    {3, "Sessions", "Number of Active Sessions", kRawCount, kDetailNovice, 28, 0},
    {4, "BandwidthIn", "Average bandwidth for In RTP streams", kRawCount, kDetailNovice, 32, 5},
    {5, "BandwidthOut", "Average bandwidth for Out RTP streams", kRawCount, kDetailNovice, 36, 5},
    {6, "BandwidthAll", "Average bandwidth for In/Out RTP streams", kRawCount, kDetailNovice, 40, 5},
    {7, "BytesRcvd", "RTP data bytes received by RTP stream / process", kRawCount, kDetailNovice, 44, 5},
    {8, "BytesSend", "RTP data bytes sent by RTP stream / process", kRawCount, kDetailNovice, 48, 5},
    {9, "RtpPacketsMissed", "Current RTP data packets missed by RTP stream / process", kRawCount, kDetailNovice, 52,
     5},
}};

// The "Map" value of the registration: the definitions the media library's
// publisher loads. Little-endian 32-bit words: version 1, category count 1;
// the category (id, name index, help index, detail, default counter,
// instances 0/1, structure bytes, instance name characters, counter count);
// then per counter (id, name index, help index, type, detail, offset,
// default scale, size 4). Names take the even indexes from firstIndex on
// (category first), each help text the index after its name.
std::vector<uint8_t> EncodeMap(uint32_t firstIndex);

}  // namespace halvo::rtpperf

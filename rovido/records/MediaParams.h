#pragma once
// The small fixed-layout records that carry one media direction's settings:
// SRTP key material, silence settings, and the direction itself. They sit in
// shared memory and in exported records, so their layouts are byte-exact.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// SRTP master key and salt of one direction (40 bytes).
struct sRTPInfo2 {
  uint32_t dwAlgId;       // 0: no SRTP; otherwise the default policy
  uint16_t wKeyLength;    // bytes of key that count
  uint16_t wSaltLength;   // bytes of salt that count
  uint8_t key[16];
  uint8_t salt[16];
};

// Silence settings of one direction, also a detector's working record (20 bytes).
struct RTPSIL {
  int32_t mode;       // 0 off; any other value on
  int32_t hangover;   // milliseconds
  int32_t threshold;  // energy threshold (low 16 bits as a sample value)
  uint32_t counter;   // the detector's working counter
  int32_t talking;    // the detector's working flag
};
#pragma pack(pop)

static_assert(sizeof(sRTPInfo2) == 40);
static_assert(offsetof(sRTPInfo2, key) == 8 && offsetof(sRTPInfo2, salt) == 24);
static_assert(sizeof(RTPSIL) == 20);

// 1 receive ("In"), 2 send ("Out"), 3 both; used as a bit mask by the TSP interface.
enum eStreamDirection : int32_t { eStreamIn = 1, eStreamOut = 2, eStreamInOut = 3 };

inline bool RtpDirHasIn(int dir) { return (dir & eStreamIn) != 0; }
inline bool RtpDirHasOut(int dir) { return (dir & eStreamOut) != 0; }

// True when the record asks for SRTP (a non-zero algorithm id, whatever the lengths).
inline bool RtpSrtpWanted(const sRTPInfo2& info) { return info.dwAlgId != 0; }
// The key and salt bytes that count, never more than the arrays hold: the
// lengths may come from another process.
inline size_t RtpSrtpKeyBytes(const sRTPInfo2& info) { return info.wKeyLength < 16 ? info.wKeyLength : 16; }
inline size_t RtpSrtpSaltBytes(const sRTPInfo2& info) { return info.wSaltLength < 16 ? info.wSaltLength : 16; }

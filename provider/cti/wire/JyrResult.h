#pragma once
// The wire layer's results: 0, or one of these codes. They lie in the CTI
// error range (bits 0x8CC00000 set) at numbers no server sends, so a caller
// may pass them on where a CTI result is expected.
#include "platform/base/Types.h"

enum class JyrResult : DWORD {
  Ok = 0,
  NoDecoder = 0x8CCC8001,        // the header was copied but the number has no decoder
  Malformed = 0x8CCC8002,        // the message contradicts itself
  MessageTooLarge = 0x8CCC8003,  // an encoder was handed more than the buffer holds
};

// The header was copied but the number has no decoder.
inline constexpr DWORD JYR_RESULT_NO_DECODER = DWORD(JyrResult::NoDecoder);
// The message contradicts itself (a size, offset or count outside the
// received bytes, or a parsed copy that would outgrow its buffer). Nothing of
// the parsed copy but the header may be used.
inline constexpr DWORD JYR_RESULT_MALFORMED = DWORD(JyrResult::Malformed);
// An encoder was handed more data than the message buffer can hold.
inline constexpr DWORD JYR_RESULT_MESSAGE_TOO_LARGE = DWORD(JyrResult::MessageTooLarge);

// The name of a wire result ("JYR_RESULT_MALFORMED"), or nullptr for a code
// of no wire result (0 included).
const char* jyrResultName(DWORD code);

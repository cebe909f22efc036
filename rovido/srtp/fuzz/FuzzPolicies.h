#pragma once
// The receiving policies of the unprotect fuzz target: the first input octet
// picks one, the rest is the packet. The seed corpus was protected with the
// matching sending policies, so every seed unprotects.
#include <cstdint>

#include "rovido/srtp/Srtp.h"

namespace srtp_fuzz {

constexpr int kPolicyCount = 5;
constexpr uint32_t kSpecificSsrc = 0x12345678;

inline const uint8_t* MasterKey() {
  static const uint8_t key[46] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F, 0xA3, 0x2C,
                                  0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD, 0x49, 0x8A, 0xFE, 0xEB,
                                  0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                  0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
  return key;
}

// Policy `which` (0 to kPolicyCount - 1) for the receiving or the sending side.
inline srtp_policy Policy(int which, bool sending) {
  srtp_policy p = {};
  crypto_policy_set_rtp_default(&p.rtp);
  switch (which) {
    case 1:  // a stream known in advance
      break;
    case 2:  // 32-bit tag
      p.rtp.auth_tag_len = 4;
      break;
    case 3:  // keystream prefix as the tag, AES-256
      p.rtp.cipher_key_len = 46;
      p.rtp.auth_type = NULL_AUTH;
      p.rtp.auth_key_len = 0;
      p.rtp.auth_tag_len = 4;
      break;
    case 4:  // authentication only, small window
      p.rtp.sec_serv = sec_serv_auth;
      p.window_size = 64;
      break;
    default:
      break;
  }
  p.rtcp = p.rtp;
  if (which == 1)
    p.ssrc = {ssrc_specific, kSpecificSsrc};
  else
    p.ssrc = {sending ? ssrc_any_outbound : ssrc_any_inbound, 0};
  p.key = const_cast<uint8_t*>(MasterKey());
  return p;
}

}  // namespace srtp_fuzz

#pragma once
// SRTP protection of RTP packets (RFC 3711): sessions built from policies,
// streams per SSRC cloned from a template, protect and unprotect in place.
#include <cstdint>

#include "rovido/srtp/SrtpStatus.h"
#include "rovido/srtp/kernel/CryptoTypes.h"
#include "rovido/srtp/replay/KeyLimit.h"
#include "rovido/srtp/replay/ReplayDatabase.h"

enum sec_serv_t : int32_t {
  sec_serv_none = 0,
  sec_serv_conf = 1,
  sec_serv_auth = 2,
  sec_serv_conf_and_auth = 3,
};

struct crypto_policy {
  int32_t cipher_type;
  int32_t cipher_key_len;  // octets; for AES counter mode session key plus 14-octet salt
  int32_t auth_type;
  int32_t auth_key_len;
  int32_t auth_tag_len;  // 0 when the authentication service is off
  sec_serv_t sec_serv;
};

enum ssrc_type_t : int32_t {
  ssrc_undefined = 0,
  ssrc_specific = 1,
  ssrc_any_inbound = 2,
  ssrc_any_outbound = 3,
};

struct ssrc_t {
  ssrc_type_t type;
  uint32_t value;  // host order
};

struct srtp_policy {
  ssrc_t ssrc;
  crypto_policy rtp;
  crypto_policy rtcp;
  unsigned char* key;    // master key followed at once by the master salt
  uint32_t window_size;  // RTP replay window in packets; 0 means 128, else 64 to 32767
  int32_t allow_repeat_tx;
  srtp_policy* next;
};

enum direction_t : int32_t { dir_unknown = 0, dir_srtp_sender = 1, dir_srtp_receiver = 2 };

struct srtp_stream {
  uint32_t ssrc;  // network order, as in packets
  cipher* rtp_cipher;
  auth* rtp_auth;
  rdbx rtp_rdbx;
  sec_serv_t rtp_services;
  cipher* rtcp_cipher;
  auth* rtcp_auth;
  rdb rtcp_rdb;
  sec_serv_t rtcp_services;
  key_limit_t limit;
  direction_t direction;
  int32_t allow_repeat_tx;
  srtp_stream* next;
};

// The streams of a session by SSRC (defined with the stream operations).
struct srtp_stream_index;

struct srtp_session {
  srtp_stream* stream_list;      // newest first
  srtp_stream* stream_template;  // null when none
  srtp_stream_index* stream_index;  // the list's streams by SSRC: lookups in constant time
  uint32_t stream_count;            // streams in the list
  uint32_t streams_refused;         // unauthenticated packets dropped at the stream bound
};
using srtp_t = srtp_session*;

enum srtp_event_t : int32_t {
  event_ssrc_collision = 0,
  event_key_soft_limit = 1,
  event_key_hard_limit = 2,
  event_packet_index_limit = 3,
};

struct srtp_event_data {
  srtp_session* session;
  srtp_stream* stream;
  srtp_event_t event;
};
using srtp_event_handler_func_t = void (*)(srtp_event_data* data);

// Called with every event; null drops them.
extern srtp_event_handler_func_t srtp_event_handler;
extern debug_module_t mod_srtp;

constexpr uint32_t kSrtpTemplateSsrc = 0xDECAFBAD;
// Without the authentication service anyone can make a session clone a
// stream for each new SSRC: beyond this many streams such packets are
// dropped (err_status_no_ctx) and counted in streams_refused.
constexpr uint32_t kSrtpMaxUnauthenticatedStreams = 256;

err_status_t srtp_init();
void crypto_policy_set_rtp_default(crypto_policy* p);
err_status_t srtp_create(srtp_t* session, const srtp_policy* policy);
err_status_t srtp_dealloc(srtp_t session);
// The packet is 32-bit aligned in a buffer with room for the tag after it.
err_status_t srtp_protect(srtp_t ctx, void* rtp_hdr, int* pkt_octet_len);
err_status_t srtp_unprotect(srtp_t ctx, void* srtp_hdr, int* pkt_octet_len);
void srtp_event_reporter(srtp_event_data* data);

// Stream operations of a session.
err_status_t srtp_stream_alloc(srtp_stream** str_ptr, const srtp_policy* p);
err_status_t srtp_stream_init(srtp_stream* srtp, const srtp_policy* p);
err_status_t srtp_stream_clone(const srtp_stream* stream_template, uint32_t ssrc, srtp_stream** str_ptr);
// Releases what the stream owns (not what it shares with the template) and the record.
err_status_t srtp_stream_dealloc(srtp_session* session, srtp_stream* stream);
srtp_stream* srtp_get_stream(srtp_session* srtp, uint32_t ssrc);
// Puts a stream at the head of the session's list and indexes it; false when
// memory for the index ran out (the stream is then not added).
bool srtp_add_stream(srtp_session* session, srtp_stream* stream);
// Releases the session's index (the streams stay).
void srtp_release_index(srtp_session* session);
// The first address of each piece of state a protect or unprotect of the
// session's newest stream reads (the session, the stream, its cipher and
// authentication records and their states, its key limit, its replay
// window: each an allocation of its own), with the bytes from there, for a
// caller that asks the cache for them ahead of the packet. Writes at most
// max pairs and returns how many. Reads the session (its owner serialises that).
struct srtp_hot_span {
  const void* at;
  uint32_t bytes;
};
int srtp_hot_spans(const srtp_session* session, srtp_hot_span* out, int max);

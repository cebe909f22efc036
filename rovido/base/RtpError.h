#pragma once
// The media library's error codes and the calling thread's last error.
#include "rovido/base/Export.h"

enum : int {
  RTP_ERR_TLS = 16001,
  RTP_ERR_NOT_OPEN = 16002,
  RTP_ERR_ALREADY_OPEN = 16003,
  RTP_ERR_PARAM_INVALID = 16004,
  RTP_ERR_REGISTRY = 16005,
  RTP_ERR_NO_MEMORY = 16006,
  RTP_ERR_NOT_FOUND = 16100,
  RTP_ERR_CODEC_IN_USE = 16101,
  RTP_ERR_NO_STREAM = 16102,
  RTP_ERR_SESSION_HANDLE = 16200,
  RTP_ERR_CONNECTION_HANDLE = 16201,
  RTP_ERR_STREAM_HANDLE = 16202,
  RTP_ERR_STREAM_OPEN = 16205,
  RTP_ERR_NO_TIMER = 16300,
  RTP_ERR_TIMER_CALLBACK = 16301,
  RTP_ERR_NO_ADDRESS = 16400,
  RTP_ERR_REMOTE_ADDRESS = 16401,
  RTP_ERR_NO_PORT = 16402,
  RTP_ERR_REMOTE_PORT = 16403,
  RTP_ERR_FAMILY_MISMATCH = 16404,
  RTP_ERR_CODEC_NOT_SET = 16500,
  RTP_ERR_CODEC_NOT_FOUND = 16501,
  RTP_ERR_STREAM_CLOSING = 16600,
  // A stream asked for SRTP that could not be set up: it is not started rather than sent in the clear.
  RTP_ERR_SRTP = 16700,
  EP_ERR_PARAM_INVALID = 17003,
  EP_ERR_NO_FAMILY_ADDRESS = 17100,
  EP_ERR_PORT_IN_USE = 17101,
  EP_ERR_HANDLE = 17102,
  EP_ERR_RCV_STARTED = 17103,
  EP_ERR_SEND_STARTED = 17104,
  EP_ERR_RCV_ADDR_CHANGED = 17105,
  EP_ERR_SEND_ADDR_CHANGED = 17106,
  TSP_ERR_NOT_INITIALIZED = 18002,
  TSP_ERR_PARAM_INVALID = 18003,
  // The channel records' lock was not had within its bound: another holder
  // kept it (stopped, hung or starved of the processor); nothing was done.
  TSP_ERR_RECORDS_BUSY = 18004,
  TSP_ERR_ID_NOT_FOUND = 18100,
  TSP_ERR_ID_EXISTS = 18101,
  TSP_ERR_NO_FREE_ID = 18102,
  TSP_ERR_NO_ADDRESS = 18202,
};

// The lowest and highest code of the library's own errors.
inline constexpr int kRtpErrorFirst = 16000;
inline constexpr int kRtpErrorLast = 18999;

// The name of a code of the table above ("RTP_ERR_NO_PORT"), or null.
const char* RtpErrorName(int code);

// The library's setter: stores code as the calling thread's last error and returns it.
int RtpErrorSet(int code);
// Writes the calling thread's last error to out.
void RtpErrorGetInto(int* out);

extern "C" {
ROVIDO_API int _RtpGetLastError();
ROVIDO_API int EpApiGetLastError();
// Stores code and returns the value then in force.
ROVIDO_API int _RtpSetLastError(int code);
}

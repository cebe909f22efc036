#include "rovido/base/RtpError.h"

#include <iterator>

namespace {
// Each thread's own word; a thread that never set it reads 0.
thread_local int tLastError = 0;

struct Named {
  int code;
  const char* name;
};
constexpr Named kNames[] = {
    {RTP_ERR_TLS, "RTP_ERR_TLS"},
    {RTP_ERR_NOT_OPEN, "RTP_ERR_NOT_OPEN"},
    {RTP_ERR_ALREADY_OPEN, "RTP_ERR_ALREADY_OPEN"},
    {RTP_ERR_PARAM_INVALID, "RTP_ERR_PARAM_INVALID"},
    {RTP_ERR_REGISTRY, "RTP_ERR_REGISTRY"},
    {RTP_ERR_NO_MEMORY, "RTP_ERR_NO_MEMORY"},
    {RTP_ERR_NOT_FOUND, "RTP_ERR_NOT_FOUND"},
    {RTP_ERR_CODEC_IN_USE, "RTP_ERR_CODEC_IN_USE"},
    {RTP_ERR_NO_STREAM, "RTP_ERR_NO_STREAM"},
    {RTP_ERR_SESSION_HANDLE, "RTP_ERR_SESSION_HANDLE"},
    {RTP_ERR_CONNECTION_HANDLE, "RTP_ERR_CONNECTION_HANDLE"},
    {RTP_ERR_STREAM_HANDLE, "RTP_ERR_STREAM_HANDLE"},
    {RTP_ERR_STREAM_OPEN, "RTP_ERR_STREAM_OPEN"},
    {RTP_ERR_NO_TIMER, "RTP_ERR_NO_TIMER"},
    {RTP_ERR_TIMER_CALLBACK, "RTP_ERR_TIMER_CALLBACK"},
    {RTP_ERR_NO_ADDRESS, "RTP_ERR_NO_ADDRESS"},
    {RTP_ERR_REMOTE_ADDRESS, "RTP_ERR_REMOTE_ADDRESS"},
    {RTP_ERR_NO_PORT, "RTP_ERR_NO_PORT"},
    {RTP_ERR_REMOTE_PORT, "RTP_ERR_REMOTE_PORT"},
    {RTP_ERR_FAMILY_MISMATCH, "RTP_ERR_FAMILY_MISMATCH"},
    {RTP_ERR_CODEC_NOT_SET, "RTP_ERR_CODEC_NOT_SET"},
    {RTP_ERR_CODEC_NOT_FOUND, "RTP_ERR_CODEC_NOT_FOUND"},
    {RTP_ERR_STREAM_CLOSING, "RTP_ERR_STREAM_CLOSING"},
    {RTP_ERR_SRTP, "RTP_ERR_SRTP"},
    {EP_ERR_PARAM_INVALID, "EP_ERR_PARAM_INVALID"},
    {EP_ERR_NO_FAMILY_ADDRESS, "EP_ERR_NO_FAMILY_ADDRESS"},
    {EP_ERR_PORT_IN_USE, "EP_ERR_PORT_IN_USE"},
    {EP_ERR_HANDLE, "EP_ERR_HANDLE"},
    {EP_ERR_RCV_STARTED, "EP_ERR_RCV_STARTED"},
    {EP_ERR_SEND_STARTED, "EP_ERR_SEND_STARTED"},
    {EP_ERR_RCV_ADDR_CHANGED, "EP_ERR_RCV_ADDR_CHANGED"},
    {EP_ERR_SEND_ADDR_CHANGED, "EP_ERR_SEND_ADDR_CHANGED"},
    {TSP_ERR_NOT_INITIALIZED, "TSP_ERR_NOT_INITIALIZED"},
    {TSP_ERR_PARAM_INVALID, "TSP_ERR_PARAM_INVALID"},
    {TSP_ERR_RECORDS_BUSY, "TSP_ERR_RECORDS_BUSY"},
    {TSP_ERR_ID_NOT_FOUND, "TSP_ERR_ID_NOT_FOUND"},
    {TSP_ERR_ID_EXISTS, "TSP_ERR_ID_EXISTS"},
    {TSP_ERR_NO_FREE_ID, "TSP_ERR_NO_FREE_ID"},
    {TSP_ERR_NO_ADDRESS, "TSP_ERR_NO_ADDRESS"},
};
}  // namespace

const char* RtpErrorName(int code) {
  for (const auto& n : kNames)
    if (n.code == code) return n.name;
  return nullptr;
}

int RtpErrorSet(int code) {
  tLastError = code;
  return code;
}

void RtpErrorGetInto(int* out) {
  if (out) *out = tLastError;
}

int _RtpGetLastError() { return tLastError; }
int EpApiGetLastError() { return tLastError; }

int _RtpSetLastError(int code) {
  tLastError = code;
  return tLastError;
}

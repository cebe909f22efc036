#pragma once
// ffmpeg as the listening far end of a test: it reads the RTP stream that an
// SDP file describes. Left to itself it gives up when no packet came within
// ten seconds of its start, and a loaded machine can spend that starting the
// sender; it waits a minute for the first packet, as for any peer's start.
#include <string>
#include <vector>

namespace halvo::testing {

inline constexpr const char* kFfmpegFirstPacketSeconds = "60";

// The listener's command: the program and its first options, the SDP input
// (protocols: what the input may open, e.g. "file,udp,rtp"), then what it
// makes of the stream.
inline std::vector<std::string> FfmpegSdpListener(std::vector<std::string> program, const std::string& sdp,
                                                  const std::string& protocols,
                                                  const std::vector<std::string>& output) {
  program.insert(program.end(),
                 {"-protocol_whitelist", protocols, "-listen_timeout", kFfmpegFirstPacketSeconds, "-i", sdp});
  program.insert(program.end(), output.begin(), output.end());
  return program;
}

}  // namespace halvo::testing

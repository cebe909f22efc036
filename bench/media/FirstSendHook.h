#pragma once
// When each destination port got its first datagram from this process: the
// program that links FirstSendHook.cpp and exports sendto and connect
// (-Wl,--export-dynamic-symbol=sendto,...=connect) sees every sendto of the
// libraries it loads, the media library's RTP sends among them, those on
// connected sockets (no address) by the port the socket was connected to. Nothing else changes, and
// a program without it pays nothing.
#include <cstdint>
#include <vector>

namespace halvo::bench {

struct FirstSend {
  uint16_t port = 0;
  int64_t monotonicNs = 0;  // CLOCK_MONOTONIC, comparable across processes
};

// Every IPv4 or IPv6 destination port sent to so far, with its first send.
std::vector<FirstSend> FirstSends();

}  // namespace halvo::bench

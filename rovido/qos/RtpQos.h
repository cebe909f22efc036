#pragma once
// Packet priority of the media streams' sockets. Linux has no equivalent of
// the flow service that newer Windows versions offer, so every version takes
// the marking path: the DSCP goes into the IPv4 type-of-service byte or the
// IPv6 traffic class of the socket, and there is never a flow to remove.
#include <cstdint>

#include "platform/base/Types.h"

// Flow ids a stream keeps: no marking, or marked through the socket option.
inline constexpr DWORD kRtpQosNoFlow = 0;
inline constexpr DWORD kRtpQosMarked = 0xFFFFFFFF;

// Opens the QoS layer; true while it is open (nothing to load here).
bool _RtpQosOpen();
void _RtpQosClose();
bool RtpQosIsOpen();

// Marks socket with the DSCP value (its low six bits) for destinations of the
// given family (2 IPv4, 23 IPv6, the record's Windows numbers). Returns
// kRtpQosMarked on success, kRtpQosNoFlow when the socket could not be marked.
DWORD RtpQosMarkSocket(int64_t socket, int family, DWORD value);
// The stream's call: marks socket for the destination's family; 0 without a destination.
struct sRTPAddrInfo;
DWORD _RtpQosAddSocket(int64_t socket, const sRTPAddrInfo* destination, DWORD value);
// Nothing is ever added to a flow: false for every flow id, as for 0 and ~0.
bool _RtpQosRemoveSocket(int64_t socket, DWORD flowId);

#pragma once
// The system's UDP sockets behind the endpoints: one socket per local port
// (two units naming one port share it: the receiving one reads, the sending
// one writes), each with a thread that routes datagrams and the
// port-unreachable errors the socket's error queue reports.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "wavedrv/transport/TdiXfer.h"

namespace halvo::wavedrv {

class UdpPortTable : public UdpPorts {
 public:
  UdpPortTable();
  ~UdpPortTable() override;

  NTSTATUS Bind(TdiXfer* endpoint, uint16_t port, uint32_t localAddress, bool shared) override;
  void Unbind(TdiXfer* endpoint) override;
  bool Send(TdiXfer* endpoint, const uint8_t* data, size_t length, const sockaddr_in& to) override;
  void SetDscp(TdiXfer* endpoint, uint32_t dscp) override;

  size_t SocketCount() const;

 private:
  struct Socket;
  std::shared_ptr<Socket> SocketOf(TdiXfer* endpoint) const;

  std::mutex bindLock_;  // one bind at a time: two units naming one port get one socket
  mutable std::mutex lock_;
  std::map<uint16_t, std::shared_ptr<Socket>> sockets_;  // by local port
  std::map<TdiXfer*, std::shared_ptr<Socket>> bound_;
};

}  // namespace halvo::wavedrv

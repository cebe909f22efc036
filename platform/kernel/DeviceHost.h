#pragma once
// The driver host: makes each device reachable as a Unix stream socket
// $HALVO_ROOT/run/halvo/dev/<Name> (mode 0660, group the service group when
// it may be set), accepts only root and members of the service group (the
// peer's credentials as the kernel reports them, whatever the file's mode),
// and runs every connection as one open handle on a thread of its own.
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Device.h"

namespace halvo::kernel {

class DeviceHost {
 public:
  explicit DeviceHost(gid_t serviceGroup);
  ~DeviceHost();
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  // Creates the device's socket (replacing a stale one); false with errno on failure.
  bool AddDevice(const std::string& name, std::shared_ptr<Device> device);
  // Starts accepting on every device added so far.
  bool Start();
  // Stops accepting, ends every handle (cleanup and close), joins the threads
  // and removes the sockets. Requests still pending in devices complete into nothing.
  void Stop();

  gid_t ServiceGroup() const { return serviceGroup_; }
  size_t OpenHandles() const;

 private:
  struct Listener;
  struct Connection;
  void AcceptLoop();
  void Serve(Connection* connection);
  void ReapFinished();

  gid_t serviceGroup_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptThread_;
  int stopFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> nextSerial_{1};
};

}  // namespace halvo::kernel

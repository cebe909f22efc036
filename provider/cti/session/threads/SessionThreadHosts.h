#pragma once
// What the heartbeat and connect threads need of the object that owns them
// (the CTI interface), and no more: each thread sees its own narrow host.
#include <cstdint>

#include "platform/base/Types.h"

// The provider's hooks around the life of every session thread.
class ISessionThreadOwner {
 public:
  // A handle that keeps the provider's code loaded while the thread runs (or null).
  virtual void* ThreadEntryHook() = 0;
  virtual void ThreadExitHook(void* handle) = 0;

 protected:
  ~ISessionThreadOwner() = default;
};

class IHeartbeatHost : public ISessionThreadOwner {
 public:
  // Sends one heartbeat message on the link's connection numbered
  // `connection` and on no other; 0 when it went out.
  virtual DWORD SendHeartbeat(uint64_t connection) = 0;

 protected:
  ~IHeartbeatHost() = default;
};

class IConnectHost : public ISessionThreadOwner {
 public:
  // Walks the configured servers; true once a link is up.
  virtual bool connectToParlow() = 0;
  // Runs the connect state machine on the new link.
  virtual int openCtiProvider() = 0;
  virtual void setInitErrorCode(DWORD code) = 0;
  virtual int GetTspConnectState() = 0;
  virtual int GetTspState() = 0;
  // Asks for another attempt after a delay of the given type.
  virtual void StartReconnectProcess(int delayType, int indexHint) = 0;

 protected:
  ~IConnectHost() = default;
};

#pragma once
// A manual- or auto-reset event shared by name between processes (or, without
// a name, within one). The first opener decides its kind and initial state.
#include <string>

#include "platform/base/Types.h"
#include "platform/shm/NamedMutex.h"
#include "platform/shm/SharedSegment.h"

namespace halvo::shm {

class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool Open(const std::string& name, bool manualReset, bool initiallySet);
  bool IsValid() const { return shared_ != nullptr; }
  bool Set();
  bool Reset();
  // Acquired when signalled within ms (an auto-reset event is reset by the
  // wait that takes it), TimedOut otherwise.
  LockResult Wait(DWORD ms = 0xFFFFFFFF);

 private:
  struct Shared;
  SharedSegment segment_;
  Shared* private_ = nullptr;
  Shared* shared_ = nullptr;
};

}  // namespace halvo::shm

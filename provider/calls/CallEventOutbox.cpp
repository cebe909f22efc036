#include "provider/calls/CallEventOutbox.h"

#include <utility>
#include <vector>

namespace halvo::calls {
namespace {

struct Outbox {
  int depth = 0;
  std::vector<std::function<void()>> work;
};

// A thread's outbox exists only while a scope is open on it. The slot itself
// is a plain pointer: a thread-local with a destructor would keep the library
// loaded until every thread that ever called into it (the telephony
// service's among them) had ended.
Outbox*& ThreadOutbox() {
  thread_local Outbox* outbox = nullptr;
  return outbox;
}

}  // namespace

OutboxScope::OutboxScope() {
  Outbox*& outbox = ThreadOutbox();
  if (!outbox) outbox = new Outbox;
  ++outbox->depth;
}

OutboxScope::~OutboxScope() {
  Outbox* outbox = ThreadOutbox();
  if (outbox->depth > 1) {
    --outbox->depth;
    return;
  }
  // The outermost scope: run the work with the scope still counted open, so
  // a scope that the work opens and closes itself neither frees the box nor
  // runs the rest early; what the work hands over runs in the next pass.
  while (!outbox->work.empty()) {
    std::vector<std::function<void()>> batch = std::move(outbox->work);
    outbox->work.clear();
    for (auto& item : batch) item();
  }
  delete outbox;
  ThreadOutbox() = nullptr;
}

void DeferToOutbox(std::function<void()> work) {
  Outbox* outbox = ThreadOutbox();
  if (!outbox || outbox->depth == 0) {
    work();
    return;
  }
  outbox->work.push_back(std::move(work));
}

bool OutboxScopeOpen() {
  const Outbox* outbox = ThreadOutbox();
  return outbox && outbox->depth != 0;
}

}  // namespace halvo::calls

#include "provider/calls/CallEventOutbox.h"

#include <utility>
#include <vector>

namespace halvo::calls {
namespace {

// A thread's outbox: how deep its scopes are nested, and the work handed over
// meanwhile (made only when work is handed over, so that a scope that defers
// nothing costs no allocation). A plain struct: a thread-local with a
// destructor would keep the library loaded until every thread that ever
// called into it (the telephony service's among them) had ended.
struct Outbox {
  int depth = 0;
  std::vector<std::function<void()>>* work = nullptr;
};

Outbox& ThreadOutbox() {
  thread_local Outbox outbox;
  return outbox;
}

}  // namespace

OutboxScope::OutboxScope() { ++ThreadOutbox().depth; }

OutboxScope::~OutboxScope() {
  Outbox& outbox = ThreadOutbox();
  if (outbox.depth > 1) {
    --outbox.depth;
    return;
  }
  // The outermost scope: run the work with the scope still counted open, so
  // a scope that the work opens and closes itself neither frees the box nor
  // runs the rest early; what the work hands over runs in the next pass.
  while (outbox.work != nullptr && !outbox.work->empty()) {
    std::vector<std::function<void()>> batch = std::move(*outbox.work);
    outbox.work->clear();
    for (auto& item : batch) item();
  }
  delete outbox.work;
  outbox.work = nullptr;
  outbox.depth = 0;
}

void DeferToOutbox(std::function<void()> work) {
  Outbox& outbox = ThreadOutbox();
  if (outbox.depth == 0) {
    work();
    return;
  }
  if (outbox.work == nullptr) outbox.work = new std::vector<std::function<void()>>;
  outbox.work->push_back(std::move(work));
}

bool OutboxScopeOpen() { return ThreadOutbox().depth != 0; }

}  // namespace halvo::calls

#include "provider/calls/CallEventOutbox.h"

#include <utility>
#include <vector>

namespace halvo::calls {
namespace {

struct Outbox {
  int depth = 0;
  std::vector<std::function<void()>> work;
};

Outbox& ThreadOutbox() {
  thread_local Outbox outbox;
  return outbox;
}

}  // namespace

OutboxScope::OutboxScope() { ++ThreadOutbox().depth; }

OutboxScope::~OutboxScope() {
  Outbox& outbox = ThreadOutbox();
  if (--outbox.depth != 0) return;
  // Work run here may gather more (through scopes of its own, which flush
  // themselves); what is left in the box after a pass runs in the next.
  while (!outbox.work.empty()) {
    std::vector<std::function<void()>> batch = std::move(outbox.work);
    outbox.work.clear();
    for (auto& item : batch) item();
  }
}

void DeferToOutbox(std::function<void()> work) {
  Outbox& outbox = ThreadOutbox();
  if (outbox.depth == 0) {
    work();
    return;
  }
  outbox.work.push_back(std::move(work));
}

bool OutboxScopeOpen() { return ThreadOutbox().depth != 0; }

}  // namespace halvo::calls

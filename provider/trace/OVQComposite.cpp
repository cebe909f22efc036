/*
 * Keeps a list of child trace objects and repeats output calls and setting changes on them in the
 * order they were added. The output calls go through ForEachChild, which holds the child lock for
 * the whole walk, so a slow child holds up other threads that trace through this node or change
 * its list. Add and the removal methods change the list and childCount_ together under the same
 * lock.
 */
#include "provider/trace/OVQComposite.h"

#include <algorithm>

OVQComposite::OVQComposite(const char* appName, int level) : OVQ(appName, level) {}

OVQComposite::~OVQComposite() {
  // The calling thread's priority is left alone here: on this platform a
  // thread cannot raise its priority back once lowered.
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  // Owned children leave the list before they are deleted, so it never holds a pointer to a
  // destroyed child. Children that are not owned are only forgotten.
  if (ownsChildren_) {
    while (OVQ* child = RemoveFirst()) delete child;
  } else {
    RemoveAll();
  }
}

// Every setter: the node first (base behaviour), then each child in list order.
#define OVQ_BROADCAST(Name, Type)                                 \
  void OVQComposite::Name(Type value) {                           \
    std::lock_guard<std::recursive_mutex> guard(childLock_);      \
    OVQ::Name(value);                                             \
    for (OVQ* child : children_) child->Name(value);              \
  }

// OVQ::Name is a qualified call, so it runs the base setter instead of calling this override again
// without end. The child's setter is virtual, so a composite used as a child passes the value down
// further. The lock spans both steps, so two calls of one setter cannot interleave and leave node
// and children with different values.
OVQ_BROADCAST(SetCategories, unsigned)
OVQ_BROADCAST(SetLevel, unsigned)
OVQ_BROADCAST(SetMask, unsigned)
OVQ_BROADCAST(SetAppName, const char*)
OVQ_BROADCAST(SetTimestamps, bool)
OVQ_BROADCAST(SetTagSuffix, bool)
OVQ_BROADCAST(SetReservedFlag1, bool)
OVQ_BROADCAST(SetReservedFlag2, bool)
OVQ_BROADCAST(SetReservedFlag3, bool)
OVQ_BROADCAST(Enable, bool)
OVQ_BROADCAST(SetLevelBitmaskMode, bool)
OVQ_BROADCAST(SetCategoryCheck, bool)
OVQ_BROADCAST(SetClusterName, const char*)
OVQ_BROADCAST(SetReservedFlag4, bool)
OVQ_BROADCAST(SetHostName, const char*)
OVQ_BROADCAST(SetExtraName, const char*)
OVQ_BROADCAST(SetInfoPrefix, const char*)
OVQ_BROADCAST(SetNewHeader, bool)
OVQ_BROADCAST(SetCategoryFilter, bool)
OVQ_BROADCAST(SetTagFilter, bool)
OVQ_BROADCAST(SetEmptyTagPasses, bool)
OVQ_BROADCAST(SetReservedFlag5, bool)
OVQ_BROADCAST(SetCategoryMask, unsigned)
OVQ_BROADCAST(SetLevelMask, unsigned)

#undef OVQ_BROADCAST

bool OVQComposite::SetFilterList(const char** tags, unsigned count) {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  // The results of the node and the children are not looked at; the call returns true in either
  // case.
  OVQ::SetFilterList(tags, count);
  for (OVQ* child : children_) child->SetFilterList(tags, count);
  return true;
}

// Calls fn on each child, even after one has given a nonzero result, and returns the first nonzero
// result in list order. Children returning 0, 7 and 9 give 7.
template <typename Fn>
unsigned OVQComposite::ForEachChild(Fn fn) {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  unsigned first = 0;
  if (childCount_ == 0) return 0;
  for (OVQ* child : children_) {
    unsigned result = fn(child);
    if (first == 0) first = result;
  }
  return first;
}

unsigned OVQComposite::Output(unsigned mask, const char* text) {
  return ForEachChild([&](OVQ* child) { return child->Output(mask, text); });
}

unsigned OVQComposite::Write(unsigned mask, const char* text) {
  return ForEachChild([&](OVQ* child) { return child->Write(mask, text); });
}

unsigned OVQComposite::OutputEx(const char* label1, const char* label2, const char* tag,
                                unsigned mask, const char* text) {
  return ForEachChild(
      [&](OVQ* child) { return child->OutputEx(label1, label2, tag, mask, text); });
}

unsigned OVQComposite::OutputExLevels(const char* label1, const char* label2, const char* tag,
                                      unsigned categories, unsigned levels, const char* text) {
  return ForEachChild([&](OVQ* child) {
    return child->OutputExLevels(label1, label2, tag, categories, levels, text);
  });
}

unsigned OVQComposite::OutputEx2(const char* label1, const char* label2, const char* tag,
                                 unsigned mask, const char* text) {
  return ForEachChild(
      [&](OVQ* child) { return child->OutputEx2(label1, label2, tag, mask, text); });
}

unsigned OVQComposite::OutputRecord(const char* label1, const char* tag, const char* mn,
                                    const char* mv) {
  return ForEachChild([&](OVQ* child) { return child->OutputRecord(label1, tag, mn, mv); });
}

unsigned OVQComposite::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  return childCount_;
}

// Forgets the children without deleting them, whatever ownsChildren_ says.
void OVQComposite::RemoveAll() {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  children_.clear();
  childCount_ = 0;
}

OVQ* OVQComposite::RemoveFirst() {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  if (children_.empty()) return nullptr;
  OVQ* child = children_.front();
  children_.pop_front();
  --childCount_;
  return child;
}

// With children A and B, 1 gives A, 2 gives B, and 0 or 3 gives null. The lock is released on
// return, so the caller must make sure the child is not deleted while in use.
OVQ* OVQComposite::GetChild(int n) {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  if (n < 1) return nullptr;
  int i = 1;
  for (OVQ* child : children_)
    if (i++ == n) return child;
  return nullptr;
}

void OVQComposite::SetOwnsChildren(bool owns) {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  ownsChildren_ = owns;
}

OVQ* OVQComposite::Remove(OVQ* child) {
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  // Only the first match is erased, so a child added twice stays on the list once.
  auto it = std::find(children_.begin(), children_.end(), child);
  if (child == nullptr || it == children_.end()) return nullptr;
  children_.erase(it);
  --childCount_;
  return child;
}

OVQ* OVQComposite::Add(OVQ* child) {
  if (child == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(childLock_);
  children_.push_back(child);
  ++childCount_;
  char name[81];
  // These calls replace the child's own values with the node's. The child is already listed and
  // the lock is held, so a broadcast from another thread waits and then reaches it too.
  child->SetAppName(GetAppName(name, sizeof name));
  child->SetReservedFlag1(GetReservedFlag(1));
  child->SetTimestamps(GetTimestamps());
  child->SetTagSuffix(GetTagSuffix());
  child->SetReservedFlag2(GetReservedFlag(2));
  child->SetReservedFlag3(GetReservedFlag(3));
  child->Enable(IsEnabled());
  child->SetLevelBitmaskMode(GetLevelBitmaskMode());
  child->SetMask(GetMask());
  child->SetCategoryCheck(GetCategoryCheck());
  child->SetLineCountRotation(GetLineCountRotation());
  return child;
}

// Unlike SetMask, this leaves the children's masks alone.
void OVQComposite::SetLocalMask(unsigned mask) { OVQ::SetMask(mask); }

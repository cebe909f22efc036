#include "rovido/base/list/List.h"

cl2Entry::~cl2Entry() {
  flink = nullptr;
  blink = nullptr;
}

cl2List::~cl2List() { Unlink(this); }

unsigned cl2List::DeleteChain(cl2Entry* first) {
  unsigned deleted = 0;
  while (first) {
    cl2Entry* next = first->GetFlink();
    first->SetFlink(nullptr);
    first->SetBlink(nullptr);
    delete first;
    ++deleted;
    first = next;
  }
  return deleted;
}

cl2List* cl2List::GetHead() {
  cl2Entry* e = this;
  while (e->GetBlink()) e = e->GetBlink();
  return static_cast<cl2List*>(e);
}

cl2List* cl2List::GetFirst(bool remove) {
  cl2List* first = GetHead()->GetAfter();
  if (first && remove) Unlink(first);
  return first;
}

cl2List* cl2List::GetLast(bool remove) {
  cl2Entry* e = this;
  while (e->GetFlink()) e = e->GetFlink();
  if (!e->GetBlink()) return nullptr;  // only the head: empty
  if (remove) Unlink(e);
  return static_cast<cl2List*>(e);
}

cl2List* cl2List::GetAt(unsigned index, bool remove) {
  cl2List* e = GetHead()->GetAfter();
  for (unsigned i = 0; e && i < index; ++i) e = e->GetAfter();
  if (e && remove) Unlink(e);
  return e;
}

unsigned cl2List::GetCount() {
  unsigned count = 0;
  for (cl2List* e = GetHead()->GetAfter(); e; e = e->GetAfter()) ++count;
  return count;
}

cl2List* cl2List::SetFirst(cl2List* e) {
  e = Self(e);
  cl2List* head = GetHead();  // found before e leaves the chain
  if (e == head) return e;
  Unlink(e);
  InsertAfter(head, e);
  return e;
}

cl2List* cl2List::SetLast(cl2List* e) {
  e = Self(e);
  cl2Entry* last = this;
  while (last->GetFlink()) last = last->GetFlink();
  if (last == e) return e;
  Unlink(e);
  InsertAfter(last, e);
  return e;
}

unsigned cl2List::SetAt(unsigned index, cl2List* e) {
  e = Self(e);
  cl2List* head = GetHead();  // found before e leaves the chain
  if (head == e) return 0;
  Unlink(e);
  unsigned count = 0;
  for (cl2List* x = head->GetAfter(); x; x = x->GetAfter()) ++count;
  if (count == 0) {
    InsertAfter(head, e);
    return 0;
  }
  if (index >= count) {
    cl2Entry* end = head;
    while (end->GetFlink()) end = end->GetFlink();
    InsertAfter(end, e);
    return count - 1;
  }
  cl2Entry* before = head;
  for (unsigned i = 0; i < index; ++i) before = before->GetFlink();
  InsertAfter(before, e);
  return index;
}

cl2List* cl2List::SetBefore(cl2List* e) {
  if (!e || e == this) return nullptr;
  Unlink(e);
  cl2Entry* prev = GetBlink();
  e->SetFlink(this);
  e->SetBlink(prev);
  if (prev) prev->SetFlink(e);
  SetBlink(e);
  return e;
}

cl2List* cl2List::RemoveAt(unsigned index) { return GetAt(index, true); }

unsigned cl2List::Clean(bool destroy) {
  cl2List* head = GetHead();
  cl2Entry* first = head->GetFlink();
  if (!first) return 0;
  head->SetFlink(nullptr);
  first->SetBlink(nullptr);
  // Without destroy the cut elements stay chained to one another, a list of their own.
  if (!destroy) return 0;
  return DeleteChain(first);
}

unsigned cl2List::CleanFrom(cl2List* e, bool destroy) {
  e = Self(e);
  cl2Entry* prev = e->GetBlink();
  if (!prev) return 0;
  prev->SetFlink(nullptr);
  e->SetBlink(nullptr);
  if (!destroy) return 0;
  // The entry this is called on may be among those deleted; nothing of it is used after.
  return DeleteChain(e);
}

unsigned cl2List::CleanFrom(unsigned index, bool destroy) {
  cl2List* e = GetAt(index);
  if (!e) e = this;
  return CleanFrom(e, destroy);
}

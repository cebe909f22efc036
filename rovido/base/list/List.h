#pragma once
// The intrusive double list that most library objects are chained in.
// A list is a chain of cl2List objects whose head is the entry without a
// predecessor; the elements are the entries after it. Every operation may be
// called on any entry of the chain and finds the head first. Where an entry
// argument may be null, null stands for the entry the operation is called on.
// No operation locks: the owner of a list does.
#include "rovido/base/Export.h"

class ROVIDO_API cl2Entry {
 public:
  cl2Entry() = default;
  virtual ~cl2Entry();
  // Links are not copied: a copy starts unlinked.
  cl2Entry(const cl2Entry&) {}
  cl2Entry& operator=(const cl2Entry&) { return *this; }

  cl2Entry* SetFlink(cl2Entry* e) { return flink = e; }
  cl2Entry* SetBlink(cl2Entry* e) { return blink = e; }
  cl2Entry* GetFlink() const { return flink; }
  cl2Entry* GetBlink() const { return blink; }

 protected:
  cl2Entry* flink = nullptr;
  cl2Entry* blink = nullptr;
};

class ROVIDO_API cl2List : public cl2Entry {
 public:
  cl2List() = default;
  // Unlinks the entry from its chain.
  ~cl2List() override;
  cl2List(const cl2List&) : cl2Entry() {}
  cl2List& operator=(const cl2List&) { return *this; }

  cl2List* GetAfter() const { return static_cast<cl2List*>(flink); }
  cl2List* GetHead();
  cl2List* GetFirst(bool remove = false);
  cl2List* GetLast(bool remove = false);
  cl2List* GetAt(unsigned index, bool remove = false);
  unsigned GetCount();

  cl2List* SetFirst(cl2List* e);
  cl2List* SetLast(cl2List* e);
  unsigned SetAt(unsigned index, cl2List* e);
  cl2List* SetAfter(cl2List* e) {
    if (!e || e == this) return nullptr;
    Unlink(e);
    InsertAfter(this, e);
    return e;
  }
  cl2List* SetBefore(cl2List* e);

  cl2List* Remove(cl2List* e = nullptr) {
    e = Self(e);
    Unlink(e);
    return e;
  }
  cl2List* RemoveAt(unsigned index);

  // Cuts every element off the head; with destroy, deletes them first to last.
  unsigned Clean(bool destroy);
  // Cuts the chain before e (not a head); with destroy, deletes e and all after it.
  unsigned CleanFrom(cl2List* e, bool destroy);
  unsigned CleanFrom(unsigned index, bool destroy);

 private:
  cl2List* Self(cl2List* e) { return e ? e : this; }
  // Inline: every queue operation of a packet's way goes through these.
  static void Unlink(cl2Entry* e) {
    cl2Entry* next = e->GetFlink();
    cl2Entry* prev = e->GetBlink();
    if (prev) prev->SetFlink(next);
    if (next) next->SetBlink(prev);
    e->SetFlink(nullptr);
    e->SetBlink(nullptr);
  }
  static void InsertAfter(cl2Entry* at, cl2Entry* e) {
    cl2Entry* next = at->GetFlink();
    e->SetBlink(at);
    e->SetFlink(next);
    if (next) next->SetBlink(e);
    at->SetFlink(e);
  }
  static unsigned DeleteChain(cl2Entry* first);
};

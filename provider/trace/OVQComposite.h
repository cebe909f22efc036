/*
 * Declares a node that callers use like a single trace object while it repeats their calls on a
 * list of children. Add puts a child on the list and gives it settings of the node; the setter
 * overrides then pass later changes on. Ownership is off until SetOwnsChildren turns it on, and it
 * matters only in the destructor.
 */
#pragma once
// A fan-out trace object: hands every line to each child and passes every
// setting on to them, one at a time under the child lock.
#include <list>
#include <mutex>

#include "provider/trace/OVQ.h"

class OVQComposite : public OVQ {
 public:
  OVQComposite(const char* appName, int level);
  ~OVQComposite() override;

  void SetCategories(unsigned categories) override;
  void SetLevel(unsigned level) override;
  void SetMask(unsigned mask) override;
  void SetAppName(const char* name) override;
  void SetTimestamps(bool on) override;
  void SetTagSuffix(bool on) override;
  void SetReservedFlag1(bool on) override;
  void SetReservedFlag2(bool on) override;
  void SetReservedFlag3(bool on) override;
  void Enable(bool on) override;
  void SetLevelBitmaskMode(bool on) override;
  void SetCategoryCheck(bool on) override;
  unsigned Output(unsigned mask, const char* text) override;
  unsigned Write(unsigned mask, const char* text) override;
  unsigned OutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                    const char* text) override;
  unsigned OutputExLevels(const char* label1, const char* label2, const char* tag,
                          unsigned categories, unsigned levels, const char* text) override;
  unsigned OutputEx2(const char* label1, const char* label2, const char* tag, unsigned mask,
                     const char* text) override;
  unsigned OutputRecord(const char* label1, const char* tag, const char* mn,
                        const char* mv) override;
  void SetClusterName(const char* name) override;
  void SetReservedFlag4(bool on) override;
  void SetHostName(const char* name) override;
  void SetExtraName(const char* name) override;
  void SetInfoPrefix(const char* text) override;
  void SetNewHeader(bool on) override;
  void SetCategoryFilter(bool on) override;
  void SetTagFilter(bool on) override;
  void SetEmptyTagPasses(bool on) override;
  void SetReservedFlag5(bool on) override;
  void SetCategoryMask(unsigned categoryMask) override;
  void SetLevelMask(unsigned levelMask) override;
  bool SetFilterList(const char** tags, unsigned count) override;

  virtual unsigned GetCount();
  virtual void RemoveAll();
  // The child comes off the list undeleted and is the caller's to handle; null when the list is
  // empty.
  virtual OVQ* RemoveFirst();
  virtual OVQ* GetChild(int n);  // counted from 1
  virtual void SetOwnsChildren(bool owns);
  // Returns the child undeleted, or null when it is not on the list.
  virtual OVQ* Remove(OVQ* child);
  virtual OVQ* Add(OVQ* child);
  virtual void SetLocalMask(unsigned mask);

 protected:
  // Recursive, because the destructor holds it while calling RemoveFirst or RemoveAll, which take
  // it again.
  std::recursive_mutex childLock_;

 private:
  // The body is in the source file, so only code there can use it.
  template <typename Fn>
  unsigned ForEachChild(Fn fn);

  // Matches the length of children_; both must change under one hold of childLock_.
  unsigned childCount_ = 0;
  std::list<OVQ*> children_;
  bool ownsChildren_ = false;
};

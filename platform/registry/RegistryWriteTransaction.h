#pragma once
// Several registry changes stored as one: while a transaction lives, every
// read and write of the registry of the current $HALVO_ROOT made by the
// thread that began it belongs to it. Other processes see all of its
// changes at once after Commit, or none of them (Commit not called, or
// failed). It holds the database's write lock from the start (waiting as a
// single write would for another writer), so what it read stays current
// until it ends: a check of the stored values and the writes that depend on
// it cannot be overtaken. Other threads of this process wait for it before
// they use the registry. Keep it short, and never nest one.
#include <memory>

#include "platform/base/Types.h"

namespace halvo::registry {

class Store;

class WriteTransaction {
 public:
  WriteTransaction();
  // Rolls back unless committed.
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // ERROR_SUCCESS once the transaction is open; ERROR_ACCESS_DENIED for a
  // caller that may not write, ERROR_TIMEOUT when another writer held the
  // database too long. Nothing is stored through a transaction that did
  // not open (writes made anyway are refused or stored one by one).
  LONG Status() const { return status_; }
  // Stores every change; the result of the commit (the changes are gone
  // when it fails).
  LONG Commit();
  // Drops every change made since the start.
  void Rollback();

 private:
  std::shared_ptr<Store> store_;
  LONG status_;
  bool open_ = false;
};

}  // namespace halvo::registry

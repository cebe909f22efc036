#pragma once
// The SQLite database behind the registry of one $HALVO_ROOT. Keys form a
// tree of rows; every change bumps a store-wide sequence number and records
// it on the key (and, for subtree watchers, on its ancestors), which is what
// change notification compares, in this process and in others.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/Types.h"
#include "platform/registry/RegistryNames.h"

namespace halvo::registry {

using KeyId = int64_t;
inline constexpr KeyId kLocalMachineId = 1;
inline constexpr KeyId kUsersId = 2;

struct StoredValue {
  DWORD type = 0;
  bool wide = false;  // a string value written by a W function (UTF-16LE)
  std::string bytes;
};

// What a change watcher compares: the sequence numbers of the changes it cares for.
struct ChangeStamp {
  int64_t names = 0;
  int64_t values = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// The store's prepared statements by their SQL text (always a literal of
// the store's own, so its address names it). Used under the store's lock.
struct StatementCache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool borrowed = false;
  };
  std::unordered_map<const char*, Entry> statements;
};

class Store {
 public:
  // The store of the current $HALVO_ROOT for this process (opened once and
  // kept; the last one found is found again without building its path while
  // $HALVO_ROOT stays the same). error receives a Windows error number on
  // failure.
  static std::shared_ptr<Store> Current(LONG* error);
  // Lets go of this process's kept stores (their connections close once the
  // last user lets go). For a module that is about to be unloaded: the kept
  // stores live as long as the process otherwise.
  static void ReleaseKept();

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // May this process change the store?
  bool Writable() const { return writable_; }
  const std::string& Path() const { return path_; }

  LONG FindKey(KeyId from, const KeyPath& path, KeyId* id);
  // Creates every missing component; created tells whether the last one was new.
  LONG CreateKey(KeyId from, const KeyPath& path, KeyId* id, bool* created);
  // ERROR_SUCCESS, or ERROR_KEY_DELETED when the key no longer exists.
  LONG CheckKey(KeyId id);
  LONG DeleteKey(KeyId id);
  // Reads a value and hands it to deliver (under the store's lock, so a
  // kept value is not copied first); deliver's result is the call's.
  using DeliverValue = LONG (*)(const StoredValue& value, void* context);
  LONG GetValue(KeyId key, std::string_view name, DeliverValue deliver, void* context);
  // GetValue of several values of one key under one hold of the store:
  // each query's result is the one GetValue would have given it.
  struct ValueQuery {
    std::string_view name;
    DeliverValue deliver;
    void* context;
    LONG result;
  };
  void GetValues(KeyId key, ValueQuery* queries, size_t count);
  LONG SetValue(KeyId key, std::string_view name, const StoredValue& value);
  LONG DeleteValue(KeyId key, std::string_view name);
  LONG EnumKey(KeyId key, DWORD index, std::string* name);
  LONG EnumValue(KeyId key, DWORD index, std::string* name, StoredValue* value);
  LONG GetChangeStamp(KeyId key, bool subtree, ChangeStamp* stamp);

  // A read batch: from the first read after the outermost BeginReadBatch to
  // the matching EndReadBatch, reads on any thread share one read
  // transaction (one snapshot). Writes meanwhile end it and start it again.
  void BeginReadBatch();
  void EndReadBatch();
  // A read batch of the current $HALVO_ROOT's store. When the store cannot
  // be opened now (or does not exist yet for a reader), the batch waits for
  // it: the store opened by a later read of the batch begins it there, so
  // that reads in the batch never go one by one, each in a snapshot of its
  // own. The batch is ended by EndReadBatchOf with what this returned and
  // the path it set.
  static std::shared_ptr<Store> BeginReadBatchOfCurrent(std::string* waitingPath);
  static void EndReadBatchOf(const std::shared_ptr<Store>& store, const std::string& waitingPath);

  // A write transaction: from BeginWriteTransaction to EndWriteTransaction
  // every read and write of the calling thread is one transaction, which
  // other processes see whole or not at all (commit) or never (rollback).
  // It holds the database's write lock (waiting the busy time-out for
  // another writer); other threads of this process wait for it to end
  // before they use the store. Not nested.
  LONG BeginWriteTransaction();
  LONG EndWriteTransaction(bool commit);

  // For tests that stage a failed commit: SQLite's commit hook on this
  // store's connection (a hook that returns non-zero turns each commit into
  // a rollback); null removes it.
  void SetCommitHook(int (*hook)(void*), void* context);

 private:
  Store(std::string path, sqlite3* db, bool writable);
  static LONG Open(const std::string& path, std::unique_ptr<Store>* out);
  LONG FindKeyLocked(KeyId from, const KeyPath& path, KeyId* id);
  LONG GetValueLocked(KeyId key, std::string_view name, DeliverValue deliver, void* context);
  LONG KeyExistsLocked(KeyId id);
  // Steps a cached statement without parameters once; sqlite's result.
  int StepOnce(const char* sql);
  // A lookup in key whose step gave rc and no row: missing while the key
  // exists, else the key's own error (or the step's).
  LONG NoRowLocked(int rc, KeyId key, LONG missing);
  // One change to key's values in its own transaction: change runs when the
  // key exists; on its success the key's value stamp is bumped and all is
  // committed, otherwise rolled back.
  template <typename Change>
  LONG ChangeValues(KeyId key, Change change);
  // One change in a transaction of its own, or, inside a write
  // transaction, in a savepoint of it.
  LONG Begin();
  LONG Commit();
  void Rollback();
  // mutex_ held, after any write transaction of another thread has ended.
  std::unique_lock<std::mutex> Hold();
  // After a write inside a read batch: the batch reads on in a new snapshot.
  void ResumeReadBatch();
  LONG BumpLocked(KeyId key, bool names, bool values);
  LONG MapError(int rc) const;

  std::string path_;
  sqlite3* db_;  // null: the store does not exist and this process may not create it
  bool writable_;
  std::mutex mutex_;
  StatementCache statements_;  // compiled once, reused under mutex_
  // Keys found by path (the id of the key it starts from, then the folded
  // components), under mutex_.
  // A key's parent and name never change and ids are never reused, so a
  // cached key that still exists is still the one its path names (its
  // ancestors cannot be deleted before it): one existence check replaces
  // the walk. Another process's delete shows as a key gone, and the path is
  // walked again.
  std::unordered_map<std::string, KeyId> foundKeys_;
  int readBatches_ = 0;  // open read batches, under mutex_

  // What reads found, kept while nothing changed. SQLite's data version of
  // the file changes with every commit, by this connection or any other
  // process, and is read without a statement once a snapshot is open: a
  // cached answer is given only after the snapshot it answers in has been
  // begun (a read on its own begins one of its own with the cheapest
  // statement there is; a read batch's first read begins the batch's) and
  // its version found equal to the one the cache was filled at. A batch
  // compares once, with its snapshot's first read. Under mutex_.
  struct CachedValue {
    LONG result = 0;
    StoredValue value;
  };
  // May cached answers be given now? Begins the snapshot when none is open.
  bool CacheCurrentLocked();
  // Right after a statement read in a snapshot not compared yet: compares
  // its version with the cache's (a change drops the cache). False when
  // nothing read now may be kept.
  bool CompareDataVersionLocked();
  bool MayKeepLocked() { return !writing_ && (cacheChecked_ || CompareDataVersionLocked()); }
  void DropCacheLocked();
  // scratchName_ = the key's id, then the folded path: cache look-ups
  // without building a string each time.
  void SetScratchPath(KeyId key, std::string_view foldedPath);
  // A key's values read, by name as the store compares them.
  using KeyValues = std::unordered_map<std::string, CachedValue, FoldedNameHash, FoldedNameEqual>;
  const CachedValue* FindCachedValueLocked(KeyId key, std::string_view name);
  std::unordered_map<KeyId, KeyValues> cachedValues_;
  // The key whose values were looked up last (reads of a key come in runs),
  // null when none; its map lives until the cache is dropped.
  KeyId lastValuesKey_ = 0;
  const KeyValues* lastValues_ = nullptr;
  size_t cachedValueCount_ = 0;
  std::unordered_map<KeyId, bool> cachedKeys_;  // keys known to exist
  // Paths (as foundKeys_ names them) whose walk found a component missing.
  std::unordered_set<std::string> missingKeys_;
  std::string scratchName_;  // one call at a time, under mutex_
  unsigned cacheVersion_ = 0;
  bool cacheVersionKnown_ = false;
  bool cacheChecked_ = false;  // the open batch snapshot's version is cacheVersion_
  bool writing_ = false;       // a write transaction is open
  // The thread whose write transaction is open (none: no such transaction),
  // under mutex_; transactionEnded_ wakes the threads that wait for it.
  std::thread::id transactionOwner_;
  std::condition_variable transactionEnded_;
};

}  // namespace halvo::registry

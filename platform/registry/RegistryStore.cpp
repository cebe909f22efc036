#include "platform/registry/RegistryStore.h"
#include "platform/registry/ProcessId.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/base/Paths.h"
#include "platform/base/WinError.h"
#include "platform/memory/SecureWipe.h"

namespace halvo::registry {
namespace {

constexpr int kBusyTimeoutMs = 15000;
// A process reads a few hundred settings; bounded all the same.
constexpr size_t kMaxCachedEntries = 2048;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " name_seq INTEGER NOT NULL DEFAULT 0,"       // a direct subkey added or deleted
    " value_seq INTEGER NOT NULL DEFAULT 0,"      // a value of the key set or deleted
    " tree_name_seq INTEGER NOT NULL DEFAULT 0,"  // the same anywhere in the subtree
    " tree_value_seq INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " wide INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO meta VALUES('seq', 0);"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine');"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(2, 0, 'HKEY_USERS', 'hkey_users');";

// One statement of the store's cache, borrowed for a scope: reset and its
// bindings cleared on scope exit, so that no read stays open and no bound
// text (a value may be a credential) outlives the call in the statement. A
// statement already borrowed further up the stack is prepared afresh and
// finalized instead.
class Stmt {
 public:
  Stmt(sqlite3* db, StatementCache& cache, const char* sql) {
    StatementCache::Entry& entry = cache.statements[sql];
    if (entry.stmt == nullptr) {
      rc_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &entry.stmt, nullptr);
      if (rc_ != SQLITE_OK) {
        sqlite3_finalize(entry.stmt);
        entry.stmt = nullptr;
        return;
      }
    }
    if (entry.borrowed) {
      rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
      return;
    }
    entry.borrowed = true;
    entry_ = &entry;
    stmt_ = entry.stmt;
  }
  ~Stmt() {
    if (entry_ == nullptr) {
      sqlite3_finalize(stmt_);
      return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    entry_->borrowed = false;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool Ok() const { return rc_ == SQLITE_OK; }
  int PrepareResult() const { return rc_; }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(int i, std::string_view v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache::Entry* entry_ = nullptr;
  int rc_ = SQLITE_OK;
};

bool ReadOnlyByEnvironment() {
  const char* v = std::getenv("HALVO_REGISTRY_READONLY");
  return v && std::strcmp(v, "1") == 0;
}

// The value of a vals row whose type, wide and data columns start at first.
void ReadValueRow(const Stmt& s, int first, StoredValue* value) {
  value->type = static_cast<DWORD>(s.Int(first));
  value->wide = s.Int(first + 1) != 0;
  value->bytes = s.Text(first + 2);
}

// Does the file hold the store's tables? They are made in one transaction
// with the rows every store starts with, so all of them or none are there.
int SchemaMade(sqlite3* db, bool* made) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys', 'vals', 'meta')", -1, &s,
      nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    *made = rc == SQLITE_ROW && sqlite3_column_int(s, 0) == 3;
    rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
  }
  sqlite3_finalize(s);
  return rc;
}

LONG ErrnoToError(int err) {
  return (err == EACCES || err == EPERM || err == EROFS) ? static_cast<LONG>(ERROR_ACCESS_DENIED)
                                                           : static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
}

}  // namespace

Store::Store(std::string path, sqlite3* db, bool writable) : path_(std::move(path)), db_(db), writable_(writable) {}

Store::~Store() {
  DropCacheLocked();
  for (auto& [sql, entry] : statements_.statements) sqlite3_finalize(entry.stmt);
  if (db_) sqlite3_close_v2(db_);
}

LONG Store::Open(const std::string& path, std::unique_ptr<Store>* out) {
  const bool envReadOnly = ReadOnlyByEnvironment();
  const std::string dir = path.substr(0, path.rfind('/'));
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return ErrnoToError(errno);
    if (envReadOnly) {
      // A reader never creates the store: it sees an empty registry.
      out->reset(new Store(path, nullptr, false));
      return ERROR_SUCCESS;
    }
    if (!MakeDirectories(dir, 0755)) return ErrnoToError(errno);
    // The registry holds credentials: only its owner may read it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return ErrnoToError(errno);
    if (fd >= 0) close(fd);
    if (stat(path.c_str(), &st) != 0) return ErrnoToError(errno);
  }
  const bool fileWritable = access(path.c_str(), W_OK) == 0;
  if (!fileWritable && access(path.c_str(), R_OK) != 0) return ERROR_ACCESS_DENIED;
  const uid_t euid = geteuid();
  const bool writable = fileWritable && !envReadOnly && (euid == 0 || euid == st.st_uid);

  sqlite3* db = nullptr;
  int flags = (fileWritable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return rc == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_CANTOPEN ? ERROR_ACCESS_DENIED
                                                                                : ERROR_REGISTRY_IO_FAILED;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (fileWritable) {
    // The journal mode is kept in the file; setting it again is harmless.
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // The schema is made under the write lock only when it is missing: a
    // store made whole is only read here, so that opening it never waits
    // for a writer (a series of stores by another process could hold the
    // lock past the busy time-out, and the open would fail).
    bool made = false;
    if (rc == SQLITE_OK) rc = SchemaMade(db, &made);
    if (rc == SQLITE_OK && !made) rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && !made) {
      rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
      } else {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      }
    }
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return ERROR_REGISTRY_IO_FAILED;
    }
  }
  out->reset(new Store(path, db, writable));
  return ERROR_SUCCESS;
}

namespace {

// Stores are per process: a connection must not be used across fork, so a
// child starts afresh and leaves the parent's connections untouched.
struct StoreCache {
  pid_t pid = 0;
  std::map<std::string, std::shared_ptr<Store>> stores;
  // The last store found and the $HALVO_ROOT it was found for: the common
  // case needs neither the path built nor the map searched.
  std::shared_ptr<Store> last;
  std::string lastRoot;
  bool lastRootSet = false;
  // Read batches begun while their store could not be opened, by its path:
  // the store begins them when it is opened, and they end there (a store
  // opened again after the kept ones were let go never had them).
  struct LateBatches {
    int waiting = 0;
    int begun = 0;
  };
  std::map<std::string, LateBatches> lateBatches;
};
std::mutex g_StoreCacheMutex;
StoreCache* g_StoreCache = nullptr;

}  // namespace

void Store::ReleaseKept() {
  std::lock_guard<std::mutex> lock(g_StoreCacheMutex);
  if (g_StoreCache && g_StoreCache->pid == ProcessId()) delete g_StoreCache;
  g_StoreCache = nullptr;
}

std::shared_ptr<Store> Store::Current(LONG* error) {
  const char* const root = std::getenv("HALVO_ROOT");
  std::lock_guard<std::mutex> lock(g_StoreCacheMutex);
  StoreCache*& cache = g_StoreCache;
  if (!cache || cache->pid != ProcessId()) {
    cache = new StoreCache;  // the old one is left alone
    cache->pid = ProcessId();
  }
  if (cache->last && cache->lastRootSet == (root != nullptr) && (!root || cache->lastRoot == root)) {
    *error = ERROR_SUCCESS;
    return cache->last;
  }
  const std::string path = RootPath("var/lib/halvo/registry.db");
  std::shared_ptr<Store> found;
  if (auto it = cache->stores.find(path); it != cache->stores.end()) {
    found = it->second;
  } else {
    std::unique_ptr<Store> store;
    *error = Open(path, &store);
    if (*error != ERROR_SUCCESS) return nullptr;
    found.reset(store.release());
    // A store that did not exist for a reader is looked for again next time.
    if (!found->db_) return found;
    cache->stores.emplace(path, found);
    if (auto late = cache->lateBatches.find(path); late != cache->lateBatches.end()) {
      for (; late->second.waiting > 0; --late->second.waiting, ++late->second.begun) found->BeginReadBatch();
    }
  }
  cache->last = found;
  cache->lastRootSet = root != nullptr;
  cache->lastRoot = root ? root : "";
  *error = ERROR_SUCCESS;
  return found;
}

std::shared_ptr<Store> Store::BeginReadBatchOfCurrent(std::string* waitingPath) {
  LONG error = ERROR_SUCCESS;
  std::shared_ptr<Store> store = Current(&error);
  if (store && store->db_) {
    store->BeginReadBatch();
    return store;
  }
  std::lock_guard<std::mutex> lock(g_StoreCacheMutex);
  StoreCache*& cache = g_StoreCache;
  if (!cache || cache->pid != ProcessId()) {
    cache = new StoreCache;  // the old one is left alone
    cache->pid = ProcessId();
  }
  *waitingPath = RootPath("var/lib/halvo/registry.db");
  if (auto it = cache->stores.find(*waitingPath); it != cache->stores.end()) {
    // Opened by another thread since.
    it->second->BeginReadBatch();
    return it->second;
  }
  ++cache->lateBatches[*waitingPath].waiting;
  return nullptr;
}

void Store::EndReadBatchOf(const std::shared_ptr<Store>& store, const std::string& waitingPath) {
  if (store) {
    store->EndReadBatch();
    return;
  }
  std::shared_ptr<Store> opened;
  {
    std::lock_guard<std::mutex> lock(g_StoreCacheMutex);
    StoreCache* cache = g_StoreCache;
    // The batch of a parent before fork, or of stores let go since: nothing to end.
    if (!cache || cache->pid != ProcessId()) return;
    const auto late = cache->lateBatches.find(waitingPath);
    if (late == cache->lateBatches.end()) return;
    // A store opened begins every waiting batch, so this one was begun
    // there when none waits any more.
    if (late->second.waiting > 0) {
      --late->second.waiting;
    } else if (late->second.begun > 0) {
      --late->second.begun;
      if (auto it = cache->stores.find(waitingPath); it != cache->stores.end()) opened = it->second;
    }
    if (late->second.waiting == 0 && late->second.begun == 0) cache->lateBatches.erase(late);
  }
  if (opened) opened->EndReadBatch();
}

LONG Store::MapError(int rc) const {
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_TIMEOUT;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

std::unique_lock<std::mutex> Store::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  transactionEnded_.wait(lock, [&] { return transactionOwner_ == std::thread::id() || transactionOwner_ == self; });
  return lock;
}

LONG Store::BeginWriteTransaction() {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_ || !writable_) return ERROR_ACCESS_DENIED;
  if (transactionOwner_ != std::thread::id()) return ERROR_INVALID_PARAMETER;  // not nested
  const LONG r = Begin();
  if (r != ERROR_SUCCESS) return r;
  transactionOwner_ = std::this_thread::get_id();
  return ERROR_SUCCESS;
}

LONG Store::EndWriteTransaction(bool commit) {
  std::unique_lock<std::mutex> lock = Hold();
  if (transactionOwner_ != std::this_thread::get_id()) return ERROR_INVALID_PARAMETER;
  transactionOwner_ = std::thread::id();
  LONG r = ERROR_SUCCESS;
  if (commit) {
    r = Commit();
  } else {
    Rollback();
  }
  lock.unlock();
  transactionEnded_.notify_all();
  return r;
}

void Store::SetCommitHook(int (*hook)(void*), void* context) {
  std::unique_lock<std::mutex> lock = Hold();
  if (db_) sqlite3_commit_hook(db_, hook, context);
}

void Store::BeginReadBatch() {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_) return;
  // Inside a write transaction the reads already share its snapshot.
  if (transactionOwner_ != std::thread::id()) {
    ++readBatches_;
    return;
  }
  // Deferred: the snapshot is taken by the batch's first read.
  if (readBatches_++ == 0 && sqlite3_get_autocommit(db_) != 0) {
    cacheChecked_ = false;
    StepOnce("BEGIN");
  }
}

void Store::EndReadBatch() {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_ || readBatches_ == 0) return;
  if (--readBatches_ == 0 && transactionOwner_ == std::thread::id()) {
    cacheChecked_ = false;
    if (sqlite3_get_autocommit(db_) == 0 && StepOnce("COMMIT") != SQLITE_DONE) StepOnce("ROLLBACK");
  }
}

LONG Store::Begin() {
  if (transactionOwner_ != std::thread::id()) {
    const int rc = sqlite3_exec(db_, "SAVEPOINT change;", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? static_cast<LONG>(ERROR_SUCCESS) : MapError(rc);
  }
  // A write inside a read batch ends the batch's snapshot first: a write
  // transaction cannot start inside a read one.
  cacheChecked_ = false;
  if (readBatches_ > 0 && sqlite3_get_autocommit(db_) == 0 && StepOnce("COMMIT") != SQLITE_DONE) StepOnce("ROLLBACK");
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    ResumeReadBatch();
    return MapError(rc);
  }
  writing_ = true;
  return ERROR_SUCCESS;
}

LONG Store::Commit() {
  if (transactionOwner_ != std::thread::id()) {
    const int rc = sqlite3_exec(db_, "RELEASE change;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return ERROR_SUCCESS;
    Rollback();
    return MapError(rc);
  }
  int rc = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Rollback();
    return MapError(rc);
  }
  writing_ = false;
  ResumeReadBatch();
  return ERROR_SUCCESS;
}

void Store::Rollback() {
  if (transactionOwner_ != std::thread::id()) {
    sqlite3_exec(db_, "ROLLBACK TO change; RELEASE change;", nullptr, nullptr, nullptr);
    return;
  }
  sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  writing_ = false;
  ResumeReadBatch();
}

void Store::ResumeReadBatch() {
  cacheChecked_ = false;
  if (readBatches_ > 0 && sqlite3_get_autocommit(db_) != 0) StepOnce("BEGIN");
}

bool Store::CompareDataVersionLocked() {
  unsigned version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    DropCacheLocked();
    return false;
  }
  if (!cacheVersionKnown_ || version != cacheVersion_) {
    DropCacheLocked();
    cacheVersion_ = version;
    cacheVersionKnown_ = true;
  }
  // A batch's snapshot keeps its version until it ends; a read on its own
  // had a snapshot of its own.
  cacheChecked_ = readBatches_ > 0 && sqlite3_get_autocommit(db_) == 0;
  return true;
}

bool Store::CacheCurrentLocked() {
  if (writing_) return false;
  if (cacheChecked_) return true;
  {
    // Reads no table: it only begins the snapshot.
    Stmt s(db_, statements_, "PRAGMA data_version");
    if (!s.Ok() || s.Step() != SQLITE_ROW) return false;
  }
  return CompareDataVersionLocked();
}

void Store::DropCacheLocked() {
  // Values may be credentials: their bytes are wiped, not just let go.
  for (auto& [key, values] : cachedValues_) {
    for (auto& [name, cached] : values) SecureWipe(cached.value.bytes.data(), cached.value.bytes.size());
  }
  cachedValues_.clear();
  cachedValueCount_ = 0;
  lastValues_ = nullptr;
  cachedKeys_.clear();
  missingKeys_.clear();
  cacheVersionKnown_ = false;
}

void Store::SetScratchPath(KeyId key, std::string_view foldedPath) {
  scratchName_.assign(reinterpret_cast<const char*>(&key), sizeof key);
  scratchName_.append(foldedPath);
}

LONG Store::KeyExistsLocked(KeyId id) {
  if (cachedKeys_.count(id) != 0 && CacheCurrentLocked() && cachedKeys_.count(id) != 0) return ERROR_SUCCESS;
  Stmt s(db_, statements_, "SELECT 1 FROM keys WHERE id=?1");
  if (!s.Ok()) return MapError(s.PrepareResult());
  s.Bind(1, id);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    if (MayKeepLocked() && cachedKeys_.size() < kMaxCachedEntries) cachedKeys_.emplace(id, true);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? static_cast<LONG>(ERROR_KEY_DELETED) : MapError(rc);
}

LONG Store::NoRowLocked(int rc, KeyId key, LONG missing) {
  if (rc != SQLITE_DONE) return MapError(rc);
  LONG r = KeyExistsLocked(key);
  return r == ERROR_SUCCESS ? missing : r;
}

LONG Store::CheckKey(KeyId id) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_) return id == kLocalMachineId || id == kUsersId ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  return KeyExistsLocked(id);
}

LONG Store::FindKeyLocked(KeyId from, const KeyPath& path, KeyId* id) {
  // The two roots are never deleted.
  if (from != kLocalMachineId && from != kUsersId) {
    LONG r = KeyExistsLocked(from);
    if (r != ERROR_SUCCESS) return r;
  }
  KeyId cur = from;
  LONG r = ERROR_SUCCESS;
  path.EachComponent([&](std::string_view, std::string_view folded) {
    Stmt s(db_, statements_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
    if (!s.Ok()) {
      r = MapError(s.PrepareResult());
      return false;
    }
    s.Bind(1, cur).Bind(2, folded);
    int rc = s.Step();
    if (rc != SQLITE_ROW) {
      r = rc == SQLITE_DONE ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : MapError(rc);
      return false;
    }
    cur = s.Int(0);
    return true;
  });
  if (r == ERROR_SUCCESS) *id = cur;
  return r;
}

LONG Store::FindKey(KeyId from, const KeyPath& path, KeyId* id) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_) {
    if (!path.Empty()) return ERROR_FILE_NOT_FOUND;
    *id = from;
    return ERROR_SUCCESS;
  }
  if (path.Empty()) return FindKeyLocked(from, path, id);
  SetScratchPath(from, path.FoldedText());
  // A path found missing stays so while nothing changed; the check may drop
  // the cache, then it is looked for again.
  if (missingKeys_.count(scratchName_) != 0 && CacheCurrentLocked() && missingKeys_.count(scratchName_) != 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (auto found = foundKeys_.find(scratchName_); found != foundKeys_.end()) {
    const LONG r = KeyExistsLocked(found->second);
    if (r == ERROR_SUCCESS) {
      *id = found->second;
      return ERROR_SUCCESS;
    }
    foundKeys_.erase(found);
    if (r != ERROR_KEY_DELETED) return r;
  }
  // One read transaction for the whole walk rather than one per component.
  const bool own = sqlite3_get_autocommit(db_) != 0 && StepOnce("BEGIN") == SQLITE_DONE;
  const LONG r = FindKeyLocked(from, path, id);
  // Compared while the walk's snapshot is still open.
  const bool keepMissing = r == ERROR_FILE_NOT_FOUND && MayKeepLocked();
  if (own && StepOnce("COMMIT") != SQLITE_DONE) StepOnce("ROLLBACK");
  if (keepMissing && missingKeys_.size() < kMaxCachedEntries) missingKeys_.insert(scratchName_);
  if (r == ERROR_SUCCESS) {
    constexpr size_t kMaxFoundKeys = 512;  // a process opens a few dozen paths; bounded all the same
    if (foundKeys_.size() >= kMaxFoundKeys) foundKeys_.clear();
    foundKeys_.emplace(scratchName_, *id);
  }
  return r;
}

int Store::StepOnce(const char* sql) {
  Stmt s(db_, statements_, sql);
  if (!s.Ok()) return s.PrepareResult();
  return s.Step();
}

LONG Store::BumpLocked(KeyId key, bool names, bool values) {
  {
    Stmt s(db_, statements_, "UPDATE meta SET v=v+1 WHERE k='seq'");
    int rc = s.Step();
    if (rc != SQLITE_DONE) return MapError(rc);
  }
  int64_t seq = 0;
  {
    Stmt s(db_, statements_, "SELECT v FROM meta WHERE k='seq'");
    if (s.Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
    seq = s.Int(0);
  }
  const char* own = names ? "UPDATE keys SET name_seq=?2 WHERE id=?1" : "UPDATE keys SET value_seq=?2 WHERE id=?1";
  const char* tree = names ? "UPDATE keys SET tree_name_seq=?2 WHERE id=?1 RETURNING parent"
                           : "UPDATE keys SET tree_value_seq=?2 WHERE id=?1 RETURNING parent";
  (void)values;
  {
    Stmt s(db_, statements_, own);
    s.Bind(1, key).Bind(2, seq);
    if (s.Step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
  }
  // The key and every ancestor up to the root.
  for (KeyId cur = key; cur != 0;) {
    Stmt s(db_, statements_, tree);
    s.Bind(1, cur).Bind(2, seq);
    int rc = s.Step();
    if (rc != SQLITE_ROW) break;
    cur = s.Int(0);
  }
  return ERROR_SUCCESS;
}

LONG Store::CreateKey(KeyId from, const KeyPath& path, KeyId* id, bool* created) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_ || !writable_) return ERROR_ACCESS_DENIED;
  LONG r = Begin();
  if (r != ERROR_SUCCESS) return r;
  r = KeyExistsLocked(from);
  if (r != ERROR_SUCCESS) {
    Rollback();
    return r;
  }
  KeyId cur = from;
  bool last = false;
  path.EachComponent([&](std::string_view spelled, std::string_view folded) {
    Stmt find(db_, statements_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
    find.Bind(1, cur).Bind(2, folded);
    int rc = find.Step();
    if (rc == SQLITE_ROW) {
      cur = find.Int(0);
      last = false;
      return true;
    }
    if (rc != SQLITE_DONE) {
      r = MapError(rc);
      return false;
    }
    Stmt ins(db_, statements_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    ins.Bind(1, cur).Bind(2, spelled).Bind(3, folded);
    rc = ins.Step();
    if (rc != SQLITE_DONE) {
      r = MapError(rc);
      return false;
    }
    KeyId parent = cur;
    cur = sqlite3_last_insert_rowid(db_);
    r = BumpLocked(parent, true, false);
    if (r != ERROR_SUCCESS) return false;
    last = true;
    return true;
  });
  if (r != ERROR_SUCCESS) {
    Rollback();
    return r;
  }
  r = Commit();
  if (r != ERROR_SUCCESS) return r;
  *id = cur;
  *created = last;
  return ERROR_SUCCESS;
}

LONG Store::DeleteKey(KeyId id) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_ || !writable_ || id == kLocalMachineId || id == kUsersId) return ERROR_ACCESS_DENIED;
  LONG r = Begin();
  if (r != ERROR_SUCCESS) return r;
  KeyId parent = 0;
  {
    Stmt s(db_, statements_, "SELECT parent FROM keys WHERE id=?1");
    s.Bind(1, id);
    int rc = s.Step();
    if (rc != SQLITE_ROW) {
      Rollback();
      return rc == SQLITE_DONE ? static_cast<LONG>(ERROR_KEY_DELETED) : MapError(rc);
    }
    parent = s.Int(0);
  }
  {
    Stmt s(db_, statements_, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
    s.Bind(1, id);
    if (s.Step() == SQLITE_ROW) {
      Rollback();
      return ERROR_ACCESS_DENIED;  // a key with subkeys is not deleted
    }
  }
  {
    Stmt s(db_, statements_, "DELETE FROM vals WHERE key=?1");
    s.Bind(1, id);
    s.Step();
  }
  {
    Stmt s(db_, statements_, "DELETE FROM keys WHERE id=?1");
    s.Bind(1, id);
    int rc = s.Step();
    if (rc != SQLITE_DONE) {
      Rollback();
      return MapError(rc);
    }
  }
  r = BumpLocked(parent, true, false);
  if (r != ERROR_SUCCESS) {
    Rollback();
    return r;
  }
  return Commit();
}

const Store::CachedValue* Store::FindCachedValueLocked(KeyId key, std::string_view name) {
  if (!lastValues_ || lastValuesKey_ != key) {
    const auto values = cachedValues_.find(key);
    if (values == cachedValues_.end()) return nullptr;
    lastValuesKey_ = key;
    lastValues_ = &values->second;
  }
  const auto value = lastValues_->find(name);
  return value == lastValues_->end() ? nullptr : &value->second;
}

LONG Store::GetValue(KeyId key, std::string_view name, DeliverValue deliver, void* context) {
  std::unique_lock<std::mutex> lock = Hold();
  return GetValueLocked(key, name, deliver, context);
}

void Store::GetValues(KeyId key, ValueQuery* queries, size_t count) {
  std::unique_lock<std::mutex> lock = Hold();
  for (size_t i = 0; i < count; ++i) {
    queries[i].result = GetValueLocked(key, queries[i].name, queries[i].deliver, queries[i].context);
  }
}

LONG Store::GetValueLocked(KeyId key, std::string_view name, DeliverValue deliver, void* context) {
  if (!db_) return ERROR_FILE_NOT_FOUND;
  // The check may drop the cache: then the entry is looked for again.
  const CachedValue* hit = FindCachedValueLocked(key, name);
  if (hit && (cacheChecked_ || (CacheCurrentLocked() && (hit = FindCachedValueLocked(key, name))))) {
    return hit->result == ERROR_SUCCESS ? deliver(hit->value, context) : hit->result;
  }
  // The key and its value in one statement: a missing value (settings left
  // at their defaults are common) costs no second look-up of the key.
  Stmt s(db_, statements_,
         "SELECT v.type, v.wide, v.data, v.key IS NOT NULL FROM keys k "
         "LEFT JOIN vals v ON v.key=k.id AND v.fold=?2 WHERE k.id=?1");
  if (!s.Ok()) return MapError(s.PrepareResult());
  scratchName_.clear();
  AppendFolded(&scratchName_, name);
  s.Bind(1, key).Bind(2, scratchName_);
  int rc = s.Step();
  LONG result;
  StoredValue value;
  if (rc == SQLITE_ROW) {
    result = s.Int(3) == 0 ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : static_cast<LONG>(ERROR_SUCCESS);
    if (result == ERROR_SUCCESS) ReadValueRow(s, 0, &value);
  } else if (rc == SQLITE_DONE) {
    result = ERROR_KEY_DELETED;
  } else {
    return MapError(rc);
  }
  if (MayKeepLocked()) {
    if (cachedValueCount_ >= kMaxCachedEntries) {
      // Dropped for room, not for a change: the version still holds.
      const unsigned version = cacheVersion_;
      DropCacheLocked();
      cacheVersion_ = version;
      cacheVersionKnown_ = true;
    }
    auto [entry, added] = cachedValues_[key].try_emplace(std::string(name));
    cachedValueCount_ += added ? 1 : 0;
    entry->second.result = result;
    if (result == ERROR_SUCCESS) entry->second.value = value;
  }
  if (result == ERROR_SUCCESS) result = deliver(value, context);
  // Values may be credentials: the copy read is wiped, not just let go.
  SecureWipe(value.bytes.data(), value.bytes.size());
  return result;
}

template <typename Change>
LONG Store::ChangeValues(KeyId key, Change change) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_ || !writable_) return ERROR_ACCESS_DENIED;
  LONG r = Begin();
  if (r != ERROR_SUCCESS) return r;
  r = KeyExistsLocked(key);
  if (r == ERROR_SUCCESS) r = change();
  if (r == ERROR_SUCCESS) r = BumpLocked(key, false, true);
  if (r != ERROR_SUCCESS) {
    Rollback();
    return r;
  }
  return Commit();
}

LONG Store::SetValue(KeyId key, std::string_view name, const StoredValue& value) {
  return ChangeValues(key, [&]() -> LONG {
    // The name keeps the spelling of its first writer, as a key's does.
    Stmt s(db_, statements_,
           "INSERT INTO vals(key, name, fold, type, wide, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
           "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, wide=excluded.wide, data=excluded.data");
    s.Bind(1, key).Bind(2, name).Bind(3, Folded(name)).Bind(4, int64_t{value.type}).Bind(5, int64_t{value.wide ? 1 : 0});
    s.BindBlob(6, value.bytes);
    int rc = s.Step();
    return rc == SQLITE_DONE ? static_cast<LONG>(ERROR_SUCCESS) : MapError(rc);
  });
}

LONG Store::DeleteValue(KeyId key, std::string_view name) {
  return ChangeValues(key, [&]() -> LONG {
    Stmt s(db_, statements_, "DELETE FROM vals WHERE key=?1 AND fold=?2");
    s.Bind(1, key).Bind(2, Folded(name));
    int rc = s.Step();
    if (rc != SQLITE_DONE) return MapError(rc);
    return sqlite3_changes(db_) == 0 ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG Store::EnumKey(KeyId key, DWORD index, std::string* name) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_) return ERROR_NO_MORE_ITEMS;
  Stmt s(db_, statements_, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  if (!s.Ok()) return MapError(s.PrepareResult());
  s.Bind(1, key).Bind(2, static_cast<int64_t>(index));
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    *name = s.Text(0);
    return ERROR_SUCCESS;
  }
  return NoRowLocked(rc, key, ERROR_NO_MORE_ITEMS);
}

LONG Store::EnumValue(KeyId key, DWORD index, std::string* name, StoredValue* value) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_) return ERROR_NO_MORE_ITEMS;
  Stmt s(db_, statements_, "SELECT name, type, wide, data FROM vals WHERE key=?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  if (!s.Ok()) return MapError(s.PrepareResult());
  s.Bind(1, key).Bind(2, static_cast<int64_t>(index));
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    *name = s.Text(0);
    ReadValueRow(s, 1, value);
    return ERROR_SUCCESS;
  }
  return NoRowLocked(rc, key, ERROR_NO_MORE_ITEMS);
}

LONG Store::GetChangeStamp(KeyId key, bool subtree, ChangeStamp* stamp) {
  std::unique_lock<std::mutex> lock = Hold();
  if (!db_) {
    *stamp = ChangeStamp{};
    return ERROR_SUCCESS;
  }
  Stmt s(db_, statements_, subtree ? "SELECT tree_name_seq, tree_value_seq FROM keys WHERE id=?1"
                      : "SELECT name_seq, value_seq FROM keys WHERE id=?1");
  if (!s.Ok()) return MapError(s.PrepareResult());
  s.Bind(1, key);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    stamp->names = s.Int(0);
    stamp->values = s.Int(1);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? static_cast<LONG>(ERROR_KEY_DELETED) : MapError(rc);
}

}  // namespace halvo::registry

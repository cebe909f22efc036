#pragma once
// Several registry reads in one go. While a batch lives, every read of the
// registry of the current $HALVO_ROOT, on any thread of this process, sees
// one snapshot (taken by the first read), as if the values had been read in
// one call: a start-up that reads dozens of settings takes one read
// transaction (and its file locks) instead of one per value. Writes are not
// held back (they end the snapshot; reads go on in a new one). Keep batches
// to a burst of reads: another process's change made during a batch is seen
// once it ends.
#include <memory>
#include <string>

namespace halvo::registry {

class Store;

class ReadBatch {
 public:
  ReadBatch();
  ~ReadBatch();
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;

 private:
  // Null when the registry could not be opened when the batch began: the
  // store opened by a later read begins the batch (waitingPath_ names it).
  std::shared_ptr<Store> store_;
  std::string waitingPath_;
};

}  // namespace halvo::registry

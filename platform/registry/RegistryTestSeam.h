#pragma once
// For tests only: stages failures of the registry of the current
// $HALVO_ROOT in this process, which a working database never gives on its
// own, so that what is built on it can be shown to report them.
#include <functional>

namespace halvo::registry::testing {

// Installs hook as SQLite's commit hook of this process's connection: a
// non-zero result turns the commit into a rollback, and the commit fails.
// Null removes it.
void SetCommitHook(int (*hook)(void* context), void* context);

// Runs fail before each transaction statement the store makes (BEGIN,
// SAVEPOINT, RELEASE, ROLLBACK TO, COMMIT, ROLLBACK); a result other than
// SQLITE_OK is taken as that statement's, which is then not run. Null removes it.
void SetStatementFailure(std::function<int(const char* sql)> fail);

}  // namespace halvo::registry::testing

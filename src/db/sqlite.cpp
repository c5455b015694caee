/*
 * Owning wrappers for SQLite connections, statements, transactions and savepoints that turn error
 * codes into DbError. A Statement keeps a pointer to the Connection that prepared it and reports
 * failures through it, so that object must stay in place while the statement is in use.
 * Transaction and Savepoint undo their work on destruction unless commit or release succeeded.
 */
#include "db/sqlite.h"

namespace velomark {

Connection Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // The text is copied first because closing frees it.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw DbError(rc, msg);
  }
  // Extended result codes only when asked for; DbError::code() stays the primary code either way.
  sqlite3_extended_result_codes(db, (flags & SQLITE_OPEN_EXRESCODE) ? 1 : 0);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // close_v2 puts off the real close until the remaining statements are finalized, so a
    // statement destroyed later is still valid to finalize.
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int code) const { throw DbError(code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)); }

void Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. It runs the statements
  // in order and stops at the first failure, so a BEGIN that already ran stays open.
  std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc, msg);
  }
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; the rest is ignored. Use exec for scripts.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  return Statement(this, stmt);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    conn_ = o.conn_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) conn_->fail(rc);
}

Statement& Statement::bind(int index, int64_t v) {
  check_bind(sqlite3_bind_int64(stmt_, index, v));
  return *this;
}

Statement& Statement::bind(int index, double v) {
  check_bind(sqlite3_bind_double(stmt_, index, v));
  return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away after this call.
  check_bind(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_unowned(int index, std::string_view v) {
  // SQLITE_STATIC makes no copy: the caller must keep the bytes alive and unchanged until the
  // parameter is bound again, cleared or the statement is finalized.
  check_bind(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_null(int index) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code throws, including SQLITE_BUSY once the busy time-out has passed.
  conn_->fail(rc);
}

void Statement::run() {
  while (step()) {}
}

void Statement::reset() {
  // The result is ignored because it only repeats the error of the last step, which step() has
  // already thrown.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  // The byte count is asked for after the text, so it is the length of the UTF-8 form. Using it
  // keeps embedded zero bytes.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Statement::column_text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<int64_t> Statement::column_opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_int64(col);
}

std::optional<double> Statement::column_opt_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_double(col);
}

std::optional<std::string> Statement::column_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_text(col);
}

Transaction::Transaction(Connection& conn, std::string_view begin_sql) : conn_(conn) { conn_.exec(begin_sql); }

Transaction::~Transaction() {
  // Some errors make SQLite roll back by itself, and a second ROLLBACK would then fail.
  if (!done_ && conn_.in_transaction()) {
    try {
      conn_.exec("ROLLBACK");
    } catch (...) {}
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // Set only after COMMIT succeeds, so a failed commit is still rolled back by the destructor.
  done_ = true;
}

Savepoint::Savepoint(Connection& conn, std::string name) : conn_(conn), name_(std::move(name)) {
  // The name goes into the SQL unquoted, so it must be a plain identifier.
  conn_.exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!done_) {
    try {
      conn_.exec("ROLLBACK TO " + name_);
      // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE removes it.
      conn_.exec("RELEASE " + name_);
    } catch (...) {}
  }
}

void Savepoint::release() {
  conn_.exec("RELEASE " + name_);
  done_ = true;
}

}  // namespace velomark

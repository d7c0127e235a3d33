#pragma once
// The database layer: a session with its connections, parameterised
// statements and stored-procedure calls over Firebird's own client API.
//
// Text crosses this layer as windows-1252 byte strings, unchanged: every
// connection attaches with the character set WIN1252, so the bytes the
// program holds are the bytes the database stores. Every failure is raised as
// DbError with the database's own message.
//
// Binding rules (for Statement and StoredProc):
// - a parameter is found by name without regard to letter case; an unknown
//   name fails with "Parameter '<name>' not found";
// - a name that occurs several times in a text is one parameter: every
//   occurrence receives the value bound to it;
// - a parameter never bound is sent as SQL NULL;
// - a value travels with the type of its binding call and the database
//   converts it to the parameter's type: text as VARCHAR of its own length,
//   integer as INTEGER, currency as NUMERIC(18,4) (a scaled 64-bit integer),
//   float as DOUBLE PRECISION, date and date-time as TIMESTAMP. A value that
//   the target cannot hold makes the statement fail with the database's
//   error; this layer never rounds, widens or re-encodes a value on its own
//   (currency: rounded to four decimals, ties to even, and refused when it
//   does not fit NUMERIC(18,4));
// - a value stays bound for later executions until it is bound again, also
//   across closing and reopening the connection.
//
// Transactions are read committed (record version, wait). A statement run
// while its connection has no transaction runs in one of its own that is
// committed at once. Statements are prepared once per attachment and reused
// in every transaction until the connection closes; what is learnt of a
// prepared statement (its result columns, the message layouts of the values
// bound to it) is worked out once and kept as long as it stays prepared.
//
// Every handle of the client API that this layer holds has an owner
// (FbHandle) that ends it on every way out.
//
// Everything here runs on one thread.

#include <QDate>
#include <QDateTime>
#include <QVariant>

#include <chrono>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IBlob;
class IMessageMetadata;
class IMetadataBuilder;
class IXpbBuilder;
} // namespace Firebird

namespace fbhandle {
// How a handle ends when its holder lets go of it: a statement is freed, a
// result set closed, a blob cancelled (one being read is just closed), a
// transaction rolled back, an attachment detached, metadata and builders
// released. When the ending call fails, the interface is released all the
// same. Never raises.
void end(Firebird::IStatement* handle);
void end(Firebird::IResultSet* handle);
void end(Firebird::IBlob* handle);
void end(Firebird::ITransaction* handle);
void end(Firebird::IAttachment* handle);
void end(Firebird::IMessageMetadata* handle);
void end(Firebird::IMetadataBuilder* handle);
void end(Firebird::IXpbBuilder* handle);
// Lets go of the interface without ending the transaction: one prepared by
// a two-phase commit stays in limbo, as after the death of its process.
void abandon(Firebird::ITransaction* handle);
} // namespace fbhandle

// The owner of one handle of the client API: ends it (see fbhandle::end)
// when it goes out of scope or is reset. Move-only. A call that ends the
// handle itself and releases it when it succeeds (commit, rollback, free,
// close, detach, disconnect) is followed by ended(); when such a call fails
// the holder still owns the handle.
template <class T>
class FbHandle {
public:
    FbHandle() = default;
    explicit FbHandle(T* handle) : m_handle(handle) {}
    ~FbHandle() { reset(); }
    FbHandle(FbHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    FbHandle& operator=(FbHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    FbHandle(const FbHandle&) = delete;
    FbHandle& operator=(const FbHandle&) = delete;

    T* get() const { return m_handle; }
    T* operator->() const { return m_handle; }
    T& operator*() const { return *m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Ends the handle held (if any) and holds `handle` instead.
    void reset(T* handle = nullptr)
    {
        if (T* old = std::exchange(m_handle, handle))
            fbhandle::end(old);
    }
    // A call that ended the handle succeeded and released it: forget it.
    void ended() { m_handle = nullptr; }
    // Lets go of the interface without ending what it stands for.
    void abandon()
    {
        if (T* old = std::exchange(m_handle, nullptr))
            fbhandle::abandon(old);
    }

private:
    T* m_handle = nullptr;
};

class Connection;
class Statement;

// The database session: owns nothing but knows its connections, so that
// closing it closes every statement and connection.
class Session {
public:
    explicit Session(std::string name) : m_name(std::move(name)) {}
    const std::string& name() const { return m_name; }
    // True while any of its connections is open.
    bool isOpen() const;
    // Closes every open statement and connection of the session.
    void close();

private:
    friend class Connection;
    std::string m_name;
    std::vector<Connection*> m_connections;
};

// One database connection. Parameters follow the client's names:
// "SERVER NAME" (database path, "host/port:/path" or an alias), "USER NAME",
// "PASSWORD". Not copyable; must outlive its statements.
class Connection {
public:
    Connection(Session& session, std::string name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return m_name; }
    void setParam(const std::string& key, const std::string& value);
    void removeParam(const std::string& key);
    // The parameter's value, or nullopt when it is not set.
    std::optional<std::string> param(const std::string& key) const;

    // Attaches when not attached. Raises DbError on failure.
    void open();
    // Closes every statement of this connection, rolls back an active
    // transaction, then detaches (or, while kept, sets the attachment
    // aside). Never raises.
    void close();
    // While kept, close() leaves the attachment and its prepared statements
    // set aside (the connection reads as closed), and the next open() takes
    // them up again if the attachment still answers, or attaches anew when
    // it does not. keepAttached(false) lets a set-aside attachment go.
    void keepAttached(bool keep);
    bool isOpen() const { return static_cast<bool>(m_attachment); }

    // While set (above 0), a call of this connection that waits `limit` for
    // the database without an answer is broken off: the client side of its
    // attachment is closed (or, where that cannot be done, the request is
    // cancelled), so the call fails as on a lost connection instead of
    // waiting for ever. A server can stop answering an attachment of a
    // database that it shuts down while a call is in flight.
    void setAnswerLimit(std::chrono::milliseconds limit);

    // Read-committed read-write transaction on this connection (attaching
    // first when needed). Raises DbError; starting while one is active fails.
    // TwoPhase: one that commitTogether() will commit with another; a
    // rollback of it is recorded as such (see transactionState()).
    enum class Role { Plain, TwoPhase };
    void startTransaction(Role role = Role::Plain);
    void commit();
    // Rolls back the active transaction; does nothing without one.
    void rollback();
    bool inTransaction() const { return static_cast<bool>(m_transaction); }
    // Increases with every transaction begun on this connection: tells
    // whether the active transaction is still the one that was active
    // before (0 before the first).
    unsigned long long transactionSerial() const { return m_transactionSerial; }

    // Savepoints of the active transaction: setSavepoint() marks where it
    // stands (a mark of the same name is replaced), rollbackToSavepoint()
    // undoes everything done since the mark, the row locks taken since
    // included, and keeps the transaction and the mark. `name` is an SQL
    // identifier of the program's own (letters, digits, '_'). Raise DbError.
    void setSavepoint(const std::string& name);
    void rollbackToSavepoint(const std::string& name);

    // Runs a statement text (no result rows); values are bound to its '?'
    // markers in order. QByteArray values are windows-1252 text, QString
    // values are converted to it; an invalid QVariant is NULL. The text is
    // prepared once per attachment and kept. Returns the number of rows
    // changed.
    int executeDirect(const std::string& sql, const std::vector<QVariant>& values = {});

    // Increases whenever the connection attaches again: prepared statements
    // belong to one attachment.
    unsigned generation() const { return m_generation; }

    // The client-API handles, for this layer's own use. Null while closed or
    // outside a transaction.
    Firebird::IAttachment* attachment() const { return m_attachment.get(); }
    Firebird::ITransaction* transaction() const { return m_transaction.get(); }

private:
    friend class Statement;
    friend class TransactionGuard;
    friend void commitTogether(Connection& first, Connection& second, int* failedSide);
    void attach(Statement* s) { m_statements.push_back(s); }
    void detach(Statement* s);
    // Starts a read-committed transaction that the caller ends; with
    // `noWait` a lock held by another transaction fails at once.
    FbHandle<Firebird::ITransaction> begin(bool readOnly, bool noWait = false, bool pastLimbo = false,
                                           bool noUndo = false);
    // Commits (raising DbError when that fails, after rolling back) or rolls
    // back.
    static void endTransaction(FbHandle<Firebird::ITransaction> transaction, bool commit);

    Session& m_session;
    std::string m_name;
    std::map<std::string, std::string> m_params;
    std::vector<Statement*> m_statements;
    std::map<std::string, std::unique_ptr<Statement>> m_direct; // executeDirect texts
    FbHandle<Firebird::IAttachment> m_attachment;
    FbHandle<Firebird::ITransaction> m_transaction; // the active one, begun by startTransaction or a guard
    unsigned m_generation = 1;
    unsigned long long m_transactionSerial = 0;
    bool m_keep = false;
    FbHandle<Firebird::IAttachment> m_parked; // set aside by close() while kept
    void dropParked();
    // The watch of setAnswerLimit(); null while none is set.
    struct AnswerWatch;
    std::unique_ptr<AnswerWatch> m_watch;
    // Marks a call of the connection in flight for the watch (nested: the
    // outermost counts).
    class Busy;
    friend class Busy;
    // Sets an attachment handle under the watch's lock.
    void setAttachment(FbHandle<Firebird::IAttachment>& slot, FbHandle<Firebird::IAttachment> value);
    void swapAttachments(FbHandle<Firebird::IAttachment>& one, FbHandle<Firebird::IAttachment>& other);
    // The watch's lock, held; an empty one without a watch.
    std::unique_lock<std::mutex> watchLock();
};

// Starts a read-committed transaction on a connection and ends it: commit()
// commits, every other way out of the scope rolls back. While the guard
// lives every statement of the connection runs in its transaction.
class TransactionGuard {
public:
    // ReadPastLimbo: read-only, and a row whose newest version belongs to a
    // transaction in limbo reads as its version before (instead of failing).
    enum class Access { ReadWrite, ReadOnly, ReadPastLimbo };
    // Wait: a row locked by another transaction makes a statement wait until
    // that transaction ends. NoWait: it fails at once with a lock conflict
    // (DbError::isLockConflict()), which makes a row lock a claim that a
    // second process can test without waiting.
    enum class Locks { Wait, NoWait };
    explicit TransactionGuard(Connection& connection, Access access = Access::ReadWrite, Locks locks = Locks::Wait);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    // Commits; raises DbError when the commit fails (the transaction is then
    // rolled back by the destructor).
    void commit();
    // Rolls back now; never raises.
    void rollback();
    bool active() const;

private:
    Connection& m_connection;
    // The transaction the guard began (owned by the connection while it is
    // active); compared only, to tell whether it is still the active one.
    Firebird::ITransaction* m_transaction = nullptr;
};

// Commits the active transactions of two connections as one, in two phases:
// either both are committed or neither is. After it returns neither
// connection has a transaction (an open TransactionGuard sees it ended). On
// failure DbError is raised, and both are rolled back where they can be,
// except when the second fails to prepare (the first step): the first's
// transaction then stays active on `first`, untouched, for the caller to
// commit alone or roll back. A process that dies between the two phases
// leaves the prepared transactions in limbo in their databases:
// resolveLimbo() settles them. `failedSide`, when given, tells which
// connection's step failed when it raises (1: first, 2: second).
void commitTogether(Connection& first, Connection& second, int* failedSide = nullptr);

// Commits or rolls back transaction `transactionNumber` of the connection's
// database when it is in limbo (prepared by a two-phase commit that never
// finished); returns false and does nothing when it is not in limbo (active,
// committed or rolled back). Raises DbError for other failures.
bool resolveLimbo(Connection& connection, long long transactionNumber, bool commit);
// What the connection's database says of a transaction by its number. A
// transaction rolled back while its changes could still be undone in memory
// is recorded as committed (with nothing left of its changes); a no-wait or
// TwoPhase transaction, and one in limbo, are recorded as they ended.
// Active also covers a transaction whose process died before it ended (the
// engine rolls it back when it next meets it); Unknown a number it cannot
// tell of.
enum class TransactionState { Limbo, Committed, RolledBack, Active, Unknown };
// Asks without changing anything (attaching first when needed). Raises
// DbError when the database cannot be asked.
TransactionState transactionState(Connection& connection, long long transactionNumber);
// The number of the connection's active transaction; 0 without one.
long long transactionNumber(Connection& connection);

// Field kinds that a statement declares for its result columns.
enum class ColumnKind { Text, Integer, Float, DateTime };

struct ColumnDecl {
    std::string name;
    ColumnKind kind;
};

// A parameterised SQL statement or query on one connection.
class Statement {
public:
    // How parameter markers reach the database. The database gives a
    // parameter the type of what it is compared with, so a text longer than
    // that column would fail instead of matching nothing; a lookup widens its
    // markers to the longest text so that any value is compared as it stands.
    // QuestionMarks: only '?' marks a parameter (named "#1", "#2", ...); a
    // ":name" is left to the database (a variable in a PSQL body).
    enum class Markers { AsDeclared, WideText, QuestionMarks };

    // `text` keeps its ":name" parameters; `declared` lists the result
    // columns that must exist with a compatible kind when the query opens.
    Statement(Connection& connection, std::string text, std::vector<ColumnDecl> declared = {},
              Markers markers = Markers::AsDeclared);
    virtual ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& text() const { return m_text; }
    Connection& connection() const { return m_connection; }
    // Parameter names in order of first occurrence, as written.
    std::vector<std::string> parameterNames() const;

    void bindText(std::string_view name, const std::string& value);
    void bindInteger(std::string_view name, int value);
    void bindFloat(std::string_view name, double value);
    // A currency amount: rounded to four decimals, ties to even.
    void bindCurrency(std::string_view name, double value);
    void bindDate(std::string_view name, QDate value);
    void bindDateTime(std::string_view name, QDateTime value);
    void bindNull(std::string_view name);
    // Binds by the value's type: QByteArray (windows-1252) or QString as
    // text, int as integer, qlonglong as BIGINT, double as float, QDate,
    // QDateTime, bool; an invalid QVariant as NULL.
    void bindVariant(std::string_view name, const QVariant& value);

    // Opens the connection when needed, runs the query and reads its rows.
    // A declared column missing fails with "Field '<name>' not found"; one of
    // an incompatible kind with "Type mismatch for field '<name>', expecting:
    // <kind> actual: <kind>". On failure the query stays closed.
    void open();
    void close();
    bool isOpen() const { return m_open; }
    // No current row (empty result or past the last row).
    bool eof() const { return !m_open || m_row >= m_rowCount; }
    bool isEmpty() const { return !m_open || m_rowCount == 0; }
    void next();
    int rowCount() const { return static_cast<int>(m_rowCount); }

    // Current-row access by column name (case-insensitive); a NULL or a
    // missing row reads as "", 0 or an invalid date. An unknown column fails
    // with "Field '<name>' not found". value() gives texts as QByteArray
    // (windows-1252), SMALLINT and INTEGER as int, BIGINT as qlonglong,
    // scaled numerics and floating columns as double, DATE as QDate, TIME as
    // QTime, TIMESTAMP as QDateTime, BOOLEAN as bool, NULL as an invalid
    // QVariant.
    std::string asText(std::string_view column) const;
    int asInteger(std::string_view column) const;
    double asFloat(std::string_view column) const;
    bool isNull(std::string_view column) const;
    QVariant value(std::string_view column) const;
    // Result column names of the open query.
    const std::vector<std::string>& columnNames() const { return m_columns; }
    // All rows of the open query (decoded on the first call after opening;
    // valid until the query is closed or opened again).
    const std::vector<std::vector<QVariant>>& rows() const;

    // Runs a statement that returns no rows. Returns the number of rows it
    // changed.
    int execute();

    // Called when an open query is closed (also by closing its connection).
    void setClosedCallback(std::function<void()> callback) { m_closed = std::move(callback); }

private:
    enum class Kind { Null, Text, Integer, BigInt, Currency, Float, Timestamp, Boolean };
    struct Value {
        Kind kind = Kind::Null;
        std::string text;
        long long integer = 0; // Integer, BigInt, Boolean; Currency scaled by 10^4
        double real = 0;
        QDateTime stamp;
    };
    struct Param {
        std::string name;
        Value value; // Null: never bound
    };
    // The values of one execution as a message: its layout, kept while the
    // values keep their kinds and text lengths, and its buffer.
    class InputMessage;
    // The result columns of a prepared query, described once.
    struct OutputLayout;
    // One prepared statement with what is learnt of it once: kept until the
    // statement is prepared again.
    struct Prepared;

    Param& param(std::string_view name);
    // The parameter's value emptied and given the kind.
    Value& rebind(std::string_view name, Kind kind);

    // Steps of one run, in order.
    // The statement prepared for the current attachment (prepared now when
    // needed).
    Prepared& prepared(Firebird::ITransaction* transaction);
    // True when a lookup value is longer than the text its marker compares
    // with.
    bool needsLongText(const Prepared& main) const;
    // The statement to run with the values bound now: the prepared one, or
    // its text with BLOB markers when a lookup value needs it.
    Prepared& preparedForValues(Firebird::ITransaction* transaction);
    // Executes a statement that returns no rows; the number of rows changed.
    int executeOnce(Prepared& statement, Firebird::ITransaction* transaction);
    // The output layout, described at the first query run after a prepare.
    const std::shared_ptr<const OutputLayout>& describeOutput(Prepared& statement);
    // Raises DbError for a declared column missing or of another kind.
    void checkDeclared(const OutputLayout& layout) const;
    // Opens the cursor and keeps every row as fetched (BLOBs read now).
    void fetchRows(Prepared& statement, Firebird::ITransaction* transaction);
    // Runs the statement in `transaction`; fills the rows when it is a query.
    int run(Firebird::ITransaction* transaction, bool query);
    // run() in the connection's transaction, or in one of its own committed
    // at once when the connection has none.
    int runInTransaction(bool query);
    void releasePrepared();

    int columnIndex(std::string_view column) const;
    // The current row's field at `index` as value() gives it.
    QVariant decodeColumn(size_t index) const;
    // The current row's NULL indicator at `index`.
    bool nullAt(size_t index) const;

    Connection& m_connection;
    std::string m_text;
    std::string m_clientText; // the text with '?' markers
    std::string m_longText;   // the same with BLOB markers, for overlong lookup values
    std::vector<ColumnDecl> m_declared;
    std::vector<Param> m_params;
    std::vector<int> m_occurrences; // parameter index for each '?'
    bool m_wideText = false;

    std::unique_ptr<Prepared> m_prepared;     // m_clientText
    std::unique_ptr<Prepared> m_longPrepared; // m_longText, prepared when first needed
    unsigned m_preparedGeneration = 0;

    // The open query's rows, kept as fetched and decoded field by field on
    // demand.
    bool m_open = false;
    std::vector<std::string> m_columns;
    std::shared_ptr<const OutputLayout> m_layout; // how m_raw is laid out
    std::vector<unsigned char> m_raw;             // the rows' messages, one after the other
    std::vector<QByteArray> m_blobs;              // each row's BLOB fields, in column order
    size_t m_rowCount = 0;
    size_t m_row = 0;
    mutable std::vector<std::vector<QVariant>> m_rows; // rows(), decoded on request
    mutable bool m_rowsDecoded = false;
    std::function<void()> m_closed;

    friend class Connection;
};

// A stored-procedure call: "EXECUTE PROCEDURE <name>(:P1, ...)" with input
// parameters only; nothing is read back.
class StoredProc : public Statement {
public:
    StoredProc(Connection& connection, const std::string& procedureName, const std::vector<std::string>& inputs);
};

// Rounds to four decimal places, a tie going to the even neighbour.
double roundCurrency(double value);

// Stops the embedded database engine and waits for its threads. Call once,
// after every connection is closed, before the process exits: an engine
// still winding down while the process exits can crash it. Does nothing when
// no connection was ever made.
void shutdownDatabaseClient();

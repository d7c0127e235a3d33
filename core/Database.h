#pragma once
// The database layer: a session with its connections, parameterised
// statements and stored-procedure calls over Qt Sql's Firebird driver.
//
// Text crosses this layer as windows-1252 byte strings; conversion to and
// from QString happens only here. Every failure is raised as DbError with the
// database client's message.
//
// Binding rules (for Statement and StoredProc):
// - a parameter is found by name without regard to letter case; an unknown
//   name fails with "Parameter '<name>' not found";
// - a name that occurs several times in a text is one parameter: every
//   occurrence receives the value bound to it;
// - a parameter never bound is sent as SQL NULL;
// - a value is sent with the kind of the binding call (text, integer,
//   currency, date, date-time), whatever the parameter declares;
// - a value stays bound for later executions until it is bound again, also
//   across closing and reopening the connection.
//
// Statements stay prepared while they can: the driver ties a prepared
// statement to the transaction it first ran in, so a statement is prepared
// again after its connection opened, closed, started, committed or rolled back
// a transaction, and otherwise reused.

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Connection;
class Statement;
class QSqlQuery;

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
// "SERVER NAME" (database path, "host:/path" or an alias), "USER NAME",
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

    // Connects when not connected. Raises DbError on failure.
    void open();
    // Closes every statement of this connection, then disconnects. Never raises.
    void close();
    bool isOpen() const;

    // Read-committed transaction on this connection. Raises DbError.
    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    // Runs a statement text directly (no result rows); values are bound to
    // its '?' markers in order. Opens the connection when needed.
    // Values of type QByteArray are windows-1252 text. Returns the number of
    // rows changed, where the driver reports it.
    int executeDirect(const std::string& sql, const std::vector<QVariant>& values = {});

    // Increases whenever prepared statements of this connection become
    // invalid (open, close, transaction start/commit/rollback).
    unsigned generation() const { return m_generation; }
    QSqlDatabase database() const;

private:
    friend class Statement;
    void attach(Statement* s) { m_statements.push_back(s); }
    void detach(Statement* s);
    void bump() { ++m_generation; }

    Session& m_session;
    std::string m_name;
    QString m_qtName; // unique per process
    std::map<std::string, std::string> m_params;
    std::vector<Statement*> m_statements;
    bool m_inTransaction = false;
    unsigned m_generation = 1;
};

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
    // markers to a long text so that any value is compared as it stands.
    enum class Markers { AsDeclared, WideText };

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

    // Opens the connection when needed, runs the query and reads its rows.
    // A declared column missing fails with "Field '<name>' not found"; one of
    // an incompatible kind with "Type mismatch for field '<name>', expecting:
    // <kind> actual: <kind>". On failure the query stays closed.
    void open();
    void close();
    bool isOpen() const { return m_open; }
    // No current row (empty result or past the last row).
    bool eof() const { return !m_open || m_row >= m_rows.size(); }
    bool isEmpty() const { return !m_open || m_rows.empty(); }
    void next();
    int rowCount() const { return static_cast<int>(m_rows.size()); }

    // Current-row access by column name (case-insensitive); a NULL or a
    // missing row reads as "", 0 or an invalid date. An unknown column fails
    // with "Field '<name>' not found".
    std::string asText(std::string_view column) const;
    int asInteger(std::string_view column) const;
    double asFloat(std::string_view column) const;
    bool isNull(std::string_view column) const;
    QVariant value(std::string_view column) const;
    // Result column names of the open query.
    const std::vector<std::string>& columnNames() const { return m_columns; }

    // Runs a statement that returns no rows. Returns the number of rows it
    // changed, where the driver reports it.
    int execute();

    // Called when an open query is closed (also by closing its connection).
    void setClosedCallback(std::function<void()> callback) { m_closed = std::move(callback); }

protected:
    // The prepared driver statement; a fresh one when asked or when the
    // connection's generation moved on.
    QSqlQuery& prepared(bool fresh);

private:
    struct Param {
        std::string name;
        QVariant value; // invalid: never bound, sent as NULL
    };
    Param& param(std::string_view name);
    void bindOccurrences(QSqlQuery& query) const;
    int columnIndex(std::string_view column) const;

    Connection& m_connection;
    std::string m_text;
    QString m_driverText; // the text with '?' markers
    std::vector<ColumnDecl> m_declared;
    std::vector<Param> m_params;
    std::vector<int> m_occurrences; // parameter index for each '?'
    std::unique_ptr<QSqlQuery> m_query;
    unsigned m_preparedGeneration = 0;

    bool m_open = false;
    std::vector<std::string> m_columns;
    std::vector<std::vector<QVariant>> m_rows;
    size_t m_row = 0;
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
// the client library was never loaded.
void shutdownDatabaseClient();

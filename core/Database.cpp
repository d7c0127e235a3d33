#include "core/Database.h"

#include "core/AppError.h"
#include "core/Cp1252.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && upper(a) == upper(b);
}

std::string errorText(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Database error");
    return qStringToCp1252(text);
}

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Kind names as the configuration and lookup queries report them.
const char* kindName(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Text: return "String";
    case ColumnKind::Integer: return "Integer";
    case ColumnKind::Float: return "Float";
    case ColumnKind::DateTime: return "DateTime";
    }
    return "Unknown";
}

const char* actualKindName(const QMetaType& type)
{
    switch (type.id()) {
    case QMetaType::QString: return "String";
    case QMetaType::Int: return "Integer";
    case QMetaType::Short: return "SmallInt";
    case QMetaType::LongLong: return "Largeint";
    case QMetaType::Double:
    case QMetaType::Float: return "Float";
    case QMetaType::QDate: return "Date";
    case QMetaType::QTime: return "Time";
    case QMetaType::QDateTime: return "DateTime";
    case QMetaType::QByteArray: return "Blob";
    case QMetaType::Bool: return "Boolean";
    default: return "Unknown";
    }
}

bool compatible(ColumnKind kind, const QMetaType& type)
{
    switch (kind) {
    case ColumnKind::Text:
        return type.id() == QMetaType::QString;
    case ColumnKind::Integer:
        return type.id() == QMetaType::Int || type.id() == QMetaType::Short || type.id() == QMetaType::LongLong;
    case ColumnKind::Float:
        return type.id() == QMetaType::Double || type.id() == QMetaType::Float;
    case ColumnKind::DateTime:
        return type.id() == QMetaType::QDateTime || type.id() == QMetaType::QDate;
    }
    return false;
}



std::atomic<unsigned> g_connectionCounter{0};

} // namespace

double roundCurrency(double value)
{
    if (!std::isfinite(value))
        return value;
    const double scaled = value * 10000.0;
    // nearbyint rounds ties to even in the default rounding mode.
    return std::nearbyint(scaled) / 10000.0;
}

void shutdownDatabaseClient()
{
    // The client library is loaded by the Sql driver plugin, if at all.
    void* client = ::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (client == nullptr)
        return;
    using ShutdownFunction = int (*)(unsigned int, int);
    const int kReasonAppStopped = -3;
    if (auto shutdown = reinterpret_cast<ShutdownFunction>(::dlsym(client, "fb_shutdown")))
        shutdown(10000, kReasonAppStopped);
    ::dlclose(client);
}

// ---------------------------------------------------------------- Session

bool Session::isOpen() const
{
    return std::any_of(m_connections.begin(), m_connections.end(), [](Connection* c) { return c->isOpen(); });
}

void Session::close()
{
    for (Connection* c : m_connections)
        c->close();
}

// ------------------------------------------------------------- Connection

Connection::Connection(Session& session, std::string name)
    : m_session(session)
    , m_name(std::move(name))
{
    m_qtName = QStringLiteral("%1/%2/%3")
                   .arg(QString::fromStdString(session.name()), QString::fromStdString(m_name))
                   .arg(++g_connectionCounter);
    QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_qtName);
    m_session.m_connections.push_back(this);
}

Connection::~Connection()
{
    close(); // also lets go of every statement's driver query
    auto& list = m_session.m_connections;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    QSqlDatabase::removeDatabase(m_qtName);
}

void Connection::setParam(const std::string& key, const std::string& value)
{
    m_params[upper(key)] = value;
}

void Connection::removeParam(const std::string& key)
{
    m_params.erase(upper(key));
}

std::optional<std::string> Connection::param(const std::string& key) const
{
    auto it = m_params.find(upper(key));
    if (it == m_params.end())
        return std::nullopt;
    return it->second;
}

QSqlDatabase Connection::database() const
{
    return QSqlDatabase::database(m_qtName, false);
}

bool Connection::isOpen() const
{
    return database().isOpen();
}

void Connection::open()
{
    QSqlDatabase db = database();
    if (db.isOpen())
        return;
    db.setDatabaseName(cp1252ToQString(param("SERVER NAME").value_or("")));
    db.setUserName(cp1252ToQString(param("USER NAME").value_or("")));
    db.setPassword(cp1252ToQString(param("PASSWORD").value_or("")));
    // The driver talks UTF-8 to the database (it connects with that
    // character set whatever is asked; said here for drivers that listen),
    // and the database converts to its windows-1252 columns; QString sits in
    // between.
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    bump();
    if (!db.open()) {
        const std::string message = errorText(db.lastError());
        db.close();
        throw DbError(message);
    }
    m_inTransaction = false;
}

void Connection::close()
{
    for (Statement* s : m_statements)
        s->close();
    for (Statement* s : m_statements)
        s->m_query.reset();
    QSqlDatabase db = database();
    if (db.isOpen()) {
        if (m_inTransaction)
            db.rollback();
        db.close();
    }
    m_inTransaction = false;
    bump();
}

void Connection::startTransaction()
{
    open();
    QSqlDatabase db = database();
    bump();
    if (!db.transaction())
        throw DbError(errorText(db.lastError()));
    m_inTransaction = true;
}

void Connection::commit()
{
    QSqlDatabase db = database();
    bump();
    if (!m_inTransaction)
        throw DbError("Transaction not active");
    if (!db.commit())
        throw DbError(errorText(db.lastError()));
    m_inTransaction = false;
}

void Connection::rollback()
{
    QSqlDatabase db = database();
    bump();
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    if (!db.rollback())
        throw DbError(errorText(db.lastError()));
}

int Connection::executeDirect(const std::string& sql, const std::vector<QVariant>& values)
{
    open();
    QSqlQuery query(database());
    if (!query.prepare(cp1252ToQString(sql)))
        throw DbError(errorText(query.lastError()));
    for (size_t i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        query.bindValue(static_cast<int>(i), v.typeId() == QMetaType::QByteArray
                                                 ? QVariant(cp1252ToQString(v.toByteArray().toStdString()))
                                                 : v);
    }
    if (!query.exec())
        throw DbError(errorText(query.lastError()));
    return query.numRowsAffected();
}

void Connection::detach(Statement* s)
{
    m_statements.erase(std::remove(m_statements.begin(), m_statements.end(), s), m_statements.end());
}

// -------------------------------------------------------------- Statement

Statement::Statement(Connection& connection, std::string text, std::vector<ColumnDecl> declared, Markers markers)
    : m_connection(connection)
    , m_text(std::move(text))
    , m_declared(std::move(declared))
{
    // Turn ":name" markers into '?' and remember which parameter each one is.
    // Quoted literals and identifiers are copied untouched.
    std::string out;
    out.reserve(m_text.size());
    for (size_t i = 0; i < m_text.size();) {
        const char c = m_text[i];
        if (c == '\'' || c == '"') {
            const size_t end = m_text.find(c, i + 1);
            const size_t stop = end == std::string::npos ? m_text.size() : end + 1;
            out.append(m_text, i, stop - i);
            i = stop;
            continue;
        }
        if (c == ':' && i + 1 < m_text.size() && isNameByte(m_text[i + 1])) {
            size_t j = i + 1;
            while (j < m_text.size() && isNameByte(m_text[j]))
                ++j;
            const std::string name = m_text.substr(i + 1, j - i - 1);
            int index = -1;
            for (size_t k = 0; k < m_params.size(); ++k) {
                if (sameName(m_params[k].name, name)) {
                    index = static_cast<int>(k);
                    break;
                }
            }
            if (index < 0) {
                m_params.push_back({name, QVariant()});
                index = static_cast<int>(m_params.size() - 1);
            }
            m_occurrences.push_back(index);
            out += markers == Markers::WideText ? "CAST(? AS VARCHAR(8191))" : "?";
            i = j;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    m_driverText = cp1252ToQString(out);
    m_connection.attach(this);
}

Statement::~Statement()
{
    m_query.reset();
    m_connection.detach(this);
}

std::vector<std::string> Statement::parameterNames() const
{
    std::vector<std::string> names;
    for (const Param& p : m_params)
        names.push_back(p.name);
    return names;
}

Statement::Param& Statement::param(std::string_view name)
{
    for (Param& p : m_params) {
        if (sameName(p.name, name))
            return p;
    }
    throw DbError("Parameter '" + std::string(name) + "' not found");
}

void Statement::bindText(std::string_view name, const std::string& value)
{
    param(name).value = QVariant(cp1252ToQString(value));
}

void Statement::bindInteger(std::string_view name, int value)
{
    param(name).value = QVariant(value);
}

void Statement::bindFloat(std::string_view name, double value)
{
    param(name).value = QVariant(value);
}

void Statement::bindCurrency(std::string_view name, double value)
{
    param(name).value = QVariant(roundCurrency(value));
}

void Statement::bindDate(std::string_view name, QDate value)
{
    param(name).value = QVariant(value);
}

void Statement::bindDateTime(std::string_view name, QDateTime value)
{
    param(name).value = QVariant(value);
}

void Statement::bindNull(std::string_view name)
{
    param(name).value = QVariant();
}

QSqlQuery& Statement::prepared(bool fresh)
{
    m_connection.open();
    if (fresh || !m_query || m_preparedGeneration != m_connection.generation()) {
        m_query = std::make_unique<QSqlQuery>(m_connection.database());
        m_query->setForwardOnly(true);
        m_preparedGeneration = 0;
        if (!m_query->prepare(m_driverText)) {
            const std::string message = errorText(m_query->lastError());
            m_query.reset();
            throw DbError(message);
        }
        m_preparedGeneration = m_connection.generation();
    }
    return *m_query;
}

void Statement::bindOccurrences(QSqlQuery& query) const
{
    for (size_t i = 0; i < m_occurrences.size(); ++i) {
        const Param& p = m_params[static_cast<size_t>(m_occurrences[i])];
        // A parameter never bound goes as NULL.
        query.bindValue(static_cast<int>(i), p.value.isValid() ? p.value : QVariant(QMetaType(QMetaType::QString)));
    }
}

void Statement::open()
{
    close();
    // A query runs in a transaction of its own unless the connection has one;
    // that transaction sees the database as it was when it started, so a
    // query is prepared afresh for every opening and let go after reading.
    QSqlQuery& query = prepared(true);
    bindOccurrences(query);
    if (!query.exec()) {
        const std::string message = errorText(query.lastError());
        m_query.reset();
        throw DbError(message);
    }

    const QSqlRecord record = query.record();
    std::vector<std::string> columns;
    for (int i = 0; i < record.count(); ++i)
        columns.push_back(qStringToCp1252(record.fieldName(i)));
    for (const ColumnDecl& decl : m_declared) {
        int found = -1;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (sameName(columns[i], decl.name)) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0) {
            m_query.reset();
            throw DbError("Field '" + decl.name + "' not found");
        }
        const QMetaType type = record.field(found).metaType();
        if (!compatible(decl.kind, type)) {
            m_query.reset();
            throw DbError("Type mismatch for field '" + decl.name + "', expecting: " + kindName(decl.kind) +
                          " actual: " + actualKindName(type));
        }
    }

    std::vector<std::vector<QVariant>> rows;
    while (query.next()) {
        std::vector<QVariant> row;
        row.reserve(columns.size());
        for (size_t i = 0; i < columns.size(); ++i)
            row.push_back(query.value(static_cast<int>(i)));
        rows.push_back(std::move(row));
    }
    if (query.lastError().isValid() && query.lastError().type() != QSqlError::NoError) {
        const std::string message = errorText(query.lastError());
        m_query.reset();
        throw DbError(message);
    }
    m_query.reset();
    m_columns = std::move(columns);
    m_rows = std::move(rows);
    m_row = 0;
    m_open = true;
}

void Statement::close()
{
    if (m_query)
        m_query->finish();
    const bool wasOpen = m_open;
    m_open = false;
    m_rows.clear();
    m_columns.clear();
    m_row = 0;
    if (wasOpen && m_closed)
        m_closed();
}

void Statement::next()
{
    if (m_open && m_row < m_rows.size())
        ++m_row;
}

int Statement::columnIndex(std::string_view column) const
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (sameName(m_columns[i], column))
            return static_cast<int>(i);
    }
    throw DbError("Field '" + std::string(column) + "' not found");
}

QVariant Statement::value(std::string_view column) const
{
    const int index = columnIndex(column);
    if (eof())
        return QVariant();
    return m_rows[m_row][static_cast<size_t>(index)];
}

bool Statement::isNull(std::string_view column) const
{
    const QVariant v = value(column);
    return !v.isValid() || v.isNull();
}

std::string Statement::asText(std::string_view column) const
{
    const QVariant v = value(column);
    if (!v.isValid() || v.isNull())
        return std::string();
    return qStringToCp1252(v.toString());
}

int Statement::asInteger(std::string_view column) const
{
    const QVariant v = value(column);
    if (!v.isValid() || v.isNull())
        return 0;
    return v.toInt();
}

double Statement::asFloat(std::string_view column) const
{
    const QVariant v = value(column);
    if (!v.isValid() || v.isNull())
        return 0.0;
    return v.toDouble();
}

int Statement::execute()
{
    close();
    QSqlQuery& query = prepared(false);
    bindOccurrences(query);
    if (!query.exec())
        throw DbError(errorText(query.lastError()));
    const int affected = query.numRowsAffected();
    query.finish();
    // Outside a transaction of the connection the driver runs the statement
    // in one of its own (a procedure call too) and commits it only when the
    // statement is let go: let it go now, so the work is stored at once.
    if (!m_connection.inTransaction())
        m_query.reset();
    return affected;
}

// ------------------------------------------------------------- StoredProc

namespace {
std::string procedureText(const std::string& name, const std::vector<std::string>& inputs)
{
    std::string text = "EXECUTE PROCEDURE " + name;
    if (!inputs.empty()) {
        text += "(";
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (i)
                text += ", ";
            text += ":" + inputs[i];
        }
        text += ")";
    }
    return text;
}
} // namespace

StoredProc::StoredProc(Connection& connection, const std::string& procedureName, const std::vector<std::string>& inputs)
    : Statement(connection, procedureText(procedureName, inputs))
{
}

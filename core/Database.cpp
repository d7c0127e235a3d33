/*
 * Wraps the Firebird client API for the core. A Session lists its Connections, and each Connection
 * owns one attachment (optionally parked between closes), its current transaction and a cache of
 * direct statements. A Statement rewrites ':name' and '?' markers as positional parameters,
 * prepares once per attachment generation, builds input messages from bound values and fetches
 * rows into raw buffers that are decoded on demand. Every API call reports through Status, which
 * raises DbError carrying the codes. Busy marks calls in flight so an optional AnswerWatch can
 * cancel one that overruns.
 */
#include "core/Database.h"

#include "core/AppError.h"
#include "core/Cp1252.h"
#include "core/FaultPoint.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cctype>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace {

// Character set of every connection and of every text this layer sends.
const char* const kConnectionCharset = "WIN1252";
// Set as the character set of every described text and text-BLOB marker, alongside
// kConnectionCharset.
const unsigned kWin1252CharsetId = 53;
const unsigned kSqlDialect = 3;
// The longest VARCHAR a message can carry.
const size_t kMaxVarchar = 32765;

// Read committed, record version, wait; read-write or read-only.
// A lock held by another transaction is waited for at most this long (then
// the statement fails with a lock time-out), so that a lock held elsewhere
// delays a pass by seconds at most and a stop request is honoured soon.
constexpr unsigned char kLockTimeoutSeconds = 5;
// Parameter blocks for startTransaction. In the lock time-out entry the item is followed by a
// length byte of 1 and then the seconds.
const unsigned char kTpbWrite[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_wait, isc_tpb_lock_timeout, 1, kLockTimeoutSeconds};
const unsigned char kTpbRead[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                  isc_tpb_wait, isc_tpb_lock_timeout, 1, kLockTimeoutSeconds};
// Reads past limbo: it never waits, and the ignore_limbo item lets reads go past row versions that
// belong to a transaction in limbo.
const unsigned char kTpbReadPastLimbo[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                           isc_tpb_rec_version, isc_tpb_nowait, isc_tpb_ignore_limbo};
// Claims, the note's transaction and the hand-off's: without the undo log,
// a rollback is recorded as a rollback (the engine records a rollback that
// it could undo in memory as a commit), so that what a database says of a
// hand-off's transaction afterwards is what became of it.
const unsigned char kTpbWriteNoWait[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                         isc_tpb_rec_version, isc_tpb_nowait, isc_tpb_no_auto_undo};
// The same as kTpbWrite plus no_auto_undo; begin() uses it for startTransaction(Role::TwoPhase).
const unsigned char kTpbWriteNoUndo[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                         isc_tpb_rec_version, isc_tpb_wait, isc_tpb_lock_timeout, 1,
                                         kLockTimeoutSeconds, isc_tpb_no_auto_undo};

// Fetched once; every other client interface is obtained through it.
IMaster* master()
{
    static IMaster* const instance = fb_get_master_interface();
    return instance;
}

// Set the first time provider() runs, so shutdownDatabaseClient() does nothing in a process that
// never used the client.
std::atomic<bool> g_clientUsed{false};

IProvider* provider()
{
    static IProvider* const instance = [] {
        g_clientUsed = true;
        return master()->getDispatcher();
    }();
    return instance;
}

IUtil* util()
{
    return master()->getUtilInterface();
}

// The error codes of a status vector (its isc_arg_gds entries), in order.
std::vector<long> errorCodes(const intptr_t* v)
{
    std::vector<long> codes;
    // Example: {isc_arg_gds, A, isc_arg_string, p, isc_arg_gds, B, isc_arg_end} yields {A, B}; the
    // string entry is stepped over as a single value.
    while (v && *v != isc_arg_end) {
        const intptr_t kind = v[0];
        if (kind == isc_arg_gds)
            codes.push_back(static_cast<long>(v[1]));
        // isc_arg_cstring carries a length and a pointer; every other kind
        // one value.
        v += kind == isc_arg_cstring ? 3 : 2;
    }
    return codes;
}

// A status of the client API that turns errors into DbError.
class Status {
public:
    // Each Status owns a fresh IStatus from the master and disposes of it on destruction. The
    // wrapper itself never throws, so failures are acted on through failed(), check() or raise().
    Status() : m_status(master()->getStatus()), m_wrapper(m_status) {}
    ~Status() { m_status->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // Overloads unary &, so that "&status" passes the wrapper directly to API calls that take a
    // status pointer. The object's own address needs std::addressof.
    CheckStatusWrapper* operator&() { return &m_wrapper; }
    bool failed() const { return (m_wrapper.getState() & IStatus::STATE_ERRORS) != 0; }
    void check()
    {
        if (failed())
            raise();
    }
    // Formats the status vector into text and keeps its codes before the wrapper is reset.
    // Trailing newlines and blanks are cut, and an empty text becomes "Database error".
    [[noreturn]] void raise()
    {
        char buffer[4096];
        util()->formatStatus(buffer, sizeof buffer, &m_wrapper);
        std::vector<long> codes = errorCodes(m_wrapper.getErrors());
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        m_wrapper.init();
        throw DbError(text.empty() ? std::string("Database error") : text, std::move(codes));
    }
    void clear() { m_wrapper.init(); }

private:
    IStatus* m_status;
    CheckStatusWrapper m_wrapper;
};

// Upper-cases ASCII letters only. Bytes above 0x7F, windows-1252 letters among them, stay as they
// are.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Follows the same ASCII-only rule as upper() without building copies. Column, parameter and
// marker names are matched with it.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The bytes allowed in a named marker after ':'. A ':' followed by anything else is copied as
// plain text.
bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Kind names as the configuration and lookup queries report them.
const char* kindName(ColumnKind kind)
{
    // Names the declared kind in a "Type mismatch" message.
    switch (kind) {
    case ColumnKind::Text: return "String";
    case ColumnKind::Integer: return "Integer";
    case ColumnKind::Float: return "Float";
    case ColumnKind::DateTime: return "DateTime";
    }
    return "Unknown";
}

struct ColumnType {
    unsigned type;
    int scale;
};

// Names the database type in that message. Scaled integers count as Float, so SQL_LONG with scale
// -2 reads "Float".
const char* actualKindName(ColumnType t)
{
    switch (t.type) {
    case SQL_TEXT:
    case SQL_VARYING: return "String";
    case SQL_SHORT: return t.scale < 0 ? "Float" : "SmallInt";
    case SQL_LONG: return t.scale < 0 ? "Float" : "Integer";
    case SQL_INT64: return t.scale < 0 ? "Float" : "Largeint";
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return "Float";
    case SQL_TYPE_DATE: return "Date";
    case SQL_TYPE_TIME: return "Time";
    case SQL_TIMESTAMP: return "DateTime";
    case SQL_BLOB: return "Blob";
    case SQL_BOOLEAN: return "Boolean";
    default: return "Unknown";
    }
}

// Integer accepts any integer width without a scale. Float also accepts a scaled integer such as
// NUMERIC(15,4), and DateTime also accepts a plain DATE.
bool compatible(ColumnKind kind, ColumnType t)
{
    const bool integer = t.type == SQL_SHORT || t.type == SQL_LONG || t.type == SQL_INT64;
    switch (kind) {
    case ColumnKind::Text:
        return t.type == SQL_TEXT || t.type == SQL_VARYING;
    case ColumnKind::Integer:
        return integer && t.scale == 0;
    case ColumnKind::Float:
        return t.type == SQL_FLOAT || t.type == SQL_DOUBLE || t.type == SQL_D_FLOAT || (integer && t.scale < 0);
    case ColumnKind::DateTime:
        return t.type == SQL_TIMESTAMP || t.type == SQL_TYPE_DATE;
    }
    return false;
}

// An invalid time counts as midnight. The client's time fraction is ten-thousandths of a second,
// so 12:30:15.250 is encoded with fraction 2500.
ISC_TIMESTAMP encodeTimestamp(const QDateTime& stamp)
{
    const QDate d = stamp.date();
    const QTime t = stamp.time().isValid() ? stamp.time() : QTime(0, 0);
    ISC_TIMESTAMP ts;
    ts.timestamp_date = util()->encodeDate(static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
                                           static_cast<unsigned>(d.day()));
    ts.timestamp_time = util()->encodeTime(static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                                           static_cast<unsigned>(t.second()), static_cast<unsigned>(t.msec()) * 10);
    return ts;
}

QDate decodeDate(ISC_DATE date)
{
    unsigned y = 0, m = 0, d = 0;
    util()->decodeDate(date, &y, &m, &d);
    return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
}

QTime decodeTime(ISC_TIME time)
{
    unsigned h = 0, m = 0, s = 0, f = 0;
    util()->decodeTime(time, &h, &m, &s, &f);
    // The fraction is in ten-thousandths, so dividing by 10 drops the last digit: a stored
    // fraction of 2509 reads back as 250 ms.
    return QTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(f / 10));
}

// Text without its trailing blanks, as the database compares it.
size_t comparedLength(const std::string& text)
{
    // Example: "ab  " gives 2, and a text of blanks only gives 0.
    size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return n;
}

// Builds "EXECUTE PROCEDURE NAME(:A, :B)" from the input names, or just the name when there are
// none. The ':' markers are then parsed like those of any other statement.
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

// ------------------------------------------------------------- holders

namespace fbhandle {

// Each ending call releases the interface when it succeeds; when it fails
// (the server gone, say) there is nothing left to do but to let go of it.
void end(IStatement* handle)
{
    // The Status is local and is never raised: a failed ending call is answered only by releasing
    // the handle.
    Status status;
    handle->free(&status);
    if (status.failed())
        handle->release();
}

void end(IResultSet* handle)
{
    Status status;
    handle->close(&status);
    if (status.failed())
        handle->release();
}

void end(IBlob* handle)
{
    Status status;
    handle->cancel(&status);
    if (status.failed())
        handle->release();
}

// A transaction holder dropped without ended() or abandon() therefore rolls its transaction back.
void end(ITransaction* handle)
{
    Status status;
    handle->rollback(&status);
    if (status.failed())
        handle->release();
}

void end(IAttachment* handle)
{
    Status status;
    handle->detach(&status);
    if (status.failed())
        handle->release();
}

// Metadata, metadata builders and XPB builders have no ending call that can fail; they are only
// released or disposed of.
void end(IMessageMetadata* handle)
{
    handle->release();
}

void end(IMetadataBuilder* handle)
{
    handle->release();
}

void end(IXpbBuilder* handle)
{
    handle->dispose();
}

// Lets go of the interface without ending the transaction, so a prepared transaction stays in
// limbo on the server.
void abandon(ITransaction* handle)
{
    handle->release();
}

} // namespace fbhandle

bool DbError::isLockConflict() const
{
    // Searches every code of the status vector, not just the first.
    return hasCode(isc_lock_conflict) || hasCode(isc_update_conflict) || hasCode(isc_deadlock) ||
           hasCode(isc_lock_timeout);
}

bool DbError::isDuplicateKey() const
{
    // Unlike the checks around it, only the first code counts here.
    return m_code == isc_unique_key_violation || m_code == isc_no_dup;
}

bool DbError::isRecordInLimbo() const
{
    return m_code == isc_rec_in_limbo;
}

bool DbError::hasCode(long code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

bool DbError::isValueRefused() const
{
    // Any one of these codes, anywhere in the vector, marks the value itself as refused.
    for (const long code : {isc_arith_except, isc_convert_error, isc_string_truncation, isc_numeric_out_of_range,
                            isc_date_range_exceeded, isc_not_valid, isc_not_valid_for_var, isc_check_constraint,
                            isc_malformed_string, isc_transliteration_failed}) {
        if (hasCode(code))
            return true;
    }
    return false;
}

bool DbError::isConnectionLost() const
{
    for (const long code : {isc_network_error, isc_net_read_err, isc_net_write_err, isc_net_connect_err,
                            isc_net_connect_listen_err, isc_lost_db_connection, isc_conn_lost, isc_shutdown,
                            isc_att_shutdown, isc_shutinprog, isc_unavailable, isc_bad_db_handle}) {
        if (hasCode(code))
            return true;
    }
    return false;
}


double roundCurrency(double value)
{
    if (!std::isfinite(value))
        return value;
    // Rounds to four decimals, the scale a Currency binding is sent with. Example: 12.34567 scales
    // to 123456.7, which becomes 123457 and gives 12.3457. NaN and infinities pass through
    // unchanged.
    const double scaled = value * 10000.0;
    // nearbyint rounds ties to even in the default rounding mode.
    return std::nearbyint(scaled) / 10000.0;
}

void shutdownDatabaseClient()
{
    // Does nothing when provider() never ran. Otherwise it asks the provider to shut down with a
    // timeout of 10000 milliseconds.
    if (!g_clientUsed)
        return;
    Status status;
    const int kReasonAppStopped = -3;
    provider()->shutdown(&status, 10000, kReasonAppStopped);
}

// ---------------------------------------------------------------- Session

bool Session::isOpen() const
{
    // The session counts as open while any of its connections holds an attachment.
    return std::any_of(m_connections.begin(), m_connections.end(), [](Connection* c) { return c->isOpen(); });
}

void Session::close()
{
    // A connection that keeps its attachment parks it here instead of detaching.
    for (Connection* c : m_connections)
        c->close();
}

// ------------------------------------------------------------- Connection

// ------------------------------------------------------- answer watch

struct Connection::AnswerWatch {
    // The thread is the last member to be constructed, so every field watch() reads is already set
    // up when it starts.
    explicit AnswerWatch(Connection& connection, std::chrono::milliseconds limit)
        : connection(connection)
        , limit(limit)
        , thread([this] { watch(); })
    {
    }
    // Sets stopping under the lock and wakes the thread, so join() returns even while it is
    // waiting with no call in flight.
    ~AnswerWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    // The watch's thread: breaks off a call that is in flight for longer
    // than the limit, once.
    void watch()
    {
        // Example with a 30 s limit: a call starting at t=0 is waited on until t=30 s. If the same
        // outermost call is still in flight then, the attachment is cancelled and brokenOff
        // records it. That call is never cancelled twice, while each later call gets its own wait.
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            // Sleeps until a call begins or changes. A call that was already broken off is not
            // timed again.
            if (depth == 0 || brokenOff == call) {
                changed.wait(lock);
                continue;
            }
            const unsigned long long watched = call;
            // wait_until returns true when the predicate holds (stop requested, a new call, or
            // nothing in flight), and the loop starts over. False means the deadline passed with
            // the same call still running.
            if (changed.wait_until(lock, since + limit, [&] { return stopping || call != watched || depth == 0; }))
                continue;
            brokenOff = watched;
            breakOff();
        }
    }
    // Under the lock, with a call in flight.
    void breakOff()
    {
        // Runs under the watch mutex, which setAttachment and swapAttachments also take, so the
        // attachment cannot be swapped or released during the cancel. The parked one is used while
        // m_attachment is empty, as when open() pings it.
        IAttachment* attachment = connection.m_attachment ? connection.m_attachment.get() : connection.m_parked.get();
        if (!attachment)
            return;
        Status status;
        // The abort kind of cancel is tried first; the raise kind is tried only when that one
        // fails.
        attachment->cancelOperation(&status, fb_cancel_abort);
        if (status.failed()) {
            status.clear();
            attachment->cancelOperation(&status, fb_cancel_raise);
        }
    }

    Connection& connection;
    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable changed;
    // Nested Busy scopes raise depth. Only the outermost one starts a new call number and a new
    // start time.
    int depth = 0;                  // calls in flight, nested
    unsigned long long call = 0;    // the outermost call's number
    // The number of the call last cancelled. 0 means none, since call numbers start at 1.
    unsigned long long brokenOff = 0;
    std::chrono::steady_clock::time_point since;
    bool stopping = false;
    std::thread thread;
};

class Connection::Busy {
public:
    // Marks a call in flight for the watch and does nothing when there is none. Nested scopes,
    // such as open() inside begin() or run inside runInTransaction, count as one call timed from
    // the outermost.
    explicit Busy(Connection& connection)
        : m_watch(connection.m_watch.get())
    {
        if (!m_watch)
            return;
        {
            std::lock_guard<std::mutex> lock(m_watch->mutex);
            if (m_watch->depth++ == 0) {
                ++m_watch->call;
                m_watch->since = std::chrono::steady_clock::now();
            }
        }
        m_watch->changed.notify_all();
    }
    // Leaving the outermost scope brings depth to 0, which wakes the watch so it stops timing.
    ~Busy()
    {
        if (!m_watch)
            return;
        {
            std::lock_guard<std::mutex> lock(m_watch->mutex);
            --m_watch->depth;
        }
        m_watch->changed.notify_all();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    AnswerWatch* m_watch;
};

void Connection::setAnswerLimit(std::chrono::milliseconds limit)
{
    // Resetting destroys the old watch, which joins its thread. A limit of zero or less leaves the
    // connection unwatched.
    m_watch.reset();
    if (limit.count() > 0)
        m_watch = std::make_unique<AnswerWatch>(*this, limit);
}

std::unique_lock<std::mutex> Connection::watchLock()
{
    // An empty lock when there is no watch, so callers need not check for one.
    return m_watch ? std::unique_lock<std::mutex>(m_watch->mutex) : std::unique_lock<std::mutex>();
}

void Connection::setAttachment(FbHandle<IAttachment>& slot, FbHandle<IAttachment> value)
{
    // The handle that goes is released outside the lock (a call of its own).
    FbHandle<IAttachment> old;
    {
        const std::unique_lock<std::mutex> lock = watchLock();
        old = std::move(slot);
        slot = std::move(value);
    }
}

void Connection::swapAttachments(FbHandle<IAttachment>& one, FbHandle<IAttachment>& other)
{
    const std::unique_lock<std::mutex> lock = watchLock();
    std::swap(one, other);
}

// Registers with the session so Session::close() and isOpen() reach it; the destructor unregisters
// it.
Connection::Connection(Session& session, std::string name)
    : m_session(session)
    , m_name(std::move(name))
{
    m_session.m_connections.push_back(this);
}

Connection::~Connection()
{
    // keepAttached(false) comes first so that close() detaches instead of parking. The cached
    // direct statements unregister themselves from m_statements as m_direct destroys them.
    keepAttached(false);
    close();
    m_watch.reset();
    m_direct.clear();
    auto& list = m_session.m_connections;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Connection::setParam(const std::string& key, const std::string& value)
{
    // Keys are stored upper-cased (ASCII only), so "user name" and "USER NAME" are the same
    // parameter.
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

void Connection::open()
{
    // Already attached: nothing to do. m_generation rises only when a fresh attachment is made.
    // Taking up a parked attachment keeps statements prepared on it valid, while a new one makes
    // every statement prepare again.
    if (m_attachment)
        return;
    // Marks the ping or the attach as a call in flight, so a watch can break off one that hangs.
    Busy busy(*this);
    if (m_parked) {
        // A kept attachment is taken up again only while it answers: one
        // whose server went away is replaced by a new attempt below.
        Status ping;
        m_parked->ping(&ping);
        if (!ping.failed()) {
            swapAttachments(m_attachment, m_parked); // m_attachment is empty here
            return;
        }
        // A parked attachment that fails its ping is detached, together with the statements
        // prepared on it.
        dropParked();
    }
    Status status;
    // The DPB carries the user name and password only when they are set, and always the connection
    // character set.
    FbHandle<IXpbBuilder> dpb(util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0));
    status.check();
    const std::string user = param("USER NAME").value_or("");
    const std::string password = param("PASSWORD").value_or("");
    if (!user.empty())
        dpb->insertString(&status, isc_dpb_user_name, user.c_str());
    if (!password.empty())
        dpb->insertString(&status, isc_dpb_password, password.c_str());
    dpb->insertString(&status, isc_dpb_lc_ctype, kConnectionCharset);
    status.check();
    // SERVER NAME is passed as the attach string; without it an empty string is passed.
    const std::string server = param("SERVER NAME").value_or("");
    FbHandle<IAttachment> attachment(
        provider()->attachDatabase(&status, server.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status)));
    status.check();
    setAttachment(m_attachment, std::move(attachment));
    ++m_generation;
}

void Connection::keepAttached(bool keep)
{
    // Turning keep off detaches any parked attachment at once.
    m_keep = keep;
    if (!keep && m_parked)
        dropParked();
}

void Connection::dropParked()
{
    if (!m_parked)
        return;
    Busy busy(*this);
    // The prepared statements belong to that attachment.
    for (Statement* s : m_statements)
        s->releasePrepared();
    setAttachment(m_parked, {}); // detached
}

void Connection::close()
{
    // The order matters. Statements are closed first (their rows dropped), then prepared
    // statements are released unless keeping, then the transaction is rolled back, and only then
    // is the attachment parked or detached. With keep on, the prepared statements stay because the
    // parked attachment still owns them.
    Busy busy(*this);
    for (Statement* s : m_statements)
        s->close();
    if (!m_keep) {
        for (Statement* s : m_statements)
            s->releasePrepared();
    }
    m_transaction.reset(); // rolled back
    if (m_attachment && m_keep) {
        // m_parked is empty here: open() takes it up before attaching.
        swapAttachments(m_parked, m_attachment);
        return;
    }
    setAttachment(m_attachment, {}); // detached
}

FbHandle<ITransaction> Connection::begin(bool readOnly, bool noWait, bool pastLimbo, bool noUndo)
{
    // Opens the connection when needed. The flags pick one parameter block in priority order:
    // pastLimbo, then readOnly, then noWait, then noUndo. Read-only with noWait still gets
    // kTpbRead. m_transactionSerial counts every attempt, even one that fails.
    Busy busy(*this);
    ++m_transactionSerial;
    open();
    Status status;
    FbHandle<ITransaction> transaction(
        pastLimbo  ? m_attachment->startTransaction(&status, sizeof kTpbReadPastLimbo, kTpbReadPastLimbo)
        : readOnly ? m_attachment->startTransaction(&status, sizeof kTpbRead, kTpbRead)
        : noWait   ? m_attachment->startTransaction(&status, sizeof kTpbWriteNoWait, kTpbWriteNoWait)
        : noUndo   ? m_attachment->startTransaction(&status, sizeof kTpbWriteNoUndo, kTpbWriteNoUndo)
                   : m_attachment->startTransaction(&status, sizeof kTpbWrite, kTpbWrite));
    status.check();
    return transaction;
}

void Connection::endTransaction(FbHandle<ITransaction> transaction, bool commit)
{
    // Takes ownership of the handle. On rollback it just goes out of scope and its holder rolls
    // back. After a successful commit, ended() keeps the holder from rolling back a committed
    // transaction.
    if (!commit)
        return; // the holder rolls it back
    Status status;
    transaction->commit(&status);
    if (!status.failed()) {
        transaction.ended();
        return;
    }
    // The commit failed: the work is lost; roll back so the handle goes.
    transaction.reset();
    status.raise();
}

void Connection::startTransaction(Role role)
{
    if (m_transaction)
        throw DbError("Transaction already active");
    // Role::TwoPhase gets the waiting write transaction without auto undo; any other role gets the
    // plain waiting write one.
    m_transaction = begin(false, false, false, role == Role::TwoPhase);
}

void Connection::commit()
{
    if (!m_transaction)
        throw DbError("Transaction not active");
    Busy busy(*this);
    endTransaction(std::move(m_transaction), true);
}

void Connection::rollback()
{
    // Nothing checks for an active transaction here: with commit false, endTransaction returns at
    // once and the moved handle's holder does the rollback.
    Busy busy(*this);
    endTransaction(std::move(m_transaction), false);
}

namespace {
const std::string& savepointName(const std::string& name)
{
    // Only a letter followed by letters, digits or underscores passes, since the name is pasted
    // into the SQL text rather than bound. "SP_1" passes; "1SP" and "a b" raise DbError.
    const bool plain = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]))
        && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
           });
    if (!plain)
        throw DbError("Not a savepoint name: " + name);
    return name;
}
} // namespace

void Connection::setSavepoint(const std::string& name)
{
    if (!m_transaction)
        throw DbError("Transaction not active");
    // Runs inside the connection's transaction, because executeDirect's statement uses the active
    // one.
    executeDirect("SAVEPOINT " + savepointName(name));
}

void Connection::rollbackToSavepoint(const std::string& name)
{
    if (!m_transaction)
        throw DbError("Transaction not active");
    executeDirect("ROLLBACK TO SAVEPOINT " + savepointName(name));
}

int Connection::executeDirect(const std::string& sql, const std::vector<QVariant>& values)
{
    // Statements are cached by SQL text for the connection's lifetime and use only '?' markers,
    // named "#1", "#2" and so on in order. Values bind by position through those names, so their
    // count must equal the number of markers. Returns the affected-row count.
    auto it = m_direct.find(sql);
    if (it == m_direct.end())
        it = m_direct.emplace(sql, std::make_unique<Statement>(*this, sql, std::vector<ColumnDecl>{},
                                                               Statement::Markers::QuestionMarks))
                 .first;
    Statement& statement = *it->second;
    const std::vector<std::string> names = statement.parameterNames();
    if (values.size() != names.size())
        throw DbError("Wrong number of values for the statement's parameters");
    for (size_t i = 0; i < values.size(); ++i)
        statement.bindVariant(names[i], values[i]);
    return statement.execute();
}

void Connection::detach(Statement* s)
{
    m_statements.erase(std::remove(m_statements.begin(), m_statements.end(), s), m_statements.end());
}

// ------------------------------------------------------- TransactionGuard

TransactionGuard::TransactionGuard(Connection& connection, Access access, Locks locks)
    : m_connection(connection)
{
    if (m_connection.m_transaction)
        throw DbError("Transaction already active");
    // Any access but ReadWrite gives a read-only transaction, and ReadPastLimbo the one that
    // ignores limbo. Locks::NoWait affects only a read-write guard, since begin() tests readOnly
    // before noWait.
    m_connection.m_transaction =
        m_connection.begin(access != Access::ReadWrite, locks == Locks::NoWait, access == Access::ReadPastLimbo);
    m_transaction = m_connection.m_transaction.get();
}

TransactionGuard::~TransactionGuard()
{
    // A guard that was not committed rolls back when destroyed, swallowing any failure.
    rollback();
}

bool TransactionGuard::active() const
{
    // Closing the connection ends the transaction behind the guard's back.
    return m_transaction && m_connection.m_transaction.get() == m_transaction;
}

void TransactionGuard::commit()
{
    // When Connection::commit raises, the connection's handle has already been rolled back, so the
    // guard is no longer active either.
    if (!active())
        throw DbError("Transaction not active");
    m_connection.commit();
    m_transaction = nullptr;
}

void TransactionGuard::rollback()
{
    if (active()) {
        try {
            m_connection.rollback();
        } catch (const std::exception&) {
        }
    }
    m_transaction = nullptr;
}

// ---------------------------------------------------------- two phases

void commitTogether(Connection& first, Connection& second, int* failedSide)
{
    // failedSide tells the caller which transaction a failure concerns: 2 for the second's
    // prepare, 1 for the first's prepare or commit, 2 for the second's commit, and 0 on success. A
    // null pointer is pointed at a local.
    int side = 0;
    if (!failedSide)
        failedSide = &side;
    *failedSide = 0;
    if (!first.m_transaction || !second.m_transaction)
        throw DbError("Transaction not active");
    // Both connections are busy for the whole exchange, so their watches time the prepares and the
    // commits.
    Connection::Busy firstBusy(first);
    Connection::Busy secondBusy(second);
    // Both handles leave their connections first. After a raise, neither connection has an active
    // transaction, except the first when it is handed back below.
    FbHandle<ITransaction> one = std::move(first.m_transaction);
    FbHandle<ITransaction> two = std::move(second.m_transaction);
    // Phase one: prepare the second, then the first. The second failing to
    // prepare leaves the first as it was, active on its connection, for the
    // caller to commit alone or roll back; the first failing rolls both back
    // (the holders do; a prepared transaction may still be rolled back).
    Status status;
    *failedSide = 2;
    two->prepare(&status, 0, nullptr);
    if (status.failed()) {
        // Handed back before check() raises, so the first stays active on its connection.
        first.m_transaction = std::move(one);
        status.check();
    }
    *failedSide = 1;
    one->prepare(&status, 0, nullptr);
    // When the first fails to prepare, both local holders roll back as the exception unwinds.
    status.check();
    // Phase two, in the same order. From here on a failure leaves what is not
    // committed in limbo for resolveLimbo() (the second in limbo means
    // commit, whatever became of the first): the handles are let go of
    // without a rollback.
    struct LeaveInLimbo {
        FbHandle<ITransaction>& one;
        FbHandle<ITransaction>& two;
        // Declared after one and two, so it is destroyed before them on every exit and abandons
        // whatever they still hold before their holders could roll back.
        ~LeaveInLimbo()
        {
            one.abandon();
            two.abandon();
        }
    } leaveInLimbo{one, two};
    // If this fault point raises, both transactions stay prepared and are abandoned into limbo.
    faultPoint("between-prepare-and-commit");
    *failedSide = 1;
    one->commit(&status);
    status.check();
    one.ended();
    *failedSide = 2;
    // If this raises, failedSide is 2: the first is committed and the second is left prepared for
    // resolveLimbo().
    faultPoint("between-commits");
    two->commit(&status);
    status.check();
    two.ended();
    *failedSide = 0;
}

namespace {

// The state that the engine names in its "transaction N is STATE" answer to a
// reconnect of a transaction that is not in limbo (the isc_tra_state entry of
// the status vector, with the number and the state's word).
TransactionState stateNamed(const intptr_t* v)
{
    // Finds the isc_tra_state entry and scans its arguments up to the next code. The first string
    // holding "commit", "roll" or "dead", or "active" (case-insensitive) decides. A state word
    // "dead" gives RolledBack.
    while (v && *v != isc_arg_end) {
        if (v[0] == isc_arg_gds && v[1] == isc_tra_state) {
            for (const intptr_t* a = v + 2; *a != isc_arg_end && *a != isc_arg_gds;
                 a += *a == isc_arg_cstring ? 3 : 2) {
                const char* word = *a == isc_arg_string ? reinterpret_cast<const char*>(a[1]) : nullptr;
                if (!word)
                    continue;
                std::string lower;
                for (const char* c = word; *c; ++c)
                    lower += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
                if (lower.find("commit") != std::string::npos)
                    return TransactionState::Committed;
                if (lower.find("roll") != std::string::npos || lower.find("dead") != std::string::npos)
                    return TransactionState::RolledBack;
                if (lower.find("active") != std::string::npos)
                    return TransactionState::Active;
                // The first string is the transaction's number.
            }
            // No recognised word among that entry's arguments gives Unknown.
            return TransactionState::Unknown;
        }
        v += v[0] == isc_arg_cstring ? 3 : 2;
    }
    return TransactionState::Unknown;
}

// Reconnects transaction `number` of the connection's database: the handle
// when it is in limbo (to be ended by commit, rollback or disconnect, or
// abandoned: never by the holder's rollback); otherwise empty, with the state
// it is in.
FbHandle<ITransaction> reconnectLimbo(Connection& connection, long long number, TransactionState& state)
{
    connection.open();
    Status status;
    unsigned char id[8];
    unsigned length = 4;
    // The id is the number in little-endian bytes, 4 of them up to 0x7FFFFFFF and 8 beyond. 300
    // becomes 2C 01 00 00 with length 4.
    for (unsigned i = 0; i < 8; ++i)
        id[i] = static_cast<unsigned char>(static_cast<unsigned long long>(number) >> (8 * i));
    if (number > 0x7FFFFFFFLL)
        length = 8;
    FbHandle<ITransaction> limbo(connection.attachment()->reconnectTransaction(&status, length, id));
    if (status.failed()) {
        const intptr_t* errors = (&status)->getErrors();
        // Only a first code of no_recon or tra_state counts as an answer about the state; any
        // other failure raises.
        if (errors[0] == isc_arg_gds && (errors[1] == isc_no_recon || errors[1] == isc_tra_state)) {
            state = stateNamed(errors);
            status.clear();
            return {};
        }
        status.raise();
    }
    state = TransactionState::Limbo;
    return limbo;
}

} // namespace

TransactionState transactionState(Connection& connection, long long transactionNumber)
{
    TransactionState state = TransactionState::Unknown;
    FbHandle<ITransaction> limbo = reconnectLimbo(connection, transactionNumber, state);
    // A transaction found in limbo is disconnected undecided, so asking about it changes nothing;
    // its state reads Limbo.
    if (limbo) {
        // Let go of it undecided.
        Status status;
        limbo->disconnect(&status);
        if (status.failed())
            limbo.abandon();
        else
            limbo.ended();
    }
    return state;
}

bool resolveLimbo(Connection& connection, long long transactionNumber, bool commit)
{
    // Returns false when the transaction is not in limbo. Otherwise it commits or rolls it back
    // and returns true. A failed decision abandons the handle, so no rollback is attempted, and
    // then raises.
    TransactionState state = TransactionState::Unknown;
    FbHandle<ITransaction> limbo = reconnectLimbo(connection, transactionNumber, state);
    if (!limbo)
        return false;
    Status status;
    if (commit)
        limbo->commit(&status);
    else
        limbo->rollback(&status);
    if (status.failed()) {
        limbo.abandon();
        status.raise();
    }
    limbo.ended();
    return true;
}

long long transactionNumber(Connection& connection)
{
    ITransaction* transaction = connection.transaction();
    if (!transaction)
        return 0;
    Status status;
    // Asks the transaction for its id. The reply is the item byte, a two-byte little-endian
    // length, then the value in little-endian. Length 4 with bytes 2C 01 00 00 gives 300.
    const unsigned char items[] = {isc_info_tra_id, isc_info_end};
    unsigned char buffer[32] = {};
    transaction->getInfo(&status, sizeof items, items, sizeof buffer, buffer);
    status.check();
    // No transaction, or a reply that starts with another item, gives 0.
    if (buffer[0] != isc_info_tra_id)
        return 0;
    const unsigned length = buffer[1] | (buffer[2] << 8);
    long long number = 0;
    for (unsigned i = 0; i < length && i < 8; ++i)
        number |= static_cast<long long>(buffer[3 + i]) << (8 * i);
    return number;
}

// -------------------------------------------------------------- Statement

namespace {

// Stands for a marker whose text travels as a BLOB in an input signature
// (every other entry is a binding kind).
const unsigned kBlobMarker = 100;

// Writes a text into a new BLOB of `transaction`; its id. A failure cancels
// the BLOB and raises DbError.
ISC_QUAD writeBlob(IAttachment* attachment, ITransaction* transaction, const std::string& text)
{
    Status status;
    ISC_QUAD id;
    FbHandle<IBlob> blob(attachment->createBlob(&status, transaction, &id, 0, nullptr));
    status.check();
    // Writes in segments of at most 32768 bytes; an empty text makes an empty BLOB. The loop stops
    // at the first failed segment, check() raises, and the holder cancels the unfinished BLOB.
    for (size_t at = 0; at < text.size() && !status.failed();) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(text.size() - at, 32768));
        blob->putSegment(&status, chunk, text.data() + at);
        at += chunk;
    }
    status.check();
    blob->close(&status);
    status.check();
    // ended() comes only after a successful close, so the holder does not cancel a finished BLOB.
    blob.ended();
    return id;
}

// Reads a BLOB of `transaction` whole. A failure to open or read it gives
// what was read so far and leaves the failure in `status`.
QByteArray readBlob(IAttachment* attachment, ITransaction* transaction, ISC_QUAD id, Status& status)
{
    QByteArray bytes;
    FbHandle<IBlob> blob(attachment->openBlob(&status, transaction, &id, 0, nullptr));
    if (status.failed())
        return bytes;
    char chunk[32768];
    for (;;) {
        unsigned got = 0;
        const int result = blob->getSegment(&status, sizeof chunk, chunk, &got);
        // RESULT_SEGMENT delivers part of a segment longer than the buffer, with the rest coming
        // on the next call, so both results append. Any other result, end of BLOB or failure, ends
        // the loop.
        if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT)
            break;
        bytes.append(chunk, static_cast<qsizetype>(got));
    }
    Status closing;
    blob->close(&closing);
    // A failed close leaves the BLOB to its holder, which cancels it, and does not touch `status`.
    if (!closing.failed())
        blob.ended();
    return bytes;
}

} // namespace

class Statement::InputMessage {
public:
    // Describes the bound values for `statement`, each with the type of its
    // binding kind (texts as BLOBs when `textAsBlob` or when longer than a
    // VARCHAR can be). A layout is built once for each combination of kinds
    // and text lengths and kept (the most recent few) for later executions.
    // Raises DbError.
    void describe(IStatement* statement, const std::vector<Param>& params, const std::vector<int>& occurrences,
                  bool textAsBlob);
    // Writes the values into the message; BLOB texts are created in
    // `transaction`. Raises DbError (a currency out of range, say).
    void fill(IAttachment* attachment, ITransaction* transaction, const std::vector<Param>& params,
              const std::vector<int>& occurrences);
    // Null for a statement without markers.
    IMessageMetadata* metadata() const { return m_current ? m_current->metadata.get() : nullptr; }
    void* buffer() { return m_current ? m_current->buffer.data() : nullptr; }

private:
    struct Layout {
        // Two entries per marker: its binding kind (or kBlobMarker) and its
        // text's length.
        std::vector<unsigned> signature;
        // offsets and nullOffsets are per marker, taken from the built metadata. buffer is the
        // message the values are written into and stays with the layout for reuse.
        FbHandle<IMessageMetadata> metadata;
        std::vector<unsigned> offsets;
        std::vector<unsigned> nullOffsets;
        std::vector<unsigned char> buffer;
    };
    // Enough for the few text lengths that one lookup's values come in.
    static constexpr size_t kKeptLayouts = 16;

    std::unique_ptr<Layout> build(IStatement* statement, const std::vector<Param>& params,
                                  const std::vector<int>& occurrences) const;
    static void describeMarker(IMetadataBuilder& builder, IMessageMetadata& own, unsigned index, const Value& value,
                               bool asBlob, Status& status);
    static void writeValue(const Value& value, unsigned char* field);

    std::vector<unsigned> m_wanted; // the signature of the values bound now
    // Kept oldest first so the earliest built layout is evicted; a reused layout is not moved to
    // the end.
    std::vector<std::unique_ptr<Layout>> m_layouts; // oldest first
    Layout* m_current = nullptr;                    // the layout of the values bound now
};

void Statement::InputMessage::describe(IStatement* statement, const std::vector<Param>& params,
                                       const std::vector<int>& occurrences, bool textAsBlob)
{
    // Without markers m_current stays null, so execution passes null metadata and a null buffer.
    if (occurrences.empty())
        return;
    m_wanted.clear();
    // Example: text "abc", integer 5 and a NULL give {Text,3, Integer,0, Null,0} as Kind values. A
    // text longer than kMaxVarchar, or any text when textAsBlob, gives {kBlobMarker,0}. Texts of
    // other lengths need other layouts, because each VARCHAR is declared with its exact length.
    for (const int occurrence : occurrences) {
        const Value& v = params[static_cast<size_t>(occurrence)].value;
        const bool asBlob = v.kind == Kind::Text && (textAsBlob || v.text.size() > kMaxVarchar);
        m_wanted.push_back(asBlob ? kBlobMarker : static_cast<unsigned>(v.kind));
        m_wanted.push_back(v.kind == Kind::Text && !asBlob ? static_cast<unsigned>(v.text.size()) : 0);
    }
    // The previous run's layout is checked first, for rebinding values of the same shape.
    if (m_current && m_current->signature == m_wanted)
        return;
    m_current = nullptr;
    for (const std::unique_ptr<Layout>& layout : m_layouts) {
        if (layout->signature == m_wanted) {
            m_current = layout.get();
            return;
        }
    }
    std::unique_ptr<Layout> layout = build(statement, params, occurrences);
    // At 16 layouts the oldest is dropped before the new one is added; m_current then points at
    // the new one.
    if (m_layouts.size() >= kKeptLayouts)
        m_layouts.erase(m_layouts.begin());
    m_layouts.push_back(std::move(layout));
    m_current = m_layouts.back().get();
}

std::unique_ptr<Statement::InputMessage::Layout> Statement::InputMessage::build(
    IStatement* statement, const std::vector<Param>& params, const std::vector<int>& occurrences) const
{
    const unsigned count = static_cast<unsigned>(occurrences.size());
    Status status;
    // The statement's own input metadata is consulted only for NULL markers. A failure inside the
    // loop stops it, and the check() after getMetadata raises that failure.
    FbHandle<IMessageMetadata> own(statement->getInputMetadata(&status));
    status.check();
    FbHandle<IMetadataBuilder> builder(master()->getMetadataBuilder(&status, count));
    for (unsigned i = 0; i < count && !status.failed(); ++i)
        describeMarker(*builder, *own, i, params[static_cast<size_t>(occurrences[i])].value,
                       m_wanted[2 * i] == kBlobMarker, status);
    auto layout = std::make_unique<Layout>();
    layout->metadata.reset(status.failed() ? nullptr : builder->getMetadata(&status));
    status.check();
    IMessageMetadata* metadata = layout->metadata.get();
    layout->offsets.assign(count, 0);
    layout->nullOffsets.assign(count, 0);
    for (unsigned i = 0; i < count; ++i) {
        layout->offsets[i] = metadata->getOffset(&status, i);
        layout->nullOffsets[i] = metadata->getNullOffset(&status, i);
    }
    // The message buffer is zero-filled and sized from the built metadata.
    layout->buffer.assign(metadata->getMessageLength(&status), 0);
    status.check();
    layout->signature = m_wanted;
    return layout;
}

void Statement::InputMessage::describeMarker(IMetadataBuilder& builder, IMessageMetadata& own, unsigned i,
                                             const Value& v, bool asBlob, Status& status)
{
    if (asBlob) {
        // Types are set with the low bit on (type + 1), which makes each marker nullable so fill()
        // can write its NULL flag. Here: a text BLOB, sub-type 1, in windows-1252.
        builder.setType(&status, i, SQL_BLOB + 1);
        builder.setSubType(&status, i, 1);
        builder.setCharSet(&status, i, kWin1252CharsetId);
        return;
    }
    switch (v.kind) {
    case Kind::Null:
        // No conversion happens for a NULL: describe it as the statement
        // does.
        builder.setType(&status, i, own.getType(&status, i) | 1);
        builder.setSubType(&status, i, own.getSubType(&status, i));
        builder.setLength(&status, i, own.getLength(&status, i));
        builder.setScale(&status, i, own.getScale(&status, i));
        builder.setCharSet(&status, i, own.getCharSet(&status, i));
        break;
    case Kind::Text:
        builder.setType(&status, i, SQL_VARYING + 1);
        // Declared with the text's exact length, at least 1 so an empty text still gets a VARCHAR;
        // "abc" gives VARCHAR(3).
        builder.setLength(&status, i, static_cast<unsigned>(std::max<size_t>(v.text.size(), 1)));
        builder.setCharSet(&status, i, kWin1252CharsetId);
        break;
    case Kind::Integer:
        builder.setType(&status, i, SQL_LONG + 1);
        builder.setLength(&status, i, sizeof(ISC_LONG));
        builder.setScale(&status, i, 0);
        break;
    case Kind::BigInt:
        builder.setType(&status, i, SQL_INT64 + 1);
        builder.setLength(&status, i, sizeof(ISC_INT64));
        builder.setScale(&status, i, 0);
        break;
    case Kind::Currency:
        builder.setType(&status, i, SQL_INT64 + 1);
        builder.setLength(&status, i, sizeof(ISC_INT64));
        // Currency travels as a 64-bit integer with scale -4, that is four decimal places.
        builder.setScale(&status, i, -4);
        break;
    case Kind::Float:
        builder.setType(&status, i, SQL_DOUBLE + 1);
        builder.setLength(&status, i, sizeof(double));
        break;
    case Kind::Timestamp:
        builder.setType(&status, i, SQL_TIMESTAMP + 1);
        builder.setLength(&status, i, sizeof(ISC_TIMESTAMP));
        break;
    case Kind::Boolean:
        builder.setType(&status, i, SQL_BOOLEAN + 1);
        builder.setLength(&status, i, 1);
        break;
    }
}

void Statement::InputMessage::fill(IAttachment* attachment, ITransaction* transaction,
                                   const std::vector<Param>& params, const std::vector<int>& occurrences)
{
    if (!m_current)
        return;
    unsigned char* buffer = m_current->buffer.data();
    // Writes each marker's NULL flag (-1 for NULL, 0 otherwise) and then its value at the layout's
    // offsets. A BLOB marker gets the id of a BLOB written now in `transaction`, so filling must
    // use the transaction that runs the statement.
    for (size_t i = 0; i < occurrences.size(); ++i) {
        const Value& v = params[static_cast<size_t>(occurrences[i])].value;
        unsigned char* field = buffer + m_current->offsets[i];
        const ISC_SHORT null = v.kind == Kind::Null ? -1 : 0;
        std::memcpy(buffer + m_current->nullOffsets[i], &null, sizeof null);
        if (m_current->signature[2 * i] == kBlobMarker) {
            const ISC_QUAD id = writeBlob(attachment, transaction, v.text);
            std::memcpy(field, &id, sizeof id);
        } else {
            writeValue(v, field);
        }
    }
}

void Statement::InputMessage::writeValue(const Value& v, unsigned char* field)
{
    switch (v.kind) {
    case Kind::Null: break;
    case Kind::Text: {
        // A VARCHAR field is a two-byte length followed by the bytes. The layout declared exactly
        // this length, so the copy fits.
        const ISC_USHORT length = static_cast<ISC_USHORT>(v.text.size());
        std::memcpy(field, &length, sizeof length);
        std::memcpy(field + sizeof length, v.text.data(), v.text.size());
        break;
    }
    case Kind::Integer: {
        const ISC_LONG x = static_cast<ISC_LONG>(v.integer);
        std::memcpy(field, &x, sizeof x);
        break;
    }
    case Kind::BigInt: {
        const ISC_INT64 x = v.integer;
        std::memcpy(field, &x, sizeof x);
        break;
    }
    case Kind::Currency: {
        // Example: 12.34567 scales to 123456.7 and rounds to 123457, sent as 12.3457 at scale -4.
        // Ties go to even in the default rounding mode.
        const double scaled = std::nearbyint(v.real * 10000.0);
        // 2^63 is the first value a 64-bit integer cannot hold.
        if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0)
            throw DbError("arithmetic exception, numeric overflow, or string truncation\n"
                          "-numeric value is out of range",
                          isc_arith_except);
        const ISC_INT64 x = static_cast<ISC_INT64>(scaled);
        std::memcpy(field, &x, sizeof x);
        break;
    }
    case Kind::Float: std::memcpy(field, &v.real, sizeof v.real); break;
    case Kind::Timestamp: {
        const ISC_TIMESTAMP ts = encodeTimestamp(v.stamp);
        std::memcpy(field, &ts, sizeof ts);
        break;
    }
    case Kind::Boolean: {
        const FB_BOOLEAN b = v.integer ? FB_TRUE : FB_FALSE;
        std::memcpy(field, &b, sizeof b);
        break;
    }
    }
}

struct Statement::OutputLayout {
    // One result column as a fetched message holds it.
    struct Column {
        unsigned type = 0; // without the NULL flag
        unsigned length = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
        int scale = 0;
        // 10^scale and 10^-scale for a scaled number, worked out once.
        double factor = 1;
        double divisor = 1;
        unsigned blobSlot = 0; // a BLOB column's place among the row's BLOB fields
    };

    // Describes the output of a prepared statement. Raises DbError.
    static std::shared_ptr<const OutputLayout> describe(IStatement* statement);

    bool isNull(size_t index, const unsigned char* row) const;
    // The field of a non-NULL text column (CHAR with its padding, VARCHAR,
    // BLOB) as bytes; false for a column of another type.
    bool text(size_t index, const unsigned char* row, const QByteArray* blobs, std::string& out) const;
    // The field as Statement::value() gives it.
    QVariant decode(size_t index, const unsigned char* row, const QByteArray* blobs) const;
    // Appends the row's BLOB fields to `blobs`, in column order (a NULL as
    // an empty array). A failure is left in `status`, as readBlob() does.
    void readBlobs(const unsigned char* row, IAttachment* attachment, ITransaction* transaction, Status& status,
                   std::vector<QByteArray>& blobs) const;

    // names are the column aliases that columnIndex() and checkDeclared() match. blobColumns
    // counts the BLOB columns and is each row's stride in the blob vector.
    FbHandle<IMessageMetadata> metadata;
    std::vector<Column> columns;
    std::vector<std::string> names;
    unsigned messageLength = 0;
    unsigned blobColumns = 0;
};

std::shared_ptr<const Statement::OutputLayout> Statement::OutputLayout::describe(IStatement* statement)
{
    Status status;
    auto layout = std::make_shared<OutputLayout>();
    layout->metadata.reset(statement->getOutputMetadata(&status));
    status.check();
    IMessageMetadata* out = layout->metadata.get();
    // Reads each column's type without the NULL bit, its length, offsets, scale and alias. The
    // first failure is raised by the final check(). BLOB columns get slots in column order.
    const unsigned count = out->getCount(&status);
    layout->columns.resize(count);
    layout->names.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        Column& c = layout->columns[i];
        c.type = out->getType(&status, i) & ~1u;
        c.length = out->getLength(&status, i);
        c.offset = out->getOffset(&status, i);
        c.nullOffset = out->getNullOffset(&status, i);
        c.scale = out->getScale(&status, i);
        if (c.scale != 0) {
            // Example: scale -2 gives factor 0.01 and divisor 100.
            c.factor = std::pow(10.0, c.scale);
            c.divisor = std::pow(10.0, -c.scale);
        }
        if (c.type == SQL_BLOB)
            c.blobSlot = layout->blobColumns++;
        const char* alias = out->getAlias(&status, i);
        layout->names[i] = alias ? alias : "";
    }
    layout->messageLength = out->getMessageLength(&status);
    status.check();
    return layout;
}

bool Statement::OutputLayout::isNull(size_t index, const unsigned char* row) const
{
    const Column& c = columns[index];
    ISC_SHORT null;
    std::memcpy(&null, row + c.nullOffset, sizeof null);
    if (null)
        return true;
    switch (c.type) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_BOOLEAN:
    case SQL_BLOB: return false;
    default: return true; // a type this layer does not read
    }
}

bool Statement::OutputLayout::text(size_t index, const unsigned char* row, const QByteArray* blobs,
                                   std::string& out) const
{
    const Column& c = columns[index];
    const char* field = reinterpret_cast<const char*>(row + c.offset);
    switch (c.type) {
    // CHAR keeps its blank padding up to the declared length.
    case SQL_TEXT: out.assign(field, c.length); return true;
    case SQL_VARYING: {
        ISC_USHORT length;
        std::memcpy(&length, field, sizeof length);
        out.assign(field + sizeof length, length);
        return true;
    }
    case SQL_BLOB: {
        const QByteArray& bytes = blobs[c.blobSlot];
        out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        return true;
    }
    default: return false;
    }
}

QVariant Statement::OutputLayout::decode(size_t index, const unsigned char* row, const QByteArray* blobs) const
{
    if (isNull(index, row))
        return QVariant();
    const Column& c = columns[index];
    const unsigned char* field = row + c.offset;
    switch (c.type) {
    case SQL_TEXT: return QByteArray(reinterpret_cast<const char*>(field), static_cast<qsizetype>(c.length));
    case SQL_VARYING: {
        ISC_USHORT length;
        std::memcpy(&length, field, sizeof length);
        return QByteArray(reinterpret_cast<const char*>(field + sizeof length), length);
    }
    case SQL_SHORT: {
        ISC_SHORT x;
        std::memcpy(&x, field, sizeof x);
        // Scaled SMALLINT and INTEGER values are multiplied by the factor; 12345 at scale -2 gives
        // 123.45.
        return c.scale < 0 ? QVariant(x * c.factor) : QVariant(static_cast<int>(x));
    }
    case SQL_LONG: {
        ISC_LONG x;
        std::memcpy(&x, field, sizeof x);
        return c.scale < 0 ? QVariant(x * c.factor) : QVariant(static_cast<int>(x));
    }
    case SQL_INT64: {
        ISC_INT64 x;
        std::memcpy(&x, field, sizeof x);
        // A scaled BIGINT is divided by the divisor, an exact power of ten, so 123456789 at scale
        // -4 gives the correctly rounded 12345.6789.
        return c.scale < 0 ? QVariant(static_cast<double>(x) / c.divisor) : QVariant(static_cast<qlonglong>(x));
    }
    case SQL_FLOAT: {
        float x;
        std::memcpy(&x, field, sizeof x);
        return static_cast<double>(x);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, field, sizeof x);
        return x;
    }
    case SQL_TYPE_DATE: {
        ISC_DATE x;
        std::memcpy(&x, field, sizeof x);
        return decodeDate(x);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME x;
        std::memcpy(&x, field, sizeof x);
        return decodeTime(x);
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP x;
        std::memcpy(&x, field, sizeof x);
        return QDateTime(decodeDate(x.timestamp_date), decodeTime(x.timestamp_time));
    }
    case SQL_BOOLEAN: return *field != 0;
    // BLOBs were read at fetch time; blobSlot indexes this row's share of the blob vector.
    case SQL_BLOB: return blobs[c.blobSlot];
    default: return QVariant();
    }
}

void Statement::OutputLayout::readBlobs(const unsigned char* row, IAttachment* attachment, ITransaction* transaction,
                                        Status& status, std::vector<QByteArray>& blobs) const
{
    // Appends exactly one entry per BLOB column, NULL or not and even after a failed read, so row
    // r's BLOBs start at r * blobColumns.
    for (const Column& c : columns) {
        if (c.type != SQL_BLOB)
            continue;
        ISC_SHORT null;
        std::memcpy(&null, row + c.nullOffset, sizeof null);
        ISC_QUAD id;
        std::memcpy(&id, row + c.offset, sizeof id);
        blobs.push_back(null ? QByteArray() : readBlob(attachment, transaction, id, status));
    }
}

struct Statement::Prepared {
    FbHandle<IStatement> handle;
    InputMessage input;
    std::shared_ptr<const OutputLayout> output; // described at the first query run
    // Set after the first successful check, so the declared columns are checked once per
    // preparation.
    bool declaredChecked = false;               // the declared columns were found as declared
    // For a lookup: the width of the text each marker compares with (0: not
    // a text).
    std::vector<unsigned> markerTextWidth;
};

Statement::Statement(Connection& connection, std::string text, std::vector<ColumnDecl> declared, Markers markers)
    : m_connection(connection)
    , m_text(std::move(text))
    , m_declared(std::move(declared))
    , m_wideText(markers == Markers::WideText)
{
    // Turn ":name" markers into '?' and remember which parameter each one is;
    // a bare '?' is a parameter of its own. Quoted literals and identifiers
    // are copied untouched.
    std::string out;
    std::string longOut;
    out.reserve(m_text.size());
    // Example: "select * from t where a = :x or b = :X and c = ?" becomes "... a = ? or b = ? and
    // c = ?". The parameters are x and #1 with occurrences {0, 0, 1}, because names match
    // case-insensitively and each '?' gets its own positional name.
    int positional = 0;
    // longOut is the same text with each marker cast to a windows-1252 text BLOB. It is kept only
    // for a WideText statement, as the fallback for over-long lookup values.
    auto addOccurrence = [&](const std::string& name) {
        int index = -1;
        for (size_t k = 0; k < m_params.size(); ++k) {
            if (sameName(m_params[k].name, name)) {
                index = static_cast<int>(k);
                break;
            }
        }
        if (index < 0) {
            m_params.push_back({name, Value{}});
            index = static_cast<int>(m_params.size() - 1);
        }
        m_occurrences.push_back(index);
        out += "?";
        longOut += "CAST(? AS BLOB SUB_TYPE TEXT CHARACTER SET WIN1252)";
    };
    for (size_t i = 0; i < m_text.size();) {
        const char c = m_text[i];
        // A quoted literal or identifier is copied through its closing quote, or to the end when
        // it has none. A doubled quote inside reads as a close followed by a reopen, which copies
        // the same bytes.
        if (c == '\'' || c == '"') {
            const size_t end = m_text.find(c, i + 1);
            const size_t stop = end == std::string::npos ? m_text.size() : end + 1;
            out.append(m_text, i, stop - i);
            longOut.append(m_text, i, stop - i);
            i = stop;
            continue;
        }
        // With Markers::QuestionMarks, ":name" stays as text and only '?' counts as a marker.
        if (c == ':' && markers != Markers::QuestionMarks && i + 1 < m_text.size() && isNameByte(m_text[i + 1])) {
            size_t j = i + 1;
            while (j < m_text.size() && isNameByte(m_text[j]))
                ++j;
            addOccurrence(m_text.substr(i + 1, j - i - 1));
            i = j;
            continue;
        }
        if (c == '?') {
            addOccurrence("#" + std::to_string(++positional));
            ++i;
            continue;
        }
        out.push_back(c);
        longOut.push_back(c);
        ++i;
    }
    m_clientText = std::move(out);
    if (m_wideText)
        m_longText = std::move(longOut);
    // Registered so the connection can close and release it; the destructor detaches it again.
    m_connection.attach(this);
}

Statement::~Statement()
{
    close();
    releasePrepared();
    m_connection.detach(this);
}

std::vector<std::string> Statement::parameterNames() const
{
    std::vector<std::string> names;
    for (const Param& p : m_params)
        names.push_back(p.name);
    return names;
}

// Lookup is case-insensitive; an unknown name raises DbError.
Statement::Param& Statement::param(std::string_view name)
{
    for (Param& p : m_params) {
        if (sameName(p.name, name))
            return p;
    }
    throw DbError("Parameter '" + std::string(name) + "' not found");
}

Statement::Value& Statement::rebind(std::string_view name, Kind kind)
{
    // The whole Value is reset before the kind is set, so nothing from an earlier binding lingers.
    Value& v = param(name).value;
    v = Value{};
    v.kind = kind;
    return v;
}

void Statement::bindText(std::string_view name, const std::string& value)
{
    rebind(name, Kind::Text).text = value;
}

void Statement::bindInteger(std::string_view name, int value)
{
    rebind(name, Kind::Integer).integer = value;
}

void Statement::bindFloat(std::string_view name, double value)
{
    rebind(name, Kind::Float).real = value;
}

void Statement::bindCurrency(std::string_view name, double value)
{
    rebind(name, Kind::Currency).real = value;
}

void Statement::bindDate(std::string_view name, QDate value)
{
    // A date binds as a timestamp at midnight; an invalid date binds NULL.
    bindDateTime(name, value.isValid() ? QDateTime(value, QTime(0, 0)) : QDateTime());
}

void Statement::bindDateTime(std::string_view name, QDateTime value)
{
    if (!value.isValid())
        bindNull(name);
    else
        rebind(name, Kind::Timestamp).stamp = value;
}

void Statement::bindNull(std::string_view name)
{
    rebind(name, Kind::Null);
}

void Statement::bindVariant(std::string_view name, const QVariant& value)
{
    // Byte arrays bind as text as they stand and strings are converted to windows-1252. Wider or
    // unsigned integers bind as 64-bit, and any other type binds its string form as text. An
    // invalid or null variant binds NULL.
    if (!value.isValid() || value.isNull()) {
        bindNull(name);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QByteArray: bindText(name, value.toByteArray().toStdString()); return;
    case QMetaType::QString: bindText(name, qStringToCp1252(value.toString())); return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort: bindInteger(name, value.toInt()); return;
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: rebind(name, Kind::BigInt).integer = value.toLongLong(); return;
    case QMetaType::Double:
    case QMetaType::Float: bindFloat(name, value.toDouble()); return;
    case QMetaType::QDate: bindDate(name, value.toDate()); return;
    case QMetaType::QDateTime: bindDateTime(name, value.toDateTime()); return;
    case QMetaType::Bool: rebind(name, Kind::Boolean).integer = value.toBool() ? 1 : 0; return;
    default: bindText(name, qStringToCp1252(value.toString())); return;
    }
}

Statement::Prepared& Statement::prepared(ITransaction* transaction)
{
    // Prepared once per connection generation. After the connection has reattached, the old
    // preparations are released and the text is prepared again in `transaction`.
    if (m_prepared && m_preparedGeneration == m_connection.generation())
        return *m_prepared;
    releasePrepared();
    Status status;
    auto statement = std::make_unique<Prepared>();
    statement->handle.reset(m_connection.attachment()->prepare(&status, transaction, 0, m_clientText.c_str(),
                                                               kSqlDialect, IStatement::PREPARE_PREFETCH_METADATA));
    status.check();
    if (m_wideText) {
        // How wide a text each marker compares with, read once: a lookup
        // checks its values against it at every run.
        statement->markerTextWidth.assign(m_occurrences.size(), 0);
        FbHandle<IMessageMetadata> in(statement->handle->getInputMetadata(&status));
        status.check();
        for (unsigned i = 0; i < statement->markerTextWidth.size(); ++i) {
            // The NULL bit is masked off before the type is compared.
            const unsigned type = in->getType(&status, i) & ~1u;
            if (type == SQL_VARYING || type == SQL_TEXT)
                statement->markerTextWidth[i] = in->getLength(&status, i);
        }
        status.check();
    }
    m_prepared = std::move(statement);
    m_preparedGeneration = m_connection.generation();
    return *m_prepared;
}

bool Statement::needsLongText(const Prepared& main) const
{
    // Each text value is compared, without trailing blanks, with its marker's width. A
    // 12-character value for a VARCHAR(10) marker needs the long form, while "abc" followed by
    // seven blanks still fits a width of 5. Anything over kMaxVarchar needs it whatever the width.
    for (size_t i = 0; i < m_occurrences.size(); ++i) {
        const Value& v = m_params[static_cast<size_t>(m_occurrences[i])].value;
        if (v.kind != Kind::Text)
            continue;
        const size_t compared = comparedLength(v.text);
        const unsigned width = main.markerTextWidth[i];
        if (compared > kMaxVarchar || (width > 0 && compared > width))
            return true;
    }
    return false;
}

Statement::Prepared& Statement::preparedForValues(ITransaction* transaction)
{
    Prepared& main = prepared(transaction);
    // A lookup value longer than what its marker compares with cannot use the
    // marker's type (the database would refuse it, or its index key would be
    // too long): the statement then runs with text markers of unlimited
    // length, and the database compares the values as they stand.
    if (!m_wideText || !needsLongText(main))
        return main;
    // Prepared on first need and kept until releasePrepared(). prepared() above has already
    // dropped it if the connection reattached.
    if (!m_longPrepared) {
        Status status;
        auto statement = std::make_unique<Prepared>();
        statement->handle.reset(m_connection.attachment()->prepare(
            &status, transaction, 0, m_longText.c_str(), kSqlDialect, IStatement::PREPARE_PREFETCH_METADATA));
        status.check();
        m_longPrepared = std::move(statement);
    }
    return *m_longPrepared;
}

void Statement::releasePrepared()
{
    m_longPrepared.reset();
    m_prepared.reset();
    m_preparedGeneration = 0;
}

int Statement::executeOnce(Prepared& statement, ITransaction* transaction)
{
    Status status;
    statement.handle->execute(&status, transaction, statement.input.metadata(), statement.input.buffer(), nullptr,
                              nullptr);
    status.check();
    // A failure to read the affected-row count is cleared and not raised; the count is capped at
    // INT_MAX.
    const ISC_UINT64 affected = statement.handle->getAffectedRecords(&status);
    status.clear();
    return static_cast<int>(std::min<ISC_UINT64>(affected, std::numeric_limits<int>::max()));
}

const std::shared_ptr<const Statement::OutputLayout>& Statement::describeOutput(Prepared& statement)
{
    if (!statement.output)
        statement.output = OutputLayout::describe(statement.handle.get());
    return statement.output;
}

void Statement::checkDeclared(const OutputLayout& layout) const
{
    // Every declared column must be among the aliases, matched case-insensitively, with a
    // compatible type. MYROUND returned as VARCHAR raises "Type mismatch for field 'MYROUND',
    // expecting: Float actual: String".
    for (const ColumnDecl& decl : m_declared) {
        const auto found = std::find_if(layout.names.begin(), layout.names.end(),
                                        [&](const std::string& name) { return sameName(name, decl.name); });
        if (found == layout.names.end())
            throw DbError("Field '" + decl.name + "' not found");
        const OutputLayout::Column& c = layout.columns[static_cast<size_t>(found - layout.names.begin())];
        const ColumnType t{c.type, c.scale};
        if (!compatible(decl.kind, t))
            throw DbError("Type mismatch for field '" + decl.name + "', expecting: " + kindName(decl.kind) +
                          " actual: " + actualKindName(t));
    }
}

void Statement::fetchRows(Prepared& statement, ITransaction* transaction)
{
    const std::shared_ptr<const OutputLayout>& layout = describeOutput(statement);
    // Declared columns are checked before any row is read.
    if (!statement.declaredChecked) {
        checkDeclared(*layout);
        statement.declaredChecked = true;
    }
    Status status;
    FbHandle<IResultSet> cursor(statement.handle->openCursor(&status, transaction, statement.input.metadata(),
                                                             statement.input.buffer(), layout->metadata.get(), 0));
    status.check();
    // Each row's message is fetched straight into place; a field is decoded
    // only when it is read. BLOBs are read now, inside the transaction.
    const size_t length = layout->messageLength;
    size_t count = 0;
    m_raw.clear();
    m_blobs.clear();
    for (;;) {
        // The buffer grows by one row before each fetch, so the cursor writes straight into place;
        // the slot of the last, unsuccessful fetch is trimmed afterwards. Three rows of 120 bytes
        // end with m_raw holding 360 bytes.
        m_raw.resize((count + 1) * length);
        unsigned char* row = m_raw.data() + count * length;
        // Any result but RESULT_OK ends the loop, whether end of data or a failure; the check()
        // below raises a failure.
        if (cursor->fetchNext(&status, row) != IStatus::RESULT_OK)
            break;
        ++count;
        if (layout->blobColumns > 0)
            layout->readBlobs(row, m_connection.attachment(), transaction, status, m_blobs);
    }
    m_raw.resize(count * length);
    status.check();
    // A failed close is cleared, and the holder then ends the cursor.
    cursor->close(&status);
    if (!status.failed())
        cursor.ended();
    status.clear();

    // The layout is shared with the Prepared, so these rows remain decodable after the statement
    // is prepared again.
    m_layout = layout;
    m_columns = layout->names;
    m_rowCount = count;
}

int Statement::run(ITransaction* transaction, bool query)
{
    Prepared& statement = preparedForValues(transaction);
    // The long form's input message sends every text as a BLOB, matching its CAST markers.
    statement.input.describe(statement.handle.get(), m_params, m_occurrences, &statement == m_longPrepared.get());
    statement.input.fill(m_connection.attachment(), transaction, m_params, m_occurrences);
    if (!query)
        return executeOnce(statement, transaction);
    fetchRows(statement, transaction);
    return 0;
}

int Statement::runInTransaction(bool query)
{
    // close() drops the previous result first, which fires the closed callback when a result was
    // open.
    Connection::Busy busy(m_connection);
    close();
    m_connection.open();
    if (ITransaction* transaction = m_connection.transaction())
        return run(transaction, query);
    // Outside a transaction of the connection the statement runs in one of
    // its own, committed at once (a procedure call too); a query's is
    // read-only. A failure rolls it back (its holder does).
    FbHandle<ITransaction> own = m_connection.begin(query);
    const int affected = run(own.get(), query);
    // Committed only after run returns, so a query's rows and BLOBs are all read before its
    // read-only transaction ends. If run raises, `own` is left to its holder, which rolls back.
    Connection::endTransaction(std::move(own), true);
    return affected;
}

void Statement::open()
{
    // m_open is set only after a successful run, so a failed open leaves the statement closed.
    runInTransaction(true);
    m_row = 0;
    m_open = true;
}

void Statement::close()
{
    const bool wasOpen = m_open;
    m_open = false;
    m_columns.clear();
    m_layout.reset();
    m_raw.clear();
    m_blobs.clear();
    m_rowCount = 0;
    m_row = 0;
    m_rows.clear();
    m_rowsDecoded = false;
    // The callback fires only on a change from open to closed, so repeated closes notify once.
    if (wasOpen && m_closed)
        m_closed();
}

void Statement::next()
{
    // Stops at m_rowCount, one past the last row.
    if (m_open && m_row < m_rowCount)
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

QVariant Statement::decodeColumn(size_t index) const
{
    // Row r's message starts at r * messageLength in m_raw, and its BLOBs at r * blobColumns in
    // m_blobs.
    return m_layout->decode(index, m_raw.data() + m_row * m_layout->messageLength,
                            m_blobs.data() + m_row * m_layout->blobColumns);
}

bool Statement::nullAt(size_t index) const
{
    return m_layout->isNull(index, m_raw.data() + m_row * m_layout->messageLength);
}

const std::vector<std::vector<QVariant>>& Statement::rows() const
{
    // Decodes every row at most once per result and caches them. A closed statement returns the
    // cache, which close() has emptied.
    if (!m_rowsDecoded && m_open) {
        m_rows.assign(m_rowCount, {});
        for (size_t r = 0; r < m_rowCount; ++r) {
            const unsigned char* row = m_raw.data() + r * m_layout->messageLength;
            const QByteArray* blobs = m_blobs.data() + r * m_layout->blobColumns;
            m_rows[r].reserve(m_columns.size());
            for (size_t i = 0; i < m_columns.size(); ++i)
                m_rows[r].push_back(m_layout->decode(i, row, blobs));
        }
        m_rowsDecoded = true;
    }
    return m_rows;
}

QVariant Statement::value(std::string_view column) const
{
    // The column is looked up before the row test, so an unknown name raises even past the last
    // row.
    const int index = columnIndex(column);
    if (eof())
        return QVariant();
    return decodeColumn(static_cast<size_t>(index));
}

bool Statement::isNull(std::string_view column) const
{
    const int index = columnIndex(column);
    return eof() || nullAt(static_cast<size_t>(index));
}

std::string Statement::asText(std::string_view column) const
{
    const int index = columnIndex(column);
    if (eof() || nullAt(static_cast<size_t>(index)))
        return std::string();
    // Text columns are copied straight from the row.
    std::string text;
    if (m_layout->text(static_cast<size_t>(index), m_raw.data() + m_row * m_layout->messageLength,
                       m_blobs.data() + m_row * m_layout->blobColumns, text))
        return text;
    // Other kinds go through QString to windows-1252; an INTEGER 42 gives "42".
    return qStringToCp1252(decodeColumn(static_cast<size_t>(index)).toString());
}

int Statement::asInteger(std::string_view column) const
{
    const QVariant v = value(column);
    // NULL, and a position past the last row, read as 0.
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
    // Runs in the connection's transaction when one is active, otherwise in its own write
    // transaction committed at once; returns the affected-row count.
    return runInTransaction(false);
}

// ------------------------------------------------------------- StoredProc

StoredProc::StoredProc(Connection& connection, const std::string& procedureName, const std::vector<std::string>& inputs)
    : Statement(connection, procedureText(procedureName, inputs))
{
}

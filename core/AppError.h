#pragma once
// Failures of the application core.
//
// Every failure that leaves an operation is an exception derived from
// AppError. what() holds the message as windows-1252 bytes, exactly the text
// the window shows (before the full-stop rule).

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
};

// A failure reported by the database client (connect, prepare, execute, a
// declared column missing or of another kind, an unknown parameter name).
class DbError : public AppError {
public:
    explicit DbError(const std::string& message, long code = 0)
        : AppError(message), m_code(code), m_codes(code ? std::vector<long>{code} : std::vector<long>{})
    {
    }
    // `codes`: every error code of the database's status vector, in order.
    DbError(const std::string& message, std::vector<long> codes)
        : AppError(message), m_code(codes.empty() ? 0 : codes.front()), m_codes(std::move(codes))
    {
    }
    // The database's error code (the first one of its status vector), 0 when
    // the failure did not come from the database.
    long code() const { return m_code; }
    // Every error code of the status vector, the first one first.
    const std::vector<long>& codes() const { return m_codes; }
    bool hasCode(long code) const;
    // The database refused a lock: another transaction holds the row (also
    // when a wait for it ran out its time-out).
    bool isLockConflict() const;
    // The row was last changed by a transaction that is in limbo (prepared
    // by a two-phase commit that never finished).
    bool isRecordInLimbo() const;
    // A primary or unique key met a row that already has its value.
    bool isDuplicateKey() const;
    // The database refused a value for what it is (out of range, too long,
    // not convertible, a check constraint): the same value fails every time.
    bool isValueRefused() const;
    // The connection to the database was lost or could not be made (network,
    // server gone, database shut down or unavailable, I/O): a later try may
    // succeed.
    bool isConnectionLost() const;

private:
    long m_code = 0;
    std::vector<long> m_codes;
};

// A delivery note that is not imported as it stands: it has no key of its
// own, or it is written in an encoding that the capture does not read.
// Nothing of it is stored; the file stays where it is.
class NoteRefused : public AppError {
public:
    using AppError::AppError;
};

// Whether a caught failure is the database's word that the connection was
// lost (DbError::isConnectionLost).
inline bool isConnectionLoss(const std::exception& failure)
{
    const auto* database = dynamic_cast<const DbError*>(&failure);
    return database && database->isConnectionLost();
}

// The message of a caught failure; "unknown failure" for one that is not a
// std::exception.
inline std::string failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Runs one guarded step: any failure inside it is dropped without a message
// and the caller goes on after the step.
template <class Step>
void guarded(Step&& step)
{
    try {
        step();
    } catch (const std::exception&) {
    }
}

#pragma once
// The time source of the core. The interpretation (today's date of a note),
// the transfer (the stored dates), the outcomes and the journal read the
// time here, so that a test can set it.

#include <QDate>
#include <QDateTime>

class Clock {
public:
    virtual ~Clock() = default;
    // The local date and time.
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
};

// The system's clock.
class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// One shared instance of SystemClock.
const Clock& systemClock();

// A clock that stands where it is set, for tests.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime at) : m_at(std::move(at)) {}
    QDateTime now() const override { return m_at; }
    void set(QDateTime at) { m_at = std::move(at); }

private:
    QDateTime m_at;
};

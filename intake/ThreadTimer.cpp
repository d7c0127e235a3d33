#include "intake/ThreadTimer.h"

ThreadTimer::ThreadTimer(int delayMs, QObject* parent)
    : QObject(parent)
    , m_delayMs(delayMs)
{
    // One shot per wait: the next wait is started only once the handler has
    // returned, so the delay counts from the end of a run.
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void ThreadTimer::setDelay(int delayMs)
{
    m_delayMs = delayMs;
    if (m_timer.isActive())
        m_timer.start(m_delayMs);
}

void ThreadTimer::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        m_timer.stop();
        return;
    }
    // During a run the wait starts when the handler returns (see tick()).
    if (!m_running)
        m_timer.start(m_delayMs);
}

void ThreadTimer::tick()
{
    if (!m_active || m_running)
        return;
    m_running = true;
    struct RunningReset {
        ThreadTimer& timer;
        ~RunningReset()
        {
            timer.m_running = false;
            if (timer.m_active && !timer.m_timer.isActive())
                timer.m_timer.start(timer.m_delayMs);
        }
    } reset{*this};
    ++m_runs;
    if (m_handler)
        m_handler();
}

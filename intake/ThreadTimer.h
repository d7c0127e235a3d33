#pragma once
// `MYTIMER`: the polling timer. While active it waits its delay and then
// runs its handler on the user-interface thread (from the Qt event loop, so
// also inside modal dialogs); the next delay starts when the handler has
// returned, so runs never overlap. Setting the active flag to its current
// value does nothing; setting it to false holds the timer; setting it to true
// starts a fresh delay (after the handler returns, when it is running).
//
// Lives on the user-interface thread; every call is made there. The handler
// must not throw.

#include <QObject>
#include <QTimer>

#include <functional>

class ThreadTimer : public QObject {
    Q_OBJECT
public:
    explicit ThreadTimer(int delayMs = 10000, QObject* parent = nullptr);

    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    void setDelay(int delayMs);
    int delay() const { return m_delayMs; }
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // True while the handler runs.
    bool isRunning() const { return m_running; }
    // How many times the handler has been started.
    int runs() const { return m_runs; }

private:
    void tick();

    int m_delayMs;
    bool m_active = false;
    bool m_running = false;
    int m_runs = 0;
    QTimer m_timer;
    std::function<void()> m_handler;
};

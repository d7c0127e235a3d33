/*
 * Adds each StageTimer's scope time to a per-stage total in a static map, keyed by the stage text.
 * writeStageTimes flushes the totals as milliseconds and empties the map, so each write appends
 * only the time since the previous one.
 */
#include "core/StageTimes.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

const char* target()
{
    // Read once at the first use; the null stage kept by a timer made while this is off turns all
    // its work into nothing.
    static const char* const file = std::getenv("PROJECT1_STAGE_TIMES");
    return file && *file ? file : nullptr;
}

std::map<std::string, long long>& totals()
{
    static std::map<std::string, long long> nanoseconds;
    return nanoseconds;
}

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

StageTimer::StageTimer(const char* stage)
    : m_stage(target() ? stage : nullptr)
    , m_start(m_stage ? nowNs() : 0)
{
}

StageTimer::~StageTimer()
{
    if (m_stage)
        totals()[m_stage] += nowNs() - m_start;
}

void writeStageTimes()
{
    if (!target() || totals().empty())
        return;
    std::ofstream out(target(), std::ios::app);
    for (const auto& [stage, ns] : totals())
        out << stage << ' ' << static_cast<double>(ns) / 1e6 << '\n';
    totals().clear();
}

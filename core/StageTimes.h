#pragma once
// Time spent in each stage of an import, for the import benchmark.
//
// Off unless the environment variable PROJECT1_STAGE_TIMES names a file:
// then every StageTimer adds the time of its scope to its stage, and
// writeStageTimes() appends one line per stage ("name milliseconds") to that
// file. When off, a StageTimer costs one load of a flag.

class StageTimer {
public:
    // `stage` must be a string literal (kept by pointer).
    explicit StageTimer(const char* stage);
    ~StageTimer();
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    const char* m_stage;
    long long m_start;
};

// Appends the totals to the file named by PROJECT1_STAGE_TIMES, if any.
void writeStageTimes();

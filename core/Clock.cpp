/*
 * Builds a single SystemClock on first use and hands it to every caller.
 */
#include "core/Clock.h"

const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

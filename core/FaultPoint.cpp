/*
 * Holds one process-wide handler; faultPoint passes each point's name to it while one is set.
 */
#include "core/FaultPoint.h"

namespace {
FaultHandler g_handler = nullptr;
} // namespace

void faultPoint(const char* name)
{
    if (g_handler)
        g_handler(name);
}

void setFaultHandler(FaultHandler handler)
{
    g_handler = handler;
}

/*
 * armFaultPoints installs killAtNamedPoint, which counts visits to the point named in
 * PROJECT1_FAULT_POINT and raises SIGKILL at the chosen visit.
 */
#include "core/FaultPoint.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

void killAtNamedPoint(const char* name)
{
    // Read at the first call only, so a later change of the variable is not seen.
    static const char* const wanted = std::getenv("PROJECT1_FAULT_POINT");
    if (!wanted || !*wanted)
        return;
    const char* colon = std::strchr(wanted, ':');
    const size_t length = colon ? static_cast<size_t>(colon - wanted) : std::strlen(wanted);
    if (std::strlen(name) != length || std::strncmp(name, wanted, length) != 0)
        return;
    static std::map<std::string, long> visits;
    const long visit = ++visits[name];
    // With no count the first visit kills. For "after-commit:3", at is 3, so visits 1 and 2 pass.
    // A count that is not a number gives 0, which no visit reaches.
    const long at = colon ? std::strtol(colon + 1, nullptr, 10) : 1;
    if (visit == at)
        std::raise(SIGKILL);
}

} // namespace

void armFaultPoints()
{
    setFaultHandler(killAtNamedPoint);
}

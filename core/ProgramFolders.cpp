/*
 * Each folder comes from its environment variable when that is set and non-empty, otherwise from
 * the folder passed in, so the journal follows the configuration folder.
 */
#include "core/ProgramFolders.h"

#include <cstdlib>

namespace {

std::string setting(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : otherwise;
}

} // namespace

std::string configFolder(const std::string& exeDir)
{
    return setting("PROJECT1_CONFIG_DIR", exeDir);
}

std::string journalFolder(const std::string& configDir)
{
    return setting("PROJECT1_JOURNAL_DIR", configDir);
}

// The folders of ip.txt and of the journal: the executable's by default,
// moved by PROJECT1_CONFIG_DIR and PROJECT1_JOURNAL_DIR.

#include "core/ProgramFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct FolderCase {
    const char* name;
    // An empty value counts the same as unset.
    const char* config;  // PROJECT1_CONFIG_DIR; nullptr: unset
    const char* journal; // PROJECT1_JOURNAL_DIR; nullptr: unset
    const char* configFolder;
    const char* journalFolder;
};

// "/opt/p" stands for the executable's folder passed to configFolder. The journal folder follows
// the config folder unless its own variable is set.
const FolderCase kCases[] = {
    {"neither set", nullptr, nullptr, "/opt/p", "/opt/p"},
    {"both empty", "", "", "/opt/p", "/opt/p"},
    {"config only", "/etc/x", nullptr, "/etc/x", "/etc/x"},
    {"journal only", nullptr, "/var/lib/x", "/opt/p", "/var/lib/x"},
    {"both", "/etc/x/watch/a", "/var/lib/x/a", "/etc/x/watch/a", "/var/lib/x/a"},
};

void setOrUnset(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// journalFolder takes the computed config folder as its base. Both variables are unset at the end
// so later tests see the defaults.
TEST(ProgramFolders, EnvironmentMovesTheFolders)
{
    for (const FolderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        setOrUnset("PROJECT1_CONFIG_DIR", c.config);
        setOrUnset("PROJECT1_JOURNAL_DIR", c.journal);
        const std::string config = configFolder("/opt/p");
        EXPECT_EQ(config, c.configFolder);
        EXPECT_EQ(journalFolder(config), c.journalFolder);
    }
    ::unsetenv("PROJECT1_CONFIG_DIR");
    ::unsetenv("PROJECT1_JOURNAL_DIR");
}

} // namespace

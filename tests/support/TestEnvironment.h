#pragma once
// Process-wide setup for tests that use the embedded Firebird databases.
//
// prepareFirebird() must run before the first database use of the process
// (the client library reads FIREBIRD once): testsupport_main calls it before
// running the tests; a test executable with a main of its own calls it
// itself. Everything lives in one temporary folder, removed at process exit.

#include <QString>

namespace testsupport {

// The alias that the second database is reached by.
inline constexpr const char* kSecondAlias = "skuamarsh_2002";

// Creates the process's Firebird root (a temporary folder made by
// scripts/firebird-root.sh) and sets the FIREBIRD environment variable to it.
// The root's databases.conf names secondAliasPath() under kSecondAlias.
// Idempotent. Throws std::runtime_error when the root cannot be made.
void prepareFirebird();

// The root made by prepareFirebird(); calls it first when needed.
QString firebirdRoot();

// The file that kSecondAlias resolves to; calls prepareFirebird() when needed.
// Each TestWorkspace puts a fresh second database there.
QString secondAliasPath();

// The repository folder, and inside it db/ and samples/.
QString sourceDir();
QString samplesDir();

// Template databases made by the build (db/local.sql + db/demo-data.sql, and
// db/second.sql); throws std::runtime_error when they are missing.
QString localTemplatePath();
QString secondTemplatePath();

} // namespace testsupport

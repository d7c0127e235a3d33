// GoogleTest main for tests that use the databases: a QCoreApplication, the
// process's Firebird root set up before any test touches a database, then
// every test.

#include "core/Database.h"
#include "core/FaultPoint.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    armFaultPoints();
    try {
        testsupport::prepareFirebird();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot prepare the Firebird root: %s\n", e.what());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    shutdownDatabaseClient();
    return result;
}

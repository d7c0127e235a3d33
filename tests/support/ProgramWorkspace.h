#pragma once
// Fixture for tests that run the built program on a workspace: a copy of
// the program (PROJECT1_PATH, a compile definition of the test target) in
// the workspace's folder bin/, with an ip.txt next to it that names the
// workspace's local database; run() starts it with arguments and waits for
// it (at most two minutes).

#include "tests/support/TestWorkspace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

struct ProcessResult {
    int exitCode = -1; // -1: it crashed or did not end
    QString out;
    QString err;
};

class ProgramWorkspace : public TestWorkspace {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(binDir()));
        m_program = binDir() + QStringLiteral("/Project1");
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROJECT1_PATH), m_program));
        QFile ipTxt(binDir() + QStringLiteral("/ip.txt"));
        ASSERT_TRUE(ipTxt.open(QIODevice::WriteOnly));
        ipTxt.write(QFile::encodeName(localDbPath()) + "\n");
    }

    QString binDir() const { return root() + QStringLiteral("/bin"); }

    // The program run with the environment changed (a value "" removes the
    // variable) in the folder `workDir` ("" for the test's own).
    ProcessResult run(const QStringList& args, const std::vector<std::pair<QString, QString>>& env = {},
                      const QString& workDir = {}) const
    {
        QProcess process;
        if (!env.empty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const auto& [name, value] : env) {
                if (value.isEmpty())
                    environment.remove(name);
                else
                    environment.insert(name, value);
            }
            process.setProcessEnvironment(environment);
        }
        if (!workDir.isEmpty())
            process.setWorkingDirectory(workDir);
        process.start(m_program, args);
        EXPECT_TRUE(process.waitForFinished(120000));
        ProcessResult result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QString m_program;
};

/*
 * Resolves the folders and template databases the tests use, and sets up one Firebird root per
 * process. prepareFirebird() makes a temporary folder, runs scripts/firebird-root.sh with the root
 * path and the second database's path, and sets FIREBIRD only after the script succeeds. It then
 * keeps the folder in a function-local static, which firebirdRoot() and secondAliasPath() reuse
 * after calling prepareFirebird() themselves. The template getters check that the file exists.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

// Empty until a preparation succeeds. The folder is removed when the static is destroyed at
// process exit.
std::unique_ptr<QTemporaryDir>& processDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

QString existingTemplate(const QString& name)
{
    const QString path = QStringLiteral(TESTSUPPORT_TEMPLATE_DIR) + QLatin1Char('/') + name;
    // Thrown every time the file is missing, so a test fails with the path rather than a copy
    // error.
    if (!QFileInfo::exists(path))
        throw std::runtime_error("template database missing (build the project first): " + path.toStdString());
    return path;
}

} // namespace

void prepareFirebird()
{
    auto& dir = processDir();
    // Returns at once after the first success. A failed attempt leaves dir empty, so a later call
    // tries again.
    if (dir)
        return;
    auto made = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fbtest-XXXXXX"));
    if (!made->isValid())
        throw std::runtime_error("cannot create a temporary folder: " + made->errorString().toStdString());

    const QString root = made->filePath(QStringLiteral("firebird"));
    const QString second = made->filePath(QStringLiteral("second.fdb"));
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {sourceDir() + QStringLiteral("/scripts/firebird-root.sh"), root, second});
    // A timeout, a crash or a nonzero exit all throw, with the script's merged output in the
    // message.
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        throw std::runtime_error("firebird-root.sh failed: " + script.readAll().toStdString());

    qputenv("FIREBIRD", QFile::encodeName(root));
    // Stored only after FIREBIRD is set, so a stored folder always means a usable root.
    dir = std::move(made);
}

QString firebirdRoot()
{
    prepareFirebird();
    return processDir()->filePath(QStringLiteral("firebird"));
}

QString secondAliasPath()
{
    prepareFirebird();
    return processDir()->filePath(QStringLiteral("second.fdb"));
}

QString sourceDir()
{
    return QStringLiteral(PROJECT_SOURCE_DIR);
}

QString samplesDir()
{
    return sourceDir() + QStringLiteral("/samples");
}

QString localTemplatePath()
{
    return existingTemplate(QStringLiteral("local.fdb"));
}

QString secondTemplatePath()
{
    return existingTemplate(QStringLiteral("second.fdb"));
}

} // namespace testsupport

/*
 * Gives each test a temporary folder holding intake/ and archive/ folders and a copy of the local
 * template, and puts a fresh copy of the second template at the shared alias path. The constructor
 * then stores the single configs row naming these folders. Because the alias path is the same for
 * the whole process, an atomic flag allows only one Workspace at a time. Every query and command
 * goes through run(), which opens its own SYSDBA connection per call and commits before returning.
 */
#include "tests/support/TestWorkspace.h"

#include "tests/support/TestEnvironment.h"

#include "core/Cp1252.h"
#include "core/Database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <stdexcept>

namespace testsupport {
namespace {

// Only one Workspace may own the second database's place at a time.
std::atomic<bool> g_workspaceAlive{false};

// QFile::copy will not overwrite, so any earlier file at the destination is removed first.
void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw std::runtime_error("cannot copy " + from.toStdString() + " to " + to.toStdString());
    // The templates are read-only for others; the copy must be writable.
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
}

void makeDir(const QString& path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create " + path.toStdString());
}

// Runs sql on a connection of its own to databaseName as SYSDBA, inside one
// transaction that is committed before the connection closes; returns the
// rows when withRows is set, texts as QString.
Rows run(const QString& databaseName, const QString& sql, const QVariantList& values, bool withRows)
{
    Rows rows;
    try {
        Session session("testsupport");
        Connection connection(session, "testsupport");
        connection.setParam("SERVER NAME", databaseName.toStdString());
        connection.setParam("USER NAME", "SYSDBA");
        // The SQL is converted to CP1252 and uses question-mark markers.
        Statement statement(connection, qStringToCp1252(sql), {}, Statement::Markers::QuestionMarks);
        const std::vector<std::string> names = statement.parameterNames();
        // Values are bound to parameters in order, and any surplus on either side is ignored. With
        // four markers and two values, only the first two markers are bound.
        for (size_t i = 0; i < names.size() && i < static_cast<size_t>(values.size()); ++i)
            statement.bindVariant(names[i], values[static_cast<qsizetype>(i)]);
        TransactionGuard transaction(connection);
        if (withRows) {
            statement.open();
            for (const std::vector<QVariant>& row : statement.rows()) {
                Row out;
                out.reserve(row.size());
                for (const QVariant& v : row)
                    out.push_back(v.typeId() == QMetaType::QByteArray
                                      ? QVariant(cp1252ToQString(v.toByteArray().toStdString()))
                                      : v);
                rows.push_back(std::move(out));
            }
            statement.close();
        } else {
            statement.execute();
        }
        transaction.commit();
    } catch (const std::exception& e) {
        // Every failure is rethrown as one runtime_error that includes the SQL text.
        throw std::runtime_error("SQL failed: " + sql.toStdString() + "\n  " + e.what());
    }
    return rows;
}

} // namespace

Workspace::Workspace()
{
    // exchange returns the previous value, so true means another Workspace is alive. The flag is
    // already true in that case and stays so for that Workspace.
    if (g_workspaceAlive.exchange(true))
        throw std::logic_error("only one testsupport::Workspace may exist at a time");
    try {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/workspace-XXXXXX"));
        if (!m_dir->isValid())
            throw std::runtime_error("cannot create a temporary folder: " + m_dir->errorString().toStdString());
        m_secondDbPath = secondAliasPath();

        makeDir(intakeDir());
        makeDir(archiveDir());
        copyFile(localTemplatePath(), localDbPath());
        copyFile(secondTemplatePath(), m_secondDbPath);

        execLocal(QStringLiteral("INSERT INTO configs (ID, MYLINK, MYDROPBOX, CASHNOLC, SALESNO) VALUES (1, ?, ?, ?, ?)"),
                  {intakeDir(), archiveDir(), QString::fromLatin1(kCashNoLc), QString::fromLatin1(kSalesNo)});
    } catch (...) {
        m_dir.reset();
        g_workspaceAlive = false;
        throw;
    }
}

// Removes the temporary folder and the second database at the alias path, then frees the slot for
// the next Workspace.
Workspace::~Workspace()
{
    m_dir.reset();
    QFile::remove(m_secondDbPath);
    g_workspaceAlive = false;
}

QString Workspace::root() const
{
    return m_dir->path();
}

QString Workspace::localDbPath() const
{
    return m_dir->filePath(QStringLiteral("local.fdb"));
}

QString Workspace::intakeDir() const
{
    return m_dir->filePath(QStringLiteral("intake"));
}

QString Workspace::archiveDir() const
{
    return m_dir->filePath(QStringLiteral("archive"));
}

QString Workspace::secondDbPath() const
{
    return m_secondDbPath;
}

QString Workspace::copySampleToIntake(const QString& fileName) const
{
    const QString to = intakeDir() + QLatin1Char('/') + fileName;
    copyFile(samplesDir() + QLatin1Char('/') + fileName, to);
    return to;
}

void Workspace::execLocal(const QString& sql, const QVariantList& values) const
{
    run(localDbPath(), sql, values, false);
}

void Workspace::execSecond(const QString& sql, const QVariantList& values) const
{
    run(m_secondDbPath, sql, values, false);
}

// Deleting rows from MON$ATTACHMENTS ends those attachments. The current connection and system
// attachments are spared.
void Workspace::cutSecondAttachments() const
{
    execSecond(QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                              "and MON$SYSTEM_FLAG = 0"));
}

Rows Workspace::queryLocal(const QString& sql, const QVariantList& values) const
{
    return run(localDbPath(), sql, values, true);
}

Rows Workspace::querySecond(const QString& sql, const QVariantList& values) const
{
    return run(m_secondDbPath, sql, values, true);
}

QVariant Workspace::valueLocal(const QString& sql, const QVariantList& values) const
{
    const Rows rows = queryLocal(sql, values);
    // Gives a null QVariant when there is no row or the first row has no columns.
    if (rows.empty() || rows.front().empty())
        return {};
    return rows.front().front();
}

std::vector<SecondCall> Workspace::secondCalls() const
{
    std::vector<SecondCall> calls;
    // Columns are read by position in the order of the SELECT, and rows come back in increasing
    // SEQNO.
    for (const Row& row : querySecond(QStringLiteral("SELECT SEQNO, PROCNAME, MID, CALLED_AT FROM CALLS ORDER BY SEQNO")))
        calls.push_back({row[0].toInt(), row[1].toString(), row[2].toString(), row[3].toDateTime()});
    return calls;
}

} // namespace testsupport

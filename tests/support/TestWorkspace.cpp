#include "tests/support/TestWorkspace.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <atomic>
#include <stdexcept>

namespace testsupport {
namespace {

// Only one Workspace may own the second database's place at a time.
std::atomic<bool> g_workspaceAlive{false};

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

std::string describe(const QString& sql, const QSqlError& error)
{
    return "SQL failed: " + sql.toStdString() + "\n  " + error.text().toStdString();
}

// Runs sql on a connection of its own to databaseName as SYSDBA, inside one
// transaction that is committed before the connection closes; returns the
// rows when withRows is set.
Rows run(const QString& databaseName, const QString& sql, const QVariantList& values, bool withRows)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("testsupport-%1").arg(++counter);
    Rows rows;
    std::string failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
        db.setDatabaseName(databaseName);
        db.setUserName(QStringLiteral("SYSDBA"));
        if (!db.open()) {
            failure = "cannot open " + databaseName.toStdString() + ": " + db.lastError().text().toStdString();
        } else if (!db.transaction()) {
            failure = "cannot start a transaction: " + db.lastError().text().toStdString();
        } else {
            // The statement is prepared inside the transaction so that it
            // runs in it (the driver binds a statement to the transaction
            // active when it is prepared), and an EXECUTE PROCEDURE is
            // committed with it.
            {
                QSqlQuery query(db);
                query.setForwardOnly(true);
                if (!query.prepare(sql)) {
                    failure = describe(sql, query.lastError());
                } else {
                    for (const QVariant& value : values)
                        query.addBindValue(value);
                    if (!query.exec()) {
                        failure = describe(sql, query.lastError());
                    } else if (withRows) {
                        const int columns = query.record().count();
                        while (query.next()) {
                            Row row;
                            row.reserve(columns);
                            for (int c = 0; c < columns; ++c)
                                row.push_back(query.value(c));
                            rows.push_back(std::move(row));
                        }
                    }
                }
            }
            if (failure.empty() && !db.commit())
                failure = "commit failed: " + db.lastError().text().toStdString();
            if (!failure.empty())
                db.rollback();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return rows;
}

} // namespace

Workspace::Workspace()
{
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
    if (rows.empty() || rows.front().empty())
        return {};
    return rows.front().front();
}

std::vector<SecondCall> Workspace::secondCalls() const
{
    std::vector<SecondCall> calls;
    for (const Row& row : querySecond(QStringLiteral("SELECT SEQNO, PROCNAME, MID, CALLED_AT FROM CALLS ORDER BY SEQNO")))
        calls.push_back({row[0].toInt(), row[1].toString(), row[2].toString(), row[3].toDateTime()});
    return calls;
}

} // namespace testsupport

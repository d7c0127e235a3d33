#pragma once
// A fresh workspace for one test: a temporary folder holding
//   local.fdb   the local database: schema and demo rows (a copy of the
//               build's template) plus one configs row whose MYLINK and
//               MYDROPBOX name intakeDir() and archiveDir() and whose CASHNOLC
//               and SALESNO are kCashNoLc and kSalesNo;
//   intake/     empty;
//   archive/    empty;
// and a fresh second database (no calls recorded) at secondAliasPath(), the
// file that the alias skuamarsh_2002 names.
//
// The second database's place is process-wide, so only one Workspace may
// exist at a time; a second one throws std::logic_error. Everything is
// removed when the Workspace is destroyed: close every connection to its
// databases before that.
//
// The SQL helpers open a connection of their own as SYSDBA for each call,
// run the statement in one transaction, commit and close again, so they see
// only committed data and what they write is committed when they return.
// Values come as the database layer gives them, but texts as QString
// (decoded from windows-1252): NUMERIC columns as double, DATE as QDate,
// TIMESTAMP as QDateTime, COUNT(*) as qlonglong.
// For an exact decimal text select CAST(x AS VARCHAR(30)). Every helper
// throws std::runtime_error with the database's message when the statement
// fails.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

class QTemporaryDir;

namespace testsupport {

using Row = std::vector<QVariant>;
using Rows = std::vector<Row>;

// One call recorded by DOINVOICE or DOINVOICE2 in the second database.
struct SecondCall {
    int seqNo = 0;       // order of arrival, from 1
    QString procName;    // "DOINVOICE" or "DOINVOICE2"
    QString mid;         // the MID argument
    QDateTime calledAt;
};

class Workspace {
public:
    static constexpr const char* kCashNoLc = "530000";
    static constexpr const char* kSalesNo = "701000";

    // Creates the workspace; throws std::runtime_error when a piece cannot be
    // made and std::logic_error when another Workspace exists.
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Absolute paths, without trailing slash.
    QString root() const;
    QString localDbPath() const;
    QString intakeDir() const;
    QString archiveDir() const;
    QString secondDbPath() const;

    // Copies samples/<fileName> into intakeDir(); returns the new path.
    QString copySampleToIntake(const QString& fileName) const;

    // Runs one statement on the local or the second database and commits it.
    // values are bound in order to the statement's "?" placeholders.
    void execLocal(const QString& sql, const QVariantList& values = {}) const;
    void execSecond(const QString& sql, const QVariantList& values = {}) const;

    // Runs one query and returns all its rows, each with one value a column.
    Rows queryLocal(const QString& sql, const QVariantList& values = {}) const;
    Rows querySecond(const QString& sql, const QVariantList& values = {}) const;

    // The first column of the first row; an invalid QVariant when no row.
    QVariant valueLocal(const QString& sql, const QVariantList& values = {}) const;

    // The second database restarted, as its attachments see it: every other
    // attachment to it is shut down (its next call fails as on a lost
    // connection).
    void cutSecondAttachments() const;

    // The calls recorded in the second database, in order of arrival.
    std::vector<SecondCall> secondCalls() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_secondDbPath;
};

} // namespace testsupport

// GoogleTest fixture: every test gets a fresh Workspace (see above). Derive
// from it for a fixture of your own; for value-parameterized tests add
// ::testing::WithParamInterface<T>.
class TestWorkspace : public ::testing::Test, public testsupport::Workspace {
};

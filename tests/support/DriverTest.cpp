// How Qt's QIBASE driver behaves against the embedded databases: the users
// the program connects as, the stored-procedure call, text conversion,
// statement texts with a closing semicolon, and prepared statements across
// explicit transactions.

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// A named QIBASE connection that is removed again at the end of the scope.
class Connection {
public:
    Connection(const QString& databaseName, const QString& user, const QString& options = {})
        : m_name(QStringLiteral("driver-test-%1").arg(++s_counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
        db.setDatabaseName(databaseName);
        db.setUserName(user);
        db.setPassword(QString::fromLocal8Bit(qgetenv("LOCALDATA_PASSWORD")));
        if (!options.isEmpty())
            db.setConnectOptions(options);
        m_opened = db.open();
        m_openError = db.lastError().text();
    }
    ~Connection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool opened() const { return m_opened; }
    QString openError() const { return m_openError; }

private:
    static inline int s_counter = 0;
    QString m_name;
    bool m_opened = false;
    QString m_openError;
};

using DriverTest = TestWorkspace;

TEST_F(DriverTest, LocalDatabaseOpensAsQuillwareAndReadsTheConfiguration)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    QSqlQuery q(c.db());
    ASSERT_TRUE(q.exec(QStringLiteral("select * from configs"))) << q.lastError().text().toStdString();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(QStringLiteral("MYLINK")).toString(), intakeDir());
    EXPECT_EQ(q.value(QStringLiteral("MYDROPBOX")).toString(), archiveDir());
    EXPECT_EQ(q.value(QStringLiteral("CASHNOLC")).toString(), QString::fromLatin1(kCashNoLc));
    EXPECT_EQ(q.value(QStringLiteral("SALESNO")).toString(), QString::fromLatin1(kSalesNo));
    EXPECT_FALSE(q.next());
}

TEST_F(DriverTest, QuillwareMayWriteTheDocumentTables)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    const char* statements[] = {
        "insert into invoice(id) values('G1')",
        "insert into items(mid, item) values('G1', 'PARA500')",
        "update invoice set net = 1 where id = 'G1'",
        "delete from items where mid = 'G1'",
        "delete from invoice where id = 'G1'",
        "update configs set MYLINK = MYLINK",
        "insert into configs(ID) values(2)",
    };
    for (const char* sql : statements) {
        QSqlQuery q(c.db());
        EXPECT_TRUE(q.exec(QString::fromLatin1(sql))) << sql << ": " << q.lastError().text().toStdString();
    }
}

TEST_F(DriverTest, ProceduresRunThroughTheAliasAsDbaAndRecordTheirCalls)
{
    {
        Connection c(QString::fromLatin1(testsupport::kSecondAlias), QStringLiteral("dba"));
        ASSERT_TRUE(c.opened()) << c.openError().toStdString();
        for (const char* proc : {"DOINVOICE", "DOINVOICE2"}) {
            QSqlQuery q(c.db());
            ASSERT_TRUE(q.prepare(QStringLiteral("EXECUTE PROCEDURE %1(:MID)").arg(QString::fromLatin1(proc))))
                << q.lastError().text().toStdString();
            q.bindValue(QStringLiteral(":MID"), QStringLiteral("TRz7240315001"));
            EXPECT_TRUE(q.exec()) << proc << ": " << q.lastError().text().toStdString();
        }
    }
    const auto calls = secondCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].procName, QStringLiteral("DOINVOICE"));
    EXPECT_EQ(calls[1].procName, QStringLiteral("DOINVOICE2"));
    for (const auto& call : calls)
        EXPECT_EQ(call.mid, QStringLiteral("TRz7240315001"));
    EXPECT_LT(calls[0].seqNo, calls[1].seqNo);
}

TEST_F(DriverTest, OtherUsersMayNotRunTheProcedures)
{
    Connection c(QString::fromLatin1(testsupport::kSecondAlias), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    {
        // The right is checked when the call is prepared.
        QSqlQuery q(c.db());
        EXPECT_FALSE(q.prepare(QStringLiteral("EXECUTE PROCEDURE DOINVOICE(:MID)")));
        EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("no permission"))) << q.lastError().text().toStdString();
    }
    EXPECT_TRUE(secondCalls().empty());
}

// Qt 6.4's driver always attaches with the UTF8 connection character set and
// ignores an ISC_DPB_LC_CTYPE option, so every option gives the same result:
// a QString arrives intact in a WIN1252 column, stored one byte a character.
class Win1252RoundTrip : public TestWorkspace, public ::testing::WithParamInterface<const char*> {
};

TEST_P(Win1252RoundTrip, AccentsAndEuroComeBackEqual)
{
    const QString text = QString::fromUtf8("Unité hébergement 12,50 € – « Pédiatrie » œ ÿ");
    {
        Connection c(localDbPath(), QStringLiteral("quillware"), QString::fromLatin1(GetParam()));
        ASSERT_TRUE(c.opened()) << c.openError().toStdString();
        QSqlQuery insert(c.db());
        ASSERT_TRUE(insert.prepare(QStringLiteral("insert into invoice(id, note) values(:d, :note)")));
        insert.bindValue(QStringLiteral(":d"), QStringLiteral("ENC"));
        insert.bindValue(QStringLiteral(":note"), text);
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();

        QSqlQuery select(c.db());
        ASSERT_TRUE(select.exec(QStringLiteral("select note from invoice where id = 'ENC'")));
        ASSERT_TRUE(select.next());
        EXPECT_EQ(select.value(0).toString(), text);
    }
    EXPECT_EQ(valueLocal(QStringLiteral("select octet_length(note) from invoice where id = 'ENC'")).toInt(),
              text.size());
    EXPECT_EQ(valueLocal(QStringLiteral("select note from invoice where id = 'ENC'")).toString(), text);
}

INSTANTIATE_TEST_SUITE_P(ConnectOptions, Win1252RoundTrip,
                         ::testing::Values("", "ISC_DPB_LC_CTYPE=UTF8", "ISC_DPB_LC_CTYPE=WIN1252"));

// Characters that windows-1252 cannot hold are refused by the database, among
// them the C1 controls that stand for the five bytes windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
TEST_F(DriverTest, CharactersOutsideWindows1252AreRefused)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    for (char16_t ch : {u'\u0081', u'\u008D', u'\u008F', u'\u0090', u'\u009D', u'\u0109', u'\u4E2D'}) {
        QSqlQuery q(c.db());
        ASSERT_TRUE(q.prepare(QStringLiteral("insert into invoice(id, note) values('BAD', :note)")));
        q.bindValue(QStringLiteral(":note"), QString(QChar(ch)));
        EXPECT_FALSE(q.exec()) << "U+" << std::hex << int(ch);
        EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("Cannot transliterate")))
            << q.lastError().text().toStdString();
    }
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from invoice where id = 'BAD'")).toInt(), 0);
}

TEST_F(DriverTest, PrepareAcceptsAClosingSemicolon)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    const char* texts[] = {
        "insert into invoice(id,ref) values(:d,:ref);",
        "insert into invoice(id,ref)\nvalues(:d,:ref);\n",
    };
    int n = 0;
    for (const char* text : texts) {
        QSqlQuery q(c.db());
        ASSERT_TRUE(q.prepare(QString::fromLatin1(text))) << text << ": " << q.lastError().text().toStdString();
        q.bindValue(QStringLiteral(":d"), QStringLiteral("SEMI%1").arg(++n));
        q.bindValue(QStringLiteral(":ref"), QStringLiteral("r"));
        EXPECT_TRUE(q.exec()) << text << ": " << q.lastError().text().toStdString();
    }
    QSqlQuery select(c.db());
    EXPECT_TRUE(select.prepare(QStringLiteral("select count(*) from invoice where ref = 'r';")));
    ASSERT_TRUE(select.exec());
    ASSERT_TRUE(select.next());
    EXPECT_EQ(select.value(0).toInt(), 2);
}

// How the driver ties a QSqlQuery to a transaction:
// - prepare() inside QSqlDatabase::transaction() binds the query to that
//   transaction; after commit() or rollback() the query fails with "invalid
//   transaction handle" until it is prepared again.
// - prepare() outside a transaction starts a transaction of the query's own.
//   An INSERT, UPDATE or DELETE commits it after each exec() and joins the
//   explicit transaction, if one is active, from its next exec() on; so the
//   first exec() after such a prepare escapes an explicit transaction.
// - A SELECT or an EXECUTE PROCEDURE keeps its own transaction (a snapshot)
//   until the query is prepared again or destroyed: finish() does not end it.
// So: prepare the statements of a transaction after transaction(), again for
// every transaction; prepare a lookup again for every use that must see
// current rows; end a procedure call's query (or run it inside a
// transaction) before closing the connection.
struct Counted {
    Counted(TestWorkspace& ws, const char* prefix) : m_ws(ws), m_prefix(prefix) {}
    QStringList ids() const
    {
        QStringList out;
        for (const auto& row : m_ws.queryLocal(QStringLiteral("select id from invoice where id starting with ? order by id"),
                                               {QString::fromLatin1(m_prefix)}))
            out << row[0].toString();
        return out;
    }
    TestWorkspace& m_ws;
    const char* m_prefix;
};

bool insertId(QSqlQuery& q, const char* id)
{
    q.bindValue(QStringLiteral(":d"), QString::fromLatin1(id));
    return q.exec();
}

const QString kInsert = QStringLiteral("insert into invoice(id) values(:d)");

TEST_F(DriverTest, QueryPreparedInATransactionFailsAfterItsCommitUntilPreparedAgain)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    QSqlDatabase db = c.db();
    QSqlQuery q(db);

    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(q.prepare(kInsert));
    ASSERT_TRUE(insertId(q, "T1")) << q.lastError().text().toStdString();
    ASSERT_TRUE(db.commit());

    EXPECT_FALSE(insertId(q, "T2"));
    EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("invalid transaction handle")))
        << q.lastError().text().toStdString();

    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(q.prepare(kInsert));
    ASSERT_TRUE(insertId(q, "T3")) << q.lastError().text().toStdString();
    ASSERT_TRUE(db.rollback());

    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(q.prepare(kInsert));
    ASSERT_TRUE(insertId(q, "T4")) << q.lastError().text().toStdString();
    ASSERT_TRUE(db.commit());

    EXPECT_EQ(Counted(*this, "T").ids(), QStringList({"T1", "T4"}));
}

TEST_F(DriverTest, FirstRunOfAQueryPreparedOutsideEscapesTheTransaction)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    QSqlDatabase db = c.db();
    QSqlQuery q(db);
    ASSERT_TRUE(q.prepare(kInsert));

    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(insertId(q, "E1")) << q.lastError().text().toStdString();  // commits on its own
    ASSERT_TRUE(insertId(q, "E2")) << q.lastError().text().toStdString();  // joins the transaction
    ASSERT_TRUE(db.rollback());

    EXPECT_EQ(Counted(*this, "E").ids(), QStringList({"E1"}));
    EXPECT_FALSE(insertId(q, "E3"));
    EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("invalid transaction handle")))
        << q.lastError().text().toStdString();
}

TEST_F(DriverTest, PreparedSelectKeepsItsSnapshotUntilPreparedAgain)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    const QString text = QStringLiteral("select count(*) from job where JOB = 'NEW'");
    auto count = [](QSqlQuery& q) {
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        EXPECT_TRUE(q.next());
        const int n = q.value(0).toInt();
        q.finish();
        return n;
    };
    QSqlQuery q(c.db());
    ASSERT_TRUE(q.prepare(text));
    EXPECT_EQ(count(q), 0);

    execLocal(QStringLiteral("insert into job(ID, JOB, NOTE) values(900, 'NEW', 'Nouvelle unité')"));
    EXPECT_EQ(count(q), 0);

    ASSERT_TRUE(q.prepare(text));
    EXPECT_EQ(count(q), 1);
}

TEST_F(DriverTest, TransactionsAreSnapshots)
{
    Connection c(localDbPath(), QStringLiteral("quillware"));
    ASSERT_TRUE(c.opened()) << c.openError().toStdString();
    QSqlDatabase db = c.db();
    ASSERT_TRUE(db.transaction());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("select rdb$get_context('SYSTEM', 'ISOLATION_LEVEL') from rdb$database")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("SNAPSHOT"));
    ASSERT_TRUE(db.commit());
}

// Outside a transaction a procedure call is committed only when its query is
// prepared again or destroyed; closing the connection before that drops it.
TEST_F(DriverTest, ProcedureCallIsCommittedWithItsQueryOrItsTransaction)
{
    const QString call = QStringLiteral("EXECUTE PROCEDURE DOINVOICE(:MID)");
    const QString alias = QString::fromLatin1(testsupport::kSecondAlias);
    {
        Connection c(alias, QStringLiteral("dba"));
        ASSERT_TRUE(c.opened()) << c.openError().toStdString();
        {
            QSqlQuery q(c.db());
            ASSERT_TRUE(q.prepare(call));
            q.bindValue(QStringLiteral(":MID"), QStringLiteral("DESTROYED"));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        c.db().close();
    }
    {
        Connection c(alias, QStringLiteral("dba"));
        ASSERT_TRUE(c.opened()) << c.openError().toStdString();
        QSqlQuery q(c.db());
        ASSERT_TRUE(q.prepare(call));
        q.bindValue(QStringLiteral(":MID"), QStringLiteral("LOST"));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        q.finish();
        c.db().close();
    }
    {
        Connection c(alias, QStringLiteral("dba"));
        ASSERT_TRUE(c.opened()) << c.openError().toStdString();
        QSqlDatabase db = c.db();
        ASSERT_TRUE(db.transaction());
        QSqlQuery q(db);
        ASSERT_TRUE(q.prepare(call));
        q.bindValue(QStringLiteral(":MID"), QStringLiteral("COMMITTED"));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        ASSERT_TRUE(db.commit());
        db.close();
    }
    QStringList mids;
    for (const auto& callRow : secondCalls())
        mids << callRow.mid;
    EXPECT_EQ(mids, QStringList({"DESTROYED", "COMMITTED"}));
}

} // namespace

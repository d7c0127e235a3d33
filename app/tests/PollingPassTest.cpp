// Folder polling with Auto Read on a real workspace: the timer with a delay
// of a few milliseconds, real intake and archive folders, real databases.

#include "core/AppError.h"
#include "app/Form1Core.h"
#include "intake/tests/TestFiles.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"
#include "intake/ThreadTimer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using intaketest::fileExists;
using intaketest::runEventsFor;
using intaketest::waitUntil;
using intaketest::writeFile;

namespace {

const char* const kSamples[] = {"BL-DRG-240315001.xml", "BL-DRG-240318042.xml", "BL-PUS-240320007.xml"};

class FolderPolling : public TestWorkspace {
protected:
    void SetUp() override
    {
        writeFile(root().toStdString() + "/ip.txt", localDbPath().toStdString() + "\r\n");
        m_core = std::make_unique<Form1Core>(root().toStdString());
        m_core->FormCreate();
        m_core->MYTIMER().setDelay(5);
        m_core->setPollReport([this](const std::string& line) {
            m_reports.push_back(line);
            if (m_onReport)
                m_onReport();
        });
        // The core's own pass, counted, with a hook after each one.
        m_core->MYTIMER().setHandler([this] {
            ++m_depth;
            m_deepest = std::max(m_deepest, m_depth);
            m_core->MYTIMERTimer();
            ++m_passes;
            if (m_afterPass)
                m_afterPass(m_passes);
            if (m_passes == m_stopAfter)
                m_core->CheckBox1Click(false);
            --m_depth;
        });
    }

    void TearDown() override
    {
        m_core->FormCloseQuery();
        m_core.reset();
    }

    // Ticks Auto Read and lets exactly `count` passes run.
    void runPasses(int count)
    {
        m_stopAfter = m_passes + count;
        m_core->CheckBox1Click(true);
        ASSERT_TRUE(waitUntil([&] { return m_passes >= m_stopAfter && !m_core->MYTIMER().isRunning(); }));
        runEventsFor(30);
        EXPECT_EQ(m_passes, m_stopAfter) << "a pass ran after Auto Read was unticked";
    }

    std::string intake(const std::string& name) const { return intakeDir().toStdString() + "/" + name; }
    std::string archive(const std::string& name) const { return archiveDir().toStdString() + "/" + name; }

    void copySample(const char* sample, const std::string& name) const
    {
        ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + "/" + sample, QString::fromStdString(intake(name))));
    }

    int invoiceCount() const { return valueLocal(QStringLiteral("select count(*) from invoice")).toInt(); }

    std::unique_ptr<Form1Core> m_core;
    std::vector<std::string> m_reports;
    std::function<void()> m_onReport;
    std::function<void(int)> m_afterPass;
    int m_passes = 0;
    int m_stopAfter = -1;
    int m_depth = 0;
    int m_deepest = 0;
};

TEST_F(FolderPolling, ImportsLowerCaseXmlFilesAndPassesOverOtherCases)
{
    copySample(kSamples[0], "1.xml");
    copySample(kSamples[1], "2.XML");
    copySample(kSamples[2], "3.xml");
    const int before = invoiceCount();

    runPasses(1);

    EXPECT_EQ(m_reports, (std::vector<std::string>{"imported " + intake("1.xml"), "imported " + intake("3.xml")}));
    EXPECT_TRUE(fileExists(archive("1.xml")));
    EXPECT_TRUE(fileExists(archive("3.xml")));
    EXPECT_FALSE(fileExists(intake("1.xml")));
    EXPECT_FALSE(fileExists(intake("3.xml")));
    EXPECT_TRUE(fileExists(intake("2.XML")));
    EXPECT_FALSE(fileExists(archive("2.XML")));
    EXPECT_EQ(invoiceCount(), before + 2);
    EXPECT_EQ(secondCalls().size(), 4u);
    EXPECT_EQ(m_core->values().CurrentFilePath, intake("3.xml"));
    // The pass leaves the session closed.
    EXPECT_FALSE(m_core->db().Query1.isOpen());
    EXPECT_FALSE(m_core->db().Session1.isOpen());
}

TEST_F(FolderPolling, FileWhoseTransferFailedIsImportedAgainAtTheNextPass)
{
    execLocal(QStringLiteral("create exception refused 'refused by the test'"));
    execLocal(QStringLiteral("create trigger refuse_invoice for invoice before insert as begin exception refused; end"));
    copySample(kSamples[0], "1.xml");
    m_afterPass = [&](int pass) {
        if (pass == 1) {
            EXPECT_TRUE(fileExists(intake("1.xml")));
            execLocal(QStringLiteral("drop trigger refuse_invoice"));
        }
    };
    const int before = invoiceCount();

    runPasses(2);

    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[0].rfind("imported " + intake("1.xml") + " with error lines: Error To Transfer To Halcyon inv no : ", 0), 0u)
        << m_reports[0];
    EXPECT_EQ(m_reports[1], "imported " + intake("1.xml"));
    EXPECT_FALSE(fileExists(intake("1.xml")));
    EXPECT_TRUE(fileExists(archive("1.xml")));
    EXPECT_EQ(invoiceCount(), before + 1);
}

TEST_F(FolderPolling, RejectedDocumentsArePassedOverAndTheRestImportedInOnePass)
{
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(intake("0.xml"))));
    copySample(kSamples[0], "1.xml");
    writeFile(intake("2.xml"), "<Bon_livraison><Id_bon_livraison>1</Bon_livraison>");
    copySample(kSamples[1], "3.xml");
    const int before = invoiceCount();

    runPasses(1);

    EXPECT_EQ(m_reports, (std::vector<std::string>{
                             "skipped " + intake("0.xml") + ": XML file not found",
                             "imported " + intake("1.xml"),
                             "skipped " + intake("2.xml") + ": XMLDOM Parsing error 76 on line 1",
                             "imported " + intake("3.xml"),
                         }));
    EXPECT_TRUE(fileExists(archive("1.xml")));
    EXPECT_TRUE(fileExists(archive("3.xml")));
    EXPECT_TRUE(fileExists(intake("2.xml")));
    EXPECT_EQ(invoiceCount(), before + 2);
}

TEST_F(FolderPolling, PollingResumesAfterAPassThatCouldNotReachTheDatabase)
{
    copySample(kSamples[0], "1.xml");
    const QString away = localDbPath() + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(localDbPath(), away));
    m_afterPass = [&](int pass) {
        if (pass == 1) {
            EXPECT_TRUE(m_core->MYTIMER().isActive()) << "polling must go on after a failed start";
            EXPECT_TRUE(fileExists(intake("1.xml")));
            EXPECT_TRUE(QFile::rename(away, localDbPath()));
        }
    };

    runPasses(2);

    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[0].rfind("pass failed: ", 0), 0u) << m_reports[0];
    EXPECT_EQ(m_reports[1], "imported " + intake("1.xml"));
    EXPECT_TRUE(fileExists(archive("1.xml")));
}

TEST_F(FolderPolling, PassesNeverOverlapWhileAPassProcessesEvents)
{
    writeFile(intake("stays.xml"), "<a>");
    // Each report runs a nested event loop for many delays, as a message box would.
    m_onReport = [] { runEventsFor(20); };

    runPasses(3);

    EXPECT_EQ(m_deepest, 1);
    EXPECT_EQ(m_reports.size(), 3u);
}

TEST_F(FolderPolling, UntickingAutoReadStopsFurtherPasses)
{
    m_core->CheckBox1Click(true);
    ASSERT_TRUE(waitUntil([&] { return m_passes >= 2; }));
    m_core->CheckBox1Click(false);
    const int passes = m_passes;
    EXPECT_FALSE(m_core->MYTIMER().isActive());
    runEventsFor(100);
    EXPECT_EQ(m_passes, passes);
}

TEST_F(FolderPolling, ClosingTheWindowStopsTheTimer)
{
    m_core->CheckBox1Click(true);
    ASSERT_TRUE(waitUntil([&] { return m_passes >= 1; }));
    EXPECT_TRUE(m_core->FormCloseQuery());
    EXPECT_FALSE(m_core->MYTIMER().isActive());
    EXPECT_FALSE(m_core->db().Session1.isOpen());
    const int passes = m_passes;
    copySample(kSamples[0], "1.xml");
    runEventsFor(100);
    EXPECT_EQ(m_passes, passes);
    EXPECT_TRUE(fileExists(intake("1.xml")));
}

TEST_F(FolderPolling, MissingIntakeFolderImportsNothingAndPollingGoesOn)
{
    execLocal(QStringLiteral("update configs set MYLINK = ?"), {root() + QStringLiteral("/no-such-folder")});
    m_afterPass = [&](int) { EXPECT_TRUE(m_core->MYTIMER().isActive()); };

    runPasses(2);

    EXPECT_TRUE(m_reports.empty());
}

} // namespace

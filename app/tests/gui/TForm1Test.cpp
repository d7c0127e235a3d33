// The window on the offscreen platform: controls, start-up, closing, and an
// operator's Open and Save.

#include "core/Database.h"
#include "app/Form1Core.h"
#include "app/gui/TForm1.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"
#include "intake/ThreadTimer.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Types text as key presses, accented letters included.
void typeText(QWidget* widget, const QString& text)
{
    for (QChar c : text) {
        if (c == '\n') {
            QTest::keyClick(widget, Qt::Key_Return);
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct Window {
    explicit Window(const QString& exeDir)
        : form(exeDir.toStdString())
    {
        form.setErrorPresenter([this](const QString& text) { errors << text; });
    }
    TForm1 form;
    QStringList errors;
};

} // namespace

class WindowTest : public TestWorkspace {
protected:
    void writeIpTxt(const QByteArray& content) { writeFile(exeDir.path() + "/ip.txt", content); }
    QTemporaryDir exeDir;
};

struct ControlCase {
    const char* name;
    QRect geometry;
    const char* caption;
};

TEST_F(WindowTest, ControlsHaveTheirCaptionsAndPlaces)
{
    Window w(exeDir.path());
    w.form.show();
    EXPECT_EQ(w.form.windowTitle(), "Form1");
    EXPECT_EQ(w.form.width(), 893);
    const ControlCase cases[] = {
        {"RzBitBtn2", QRect(656, 266, 209, 49), "Open"},
        {"Memo1", QRect(16, 360, 465, 193), ""},
        {"Label1", QRect(8, 258, 49, 13), "Xml Folder"},
        {"DBEdit1", QRect(8, 274, 409, 21), ""},
        {"DBEdit2", QRect(8, 298, 438, 21), ""},
        {"RzBitBtn3", QRect(8, 330, 75, 25), "Save path"},
        {"RzBitBtn4", QRect(472, 268, 177, 46), "Save"},
        {"CheckBox1", QRect(656, 376, 97, 17), "Auto Read"},
        {"DBGrid1", QRect(0, 0, 893, 63), ""},
        {"DBGrid2", QRect(0, 63, 893, 114), ""},
    };
    for (const ControlCase& c : cases) {
        auto* widget = w.form.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        if (qobject_cast<QLabel*>(widget)) {
            // A label grows with its caption's font.
            EXPECT_EQ(widget->pos(), c.geometry.topLeft());
            EXPECT_GE(widget->width(), c.geometry.width());
            EXPECT_GE(widget->width(), widget->sizeHint().width());
        } else {
            EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        }
        EXPECT_TRUE(widget->isVisible()) << c.name;
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            caption = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            caption = l->text();
        EXPECT_EQ(caption, c.caption) << c.name;
    }
    EXPECT_FALSE(w.form.ttt->isVisible());
    EXPECT_FALSE(w.form.CheckBox1->isChecked());

    // Tab order follows the window description.
    QWidget* expected[] = {w.form.RzBitBtn2, w.form.Memo1, w.form.DBEdit1, w.form.RzBitBtn3, w.form.DBEdit2,
                           w.form.CheckBox1, w.form.RzBitBtn4, w.form.DBGrid1, w.form.DBGrid2};
    QStringList chain;
    QWidget* at = w.form.RzBitBtn2;
    do {
        if (std::find(std::begin(expected), std::end(expected), at) != std::end(expected))
            chain << at->objectName();
        at = at->nextInFocusChain();
    } while (at != w.form.RzBitBtn2);
    EXPECT_EQ(chain, (QStringList{"RzBitBtn2", "Memo1", "DBEdit1", "RzBitBtn3", "DBEdit2", "CheckBox1", "RzBitBtn4",
                                  "DBGrid1", "DBGrid2"}));
}

TEST_F(WindowTest, GridsDockedToTheTopFollowTheWidth)
{
    Window w(exeDir.path());
    w.form.show();
    w.form.resize(1200, 600);
    EXPECT_EQ(w.form.DBGrid1->geometry(), QRect(0, 0, 1200, 63));
    EXPECT_EQ(w.form.DBGrid2->geometry(), QRect(0, 63, 1200, 114));
}

TEST_F(WindowTest, StartUpWithoutIpTxtShowsFileNotFoundAndOpens)
{
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_EQ(w.errors, QStringList{"File not found."});
    EXPECT_FALSE(w.form.core().db().Query1.isOpen());
    EXPECT_EQ(w.form.core().db().server.param("SERVER NAME").value_or(""), "D:\\skua2012\\emptydata.QWX");
    EXPECT_EQ(w.form.DBEdit1->text(), "");
    w.form.show();
    EXPECT_TRUE(w.form.isVisible());
}

TEST_F(WindowTest, StartUpReadsIpTxtAndShowsTheFolders)
{
    writeIpTxt(localDbPath().toUtf8() + "\n");
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
    EXPECT_EQ(w.form.DBEdit1->text(), intakeDir());
    EXPECT_EQ(w.form.DBEdit2->text(), archiveDir());
}

TEST_F(WindowTest, EmptyFirstLineRemovesTheServerName)
{
    writeIpTxt("\r\n" + localDbPath().toUtf8() + "\r\n");
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_FALSE(w.form.core().db().server.param("SERVER NAME").has_value());
    EXPECT_EQ(w.errors.size(), 1);
    EXPECT_FALSE(w.form.core().db().Query1.isOpen());
}

TEST_F(WindowTest, SavePathStoresTheTypedFolder)
{
    writeIpTxt(localDbPath().toUtf8());
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.DBEdit1->selectAll();
    typeText(w.form.DBEdit1, QString::fromUtf8("/srv/entrée"));
    QTest::mouseClick(w.form.RzBitBtn3, Qt::LeftButton);
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
    EXPECT_EQ(valueLocal("select MYLINK from configs").toString(), QString::fromUtf8("/srv/entrée"));
    EXPECT_EQ(w.form.DBEdit1->text(), QString::fromUtf8("/srv/entrée"));
}

TEST_F(WindowTest, SavePathAfterTheSessionClosedFails)
{
    writeIpTxt(localDbPath().toUtf8());
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.core().db().Session1.close();
    EXPECT_EQ(w.form.DBEdit1->text(), "");
    QTest::mouseClick(w.form.RzBitBtn3, Qt::LeftButton);
    EXPECT_EQ(w.errors, QStringList{"Dataset not in edit or insert mode."});
}

TEST_F(WindowTest, ClosingIsNeverRefusedAndStopsPolling)
{
    writeIpTxt(localDbPath().toUtf8());
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    QTest::mouseClick(w.form.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(w.form.core().MYTIMER().isActive());
    EXPECT_TRUE(w.form.close());
    EXPECT_FALSE(w.form.core().MYTIMER().isActive());
    EXPECT_FALSE(w.form.core().db().Session1.isOpen());
}

TEST_F(WindowTest, OperatorEditsBecomeTheLineList)
{
    Window w(exeDir.path());
    w.form.show();
    w.form.Memo1->setFocus();
    typeText(w.form.Memo1, QString::fromUtf8("Id_bon_livraison\n4711\nUnité\n"));
    const auto& lines = w.form.core().lines().lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"Id_bon_livraison", "4711", "Unit\xE9"}));
}

TEST_F(WindowTest, ErrorBoxTextFollowsTheFullStopRule)
{
    EXPECT_EQ(TForm1::errorBoxText("File not found"), "File not found.");
    EXPECT_EQ(TForm1::errorBoxText("Done."), "Done.");
    EXPECT_EQ(TForm1::errorBoxText("Line 3 -"), "Line 3 -");
    EXPECT_EQ(TForm1::errorBoxText("value 5"), "value 5.");
    EXPECT_EQ(TForm1::errorBoxText(""), "");
}

TEST_F(WindowTest, OpenAndSaveImportANote)
{
    writeIpTxt(localDbPath().toUtf8());
    const QString note = intakeDir() + "/note1.xml";
    writeFile(note, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<Bon><Id_bon_livraison>4711</Id_bon_livraison><Pharmacie>PHARMA</Pharmacie>"
                    "<Unit\xC3\xA9_h\xC3\xA9" "bergement>Cardiologie</Unit\xC3\xA9_h\xC3\xA9" "bergement>"
                    "<Ligne><Code_composant_1>ART-A</Code_composant_1><Lot>L1</Lot>"
                    "<Quantit\xC3\xA9_composant_livr\xC3\xA9" "e><Nombre>3</Nombre></Quantit\xC3\xA9_composant_livr\xC3\xA9" "e>"
                    "</Ligne>"
                    "<Ligne><Code_composant_1>ART-B</Code_composant_1>"
                    "<Quantit\xC3\xA9_composant_livr\xC3\xA9" "e><Nombre>2</Nombre></Quantit\xC3\xA9_composant_livr\xC3\xA9" "e>"
                    "</Ligne></Bon>\n");
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.setFileChooser([&] { return std::optional<QString>(note); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.form.Memo1->toPlainText().startsWith("Bon\nId_bon_livraison\n4711\n"))
        << w.form.Memo1->toPlainText().toStdString();
    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();

    QAbstractItemModel* header = w.form.DBGrid1->model();
    QAbstractItemModel* items = w.form.DBGrid2->model();
    ASSERT_EQ(header->rowCount(), 1);
    EXPECT_EQ(header->headerData(0, Qt::Horizontal).toString(), "id");
    EXPECT_TRUE(header->data(header->index(0, 0)).toString().startsWith("SIz")) << header->data(header->index(0, 0)).toString().toStdString();
    ASSERT_EQ(items->rowCount(), 2);
    EXPECT_EQ(items->data(items->index(0, 0)).toString(), "ART-B"); // newest first
    EXPECT_EQ(items->data(items->index(1, 0)).toString(), "ART-A");

    EXPECT_FALSE(QFile::exists(note));
    EXPECT_TRUE(QFile::exists(archiveDir() + "/note1.xml"));
    EXPECT_EQ(valueLocal("select count(*) from items").toInt(), 2);
}

TEST_F(WindowTest, OpenCancelledChangesNothing)
{
    Window w(exeDir.path());
    w.form.core().lines().append("kept");
    w.form.core().values().CurrentFilePath = "/previous.xml";
    w.form.setFileChooser([] { return std::optional<QString>(); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    EXPECT_EQ(w.form.core().lines().count(), 1);
    EXPECT_EQ(w.form.core().values().CurrentFilePath, "/previous.xml");
    EXPECT_TRUE(w.errors.isEmpty());
}

TEST_F(WindowTest, OpenOfAMalformedFileShowsTheParseError)
{
    const QString bad = intakeDir() + "/bad.xml";
    writeFile(bad, "<a><b></a>");
    Window w(exeDir.path());
    w.form.core().values().CurrentFilePath = "/previous.xml";
    w.form.core().lines().append("old");
    w.form.setFileChooser([&] { return std::optional<QString>(bad); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    ASSERT_EQ(w.errors.size(), 1);
    EXPECT_TRUE(w.errors[0].startsWith("XMLDOM Parsing error ")) << w.errors[0].toStdString();
    EXPECT_TRUE(w.errors[0].contains(" on line 1")) << w.errors[0].toStdString();
    EXPECT_EQ(w.form.core().lines().count(), 0);
    EXPECT_EQ(w.form.core().values().CurrentFilePath, "/previous.xml");
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::prepareFirebird();
    const int result = RUN_ALL_TESTS();
    shutdownDatabaseClient();
    return result;
}

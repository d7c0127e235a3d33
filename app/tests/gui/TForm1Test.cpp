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
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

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

// ------------------------------------------------------------ outcomes

class WindowOutcomes : public WindowTest {
public:
    struct Row {
        QString file;
        QString kind;
        bool red;
        bool operator==(const Row&) const = default;
    };

protected:
    void SetUp() override { writeIpTxt(localDbPath().toUtf8() + "\n"); }

    QString intake(const QString& name) const { return intakeDir() + "/" + name; }

    static std::vector<Row> rows(TForm1& form)
    {
        std::vector<Row> out;
        for (int i = 0; i < form.outcomeList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = form.outcomeList->topLevelItem(i);
            const QVariant colour = item->data(2, Qt::ForegroundRole);
            out.push_back({item->text(1), item->text(2),
                           colour.isValid() && colour.value<QBrush>().color() == QColor(192, 0, 0)});
        }
        return out;
    }
};

void PrintTo(const WindowOutcomes::Row& row, std::ostream* out)
{
    *out << row.file.toStdString() << " " << row.kind.toStdString() << (row.red ? " red" : "");
}

// A note of the pharmacy "PH" with `articles` article lines.
QByteArray longNote(const QByteArray& key, int articles)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Bon_livraison><Id_bon_livraison>" + key
        + "</Id_bon_livraison><Pharmacie>PH</Pharmacie>";
    for (int i = 0; i < articles; ++i)
        text += "<Ligne><Code_composant_1>PARA500</Code_composant_1><Lot>L" + QByteArray::number(i) + "</Lot></Ligne>";
    return text + "</Bon_livraison>\n";
}

TEST_F(WindowOutcomes, APassWithMixedFilesIsListedNewestFirstWithFailuresInRed)
{
    copySampleToIntake("BL-DRG-240315001.xml");
    writeFile(intake("x-malformed.xml"), "<Bon_livraison><Id_bon_livraison>1</Bon_livraison>");
    writeFile(intake("y-refused.xml"), "<Bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    EXPECT_EQ(w.form.outcomeList->geometry(), QRect(490, 432, 399, 118));

    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();

    EXPECT_EQ(rows(w.form), (std::vector<Row>{{"y-refused.xml", "refused", true},
                                              {"x-malformed.xml", "malformed", true},
                                              {"BL-DRG-240315001.xml", "imported", false}}));
    const QTreeWidgetItem* refused = w.form.outcomeList->topLevelItem(0);
    EXPECT_EQ(refused->text(3), "No Id_bon_livraison in the delivery note");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(refused->text(0)).hasMatch())
        << "today's entries show the time of day: " << refused->text(0).toStdString();
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 2 files, 2 of them failing");
    EXPECT_EQ(w.form.DBGrid1->model()->rowCount(), 0) << "the refused note, taken last, does not look read";
    EXPECT_TRUE(w.form.passLabel->text().startsWith("Last pass at ")) << w.form.passLabel->text().toStdString();

    // The next pass meets the same two files: no new rows, each counted.
    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(w.form), (std::vector<Row>{{"y-refused.xml", QString::fromUtf8("refused ×2"), true},
                                              {"x-malformed.xml", QString::fromUtf8("malformed ×2"), true},
                                              {"BL-DRG-240315001.xml", "imported", false}}));
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();

    // A new start shows what the journal kept.
    Window again(exeDir.path());
    EXPECT_EQ(rows(again.form), rows(w.form));
}

TEST_F(WindowOutcomes, AnUnreachableDatabaseIsShownUntilAPassStartsAgain)
{
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    const QString away = localDbPath() + ".away";
    ASSERT_TRUE(QFile::rename(localDbPath(), away));

    w.form.core().MYTIMERTimer();
    const QString since = w.form.core().unreachableSince().toString("HH:mm");
    EXPECT_EQ(w.form.passLabel->text(), "Database unreachable since " + since);
    EXPECT_EQ(w.form.passLabel->palette().color(QPalette::WindowText), QColor(192, 0, 0));
    EXPECT_FALSE(w.form.passLabel->toolTip().isEmpty());
    w.form.core().MYTIMERTimer();
    EXPECT_EQ(w.form.passLabel->text(), "Database unreachable since " + since) << "since the first failed pass";

    ASSERT_TRUE(QFile::rename(away, localDbPath()));
    w.form.core().MYTIMERTimer();
    EXPECT_TRUE(w.form.passLabel->text().startsWith("Last pass at ")) << w.form.passLabel->text().toStdString();
    EXPECT_NE(w.form.passLabel->palette().color(QPalette::WindowText), QColor(192, 0, 0));
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 0 files, 0 of them failing");
}

TEST_F(WindowOutcomes, DoubleClickOpensAListedFileThatIsStillThere)
{
    copySampleToIntake("BL-DRG-240315001.xml");
    writeFile(intake("y-refused.xml"), "<Bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.form.outcomeList->topLevelItemCount(), 2);

    const auto doubleClick = [&](int row) {
        QTreeWidgetItem* item = w.form.outcomeList->topLevelItem(row);
        const QPoint at = w.form.outcomeList->visualItemRect(item).center();
        // As a mouse does it: a press and release, then the double click.
        QTest::mouseClick(w.form.outcomeList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(w.form.outcomeList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    };
    // The imported note has gone to the archive: nothing happens.
    w.form.core().values().CurrentFilePath = "/previous.xml";
    doubleClick(1);
    EXPECT_EQ(w.form.core().values().CurrentFilePath, "/previous.xml");

    doubleClick(0);
    EXPECT_EQ(w.form.core().values().CurrentFilePath, intake("y-refused.xml").toStdString());
    EXPECT_EQ(w.form.Memo1->toPlainText(), "Bon_livraison\nPharmacie\nDRG");
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
}

TEST_F(WindowOutcomes, AfterAFailedSaveMemo1ShowsTheFirstErrorLine)
{
    execLocal("create exception refused 'refused by the test'");
    execLocal("create trigger refuse_invoice for invoice before insert as begin exception refused; end");
    const QString note = intake("long.xml");
    writeFile(note, longNote("L1", 40));
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.setFileChooser([&] { return std::optional<QString>(note); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    QCoreApplication::processEvents();
    const int captured = w.form.core().lines().count();
    ASSERT_GT(captured, 100);

    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();

    const QTextCursor cursor = w.form.Memo1->textCursor();
    EXPECT_EQ(cursor.blockNumber(), captured);
    EXPECT_EQ(cursor.selectedText(), " Error To Transfer To Halcyon inv no : SIzL11");
    EXPECT_TRUE(w.form.Memo1->viewport()->rect().contains(w.form.Memo1->cursorRect()))
        << "the error line is in view";
    ASSERT_GE(w.form.outcomeList->topLevelItemCount(), 1);
    EXPECT_EQ(rows(w.form).front(), (Row{"long.xml", "failed", true}));
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
}

TEST_F(WindowOutcomes, GridColumnsFitTheirContents)
{
    const QString note = copySampleToIntake("BL-DRG-240315001.xml");
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.setFileChooser([&] { return std::optional<QString>(note); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();

    for (QTableView* grid : {w.form.DBGrid1, w.form.DBGrid2}) {
        const QAbstractItemModel* model = grid->model();
        ASSERT_GT(model->rowCount(), 0);
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString header = model->headerData(column, Qt::Horizontal).toString();
            for (int row = 0; row < model->rowCount(); ++row) {
                const QString text = model->data(model->index(row, column)).toString();
                EXPECT_GE(grid->columnWidth(column), grid->fontMetrics().horizontalAdvance(text))
                    << grid->objectName().toStdString() << " " << header.toStdString() << " " << text.toStdString();
            }
        }
    }
    EXPECT_GT(w.form.DBGrid1->columnWidth(0), 80) << "the invoice id is wider than the old fixed columns";
}

TEST_F(WindowOutcomes, TabInMemo1MovesTheFocusOnAndShiftTabBack)
{
    Window w(exeDir.path());
    w.form.show();
    w.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    w.form.Memo1->setFocus();
    typeText(w.form.Memo1, "Bon_livraison\n");

    QTest::keyClick(w.form.Memo1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.form.DBEdit1);
    EXPECT_EQ(w.form.Memo1->toPlainText(), "Bon_livraison\n");
    EXPECT_EQ(w.form.core().lines().lines(), std::vector<std::string>{"Bon_livraison"});

    w.form.Memo1->setFocus();
    QTest::keyClick(w.form.Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.form.RzBitBtn2);
}

TEST_F(WindowOutcomes, TheOpenDialogStartsInTheIntakeFolderUntilAFileIsChosen)
{
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_EQ(w.form.openDialogStart(), intakeDir());

    const QString elsewhere = exeDir.path() + "/elsewhere.xml";
    writeFile(elsewhere, "<a/>");
    w.form.setFileChooser([&] { return std::optional<QString>(elsewhere); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    EXPECT_EQ(w.form.openDialogStart(), elsewhere);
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

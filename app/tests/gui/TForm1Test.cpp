// The window on the offscreen platform: controls, start-up, closing, and an
// operator's Open and Save.

#include "core/Database.h"
#include "app/Form1Core.h"
#include "app/Journal.h"
#include "app/Outcome.h"
#include "app/gui/TForm1.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"
#include "intake/ThreadTimer.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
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
    // Each character becomes its own key event pair, sent straight to the widget. Characters are
    // not mapped to key codes, so typing works the same for any letter.
    for (QChar c : text) {
        // A newline goes as a Return key click, not as text, so an editor starts a new line and a
        // line edit sees Enter.
        if (c == '\n') {
            QTest::keyClick(widget, Qt::Key_Return);
            continue;
        }
        // The key is Qt::Key_unknown and the character rides as the event's text. Widgets that
        // insert text read that text, so letters without a key code of their own are typed all the
        // same.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        // sendEvent delivers at once, without the event loop, so each character is in the widget
        // before the next one is sent and before typeText returns.
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
}

// Writes the bytes as given, replacing any file at the path. The QFile closes when it leaves
// scope, so the data is on disk when the helper returns. A failed open stops only this helper,
// since ASSERT_TRUE returns from the current function; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Holds a TForm1 and records what it would present to the operator (error boxes, information
// boxes, folders to show) as string lists, so tests compare those lists instead of seeing dialogs.
// The form is built with the directory where it looks for ip.txt and its journal.
struct Window {
    explicit Window(const QString& exeDir)
        : form(exeDir.toStdString())
    {
        // The presenters capture this, so a Window has to stay where it was built; a copy or move
        // would leave the lambdas pointing at the old object.
        form.setErrorPresenter([this](const QString& text) { errors << text; });
        form.setInfoPresenter([this](const QString& text) { infos << text; });
        form.setFolderShower([this](const QString& folder) { folders << folder; });
    }
    TForm1 form;
    QStringList errors;
    QStringList infos;
    QStringList folders;
};

} // namespace

// TestWorkspace supplies the databases and the intake and archive folders. exeDir is a fresh
// temporary directory that plays the program's own folder, holding ip.txt and the journal, so each
// test starts without either; QTemporaryDir deletes it afterwards.
class WindowTest : public TestWorkspace {
protected:
    // Writes the bytes unchanged, so tests choose the line endings, leave out the final newline,
    // or make the first line empty.
    void writeIpTxt(const QByteArray& content) { writeFile(exeDir.path() + "/ip.txt", content); }
    QTemporaryDir exeDir;
};

// One designed control as the window must show it: its object name, its rectangle, and its
// caption, which is empty for controls without one.
struct ControlCase {
    const char* name;
    QRect geometry;
    const char* caption;
};

// Finds each designed control by object name and checks its place, visibility and caption, then
// the order in which Tab visits the controls.
TEST_F(WindowTest, ControlsHaveTheirCaptionsAndPlaces)
{
    Window w(exeDir.path());
    w.form.show();
    EXPECT_EQ(w.form.windowTitle(), "Form1");
    // The width equals the grids' 893, which span the whole client width.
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
        // findChild searches all descendants by object name. A null result means the control is
        // missing, and the ASSERT ends this test there.
        auto* widget = w.form.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        // A label is checked by its top-left corner and a lower bound on its width, since the font
        // in use can make its caption wider than the designed size.
        if (qobject_cast<QLabel*>(widget)) {
            // A label grows with its caption's font.
            EXPECT_EQ(widget->pos(), c.geometry.topLeft());
            EXPECT_GE(widget->width(), c.geometry.width());
            EXPECT_GE(widget->width(), widget->sizeHint().width());
        } else {
            // Every control other than a label must have exactly the designed rectangle.
            EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        }
        EXPECT_TRUE(widget->isVisible()) << c.name;
        QString caption;
        // QAbstractButton covers both the push buttons and the check box, so their captions come
        // from text(). Controls that are neither buttons nor labels keep an empty caption.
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
    // Only the listed controls are kept, in the order they are met. Other widgets in the chain,
    // such as the outcome area or inner children, are skipped, so the check holds as widgets are
    // added.
    QStringList chain;
    QWidget* at = w.form.RzBitBtn2;
    // Qt's focus chain is circular, so the walk starting at RzBitBtn2 ends when it reaches
    // RzBitBtn2 again, after one full turn.
    do {
        if (std::find(std::begin(expected), std::end(expected), at) != std::end(expected))
            chain << at->objectName();
        at = at->nextInFocusChain();
    } while (at != w.form.RzBitBtn2);
    EXPECT_EQ(chain, (QStringList{"RzBitBtn2", "Memo1", "DBEdit1", "RzBitBtn3", "DBEdit2", "CheckBox1", "RzBitBtn4",
                                  "DBGrid1", "DBGrid2"}));
}

// The grids keep their top and height and take the new width. For example, at 1200 wide each grid
// is 1200 wide.
TEST_F(WindowTest, GridsDockedToTheTopFollowTheWidth)
{
    Window w(exeDir.path());
    w.form.show();
    w.form.resize(1200, 554);
    EXPECT_EQ(w.form.DBGrid1->geometry(), QRect(0, 0, 1200, 63));
    EXPECT_EQ(w.form.DBGrid2->geometry(), QRect(0, 63, 1200, 114));
}

// Without ip.txt in the program folder, start-up shows one error box. The window still opens, with
// no query open and the folder edit empty.
TEST_F(WindowTest, StartUpWithoutIpTxtShowsFileNotFoundAndOpens)
{
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_EQ(w.errors, QStringList{"File not found."});
    // Besides the box text, the window keeps longer advice that names the full path it looked for
    // and says what the file must contain.
    EXPECT_EQ(w.form.lastAdvice(), "ip.txt not found at " + exeDir.path()
                                        + "/ip.txt: create it with the local database's name on its first line, then "
                                          "start again.");
    EXPECT_FALSE(w.form.core().db().Query1.isOpen());
    // The server name parameter is still present with the fixed path below. value_or turns a
    // missing parameter into an empty string, so absence fails this comparison.
    EXPECT_EQ(w.form.core().db().server.param("SERVER NAME").value_or(""), "D:\\skua2012\\emptydata.QWX");
    EXPECT_EQ(w.form.DBEdit1->text(), "");
    w.form.show();
    EXPECT_TRUE(w.form.isVisible());
}

// The first line of ip.txt names the local database. FormCreate opens it and shows the configured
// intake folder (MYLINK) and archive folder (MYDROPBOX) in the two edits, with no error.
TEST_F(WindowTest, StartUpReadsIpTxtAndShowsTheFolders)
{
    writeIpTxt(localDbPath().toUtf8() + "\n");
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
    EXPECT_EQ(w.form.DBEdit1->text(), intakeDir());
    EXPECT_EQ(w.form.DBEdit2->text(), archiveDir());
}

// Only the first line counts. When it is empty, the server name parameter is removed, not set to
// an empty value, and one error is shown even though a valid path follows on the next line.
TEST_F(WindowTest, EmptyFirstLineRemovesTheServerName)
{
    writeIpTxt("\r\n" + localDbPath().toUtf8() + "\r\n");
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_FALSE(w.form.core().db().server.param("SERVER NAME").has_value());
    EXPECT_EQ(w.errors.size(), 1);
    EXPECT_FALSE(w.form.core().db().Query1.isOpen());
}

// ip.txt here has no final line ending, and the database is still found. selectAll makes the typed
// text replace the old folder. The accented letter is checked to reach the MYLINK column unchanged
// and to stay in the edit after the save.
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

// Once Session1 is closed, the edit shows nothing and Save path reports that the dataset is not in
// edit or insert mode, instead of writing anything.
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

// Clicking Auto Read starts the timer. close() returns true, meaning the close was accepted, and
// closing both stops the timer and closes the session.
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

// FormCreate is not called, so the line list follows Memo1 with no database. Each text line
// becomes one entry, and the final newline adds no empty entry. The accented letter is one byte in
// the stored line, not the two bytes UTF-8 would use.
TEST_F(WindowTest, OperatorEditsBecomeTheLineList)
{
    Window w(exeDir.path());
    w.form.show();
    w.form.Memo1->setFocus();
    typeText(w.form.Memo1, QString::fromUtf8("Id_bon_livraison\n4711\nUnité\n"));
    const auto& lines = w.form.core().lines().lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"Id_bon_livraison", "4711", "Unit\xE9"}));
}

// A full stop is added unless the text already ends in one or ends in a dash. Empty text stays
// empty, with no lone full stop.
TEST_F(WindowTest, ErrorBoxTextFollowsTheFullStopRule)
{
    EXPECT_EQ(TForm1::errorBoxText("File not found"), "File not found.");
    EXPECT_EQ(TForm1::errorBoxText("Done."), "Done.");
    EXPECT_EQ(TForm1::errorBoxText("Line 3 -"), "Line 3 -");
    EXPECT_EQ(TForm1::errorBoxText("value 5"), "value 5.");
    EXPECT_EQ(TForm1::errorBoxText(""), "");
}

// Open loads a note chosen through the file chooser and shows its elements as lines in Memo1. Save
// stores one header row and one item row per Ligne, moves the file to the archive and shows the
// stored rows in the grids.
TEST_F(WindowTest, OpenAndSaveImportANote)
{
    writeIpTxt(localDbPath().toUtf8());
    const QString note = intakeDir() + "/note1.xml";
    // The accented element names are written as UTF-8 byte escapes. A hex escape would also take
    // any hex digit after it, such as the b in bergement or the e in e>, so the literal is split
    // with "" to end each escape.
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
    // The chooser replaces the file dialog and returns the note's path. An empty optional would
    // mean a cancelled dialog.
    w.form.setFileChooser([&] { return std::optional<QString>(note); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    // Lets the queued work started by the click run before Memo1 is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.form.Memo1->toPlainText().startsWith("Bon\nId_bon_livraison\n4711\n"))
        << w.form.Memo1->toPlainText().toStdString();
    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();

    // DBGrid1 shows the stored header and DBGrid2 its items. Both are read through their models,
    // not from the database.
    QAbstractItemModel* header = w.form.DBGrid1->model();
    QAbstractItemModel* items = w.form.DBGrid2->model();
    ASSERT_EQ(header->rowCount(), 1);
    EXPECT_EQ(header->headerData(0, Qt::Horizontal).toString(), "id");
    EXPECT_TRUE(header->data(header->index(0, 0)).toString().startsWith("SIz")) << header->data(header->index(0, 0)).toString().toStdString();
    ASSERT_EQ(items->rowCount(), 2);
    EXPECT_EQ(items->data(items->index(0, 0)).toString(), "ART-B"); // newest first
    EXPECT_EQ(items->data(items->index(1, 0)).toString(), "ART-A");

    // A successful Save moves the note, so it is gone from the intake folder and found under the
    // same name in the archive.
    EXPECT_FALSE(QFile::exists(note));
    EXPECT_TRUE(QFile::exists(archiveDir() + "/note1.xml"));
    EXPECT_EQ(valueLocal("select count(*) from items").toInt(), 2);
}

// Save by hand of a note that is stored already asks first (No by
// default): No saves and calls nothing; Yes saves it again and calls again.
TEST_F(WindowTest, SavingAStoredNoteAgainAsksFirst)
{
    // Each Save is one invoice with two calls on the second database (two after the first Save,
    // four after the Yes). No leaves both the second database's call count and the invoice count
    // unchanged. Yes repeats the calls but still leaves one invoice row, so a note saved again is
    // not added a second time.
    writeIpTxt(localDbPath().toUtf8());
    const QString note = copySampleToIntake("BL-DRG-240315001.xml");
    Window w(exeDir.path());
    QStringList questions;
    bool answer = false;
    // The asker records each question and answers with the current value of answer, which the test
    // changes between the two later saves.
    w.form.setQuestionAsker([&](const QString& question) {
        questions << question;
        return answer;
    });
    w.form.FormCreate();
    w.form.show();
    w.form.setFileChooser([&] { return std::optional<QString>(note); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();
    // The first Save of a note not yet stored asks nothing.
    ASSERT_TRUE(questions.isEmpty());
    ASSERT_EQ(secondCalls().size(), 2u);

    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("already stored on")) << questions[0].toStdString();
    EXPECT_EQ(secondCalls().size(), 2u);
    EXPECT_EQ(valueLocal("select count(*) from invoice").toInt(), 1);

    answer = true;
    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(secondCalls().size(), 4u);
    EXPECT_EQ(valueLocal("select count(*) from invoice").toInt(), 1);
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
}

// An empty optional from the chooser stands for Cancel: the line list and the current file stay as
// they were, and no error is shown.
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

// Opening a malformed file shows one parse error naming the line, and empties the line list. The
// current file path still names the file opened before.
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
    // One outcome row as the tests compare it: the file name from column 1, the kind from column
    // 2, and whether that kind is drawn in the failure red.
    struct Row {
        QString file;
        QString kind;
        bool red;
        bool operator==(const Row&) const = default;
    };

protected:
    void SetUp() override { writeIpTxt(localDbPath().toUtf8() + "\n"); }

    QString intake(const QString& name) const { return intakeDir() + "/" + name; }

    // A row counts as red only when its kind column has a foreground brush set and that brush is
    // exactly (192, 0, 0). A row with no brush set counts as not red.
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

// googletest calls PrintTo to show a Row in a failure message, as file, kind and the word red when
// it applies.
void PrintTo(const WindowOutcomes::Row& row, std::ostream* out)
{
    *out << row.file.toStdString() << " " << row.kind.toStdString() << (row.red ? " red" : "");
}

// A note of the pharmacy "PH" with `articles` article lines.
QByteArray longNote(const QByteArray& key, int articles)
{
    // Builds a note with the given key, pharmacy PH, and one Ligne per article, each with its own
    // lot L0, L1 and so on. With 40 articles Open captures more than 100 lines.
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Bon_livraison><Id_bon_livraison>" + key
        + "</Id_bon_livraison><Pharmacie>PH</Pharmacie>";
    for (int i = 0; i < articles; ++i)
        text += "<Ligne><Code_composant_1>PARA500</Code_composant_1><Lot>L" + QByteArray::number(i) + "</Lot></Ligne>";
    return text + "</Bon_livraison>\n";
}

// One pass over three files gives one row each, newest first, which is the reverse of the order
// the pass took them. The refused and malformed rows are red, the imported one is not. The row
// text, tooltip and time, and the labels below the list, are checked as well.
TEST_F(WindowOutcomes, APassWithMixedFilesIsListedNewestFirstWithFailuresInRed)
{
    copySampleToIntake("BL-DRG-240315001.xml");
    writeFile(intake("x-malformed.xml"), "<Bon_livraison><Id_bon_livraison>1</Bon_livraison>");
    writeFile(intake("y-refused.xml"), "<Bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    EXPECT_EQ(w.form.outcomeList->geometry(), QRect(490, 424, 399, 126));

    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();

    EXPECT_EQ(rows(w.form), (std::vector<Row>{{"y-refused.xml", "refused", true},
                                              {"x-malformed.xml", "malformed", true},
                                              {"BL-DRG-240315001.xml", "imported", false}}));
    // Column 3 joins the message and the advice with an em dash.
    const QTreeWidgetItem* refused = w.form.outcomeList->topLevelItem(0);
    // The system's text, then what to do about it.
    EXPECT_EQ(refused->text(3), QString::fromUtf8("No Id_bon_livraison in the delivery note \u2014 The note has no "
                                                  "delivery-note id: ask the sender for a corrected file, or open it, "
                                                  "type the id under Id_bon_livraison and press Save."));
    EXPECT_TRUE(refused->toolTip(0).startsWith("refused: " + intake("y-refused.xml"))) << refused->toolTip(0).toStdString();
    // An entry from today shows only hh:mm:ss, with no date.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(refused->text(0)).hasMatch())
        << "today's entries show the time of day: " << refused->text(0).toStdString();
    // The two files left in the intake folder are both failing ones; the imported note has been
    // moved out.
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 2 files, 2 of them failing");
    // The grids show the last note taken. The refused note was taken last and stored nothing, so
    // the header grid is empty.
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

// Moving the database file away makes a pass fail to start. The pass label then turns red and says
// since when. The time comes from the first failed pass and does not move with the second one. The
// next pass that starts clears the warning.
TEST_F(WindowOutcomes, AnUnreachableDatabaseIsShownUntilAPassStartsAgain)
{
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    const QString away = localDbPath() + ".away";
    ASSERT_TRUE(QFile::rename(localDbPath(), away));

    w.form.core().MYTIMERTimer();
    // Read once, after the first failed pass, so the second failed pass can be checked not to move
    // it.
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

// Double-clicking a row either tells where an imported file has gone or opens a failed file that
// is still in the intake folder, as Open would.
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
    // The imported note has gone to the archive: the window says where.
    w.form.core().values().CurrentFilePath = "/previous.xml";
    doubleClick(1);
    EXPECT_EQ(w.form.core().values().CurrentFilePath, "/previous.xml");
    // The invoice id is taken from the row's tooltip: the text after "invoice " up to the end of
    // that line. The current file is not changed.
    EXPECT_EQ(w.infos, QStringList{"BL-DRG-240315001.xml was imported (invoice " + w.form.outcomeList->topLevelItem(1)->toolTip(0).section("invoice ", 1).section('\n', 0, 0)
                                   + ") and moved to " + archiveDir() + "/BL-DRG-240315001.xml."});

    doubleClick(0);
    EXPECT_EQ(w.form.core().values().CurrentFilePath, intake("y-refused.xml").toStdString());
    EXPECT_EQ(w.form.Memo1->toPlainText(), "Bon_livraison\nPharmacie\nDRG");
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
}

// A trigger refuses every invoice insert, so Save fails. Memo1 then selects the first error line,
// written after the captured lines, and scrolls it into view. The long note makes sure that line
// starts below the first screenful.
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
    // More than 100 captured lines push the error line well below the first visible lines, so the
    // check that it is in view means something.
    ASSERT_GT(captured, 100);

    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();

    const QTextCursor cursor = w.form.Memo1->textCursor();
    // blockNumber counts from zero, so a value equal to captured is the first line after the
    // captured ones, where the error text begins.
    EXPECT_EQ(cursor.blockNumber(), captured);
    EXPECT_EQ(cursor.selectedText(), " Error To Transfer To Halcyon inv no : SIzL11");
    EXPECT_TRUE(w.form.Memo1->viewport()->rect().contains(w.form.Memo1->cursorRect()))
        << "the error line is in view";
    ASSERT_GE(w.form.outcomeList->topLevelItemCount(), 1);
    EXPECT_EQ(rows(w.form).front(), (Row{"long.xml", "failed", true}));
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
}

// After a save, each grid column is at least as wide as the text of every one of its cells,
// measured with the grid's own font.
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

// Tab in Memo1 moves the focus to the next control in the chain, DBEdit1, and does not insert a
// tab character into the text or the line list. Shift+Tab goes back to RzBitBtn2.
TEST_F(WindowOutcomes, TabInMemo1MovesTheFocusOnAndShiftTabBack)
{
    Window w(exeDir.path());
    w.form.show();
    w.form.activateWindow();
    // The window is waited on until it is active, since focus changes take effect only in the
    // active window.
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

// The Open dialog starts in the intake folder once it is known, even after a file elsewhere was
// opened. Before FormCreate has read the folder, it starts in the folder of the last file opened.
TEST_F(WindowOutcomes, TheOpenDialogStartsInTheIntakeFolderWithoutAStaleFileName)
{
    Window w(exeDir.path());
    w.form.FormCreate();
    EXPECT_EQ(w.form.openDialogStart(), intakeDir());

    const QString elsewhere = exeDir.path() + "/elsewhere.xml";
    writeFile(elsewhere, "<a/>");
    w.form.setFileChooser([&] { return std::optional<QString>(elsewhere); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    EXPECT_EQ(w.form.openDialogStart(), intakeDir()) << "the folder, never the last file";

    // While the intake folder is unknown: the last file's folder.
    Window fresh(exeDir.path());
    fresh.form.setFileChooser([&] { return std::optional<QString>(elsewhere); });
    QTest::mouseClick(fresh.form.RzBitBtn2, Qt::LeftButton);
    EXPECT_EQ(fresh.form.openDialogStart(), exeDir.path());
}

// ------------------------------------------------ passes that keep the window alive

namespace {

// No Id_bon_livraison, so each pass refuses such a note and leaves it in the intake folder.
const QByteArray kRefusedNote = "<Bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>";

// Pixels of the widget as painted that are clearly red.
int redPixels(QWidget* widget)
{
    // grab renders the widget as painted, which works on the offscreen platform too.
    const QImage image = widget->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Clearly red means a red channel above 140 with green and blue both below 90. The
            // (192, 0, 0) red counts, and so does anti-aliased red text close to it, while black,
            // grey and white pixels never do.
            red += c.red() > 140 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
        }
    }
    return red;
}

} // namespace

class WindowPasses : public WindowOutcomes {
protected:
    // Five refused notes a.xml to e.xml: each stays, each gets an outcome.
    void writeFiveNotes()
    {
        for (const char* name : {"a.xml", "b.xml", "c.xml", "d.xml", "e.xml"})
            writeFile(intake(name), kRefusedNote);
    }
    // An empty filter returns every journal entry.
    std::vector<JournalEntry> journal(Window& w) { return w.form.core().journal().entries(JournalFilter{}); }
};

// passProgress comes before each note, with a zero-based index. At index 1 an Open click is
// ignored, and at index 2 a close is requested. The pass stops with a and b taken, and the window
// closes only once the event loop runs after the pass.
TEST_F(WindowPasses, ProgressBetweenNotesAndACloseRequestEndsThePassThenCloses)
{
    writeFiveNotes();
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    QStringList progress;
    bool saveEnabled = true;
    bool stopShown = false;
    int chooserCalls = 0;
    // The chooser counts its calls, so an Open click inside the pass can be shown to have done
    // nothing.
    w.form.setFileChooser([&] { ++chooserCalls; return std::optional<QString>(); });
    QObject::connect(&w.form, &TForm1::passProgress, [&](int index, int, const QString&) {
        progress << w.form.progressLabel->text();
        // Stays false once any progress call saw Save disabled.
        saveEnabled = saveEnabled && w.form.RzBitBtn4->isEnabled();
        stopShown = w.form.stopButton->isVisible();
        if (index == 1) {
            // No operator action inside a pass: Open does nothing.
            QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
        }
        if (index == 2)
            w.form.close();
    });

    w.form.core().MYTIMERTimer();
    // Three announcements, indexes 0 to 2. The close at index 2 comes before c.xml is taken, so
    // only two journal entries follow.
    EXPECT_EQ(progress, (QStringList{"Importing 1 of 5: a.xml", "Importing 2 of 5: b.xml", "Importing 3 of 5: c.xml"}));
    EXPECT_FALSE(saveEnabled);
    EXPECT_TRUE(stopShown);
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_TRUE(w.form.isVisible()) << "the close waits for the pass to end";
    ASSERT_TRUE(w.form.core().lastPass().has_value());
    EXPECT_TRUE(w.form.core().lastPass()->stopped);
    EXPECT_EQ(journal(w).size(), 2u) << "a.xml and b.xml taken, the rest wait";

    QCoreApplication::processEvents();
    EXPECT_FALSE(w.form.isVisible());
    EXPECT_FALSE(w.form.core().MYTIMER().isActive());
    EXPECT_FALSE(w.form.core().db().Session1.isOpen());
}

// Clicking Stop while b.xml is announced ends the pass before b.xml is taken: one journal entry.
// The window then hides Stop, enables Save again and says why files are left.
TEST_F(WindowPasses, StopEndsThePassAfterTheCurrentNote)
{
    writeFiveNotes();
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    QObject::connect(&w.form, &TForm1::passProgress, [&](int index, int, const QString&) {
        if (index == 1)
            QTest::mouseClick(w.form.stopButton, Qt::LeftButton);
    });
    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(journal(w).size(), 1u);
    EXPECT_TRUE(w.form.isVisible());
    EXPECT_FALSE(w.form.stopButton->isVisible());
    EXPECT_TRUE(w.form.RzBitBtn4->isEnabled());
    EXPECT_EQ(w.form.progressLabel->text(), "Pass stopped: the files left wait for the next one.");
    // All five files stay in the intake folder, and only a.xml has an outcome so far, so one of
    // them counts as failing.
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 5 files, 1 of them failing");
}

// The refused note is opened and edited by hand. A pass then keeps those edits out of its own
// capture and puts them back afterwards. It passes over that file (not red) while it imports the
// other note. Save then imports the edited note with its typed id.
TEST_F(WindowPasses, UnsavedEditsAreSetAsideAndPutBackThenSaved)
{
    copySampleToIntake("BL-DRG-240315001.xml");
    writeFile(intake("y-refused.xml"), kRefusedNote);
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.setFileChooser([&] { return std::optional<QString>(intake("y-refused.xml")); });
    QTest::mouseClick(w.form.RzBitBtn2, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.form.Memo1->toPlainText(), "Bon_livraison\nPharmacie\nDRG");
    w.form.Memo1->setFocus();
    w.form.Memo1->moveCursor(QTextCursor::End);
    typeText(w.form.Memo1, "\nId_bon_livraison\n4711");
    const QString typed = w.form.Memo1->toPlainText();

    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.form.Memo1->toPlainText(), typed);
    EXPECT_EQ(w.form.core().values().CurrentFilePath, intake("y-refused.xml").toStdString());
    EXPECT_EQ(w.form.progressLabel->text(), "Your unsaved edits of y-refused.xml were set aside during the pass and "
                                            "put back; the pass left that file alone.");
    EXPECT_FALSE(QFile::exists(intake("BL-DRG-240315001.xml"))) << "the other note was imported";
    const auto held = rows(w.form).front();
    EXPECT_EQ(held, (Row{"y-refused.xml", "passed over", false}));

    QTest::mouseClick(w.form.RzBitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
    EXPECT_EQ(rows(w.form).front(), (Row{"y-refused.xml", "imported", false}));
    EXPECT_EQ(valueLocal("select count(*) from invoice where id like '%4711%'").toInt(), 1);
    EXPECT_FALSE(QFile::exists(intake("y-refused.xml")));
}

// After a pass the two edits show the configured folders. Save path then writes the archive folder
// typed into DBEdit2 to MYDROPBOX.
TEST_F(WindowPasses, AfterAPassTheFolderEditsShowTheConfigurationAndSavePathWorks)
{
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.core().MYTIMERTimer();
    EXPECT_EQ(w.form.DBEdit1->text(), intakeDir());
    EXPECT_EQ(w.form.DBEdit2->text(), archiveDir());
    w.form.DBEdit2->selectAll();
    typeText(w.form.DBEdit2, "/srv/archive2");
    QTest::mouseClick(w.form.RzBitBtn3, Qt::LeftButton);
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
    EXPECT_EQ(valueLocal("select MYDROPBOX from configs").toString(), "/srv/archive2");
}

// ------------------------------------------------------------ needs attention

class WindowAttention : public WindowPasses {
protected:
    // A journal as a long day leaves it: three notes failed in the morning
    // and are still in the intake folder; 250 others were imported since.
    void writeJournal()
    {
        // Outcomes are written straight to the journal file, with no pass. Failing files are timed
        // a second apart from an hour ago; the imports come 60 seconds after that start and later,
        // so all of them are newer. Only the failing files are written to disk; gone.xml and the
        // ok files are not.
        JournalFile journal(journalPath(exeDir.path().toStdString()));
        const QDateTime morning = QDateTime::currentDateTime().addSecs(-3600);
        struct Failing { const char* name; OutcomeKind kind; const char* invoice; const char* message; };
        const Failing failing[] = {
            {"a-stuck.xml", OutcomeKind::Malformed, "", "XMLDOM Parsing error 73 on line 19"},
            {"b-stuck.xml", OutcomeKind::Refused, "", "No Id_bon_livraison in the delivery note"},
            {"c-stuck.xml", OutcomeKind::Failed, "SIzC77", "not stored: lock conflict"},
        };
        int second = 0;
        for (const Failing& f : failing) {
            writeFile(intake(f.name), kRefusedNote);
            FileOutcome o{f.kind, intake(f.name).toStdString(), -1, 0, f.invoice, f.message};
            journal.record(o, morning.addSecs(second++));
        }
        // Gone from the intake folder since: no longer asks for attention.
        journal.record(FileOutcome{OutcomeKind::Refused, intake("gone.xml").toStdString(), -1, 0, "", "No Id_bon_livraison in the delivery note"},
                       morning.addSecs(second++));
        for (int i = 0; i < 250; ++i) {
            FileOutcome o{OutcomeKind::Imported, intake(QString("ok-%1.xml").arg(i)).toStdString(), -1, 0, "SIz" + std::to_string(i), ""};
            journal.record(o, morning.addSecs(60 + i));
        }
    }
    static QStringList files(TForm1& form)
    {
        QStringList out;
        for (int i = 0; i < form.outcomeList->topLevelItemCount(); ++i)
            out << form.outcomeList->topLevelItem(i)->text(1);
        return out;
    }
};

// With Auto Read off and no pass yet, the view comes from the journal and the intake folder. It
// holds the newest 200 entries (ok-249 back to ok-50) plus the three stuck files, older but still
// present: 203 rows. gone.xml is left out.
TEST_F(WindowAttention, StuckFilesShowAfterARestartWithAutoReadOff)
{
    writeJournal();
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    EXPECT_FALSE(w.form.CheckBox1->isChecked());
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 3 files, 3 of them failing");
    EXPECT_TRUE(w.form.passLabel->text().startsWith("No pass yet since start-up; last outcome recorded "))
        << w.form.passLabel->text().toStdString();

    // All: the newest 200, and the stuck files however old.
    const QStringList all = files(w.form);
    EXPECT_EQ(all.size(), 203);
    EXPECT_EQ(all.front(), "ok-249.xml");
    EXPECT_EQ(all.mid(200), (QStringList{"c-stuck.xml", "b-stuck.xml", "a-stuck.xml"}));
    EXPECT_FALSE(all.contains("gone.xml"));

    // The filter keeps only failing files still present, and its item text shows how many.
    w.form.filterBox->setCurrentIndex(TForm1::NeedsAttention);
    EXPECT_EQ(files(w.form), (QStringList{"c-stuck.xml", "b-stuck.xml", "a-stuck.xml"}));
    EXPECT_EQ(w.form.filterBox->itemText(TForm1::NeedsAttention), "Needs attention (3)");
    EXPECT_EQ(w.form.outcomeList->topLevelItem(2)->text(3),
              QString::fromUtf8("XMLDOM Parsing error 73 on line 19 \u2014 The XML is invalid at line 19: ask the "
                                "sender for a corrected file."));

    // Search by file name, then by invoice id.
    w.form.searchEdit->setText("B-STU");
    EXPECT_EQ(files(w.form), QStringList{"b-stuck.xml"});
    w.form.searchEdit->setText("SIzC77");
    EXPECT_EQ(files(w.form), QStringList{"c-stuck.xml"});
    w.form.searchEdit->clear();

    // New files arrive, one stuck file is taken away: the next refresh
    // (once per delay, without a pass) follows.
    writeFile(intake("new1.xml"), kRefusedNote);
    writeFile(intake("new2.xml"), kRefusedNote);
    ASSERT_TRUE(QFile::remove(intake("a-stuck.xml")));
    // refreshOutcomes reads the folder and journal again without a pass. Four files now wait (b,
    // c, new1, new2). The new ones have no outcome yet, so two fail; a-stuck.xml is gone and
    // leaves the list.
    w.form.refreshOutcomes();
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 4 files, 2 of them failing");
    EXPECT_EQ(files(w.form), (QStringList{"c-stuck.xml", "b-stuck.xml"}));

    // Another process (the command line beside the window) records an
    // outcome: the next refresh reads it.
    JournalFile other(journalPath(exeDir.path().toStdString()));
    other.record(FileOutcome{OutcomeKind::Refused, intake("new1.xml").toStdString(), -1, 0, "", "No Id_bon_livraison in the delivery note"},
                 QDateTime::currentDateTime());
    w.form.refreshOutcomes();
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 4 files, 3 of them failing");
    EXPECT_EQ(files(w.form), (QStringList{"new1.xml", "c-stuck.xml", "b-stuck.xml"}));
}

// With no database, the journal and the intake folder alone give the failing files. After a pass
// on a working database, the mended b-stuck.xml is imported and drops out, while a and c fail
// again.
TEST_F(WindowAttention, TheViewFollowsPassesAndIsReadWithoutTheDatabase)
{
    writeJournal();
    {
        // The database is not reachable: the journal alone still names the
        // stuck files that are there.
        Window w(exeDir.path());
        // Removed after the window is built but before FormCreate, which is where ip.txt is read.
        QFile::remove(exeDir.path() + "/ip.txt");
        w.form.FormCreate();
        w.form.filterBox->setCurrentIndex(TForm1::NeedsAttention);
        EXPECT_EQ(files(w.form), (QStringList{"c-stuck.xml", "b-stuck.xml", "a-stuck.xml"}));
        EXPECT_EQ(w.form.waitingLabel->text(), "Intake folder unknown: 3 files last failing");
    }
    writeIpTxt(localDbPath().toUtf8() + "\n");
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.filterBox->setCurrentIndex(TForm1::NeedsAttention);
    copySampleToIntake("BL-DRG-240315001.xml");
    writeFile(intake("b-stuck.xml"), "<Bon_livraison><Id_bon_livraison>B9</Id_bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    // Both failed again in the one pass (in the same millisecond when its
    // outcomes are recorded together): either may come first.
    QStringList stuck = files(w.form);
    // Sorted because the two outcomes may share a timestamp, and then their order in the list is
    // not fixed.
    stuck.sort();
    EXPECT_EQ(stuck, (QStringList{"a-stuck.xml", "c-stuck.xml"})) << "b-stuck.xml was mended and imported";
    EXPECT_EQ(w.form.waitingLabel->text(), "Waiting in the intake folder: 2 files, 2 of them failing");
}

// ------------------------------------------------------------ row actions

TEST_F(WindowPasses, RowActionsRetryOpenShowInFolderAndCopyMessage)
{
    // Row actions on a selected outcome: copy the message, show the folder, open the file, and
    // retry one mended file without taking the other failing one. For an imported row retry and
    // open are disabled, and its folder is the archive.
    copySampleToIntake("BL-DRG-240315001.xml");
    writeFile(intake("y-refused.xml"), kRefusedNote);
    writeFile(intake("z-refused.xml"), kRefusedNote);
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    ASSERT_EQ(rows(w.form), (std::vector<Row>{{"z-refused.xml", "refused", true},
                                              {"y-refused.xml", "refused", true},
                                              {"BL-DRG-240315001.xml", "imported", false}}));
    // Makes the row naming file current by scanning the top-level items. The ASSERT stops the
    // lambda if no row matched.
    const auto select = [&](const QString& file) {
        for (int i = 0; i < w.form.outcomeList->topLevelItemCount(); ++i) {
            if (w.form.outcomeList->topLevelItem(i)->text(1) == file)
                w.form.outcomeList->setCurrentItem(w.form.outcomeList->topLevelItem(i));
        }
        ASSERT_EQ(w.form.outcomeList->currentItem()->text(1), file);
    };

    select("y-refused.xml");
    EXPECT_TRUE(w.form.retryAction->isEnabled());
    w.form.copyMessageAction->trigger();
    // The clipboard text is the kind and path, then the message and the advice on the next line.
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("refused: " + intake("y-refused.xml"))) << copied.toStdString();
    EXPECT_TRUE(copied.contains("No Id_bon_livraison in the delivery note\nThe note has no delivery-note id"))
        << copied.toStdString();
    w.form.showInFolderAction->trigger();
    EXPECT_EQ(w.folders, QStringList{intakeDir()});

    // Open, as Open does.
    w.form.openAction->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.form.core().values().CurrentFilePath, intake("y-refused.xml").toStdString());
    EXPECT_EQ(w.form.Memo1->toPlainText(), "Bon_livraison\nPharmacie\nDRG");

    // Retry now: that one file through a pass, once mended.
    writeFile(intake("y-refused.xml"), "<Bon_livraison><Id_bon_livraison>Y1</Id_bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    select("y-refused.xml");
    w.form.retryAction->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(intake("y-refused.xml")));
    EXPECT_TRUE(QFile::exists(intake("z-refused.xml")));
    EXPECT_EQ(rows(w.form).front(), (Row{"y-refused.xml", "imported", false}));
    EXPECT_EQ(rows(w.form)[1], (Row{"z-refused.xml", "refused", true})) << "the other file was not taken again";
    // Retry runs one pass for that file without starting the timer.
    EXPECT_FALSE(w.form.core().MYTIMER().isActive()) << "Auto Read is off";

    select("BL-DRG-240315001.xml");
    EXPECT_FALSE(w.form.retryAction->isEnabled());
    EXPECT_FALSE(w.form.openAction->isEnabled());
    w.form.showInFolderAction->trigger();
    EXPECT_EQ(w.folders.last(), archiveDir());
    EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("|").toStdString();
}

// ------------------------------------------------------------ look and keys

TEST_F(WindowPasses, TheUnreachableWarningIsPaintedRed)
{
    // The pass label's warning must be drawn in red pixels, not only set in a palette. The tooltip
    // points at ip.txt, and after recovery no red pixel is left.
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    EXPECT_EQ(w.form.backgroundRole(), QPalette::Window);
    const QString away = localDbPath() + ".away";
    ASSERT_TRUE(QFile::rename(localDbPath(), away));
    w.form.core().MYTIMERTimer();
    EXPECT_GT(redPixels(w.form.passLabel), 10) << "drawn red, not only set red";
    EXPECT_TRUE(w.form.passLabel->toolTip().contains("could not be opened: check the path in " + exeDir.path() + "/ip.txt"))
        << w.form.passLabel->toolTip().toStdString();
    ASSERT_TRUE(QFile::rename(away, localDbPath()));
    w.form.core().MYTIMERTimer();
    EXPECT_EQ(redPixels(w.form.passLabel), 0);
}

// Only failures are drawn red; a file passed over for its upper-case name and an import are not.
// After a second pass each kind fits its column on one line, counts included.
TEST_F(WindowPasses, FailuresAreRedAndPassOversAndImportsAreNot)
{
    copySampleToIntake("BL-DRG-240315001.xml");
    writeFile(intake("upper.XML"), kRefusedNote);
    writeFile(intake("y-refused.xml"), kRefusedNote);
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.resize(1200, 700);
    w.form.show();
    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    const auto rowRed = [&](const QString& file) {
        for (int i = 0; i < w.form.outcomeList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = w.form.outcomeList->topLevelItem(i);
            if (item->text(1) == file) {
                const QRect rect = w.form.outcomeList->visualItemRect(item);
                // Grabs only the row's rectangle in the viewport, so red from other rows cannot
                // count.
                const QImage image = w.form.outcomeList->viewport()->grab(rect).toImage();
                int red = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        red += c.red() > 140 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
                    }
                return red > 10;
            }
        }
        ADD_FAILURE() << file.toStdString();
        return false;
    };
    EXPECT_TRUE(rowRed("y-refused.xml"));
    EXPECT_FALSE(rowRed("upper.XML"));
    EXPECT_FALSE(rowRed("BL-DRG-240315001.xml"));

    // Every kind in full, one line per row, also counted.
    w.form.core().MYTIMERTimer();
    QCoreApplication::processEvents();
    for (int i = 0; i < w.form.outcomeList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = w.form.outcomeList->topLevelItem(i);
        EXPECT_GE(w.form.outcomeList->columnWidth(2), w.form.outcomeList->fontMetrics().horizontalAdvance(item->text(2)))
            << item->text(2).toStdString();
        // A row may be at most one font line plus 8 pixels tall, which rules out wrapped text.
        EXPECT_LE(w.form.outcomeList->visualItemRect(item).height(), w.form.outcomeList->fontMetrics().height() + 8);
    }
    EXPECT_EQ(w.form.outcomeList->topLevelItem(0)->text(2), QString::fromUtf8("refused ×2"));
}

// Enter presses the focused button, Ctrl+O opens, F5 runs one pass with Auto Read left off, and
// Ctrl+S saves the line list. The outcome area's widgets follow the designed controls in the focus
// chain.
TEST_F(WindowPasses, KeysAndShortcuts)
{
    copySampleToIntake("BL-DRG-240315001.xml");
    Window w(exeDir.path());
    w.form.FormCreate();
    w.form.show();
    w.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    int chooserCalls = 0;
    w.form.setFileChooser([&] { ++chooserCalls; return std::optional<QString>(); });

    // Enter presses the focused button.
    w.form.RzBitBtn2->setFocus();
    // The chooser returns nothing, so each Open only adds to chooserCalls.
    QTest::keyClick(w.form.RzBitBtn2, Qt::Key_Return);
    EXPECT_EQ(chooserCalls, 1);
    QTest::keyClick(&w.form, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(chooserCalls, 2);

    // F5: a pass now; Auto Read stays off.
    QTest::keyClick(&w.form, Qt::Key_F5);
    EXPECT_TRUE(w.form.core().lastPass().has_value());
    EXPECT_FALSE(QFile::exists(intake("BL-DRG-240315001.xml")));
    EXPECT_FALSE(w.form.core().MYTIMER().isActive());

    // Ctrl+S saves the line list.
    w.form.Memo1->setFocus();
    typeText(w.form.Memo1, "Id_bon_livraison\nK5\nPharmacie\nDRG\n");
    QTest::keyClick(&w.form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(valueLocal("select count(*) from invoice where id like '%K5%'").toInt(), 1);

    // The outcome area comes after the designed controls in the tab order.
    QWidget* area[] = {w.form.stopButton, w.form.filterBox, w.form.searchEdit, w.form.outcomeList};
    QStringList chain;
    // Walks the focus chain from DBGrid2, the last designed control, until it wraps to RzBitBtn2,
    // the first. Any outcome area widget met on the way is collected in order.
    for (QWidget* at = w.form.DBGrid2; at != w.form.RzBitBtn2; at = at->nextInFocusChain()) {
        if (std::find(std::begin(area), std::end(area), at) != std::end(area))
            chain << at->objectName();
    }
    EXPECT_EQ(chain, (QStringList{"stopButton", "filterBox", "searchEdit", "outcomeList"}));
}

// A minimum size keeps the window at least 870 wide with every control inside it. Extra height
// goes to the grids and the views: at 854 high, 300 more than the design's 554, the grids grow 50
// and 100. The controls below them move down 150, and Memo1 and the outcome list take the other
// 150.
TEST_F(WindowPasses, AMinimumSizeKeepsEveryControlInReachAndTheViewsGrow)
{
    Window w(exeDir.path());
    w.form.show();
    w.form.resize(500, 350);
    const QRect inside = w.form.rect();
    EXPECT_GE(w.form.width(), 870);
    for (QWidget* control : {static_cast<QWidget*>(w.form.RzBitBtn2), static_cast<QWidget*>(w.form.RzBitBtn4),
                             static_cast<QWidget*>(w.form.RzBitBtn3), static_cast<QWidget*>(w.form.CheckBox1),
                             static_cast<QWidget*>(w.form.Memo1), static_cast<QWidget*>(w.form.outcomeList),
                             static_cast<QWidget*>(w.form.DBEdit2), static_cast<QWidget*>(w.form.searchEdit),
                             static_cast<QWidget*>(w.form.stopButton)})
        EXPECT_TRUE(inside.contains(control->geometry())) << control->objectName().toStdString();

    w.form.resize(1200, 854);
    EXPECT_EQ(w.form.DBGrid1->geometry(), QRect(0, 0, 1200, 63 + 50));
    EXPECT_EQ(w.form.DBGrid2->geometry(), QRect(0, 113, 1200, 114 + 100));
    EXPECT_EQ(w.form.RzBitBtn4->geometry(), QRect(472, 268 + 150, 177, 46));
    EXPECT_EQ(w.form.Memo1->geometry(), QRect(16, 360 + 150, 465, 193 + 150));
    // The outcome list runs from x 490 to 4 pixels short of the right edge (1200 - 494 = 706
    // wide). It starts 150 lower and ends 4 short of the bottom (854 - 574 - 4 = 276 high).
    EXPECT_EQ(w.form.outcomeList->geometry(), QRect(490, 424 + 150, 1200 - 494, 854 - 424 - 150 - 4));
}

int main(int argc, char** argv)
{
    // The platform is read when QApplication is built, so the offscreen setting has to come first;
    // tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The database client is prepared once before any test runs, and shut down only after the last
    // one, so no test outlives it.
    testsupport::prepareFirebird();
    const int result = RUN_ALL_TESTS();
    shutdownDatabaseClient();
    return result;
}

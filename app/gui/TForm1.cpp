#include "app/gui/TForm1.h"

#include "core/AppError.h"
#include "core/ConfigQuery.h"
#include "core/Cp1252.h"
#include "app/Form1Core.h"
#include "app/Journal.h"
#include "app/Outcome.h"
#include "app/PollingPass.h"
#include "import/StagingTable.h"
#include "import/StagingTableModel.h"
#include "intake/FolderListing.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

constexpr int kClientWidth = 893;
constexpr int kClientHeight = 554;

// The outcome area: right of Memo1 (which ends at 481), below Auto Read
// (which ends at 393).
constexpr int kOutcomeLeft = 490;
constexpr int kWaitingTop = 398;
constexpr int kPassTop = 414;
constexpr int kOutcomeListTop = 432;
constexpr int kOutcomeMargin = 4;
const QColor kFailureColour(192, 0, 0);
// A grid column never grows wider than this for one long value.
constexpr int kGridColumnMax = 400;

enum OutcomeColumn { TimeColumn, FileColumn, KindColumn, MessageColumn };
// Item data: the file's path (for a double click) and the entry's identity
// (path and first time, for a repeat).
constexpr int kPathRole = Qt::UserRole;
constexpr int kEntryRole = Qt::UserRole + 1;

QString entryKey(const JournalEntry& entry)
{
    return cp1252ToQString(entry.outcome.path) + QLatin1Char('\n') + QString::number(entry.time.toMSecsSinceEpoch());
}

// Today's entries show the time of day, older ones their day too.
QString shownTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    if (local.date() == QDate::currentDate())
        return local.toString(QStringLiteral("HH:mm:ss"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void fillOutcomeItem(QTreeWidgetItem& item, const JournalEntry& entry)
{
    const FileOutcome& o = entry.outcome;
    QString kind = QString::fromLatin1(kindCaption(o.kind));
    if (entry.count > 1)
        kind += QStringLiteral(" \u00D7%1").arg(entry.count);
    item.setText(TimeColumn, shownTime(entry.last));
    item.setText(FileColumn, o.path.empty() ? QStringLiteral("(typed lines)") : cp1252ToQString(o.fileName()));
    item.setText(KindColumn, kind);
    item.setText(MessageColumn, cp1252ToQString(o.message));
    item.setData(FileColumn, kPathRole, cp1252ToQString(o.path));
    item.setData(FileColumn, kEntryRole, entryKey(entry));

    QString tip = cp1252ToQString(o.path.empty() ? std::string("(typed lines)") : o.path);
    if (!o.invoiceId.empty())
        tip += QStringLiteral("\ninvoice ") + cp1252ToQString(o.invoiceId);
    tip += QStringLiteral("\nfirst ") + shownTime(entry.time);
    if (entry.count > 1)
        tip += QStringLiteral(", %1 times, last ").arg(entry.count) + shownTime(entry.last);
    if (!o.message.empty())
        tip += QStringLiteral("\n") + cp1252ToQString(o.message);
    for (int column = 0; column < 4; ++column) {
        item.setToolTip(column, tip);
        if (isFailure(o.kind))
            item.setForeground(column, kFailureColour);
        else
            item.setData(column, Qt::ForegroundRole, QVariant());
    }
}

const char* const kBitBtnStyle =
    "QPushButton { background-color: rgb(244,244,240); border: 1px solid rgb(160,160,160); border-radius: 2px; }"
    "QPushButton:hover { background-color: rgb(255,199,60); }"
    "QPushButton:focus { border: 1px solid rgb(106,141,244); }"
    "QPushButton:pressed { background-color: rgb(106,141,244); }";

} // namespace

TForm1::TForm1(std::string exeDir, QWidget* parent)
    : QWidget(parent)
    , m_core(std::make_unique<Form1Core>(std::move(exeDir)))
{
    setObjectName("Form1");
    setWindowTitle("Form1");
    setFont(QFont("MS Sans Serif", 8));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    buildControls();
    move(215, 104);
    resize(kClientWidth, kClientHeight);

    m_chooseFile = [this]() -> std::optional<QString> {
        const QString chosen = QFileDialog::getOpenFileName(this, QString(), openDialogStart(), "Xml Files (*.xml)");
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen;
    };
    m_showError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, "Project1", text, QMessageBox::Ok, this);
        box.exec();
    };

    m_core->lines().setChangedCallback([this] { linesChanged(); });
    m_core->db().Query1.setChangedCallback([this] { showConfiguration(); });
    m_core->setOutcomeListener([this](const JournalRecord& record) { showOutcome(record); });
    m_core->setPassListener([this](const PassReport& report) { showPass(report); });

    JournalFilter recent;
    recent.newest = kOutcomeRows;
    for (const JournalEntry& entry : m_core->journal().entries(recent))
        showOutcome(JournalRecord{entry, false});
}

TForm1::~TForm1()
{
    m_core->lines().setChangedCallback({});
    m_core->db().Query1.setChangedCallback({});
    m_core->setOutcomeListener({});
    m_core->setPassListener({});
    // The models watch the core's staging tables: they go before the core does
    // (QWidget would delete them only after our members are gone).
    DBGrid1->setModel(nullptr);
    DBGrid2->setModel(nullptr);
    delete m_invoiceModel;
    delete m_itemsModel;
}

void TForm1::buildControls()
{
    ttt = new QTableView(this);
    ttt->setObjectName("ttt");
    ttt->hide();

    RzBitBtn2 = new QPushButton("Open", this);
    RzBitBtn2->setObjectName("RzBitBtn2");
    RzBitBtn2->setGeometry(656, 266, 209, 49);
    RzBitBtn2->setStyleSheet(kBitBtnStyle);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(16, 360, 465, 193);
    // Tab and Shift+Tab move through the controls; the line list never takes
    // a tab from the keyboard.
    Memo1->setTabChangesFocus(true);

    Label1 = new QLabel("Xml Folder", this);
    Label1->setObjectName("Label1");
    // Sized to its caption, like the label of the window description; at
    // least the designed 49 x 13.
    Label1->move(8, 258);
    Label1->resize(std::max(49, Label1->sizeHint().width()), 13);

    DBEdit1 = new QLineEdit(this);
    DBEdit1->setObjectName("DBEdit1");
    DBEdit1->setGeometry(8, 274, 409, 21);

    DBEdit2 = new QLineEdit(this);
    DBEdit2->setObjectName("DBEdit2");
    DBEdit2->setGeometry(8, 298, 438, 21);

    RzBitBtn3 = new QPushButton("Save path", this);
    RzBitBtn3->setObjectName("RzBitBtn3");
    RzBitBtn3->setGeometry(8, 330, 75, 25);

    RzBitBtn4 = new QPushButton("Save", this);
    RzBitBtn4->setObjectName("RzBitBtn4");
    RzBitBtn4->setGeometry(472, 268, 177, 46);
    RzBitBtn4->setStyleSheet(kBitBtnStyle);

    CheckBox1 = new QCheckBox("Auto Read", this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(656, 376, 97, 17);
    CheckBox1->setChecked(false);

    m_invoiceModel = new StagingTableModel(m_core->staging().invoice, this);
    m_itemsModel = new StagingTableModel(m_core->staging().items, this);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->setModel(m_invoiceModel);
    DBGrid2 = new QTableView(this);
    DBGrid2->setObjectName("DBGrid2");
    DBGrid2->setModel(m_itemsModel);
    for (QTableView* grid : {DBGrid1, DBGrid2}) {
        grid->verticalHeader()->setDefaultSectionSize(17);
        grid->horizontalHeader()->setDefaultSectionSize(80);
        grid->horizontalHeader()->setMaximumSectionSize(kGridColumnMax);
    }
    for (StagingTableModel* model : {m_invoiceModel, m_itemsModel})
        connect(model, &QAbstractItemModel::modelReset, this, &TForm1::fitGridColumns);
    layoutDocked();

    waitingLabel = new QLabel(this);
    waitingLabel->setObjectName("waitingLabel");
    passLabel = new QLabel(QStringLiteral("No pass yet"), this);
    passLabel->setObjectName("passLabel");
    outcomeList = new QTreeWidget(this);
    outcomeList->setObjectName("outcomeList");
    outcomeList->setColumnCount(4);
    outcomeList->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("File"), QStringLiteral("Kind"), QStringLiteral("Message")});
    outcomeList->setRootIsDecorated(false);
    outcomeList->setUniformRowHeights(true);
    outcomeList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Time and kind fit; the file takes what a note's name usually needs and
    // the message the rest (its whole text is in the row's tool tip).
    const QFontMetrics metrics = outcomeList->fontMetrics();
    outcomeList->setColumnWidth(TimeColumn, metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 12);
    outcomeList->setColumnWidth(FileColumn, metrics.horizontalAdvance(QStringLiteral("BL-DRG-240315001.xml")) + 12);
    outcomeList->setColumnWidth(KindColumn, metrics.horizontalAdvance(QStringLiteral("malformed")) + 12);
    connect(outcomeList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { openListedFile(item); });
    layoutOutcomes();

    // Tab order: ttt 0, RzBitBtn2 2, Memo1 3, DBEdit1 4, RzBitBtn3 5,
    // DBEdit2 6, CheckBox1 7, RzBitBtn4 8, DBGrid1 9, DBGrid2 10.
    QWidget* order[] = {ttt, RzBitBtn2, Memo1, DBEdit1, RzBitBtn3, DBEdit2, CheckBox1, RzBitBtn4, DBGrid1, DBGrid2, outcomeList};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    Label1->setFocusPolicy(Qt::NoFocus);

    connect(RzBitBtn2, &QPushButton::clicked, this, &TForm1::RzBitBtn2Click);
    connect(RzBitBtn3, &QPushButton::clicked, this, &TForm1::RzBitBtn3Click);
    connect(RzBitBtn4, &QPushButton::clicked, this, &TForm1::RzBitBtn4Click);
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm1::memoEdited);
    connect(DBEdit1, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_updatingEdits)
            runAction([&] { m_core->db().Query1.setField("MYLINK", qStringToCp1252(text)); });
    });
    connect(DBEdit2, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_updatingEdits)
            runAction([&] { m_core->db().Query1.setField("MYDROPBOX", qStringToCp1252(text)); });
    });
    showConfiguration();
}

// Docked controls stack from the top edge in the order ttt, DBGrid1, DBGrid2;
// the hidden ttt takes no room.
void TForm1::layoutDocked()
{
    int top = 0;
    if (!ttt->isHidden()) {
        ttt->setGeometry(0, top, width(), 41);
        top += 41;
    }
    DBGrid1->setGeometry(0, top, width(), 63);
    top += 63;
    DBGrid2->setGeometry(0, top, width(), 114);
}

// The outcome area takes what the window has right of Memo1 and below Auto
// Read, down to the bottom edge.
void TForm1::layoutOutcomes()
{
    const int w = std::max(200, width() - kOutcomeLeft - kOutcomeMargin);
    waitingLabel->setGeometry(kOutcomeLeft, kWaitingTop, w, 15);
    passLabel->setGeometry(kOutcomeLeft, kPassTop, w, 15);
    outcomeList->setGeometry(kOutcomeLeft, kOutcomeListTop, w, std::max(60, height() - kOutcomeListTop - kOutcomeMargin));
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutDocked();
    layoutOutcomes();
}

QString TForm1::errorBoxText(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text.push_back('.');
    return cp1252ToQString(text);
}

void TForm1::runAction(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& failure) {
        m_showError(errorBoxText(failure.what()));
    }
}

void TForm1::FormCreate()
{
    runAction([this] { m_core->FormCreate(); });
    showConfiguration();
    // Said once, until the first pass reports.
    if (!m_core->ledgerWarning().empty()) {
        waitingLabel->setText(QStringLiteral("No note ledger in the database (see the tip)"));
        waitingLabel->setToolTip(cp1252ToQString(m_core->ledgerWarning()));
    }
}

void TForm1::RzBitBtn2Click()
{
    runAction([this] {
        std::optional<std::string> chosen;
        if (auto path = m_chooseFile()) {
            m_lastFile = *path;
            chosen = qStringToCp1252(*path);
        }
        m_core->RzBitBtn2Click(chosen);
    });
}

QString TForm1::openDialogStart() const
{
    if (!m_lastFile.isEmpty())
        return m_lastFile;
    return cp1252ToQString(m_core->lastIntakeFolder());
}

void TForm1::RzBitBtn3Click()
{
    runAction([this] { m_core->RzBitBtn3Click(); });
}

void TForm1::RzBitBtn4Click()
{
    std::optional<SaveOutcome> outcome;
    runAction([&] { outcome = m_core->saveAndRecord(); });
    if (outcome)
        showSaveOutcome(*outcome);
}

// The error lines come after the whole captured note: bring the first one
// into view.
void TForm1::showSaveOutcome(const SaveOutcome& outcome)
{
    if (outcome.firstErrorLine < 0)
        return;
    showLines();
    const QTextBlock block = Memo1->document()->findBlockByNumber(outcome.firstErrorLine);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Memo1->setTextCursor(cursor);
    Memo1->centerCursor();
}

void TForm1::showOutcome(const JournalRecord& record)
{
    const QString key = entryKey(record.entry);
    if (record.repeated) {
        for (int row = 0; row < outcomeList->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = outcomeList->topLevelItem(row);
            if (item->data(FileColumn, kEntryRole).toString() == key) {
                fillOutcomeItem(*item, record.entry);
                return;
            }
        }
    }
    auto* item = new QTreeWidgetItem;
    fillOutcomeItem(*item, record.entry);
    outcomeList->insertTopLevelItem(0, item);
    while (outcomeList->topLevelItemCount() > kOutcomeRows)
        delete outcomeList->takeTopLevelItem(outcomeList->topLevelItemCount() - 1);
}

void TForm1::showPass(const PassReport& report)
{
    QPalette palette = passLabel->palette();
    if (report.started) {
        waitingLabel->setText(QStringLiteral("Waiting in the intake folder: %1 file%2, %3 of them failing")
                                  .arg(report.waiting)
                                  .arg(report.waiting == 1 ? "" : "s")
                                  .arg(report.failing));
        passLabel->setText(QStringLiteral("Last pass at ") + report.at.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        passLabel->setToolTip(QString());
        palette.setColor(QPalette::WindowText, this->palette().color(QPalette::WindowText));
    } else {
        passLabel->setText(QStringLiteral("Database unreachable since ")
                           + m_core->unreachableSince().toLocalTime().toString(QStringLiteral("HH:mm")));
        passLabel->setToolTip(cp1252ToQString(report.startFailure));
        palette.setColor(QPalette::WindowText, kFailureColour);
    }
    passLabel->setPalette(palette);
}

void TForm1::openListedFile(QTreeWidgetItem* item)
{
    const QString path = item->data(FileColumn, kPathRole).toString();
    const std::string bytes = qStringToCp1252(path);
    // Only while it is still there: an imported file has moved on.
    if (path.isEmpty() || !notefile::regularFile(bytes))
        return;
    runAction([&] { m_core->RzBitBtn2Click(bytes); });
}

// Staging tables change in bursts (every field of a Save): the columns are
// fitted once, when the burst is over.
void TForm1::fitGridColumns()
{
    if (m_gridFitQueued)
        return;
    m_gridFitQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_gridFitQueued = false;
        DBGrid1->resizeColumnsToContents();
        DBGrid2->resizeColumnsToContents();
    });
}

void TForm1::CheckBox1Click()
{
    m_core->CheckBox1Click(CheckBox1->isChecked());
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_core->FormCloseQuery())
        event->accept();
}

// The line list changes in bursts (one append per captured line): the view
// is refreshed once, when the burst is over.
void TForm1::linesChanged()
{
    if (m_memoRefreshQueued)
        return;
    m_memoRefreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Already shown when showLines ran directly meanwhile.
        if (m_memoRefreshQueued)
            showLines();
    });
}

void TForm1::showLines()
{
    m_memoRefreshQueued = false;
    m_updatingMemo = true;
    Memo1->setPlainText(cp1252ToQString(m_core->lines().joined()));
    m_updatingMemo = false;
}

void TForm1::memoEdited()
{
    if (m_updatingMemo)
        return;
    // The operator's edit becomes the list; no refresh of the view from it.
    auto& lines = m_core->lines();
    lines.setChangedCallback({});
    lines.setFromEditedText(qStringToCp1252(Memo1->toPlainText()));
    lines.setChangedCallback([this] { linesChanged(); });
}

void TForm1::showConfiguration()
{
    const ConfigQuery& query = m_core->db().Query1;
    m_updatingEdits = true;
    const QString link = cp1252ToQString(query.field("MYLINK"));
    const QString dropbox = cp1252ToQString(query.field("MYDROPBOX"));
    if (DBEdit1->text() != link)
        DBEdit1->setText(link);
    if (DBEdit2->text() != dropbox)
        DBEdit2->setText(dropbox);
    DBEdit1->setReadOnly(!query.isOpen());
    DBEdit2->setReadOnly(!query.isOpen());
    m_updatingEdits = false;
}

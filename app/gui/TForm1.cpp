/*
 * Builds the desktop window over a Form1Core and turns operator actions (Open, Save, Save path,
 * Auto Read, the folder edits, shortcuts, outcome-row actions) into calls on that core. The core
 * calls back through listeners set in the constructor: line changes, configuration changes, each
 * recorded outcome, the start of a pass, each note of a pass (betweenNotes, which can skip, stop
 * or pass over that note) and the end of a pass. The outcome list shows journal entries, filtered
 * by the All or Needs attention box and a search text, from a cache that is reread only when the
 * journal file's stamp changes. While a pass runs, m_passRunning blocks Open, Save and Save path.
 * Unsaved lines and pending folder edits are set aside at pass start and put back in showPass, and
 * a close request waits for the current note.
 */
#include "app/gui/TForm1.h"

#include "core/AppError.h"
#include "core/ConfigQuery.h"
#include "core/Cp1252.h"
#include "app/Advice.h"
#include "app/Form1Core.h"
#include "app/Journal.h"
#include "app/Outcome.h"
#include "import/StagingTable.h"
#include "import/StagingTableModel.h"
#include "intake/FolderListing.h"
#include "intake/ThreadTimer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTextBlock>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <set>

#include <sys/stat.h>

namespace {

// The designed client size; layoutControls places every control at its designed place at exactly
// this size.
constexpr int kClientWidth = 893;
constexpr int kClientHeight = 554;
// Every control stays reachable down to this size.
constexpr int kMinimumWidth = 870;
// The minimum height equals the designed height, so the extra height computed in layoutControls is
// never negative.
constexpr int kMinimumHeight = kClientHeight;

// The band between the grids and Open/Save, right of the folder edits.
constexpr int kBandLeft = 472;
constexpr int kWaitingTop = 184;
constexpr int kPassTop = 200;
constexpr int kProgressTop = 222;
constexpr int kStopWidth = 88;
// The outcome area: right of Memo1 (which ends at 481), below Auto Read
// (which ends at 393).
constexpr int kOutcomeLeft = 490;
constexpr int kFilterTop = 398;
constexpr int kOutcomeListTop = 424;
constexpr int kMargin = 4;
// The red used for failure rows and for the pass label when the database cannot be reached.
const QColor kFailureColour(192, 0, 0);
// A grid column never grows wider than this for one long value.
constexpr int kGridColumnMax = 400;

// ColumnCount serves both as the tree's column count and as the loop bound over the columns.
enum OutcomeColumn { TimeColumn, FileColumn, KindColumn, MessageColumn, ColumnCount };
// Item data: the file's path, the entry's identity (path and first time,
// for a repeat) and its kind.
constexpr int kPathRole = Qt::UserRole;
constexpr int kEntryRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;
// The entry's full text, which Copy message puts on the clipboard.
constexpr int kCopyRole = Qt::UserRole + 3;
// The invoice id, which activateListed names in its message.
constexpr int kInvoiceRole = Qt::UserRole + 4;

QString entryKey(const JournalEntry& entry)
{
    return cp1252ToQString(entry.outcome.path) + QLatin1Char('\n') + QString::number(entry.time.toMSecsSinceEpoch());
}

// Today's entries show the time of day, older ones their day too.
QString shownTime(const QDateTime& time)
{
    // Converted to local time before comparing with today's local date, so an entry from late the
    // previous evening shows its day.
    const QDateTime local = time.toLocalTime();
    if (local.date() == QDate::currentDate())
        return local.toString(QStringLiteral("HH:mm:ss"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A failure asks for the operator; an import and a pass-over do not paint red.
bool isRed(OutcomeKind kind)
{
    return isFailure(kind) && kind != OutcomeKind::PassedOver;
}

// CRLF is replaced first, so that a CRLF pair becomes one space rather than two.
QString oneLine(const std::string& text)
{
    QString line = cp1252ToQString(text);
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

// A repeated entry gets its count after a multiplication sign; count 3 gives the caption followed
// by " ×3".
QString kindText(const JournalEntry& entry)
{
    QString kind = QString::fromLatin1(kindCaption(entry.outcome.kind));
    if (entry.count > 1)
        kind += QStringLiteral(" \u00D7%1").arg(entry.count);
    return kind;
}

// An empty path marks an outcome of typed lines; otherwise the name is what follows the last
// slash.
QString fileNameOf(const std::string& path)
{
    if (path.empty())
        return QStringLiteral("(typed lines)");
    const size_t slash = path.rfind('/');
    return cp1252ToQString(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The whole of an entry for its tool tip and Copy message.
QString fullText(const JournalEntry& entry)
{
    const FileOutcome& o = entry.outcome;
    QString text = kindText(entry) + QStringLiteral(": ") + cp1252ToQString(o.path.empty() ? std::string("(typed lines)") : o.path);
    if (!o.invoiceId.empty())
        text += QStringLiteral("\ninvoice ") + cp1252ToQString(o.invoiceId);
    text += QStringLiteral("\nfirst ") + shownTime(entry.time);
    // The last time is shown only for a repeat, since otherwise it equals the first time.
    if (entry.count > 1)
        text += QStringLiteral(", %1 times, last ").arg(entry.count) + shownTime(entry.last);
    if (!o.message.empty())
        text += QStringLiteral("\n") + cp1252ToQString(o.message);
    const std::string advice = adviceForOutcome(o);
    if (!advice.empty())
        text += QStringLiteral("\n") + cp1252ToQString(advice);
    return text;
}

// The hidden data is set on FileColumn only, where every reader looks for it, while the tool tip
// and colour go on every column. A kind that is not red has its foreground cleared, so it paints
// in the view's default colour.
void fillOutcomeItem(QTreeWidgetItem& item, const JournalEntry& entry)
{
    const FileOutcome& o = entry.outcome;
    QString message = oneLine(o.message);
    const std::string advice = adviceForOutcome(o);
    if (!advice.empty())
        message += (message.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + cp1252ToQString(advice);
    item.setText(TimeColumn, shownTime(entry.last));
    item.setText(FileColumn, fileNameOf(o.path));
    item.setText(KindColumn, kindText(entry));
    item.setText(MessageColumn, message);
    item.setData(FileColumn, kPathRole, cp1252ToQString(o.path));
    item.setData(FileColumn, kEntryRole, entryKey(entry));
    item.setData(FileColumn, kKindRole, static_cast<int>(o.kind));
    item.setData(FileColumn, kInvoiceRole, cp1252ToQString(o.invoiceId));
    const QString tip = fullText(entry);
    item.setData(FileColumn, kCopyRole, tip);
    for (int column = 0; column < ColumnCount; ++column) {
        item.setToolTip(column, tip);
        if (isRed(o.kind))
            item.setForeground(column, kFailureColour);
        else
            item.setData(column, Qt::ForegroundRole, QVariant());
    }
}

// Applied only to Open and Save; Save path and Stop keep the default button look.
const char* const kBitBtnStyle =
    "QPushButton { background-color: rgb(244,244,240); border: 1px solid rgb(160,160,160); border-radius: 2px; }"
    "QPushButton:hover { background-color: rgb(255,199,60); }"
    "QPushButton:focus { border: 2px solid rgb(106,141,244); }"
    "QPushButton:pressed { background-color: rgb(106,141,244); }";
// Views that have no current cell show no focus of their own.
const char* const kViewFocusStyle = "QAbstractItemView:focus { border: 2px solid rgb(106,141,244); }";

} // namespace

// The controls are built before the window is sized, because the resize leads to layoutControls,
// which places them. Dialogs and folder opening go through the stored function objects set below
// rather than Qt calls elsewhere in the class. The core's listeners are registered only once every
// control they touch exists.
TForm1::TForm1(std::string exeDir, QWidget* parent)
    : QWidget(parent)
    , m_core(std::make_unique<Form1Core>(std::move(exeDir)))
{
    setObjectName("Form1");
    setWindowTitle("Form1");
    setFont(QFont("MS Sans Serif", 8));
    // The face colour is the button face; the role stays Window, so that the
    // labels paint with WindowText (a Button role would paint ButtonText).
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    buildControls();
    move(215, 104);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kClientWidth, kClientHeight);

    // Cancelling the dialog returns an empty name, which becomes nullopt.
    m_chooseFile = [this]() -> std::optional<QString> {
        const QString chosen = QFileDialog::getOpenFileName(this, QString(), openDialogStart(), "Xml Files (*.xml)");
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen;
    };
    // The informative text is m_lastAdvice, which runAction sets just before it calls this.
    m_showError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, "Project1", text, QMessageBox::Ok, this);
        box.setInformativeText(m_lastAdvice);
        box.exec();
    };
    m_showInfo = [this](const QString& text) {
        QMessageBox box(QMessageBox::Information, "Project1", text, QMessageBox::Ok, this);
        box.exec();
    };
    m_showFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    // No is the default, so pressing Enter declines.
    m_ask = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, "Project1", question, QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };

    // Each of these callbacks is cleared again in the destructor.
    m_core->lines().setChangedCallback([this] { linesChanged(); });
    m_core->db().Query1.setChangedCallback([this] { showConfiguration(); });
    m_core->setOutcomeListener([this](const JournalRecord& record) { showOutcome(record); });
    m_core->setPassListener([this](const PassReport& report) { showPass(report); });
    m_core->setPassStartListener([this] { passStarting(); });
    m_core->setPassFileHook(
        [this](int index, int total, const std::string& path) { return betweenNotes(index, total, path); });

    // What waits is looked at again at least once per delay, Auto Read on or off.
    m_refreshTimer.setInterval(m_core->MYTIMER().delay());
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        if (!m_passRunning)
            refreshOutcomes();
    });
    // The list and labels are filled at once instead of waiting for the first tick.
    m_refreshTimer.start();
    refreshOutcomes();
}

// The callbacks are cleared first, so that the core, destroyed with m_core after this body, cannot
// call into a window that is half torn down.
TForm1::~TForm1()
{
    m_core->lines().setChangedCallback({});
    m_core->db().Query1.setChangedCallback({});
    m_core->setOutcomeListener({});
    m_core->setPassListener({});
    m_core->setPassStartListener({});
    m_core->setPassFileHook({});
    // The models watch the core's staging tables: they go before the core does
    // (QWidget would delete them only after our members are gone).
    DBGrid1->setModel(nullptr);
    DBGrid2->setModel(nullptr);
    delete m_invoiceModel;
    delete m_itemsModel;
}

void TForm1::buildControls()
{
    // Created hidden; layoutControls gives it no room while it stays hidden.
    ttt = new QTableView(this);
    ttt->setObjectName("ttt");
    ttt->hide();

    RzBitBtn2 = new QPushButton("Open", this);
    RzBitBtn2->setObjectName("RzBitBtn2");
    RzBitBtn2->setStyleSheet(kBitBtnStyle);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    // Tab and Shift+Tab move through the controls; the line list never takes
    // a tab from the keyboard.
    Memo1->setTabChangesFocus(true);

    Label1 = new QLabel("Xml Folder", this);
    Label1->setObjectName("Label1");

    DBEdit1 = new QLineEdit(this);
    DBEdit1->setObjectName("DBEdit1");
    DBEdit2 = new QLineEdit(this);
    DBEdit2->setObjectName("DBEdit2");

    RzBitBtn3 = new QPushButton("Save path", this);
    RzBitBtn3->setObjectName("RzBitBtn3");

    RzBitBtn4 = new QPushButton("Save", this);
    RzBitBtn4->setObjectName("RzBitBtn4");
    RzBitBtn4->setStyleSheet(kBitBtnStyle);

    CheckBox1 = new QCheckBox("Auto Read", this);
    CheckBox1->setObjectName("CheckBox1");
    // Auto Read starts off, and CheckBox1Click passes its state to the core.
    CheckBox1->setChecked(false);

    // Enter presses the focused button.
    for (QPushButton* button : {RzBitBtn2, RzBitBtn3, RzBitBtn4})
        button->setAutoDefault(true);

    // Both models read the core's staging tables, so the destructor deletes them before the core.
    m_invoiceModel = new StagingTableModel(m_core->staging().invoice, this);
    m_itemsModel = new StagingTableModel(m_core->staging().items, this);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->setModel(m_invoiceModel);
    DBGrid2 = new QTableView(this);
    DBGrid2->setObjectName("DBGrid2");
    DBGrid2->setModel(m_itemsModel);
    for (QTableView* grid : {DBGrid1, DBGrid2}) {
        // Rows are 17 pixels high and columns start at 80; the maximum also caps
        // resizeColumnsToContents in fitGridColumns.
        grid->verticalHeader()->setDefaultSectionSize(17);
        grid->horizontalHeader()->setDefaultSectionSize(80);
        grid->horizontalHeader()->setMaximumSectionSize(kGridColumnMax);
        grid->setStyleSheet(kViewFocusStyle);
    }
    // A reset of either model asks for one deferred column fit.
    for (StagingTableModel* model : {m_invoiceModel, m_itemsModel})
        connect(model, &QAbstractItemModel::modelReset, this, &TForm1::fitGridColumns);

    buildOutcomeArea();
    layoutControls();

    // Tab order: ttt 0, RzBitBtn2 2, Memo1 3, DBEdit1 4, RzBitBtn3 5,
    // DBEdit2 6, CheckBox1 7, RzBitBtn4 8, DBGrid1 9, DBGrid2 10; then the
    // outcome area.
    QWidget* order[] = {ttt,       RzBitBtn2, Memo1,      DBEdit1,   RzBitBtn3,  DBEdit2,    CheckBox1,
                        RzBitBtn4, DBGrid1,   DBGrid2,    stopButton, filterBox, searchEdit, outcomeList};
    // Chains each control to the next, pairwise through the array.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    Label1->setFocusPolicy(Qt::NoFocus);

    connect(RzBitBtn2, &QPushButton::clicked, this, &TForm1::RzBitBtn2Click);
    connect(RzBitBtn3, &QPushButton::clicked, this, &TForm1::RzBitBtn3Click);
    connect(RzBitBtn4, &QPushButton::clicked, this, &TForm1::RzBitBtn4Click);
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm1::memoEdited);
    // textEdited fires only on typing, not on setText. Each keystroke writes the field into Query1
    // under SavePath, so a failure shows an error box with its advice.
    connect(DBEdit1, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_updatingEdits)
            runAction(OperatorAction::SavePath, [&] { m_core->db().Query1.setField("MYLINK", qStringToCp1252(text)); });
    });
    connect(DBEdit2, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_updatingEdits)
            runAction(OperatorAction::SavePath, [&] { m_core->db().Query1.setField("MYDROPBOX", qStringToCp1252(text)); });
    });

    // Ctrl+O Open, Ctrl+S Save, F5 a pass now; none of them during a pass.
    auto* openKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    // The enabled check makes the shortcut do nothing during a pass, since setPassControls
    // disables the button; F5 relies on passNow's own check.
    connect(openKey, &QShortcut::activated, this, [this] {
        if (RzBitBtn2->isEnabled())
            RzBitBtn2Click();
    });
    auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(saveKey, &QShortcut::activated, this, [this] {
        if (RzBitBtn4->isEnabled())
            RzBitBtn4Click();
    });
    auto* passKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(passKey, &QShortcut::activated, this, &TForm1::passNow);
    // Fills the folder edits from Query1 and decides whether they can be edited.
    showConfiguration();
}

void TForm1::buildOutcomeArea()
{
    waitingLabel = new QLabel(this);
    waitingLabel->setObjectName("waitingLabel");
    passLabel = new QLabel(QStringLiteral("No pass yet"), this);
    passLabel->setObjectName("passLabel");
    passLabel->setForegroundRole(QPalette::WindowText);
    progressLabel = new QLabel(this);
    progressLabel->setObjectName("progressLabel");
    progressLabel->setWordWrap(false);
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    stopButton->setObjectName("stopButton");
    stopButton->setAutoDefault(true);
    stopButton->hide();
    // Only sets the flag; betweenNotes sees it after processing events and stops before the next
    // note.
    connect(stopButton, &QPushButton::clicked, this, [this] {
        m_stopRequested = true;
        progressLabel->setText(QStringLiteral("Stopping after the current note\u2026"));
    });

    filterBox = new QComboBox(this);
    filterBox->setObjectName("filterBox");
    filterBox->addItems({QStringLiteral("All"), QStringLiteral("Needs attention")});
    // Changing the filter or the search text rebuilds the list from the cached entries.
    connect(filterBox, &QComboBox::currentIndexChanged, this, [this] { refreshOutcomes(); });
    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName("searchEdit");
    searchEdit->setPlaceholderText(QStringLiteral("Search file name or invoice id"));
    searchEdit->setClearButtonEnabled(true);
    connect(searchEdit, &QLineEdit::textChanged, this, [this] { refreshOutcomes(); });

    outcomeList = new QTreeWidget(this);
    outcomeList->setObjectName("outcomeList");
    outcomeList->setColumnCount(ColumnCount);
    outcomeList->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("File"), QStringLiteral("Kind"), QStringLiteral("Message")});
    outcomeList->setRootIsDecorated(false);
    outcomeList->setUniformRowHeights(true);
    outcomeList->setWordWrap(false);
    outcomeList->setTextElideMode(Qt::ElideRight);
    outcomeList->setSelectionMode(QAbstractItemView::SingleSelection);
    outcomeList->setStyleSheet(kViewFocusStyle);
    // Time and kind always in full (as wide as the rows shown need); the
    // file takes what a note's name usually needs and the message the rest
    // (its whole text and the kind are in the row's tool tip).
    QHeaderView* header = outcomeList->header();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(TimeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(KindColumn, QHeaderView::ResizeToContents);
    // The file column's width is that sample name's width plus 8 pixels.
    outcomeList->setColumnWidth(FileColumn,
                                outcomeList->fontMetrics().horizontalAdvance(QStringLiteral("BL-DRG-240315001.xml")) + 8);
    connect(outcomeList, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { activateListed(item); });
    // Moving the current row recomputes which row actions are enabled.
    connect(outcomeList, &QTreeWidget::currentItemChanged, this, [this] { updateRowActions(); });

    retryAction = new QAction(QStringLiteral("Retry now"), outcomeList);
    openAction = new QAction(QStringLiteral("Open"), outcomeList);
    showInFolderAction = new QAction(QStringLiteral("Show in folder"), outcomeList);
    copyMessageAction = new QAction(QStringLiteral("Copy message"), outcomeList);
    // In widget context, Ctrl+C copies only while the outcome list has focus.
    copyMessageAction->setShortcut(QKeySequence::Copy);
    copyMessageAction->setShortcutContext(Qt::WidgetShortcut);
    connect(retryAction, &QAction::triggered, this, &TForm1::retryListed);
    connect(openAction, &QAction::triggered, this, &TForm1::openListed);
    connect(showInFolderAction, &QAction::triggered, this, &TForm1::showListedInFolder);
    connect(copyMessageAction, &QAction::triggered, this, &TForm1::copyListedMessage);
    outcomeList->addActions({retryAction, openAction, showInFolderAction, copyMessageAction});
    outcomeList->setContextMenuPolicy(Qt::ActionsContextMenu);
    // There is no current row yet, so only what needs no row stays enabled.
    updateRowActions();
}

// At the designed size every control has its designed place. A taller window
// gives half of its extra height to the grids (a sixth to DBGrid1, a third
// to DBGrid2) and the other half to Memo1 and the outcome list, the controls
// between them moving down; a wider one gives its width to the grids, the
// band above Save and Open and the outcome area.
void TForm1::layoutControls()
{
    // Integer division drops remainders; height 614 gives extra 60, grow1 10, grow2 20 and down
    // 30, so DBGrid1 becomes 73 high, DBGrid2 134, the controls below move down 30 and Memo1 grows
    // by 30.
    const int extra = std::max(0, height() - kClientHeight);
    const int grow1 = extra / 6;
    const int grow2 = extra / 3;
    const int down = grow1 + grow2;

    // Docked controls stack from the top edge in the order ttt, DBGrid1,
    // DBGrid2; the hidden ttt takes no room.
    int top = 0;
    if (!ttt->isHidden()) {
        ttt->setGeometry(0, top, width(), 41);
        top += 41;
    }
    DBGrid1->setGeometry(0, top, width(), 63 + grow1);
    top += 63 + grow1;
    DBGrid2->setGeometry(0, top, width(), 114 + grow2);

    RzBitBtn2->setGeometry(656, 266 + down, 209, 49);
    Memo1->setGeometry(16, 360 + down, 465, 193 + extra - down);
    // Sized to its caption, like the label of the window description; at
    // least the designed 49 x 13.
    Label1->setGeometry(8, 258 + down, std::max(49, Label1->sizeHint().width()), 13);
    DBEdit1->setGeometry(8, 274 + down, 409, 21);
    DBEdit2->setGeometry(8, 298 + down, 438, 21);
    RzBitBtn3->setGeometry(8, 330 + down, 75, 25);
    RzBitBtn4->setGeometry(472, 268 + down, 177, 46);
    CheckBox1->setGeometry(656, 376 + down, 97, 17);

    // The band runs from kBandLeft to the right edge minus two margins; the progress label leaves
    // room for Stop.
    const int band = width() - kBandLeft - kMargin * 2;
    waitingLabel->setGeometry(kBandLeft, kWaitingTop + down, band, 15);
    passLabel->setGeometry(kBandLeft, kPassTop + down, band, 15);
    progressLabel->setGeometry(kBandLeft, kProgressTop + down, band - kStopWidth - kMargin, 20);
    // Stop is right-aligned in the band and sits 2 pixels above the progress label's top.
    stopButton->setGeometry(width() - kMargin * 2 - kStopWidth, kProgressTop - 2 + down, kStopWidth, 24);

    const int area = width() - kOutcomeLeft - kMargin;
    // Wide enough for the caption with a three-digit count plus 36 pixels for the arrow, and never
    // under 130.
    const int filterWidth =
        std::max(130, filterBox->fontMetrics().horizontalAdvance(QStringLiteral("Needs attention (999)")) + 36);
    filterBox->setGeometry(kOutcomeLeft, kFilterTop + down, filterWidth, 22);
    searchEdit->setGeometry(kOutcomeLeft + filterWidth + kMargin, kFilterTop + down, area - filterWidth - kMargin, 22);
    // The outcome list fills down to one margin above the bottom, never less than 60 high.
    outcomeList->setGeometry(kOutcomeLeft, kOutcomeListTop + down, area,
                             std::max(60, height() - kOutcomeListTop - down - kMargin));
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The base handler runs first, then every control is placed again for the new size.
    layoutControls();
}

// Appends a period when the last byte's value is above '.'; "disk full" gets one, while text
// ending in ".", "!" or ")" is left as it is. The text is converted from windows-1252 afterwards.
QString TForm1::errorBoxText(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text.push_back('.');
    return cp1252ToQString(text);
}

// Only std::exception is caught. The advice is computed before the box is shown, because
// m_showError reads m_lastAdvice.
void TForm1::runAction(OperatorAction action, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& failure) {
        m_lastAdvice = cp1252ToQString(adviceForFailure(failure, action, m_core->exeDir()));
        m_showError(errorBoxText(failure.what()));
    }
}

void TForm1::FormCreate()
{
    // A start-up failure is shown in an error box, and the configuration and outcome list are
    // still filled afterwards.
    runAction(OperatorAction::StartUp, [this] { m_core->FormCreate(); });
    showConfiguration();
    refreshOutcomes();
}

// A cancelled dialog passes nullopt to the core, and m_edited is cleared only when a file was
// chosen. m_lastFile keeps the choice for openDialogStart.
void TForm1::RzBitBtn2Click()
{
    if (m_passRunning)
        return;
    runAction(OperatorAction::Open, [this] {
        std::optional<std::string> chosen;
        if (auto path = m_chooseFile()) {
            m_lastFile = *path;
            chosen = qStringToCp1252(*path);
        }
        if (chosen)
            m_edited = false;
        m_core->RzBitBtn2Click(chosen);
    });
    refreshOutcomes();
}

// Prefers the last intake folder, then the folder of the last file opened, else an empty start
// that leaves the choice to the dialog.
QString TForm1::openDialogStart() const
{
    if (!m_core->lastIntakeFolder().empty())
        return cp1252ToQString(m_core->lastIntakeFolder());
    if (!m_lastFile.isEmpty())
        return QFileInfo(m_lastFile).absolutePath();
    return QString();
}

void TForm1::RzBitBtn3Click()
{
    if (m_passRunning)
        return;
    runAction(OperatorAction::SavePath, [this] { m_core->RzBitBtn3Click(); });
}

// If the first save throws, outcome stays empty and nothing is shown. For a note stored before,
// the clerk chooses: Yes saves again with the override flag, No records the already-stored outcome
// for the current file. If the second save throws, outcome keeps the first result. m_edited is
// cleared either way.
void TForm1::RzBitBtn4Click()
{
    if (m_passRunning)
        return;
    std::optional<SaveOutcome> outcome;
    runAction(OperatorAction::Save, [&] { outcome = m_core->saveAndRecord(); });
    // A note stored before (by this desktop or another) is saved again, and
    // handed off again, only when the clerk says so.
    if (outcome && outcome->kind == SaveKind::AlreadyStored) {
        const QString when = outcome->storedAt.isValid()
            ? outcome->storedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("an earlier time");
        const bool again = m_ask(QStringLiteral("This note (invoice %1) was already stored on %2.\n\n"
                                                "Import it again? Its stock lines are replaced and DOINVOICE and "
                                                "DOINVOICE2 are called again for it.")
                                     .arg(cp1252ToQString(outcome->invoiceId), when));
        if (again)
            runAction(OperatorAction::Save, [&] { outcome = m_core->saveAndRecord(Form1Core::Intake::No, true); });
        else
            m_core->recordOutcome(outcomeOfSave(*outcome, m_core->values().CurrentFilePath));
    }
    // What the operator typed has been saved (or tried): a pass may take the
    // file again.
    m_edited = false;
    if (outcome)
        showSaveOutcome(*outcome);
    refreshOutcomes();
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

// The Needs attention view keeps failure kinds only. The trimmed search text must occur,
// case-insensitively, in the file name or the invoice id.
bool TForm1::passesFilter(const JournalEntry& entry) const
{
    if (filterBox->currentIndex() == NeedsAttention && !isFailure(entry.outcome.kind))
        return false;
    const QString search = searchEdit->text().trimmed();
    if (search.isEmpty())
        return true;
    return cp1252ToQString(entry.outcome.fileName()).contains(search, Qt::CaseInsensitive)
        || cp1252ToQString(entry.outcome.invoiceId).contains(search, Qt::CaseInsensitive);
}

// An outcome as a pass or a Save records it: its row goes to the top (a
// repeat leaves its old place; in the needs-attention view, so does the
// file's earlier row).
void TForm1::showOutcome(const JournalRecord& record)
{
    // The cache is updated only once it has been read. A repeat replaces the newest cached entry
    // with the same path and first time, and anything else is appended. The stamp is taken again,
    // so that this desktop's own journal write does not force a reread.
    if (m_entriesRead) {
        auto same = std::find_if(m_entries.rbegin(), m_entries.rend(), [&](const JournalEntry& e) {
            return e.outcome.path == record.entry.outcome.path && e.time == record.entry.time;
        });
        if (record.repeated && same != m_entries.rend())
            *same = record.entry;
        else
            m_entries.push_back(record.entry);
        m_journalStamp = journalStamp();
    }

    const QString key = entryKey(record.entry);
    const QString path = cp1252ToQString(record.entry.outcome.path);
    const bool byFile = filterBox->currentIndex() == NeedsAttention;
    // Walks backwards, so removing a row never shifts a row still to be visited.
    for (int row = outcomeList->topLevelItemCount() - 1; row >= 0; --row) {
        QTreeWidgetItem* item = outcomeList->topLevelItem(row);
        if (item->data(FileColumn, kEntryRole).toString() == key
            || (byFile && item->data(FileColumn, kPathRole).toString() == path))
            delete outcomeList->takeTopLevelItem(row);
    }
    if (!passesFilter(record.entry))
        return;
    auto* item = new QTreeWidgetItem;
    fillOutcomeItem(*item, record.entry);
    outcomeList->insertTopLevelItem(0, item);
    // The list is trimmed from the bottom to kOutcomeRows.
    while (outcomeList->topLevelItemCount() > kOutcomeRows)
        delete outcomeList->takeTopLevelItem(outcomeList->topLevelItemCount() - 1);
}

// The journal file's size and modification time; nullopt for a journal that
// is not a file (it is then read at every refresh).
std::optional<std::pair<long long, long long>> TForm1::journalStamp() const
{
    // A journal that cannot be stat'ed gets the stamp (-1, 0). It differs from any real file's
    // stamp but equals itself, so a missing journal is not reread at every refresh. The
    // modification time is counted in nanoseconds.
    const auto* file = dynamic_cast<const JournalFile*>(&m_core->journal());
    if (!file)
        return std::nullopt;
    struct stat info {};
    if (::stat(file->path().c_str(), &info) != 0)
        return std::make_pair(-1LL, 0LL);
    return std::make_pair(static_cast<long long>(info.st_size),
                          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec);
}

// A journal of 10 MB takes a good part of a second to read: it is read once,
// then only when someone else (the command line on the same folder) wrote it.
const std::vector<JournalEntry>& TForm1::journalEntries()
{
    // The entries are reread when they were never read, when the journal is not a file, or when
    // the stamp changed.
    const auto stamp = journalStamp();
    if (!m_entriesRead || !stamp || stamp != m_journalStamp) {
        m_entries = m_core->journal().entries(JournalFilter{});
        m_journalStamp = stamp;
        m_entriesRead = true;
    }
    return m_entries;
}

// Computes m_attention over every cached entry for the last intake folder, or nullopt when none is
// known. All shows the newest kOutcomeRows plus any entry needing attention beyond them, sorted
// again; Needs attention shows exactly those entries. The search filter applies after that, and
// the current row is restored by its entry key.
void TForm1::refreshOutcomes()
{
    const std::vector<JournalEntry>& entries = journalEntries();
    std::optional<std::string> folder;
    if (!m_core->lastIntakeFolder().empty())
        folder = m_core->lastIntakeFolder();
    m_attention = intakeAttention(entries, folder);

    std::vector<JournalEntry> shown;
    if (filterBox->currentIndex() == NeedsAttention) {
        shown = m_attention.needing;
    } else {
        shown = newestFirst(entries);
        if (shown.size() > static_cast<size_t>(kOutcomeRows))
            shown.resize(kOutcomeRows);
        // A stuck file is never out of sight, however much came after it.
        std::set<QString> keys;
        for (const JournalEntry& entry : shown)
            keys.insert(entryKey(entry));
        bool added = false;
        for (const JournalEntry& entry : m_attention.needing) {
            if (keys.count(entryKey(entry)) == 0) {
                shown.push_back(entry);
                added = true;
            }
        }
        if (added)
            shown = newestFirst(std::move(shown));
    }

    // The current row's key is kept before clear deletes every item.
    const QString current = outcomeList->currentItem() ? outcomeList->currentItem()->data(FileColumn, kEntryRole).toString()
                                                        : QString();
    outcomeList->clear();
    QList<QTreeWidgetItem*> items;
    for (const JournalEntry& entry : shown) {
        if (!passesFilter(entry))
            continue;
        auto* item = new QTreeWidgetItem;
        fillOutcomeItem(*item, entry);
        items << item;
    }
    outcomeList->addTopLevelItems(items);
    for (QTreeWidgetItem* item : items) {
        if (!current.isEmpty() && item->data(FileColumn, kEntryRole).toString() == current)
            outcomeList->setCurrentItem(item);
    }
    // The count is of every entry needing attention, before the search text narrows the list.
    filterBox->setItemText(NeedsAttention, QStringLiteral("Needs attention (%1)").arg(m_attention.needing.size()));

    QString waiting;
    // listed means the intake folder could be listed; otherwise only the entries last failing are
    // counted.
    if (m_attention.listed) {
        waiting = QStringLiteral("Waiting in the intake folder: %1 file%2, %3 of them failing")
                      .arg(m_attention.waiting)
                      .arg(m_attention.waiting == 1 ? "" : "s")
                      .arg(m_attention.failing);
    } else if (!m_attention.needing.empty()) {
        waiting = QStringLiteral("Intake folder unknown: %1 file%2 last failing")
                      .arg(m_attention.needing.size())
                      .arg(m_attention.needing.size() == 1 ? "" : "s");
    }
    // The ledger warning goes in the tool tip, and trimmed drops the leading space when there is
    // no waiting text.
    if (!m_core->ledgerWarning().empty()) {
        waiting += QStringLiteral(" (no note ledger in the database: see the tip)");
        waitingLabel->setToolTip(cp1252ToQString(m_core->ledgerWarning()));
    }
    waitingLabel->setText(waiting.trimmed());
    // Until this desktop runs a pass, the label shows the newest last time among the cached
    // entries.
    if (!m_core->lastPass() && !entries.empty()) {
        QDateTime latest;
        for (const JournalEntry& entry : entries)
            latest = std::max(latest, entry.last);
        passLabel->setText(QStringLiteral("No pass yet since start-up; last outcome recorded ") + shownTime(latest));
    }
    updateRowActions();
}

// Lines count as set aside only when the operator edited them, and the folder texts only while
// Query1 is in Edit or Insert. showPass puts both back.
void TForm1::passStarting()
{
    m_passRunning = true;
    m_stopRequested = false;
    // The operator's unsaved lines go aside for the pass and come back after.
    if (m_edited)
        m_aside = SetAside{m_core->lines().lines(), m_core->values().CurrentFilePath};
    const ConfigQuery::State state = m_core->db().Query1.state();
    if (state == ConfigQuery::State::Edit || state == ConfigQuery::State::Insert)
        m_asideFolders = std::make_pair(DBEdit1->text(), DBEdit2->text());
    setPassControls(true);
    progressLabel->setText(QStringLiteral("Pass starting\u2026"));
}

// In a retry, every other file is skipped. The progress text shows a 1-based index, so index 0 of
// 3 reads "Importing 1 of 3". The file held for the operator's edits is passed over with
// kHeldForEdits, and any other file gets a default PassDecision.
PassDecision TForm1::betweenNotes(int index, int total, const std::string& path)
{
    if (!m_retryPath.empty() && path != m_retryPath)
        return {PassStep::Skip, {}};
    const QString name = fileNameOf(path);
    if (!m_stopRequested && !m_closeRequested) {
        progressLabel->setText(m_retryPath.empty() ? QStringLiteral("Importing %1 of %2: %3").arg(index + 1).arg(total).arg(name)
                                                   : QStringLiteral("Retrying %1").arg(name));
    }
    emit passProgress(index, total, name);
    // Between two notes: repaint, and take the Stop button and a close
    // request. Open, Save and Save path are disabled meanwhile.
    QCoreApplication::processEvents();
    if (m_stopRequested || m_closeRequested)
        return {PassStep::Stop, {}};
    if (m_aside && !m_aside->path.empty() && m_aside->path == path)
        return {PassStep::PassOver, kHeldForEdits};
    return {};
}

// During a pass the folder edits are read-only; after it, showConfiguration decides from Query1.
void TForm1::setPassControls(bool running)
{
    for (QWidget* control : {static_cast<QWidget*>(RzBitBtn2), static_cast<QWidget*>(RzBitBtn3),
                             static_cast<QWidget*>(RzBitBtn4)})
        control->setEnabled(!running);
    Memo1->setReadOnly(running);
    stopButton->setVisible(running);
    if (running) {
        DBEdit1->setReadOnly(true);
        DBEdit2->setReadOnly(true);
    } else {
        showConfiguration();
    }
    updateRowActions();
}

// m_passRunning is cleared first, so that showConfiguration, reached through setPassControls, can
// make the edits editable again.
void TForm1::showPass(const PassReport& report)
{
    m_passRunning = false;
    QPalette palette = passLabel->palette();
    // A pass that started shows its time in the window's normal colour; one that could not start
    // shows since when, in red, with the failure and its advice in the tool tip.
    if (report.started) {
        passLabel->setText(QStringLiteral("Last pass at ") + report.at.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        passLabel->setToolTip(QString());
        palette.setColor(QPalette::WindowText, this->palette().color(QPalette::WindowText));
    } else {
        passLabel->setText(QStringLiteral("Database unreachable since ")
                           + m_core->unreachableSince().toLocalTime().toString(QStringLiteral("HH:mm")));
        passLabel->setToolTip(cp1252ToQString(report.startFailure) + QStringLiteral("\n")
                              + cp1252ToQString(adviceForUnreachable(report.startFailureCode, m_core->exeDir())));
        palette.setColor(QPalette::WindowText, kFailureColour);
    }
    passLabel->setPalette(palette);

    QStringList notes;
    // The set-aside lines are joined with a newline after each one, handed back to the core
    // together with their path, and shown again.
    if (m_aside) {
        std::string text;
        for (const std::string& line : m_aside->lines)
            text += line + "\n";
        m_core->lines().setFromEditedText(text);
        m_core->values().CurrentFilePath = m_aside->path;
        showLines();
        notes << (m_aside->path.empty()
                      ? QStringLiteral("Your unsaved lines were set aside during the pass and put back.")
                      : QStringLiteral("Your unsaved edits of %1 were set aside during the pass and put back; the pass "
                                       "left that file alone.")
                            .arg(fileNameOf(m_aside->path)));
        m_aside.reset();
    }
    if (report.stopped && !m_closeRequested)
        notes << QStringLiteral("Pass stopped: the files left wait for the next one.");

    // The pass closed the configuration: open it again, so that the folder
    // edits show it and Save path works, with a pending edit put back.
    if (report.started && !m_closeRequested) {
        guarded([&] { m_core->db().Query1.open(); });
        if (m_asideFolders && m_core->db().Query1.isOpen()) {
            guarded([&] {
                if (DBEdit1->text() != m_asideFolders->first)
                    m_core->db().Query1.setField("MYLINK", qStringToCp1252(m_asideFolders->first));
                if (DBEdit2->text() != m_asideFolders->second)
                    m_core->db().Query1.setField("MYDROPBOX", qStringToCp1252(m_asideFolders->second));
            });
        }
    }
    m_asideFolders.reset();
    setPassControls(false);
    progressLabel->setText(notes.join(QLatin1Char(' ')));
    progressLabel->setToolTip(progressLabel->text());
    refreshOutcomes();
    // The close is queued, so that it runs after this listener has returned to the core.
    if (m_closeRequested)
        QTimer::singleShot(0, this, [this] { close(); });
}

// MYTIMERTimer runs the pass.
void TForm1::passNow()
{
    if (m_passRunning)
        return;
    m_core->MYTIMERTimer();
    // A pass always sets the timer going again: Auto Read decides.
    m_core->CheckBox1Click(CheckBox1->isChecked());
}

QString TForm1::currentPath() const
{
    const QTreeWidgetItem* item = outcomeList->currentItem();
    return item ? item->data(FileColumn, kPathRole).toString() : QString();
}

// Retry and Open need a listed file that is still a regular file and no pass running; Show in
// folder needs only a path; Copy message needs any row.
void TForm1::updateRowActions()
{
    const QTreeWidgetItem* item = outcomeList->currentItem();
    const bool any = item != nullptr;
    const bool hasPath = !currentPath().isEmpty();
    const bool there = hasPath && notefile::regularFile(qStringToCp1252(currentPath())).has_value();
    retryAction->setEnabled(!m_passRunning && there);
    openAction->setEnabled(!m_passRunning && there);
    showInFolderAction->setEnabled(hasPath);
    copyMessageAction->setEnabled(any);
}

// A double click or Enter on a row: an imported file says where it went, a
// file still there opens as Open does.
void TForm1::activateListed(QTreeWidgetItem* item)
{
    if (!item)
        return;
    outcomeList->setCurrentItem(item);
    const QString path = item->data(FileColumn, kPathRole).toString();
    const auto kind = static_cast<OutcomeKind>(item->data(FileColumn, kKindRole).toInt());
    const QString name = item->text(FileColumn);
    if (kind == OutcomeKind::Imported || kind == OutcomeKind::HandOffOwed) {
        QString where = m_archiveFolder.isEmpty() ? QStringLiteral("the archive folder")
                                                  : QStringLiteral("the archive folder %1").arg(m_archiveFolder);
        if (!m_archiveFolder.isEmpty() && QFileInfo::exists(m_archiveFolder + "/" + name))
            where = QDir(m_archiveFolder).filePath(name);
        const QString invoice = item->data(FileColumn, kInvoiceRole).toString();
        m_showInfo(QStringLiteral("%1 was imported%2 and moved to %3.")
                       .arg(name, invoice.isEmpty() ? QString() : QStringLiteral(" (invoice %1)").arg(invoice), where));
        return;
    }
    if (path.isEmpty() || !notefile::regularFile(qStringToCp1252(path))) {
        m_showInfo(QStringLiteral("%1 is no longer at %2.").arg(name, path));
        return;
    }
    openListed();
}

// Only a file directly in the last intake folder may be retried. Appending "/x" makes absolutePath
// return the folder itself, so "/in" and "/in/a.xml" compare as "/in". m_retryPath is set only
// around MYTIMERTimer, so betweenNotes skips every other file, and the timer is then started again
// as Auto Read says.
void TForm1::retryListed()
{
    const QString path = currentPath();
    if (m_passRunning || path.isEmpty())
        return;
    const std::string bytes = qStringToCp1252(path);
    if (!notefile::regularFile(bytes)) {
        m_showInfo(QStringLiteral("%1 is no longer at %2.").arg(QFileInfo(path).fileName(), path));
        return;
    }
    if (QFileInfo(path).absolutePath() != QFileInfo(cp1252ToQString(m_core->lastIntakeFolder() + "/x")).absolutePath()) {
        m_showInfo(QStringLiteral("%1 is not in the intake folder: use Open and Save for it.").arg(QFileInfo(path).fileName()));
        return;
    }
    m_retryPath = bytes;
    m_core->MYTIMERTimer();
    m_retryPath.clear();
    m_core->CheckBox1Click(CheckBox1->isChecked());
}

// Opens the listed path as Open does. A path that is no longer a regular file does nothing, and
// m_edited is cleared before the open.
void TForm1::openListed()
{
    const QString path = currentPath();
    if (m_passRunning || path.isEmpty())
        return;
    const std::string bytes = qStringToCp1252(path);
    if (!notefile::regularFile(bytes))
        return;
    m_lastFile = path;
    m_edited = false;
    runAction(OperatorAction::Open, [&] { m_core->RzBitBtn2Click(bytes); });
    refreshOutcomes();
}

// An imported or owed file no longer at its path opens the archive folder, when it is known; any
// other row opens the folder of its path.
void TForm1::showListedInFolder()
{
    const QTreeWidgetItem* item = outcomeList->currentItem();
    if (!item)
        return;
    const QString path = item->data(FileColumn, kPathRole).toString();
    const auto kind = static_cast<OutcomeKind>(item->data(FileColumn, kKindRole).toInt());
    const bool moved = (kind == OutcomeKind::Imported || kind == OutcomeKind::HandOffOwed) && !QFileInfo::exists(path);
    if (moved && !m_archiveFolder.isEmpty())
        m_showFolder(m_archiveFolder);
    else if (!path.isEmpty())
        m_showFolder(QFileInfo(path).absolutePath());
}

void TForm1::copyListedMessage()
{
    // The clipboard gets the row's full text: kind, path, invoice, times, message and advice.
    if (const QTreeWidgetItem* item = outcomeList->currentItem())
        QGuiApplication::clipboard()->setText(item->data(FileColumn, kCopyRole).toString());
}

// Staging tables change in bursts (every field of a Save): the columns are
// fitted once, when the burst is over.
void TForm1::fitGridColumns()
{
    // The flag coalesces a burst of resets into one fit, which runs once control returns to the
    // event loop.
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
    // Hands the box's new state to the core.
    m_core->CheckBox1Click(CheckBox1->isChecked());
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // During a pass the close waits for the current note; the pass then
    // stops and the window closes.
    if (m_passRunning) {
        m_closeRequested = true;
        progressLabel->setText(QStringLiteral("Closing after the current note\u2026"));
        event->ignore();
        return;
    }
    // The close is accepted when the core's FormCloseQuery agrees.
    if (m_core->FormCloseQuery())
        event->accept();
}

// The line list changes in bursts (one append per captured line): the view
// is refreshed once, when the burst is over.
void TForm1::linesChanged()
{
    // A burst of appends queues one refresh.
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
    // m_updatingMemo makes memoEdited ignore the textChanged that setPlainText emits.
    m_memoRefreshQueued = false;
    m_updatingMemo = true;
    Memo1->setPlainText(cp1252ToQString(m_core->lines().joined()));
    m_updatingMemo = false;
}

void TForm1::memoEdited()
{
    if (m_updatingMemo)
        return;
    // m_edited marks unsaved typing, which passStarting sets aside and which Open and Save clear.
    m_edited = true;
    // The operator's edit becomes the list; no refresh of the view from it.
    auto& lines = m_core->lines();
    // The change callback is detached while the edit is stored, so that the store does not queue a
    // setPlainText over the operator's typing.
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
    // setText runs only when the text differs, since it would move the cursor of an edit being
    // typed in.
    if (DBEdit1->text() != link)
        DBEdit1->setText(link);
    if (DBEdit2->text() != dropbox)
        DBEdit2->setText(dropbox);
    // m_archiveFolder changes only to a non-empty value from an open query, so the last known
    // archive folder is kept otherwise.
    if (query.isOpen() && !dropbox.isEmpty())
        m_archiveFolder = dropbox;
    const bool editable = query.isOpen() && !m_passRunning;
    DBEdit1->setReadOnly(!editable);
    DBEdit2->setReadOnly(!editable);
    m_updatingEdits = false;
}

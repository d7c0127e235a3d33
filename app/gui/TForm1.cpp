#include "app/gui/TForm1.h"

#include "core/AppError.h"
#include "core/ConfigQuery.h"
#include "core/Cp1252.h"
#include "app/Form1Core.h"
#include "import/StagingTable.h"
#include "import/StagingTableModel.h"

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
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kClientWidth = 893;
constexpr int kClientHeight = 554;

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
        const QString chosen = QFileDialog::getOpenFileName(this, QString(), m_lastFile, "Xml Files (*.xml)");
        if (chosen.isEmpty())
            return std::nullopt;
        m_lastFile = chosen;
        return chosen;
    };
    m_showError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, "Project1", text, QMessageBox::Ok, this);
        box.exec();
    };

    m_core->lines().setChangedCallback([this] { linesChanged(); });
    m_core->db().Query1.setChangedCallback([this] { showConfiguration(); });
}

TForm1::~TForm1()
{
    m_core->lines().setChangedCallback({});
    m_core->db().Query1.setChangedCallback({});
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
    }
    layoutDocked();

    // Tab order: ttt 0, RzBitBtn2 2, Memo1 3, DBEdit1 4, RzBitBtn3 5,
    // DBEdit2 6, CheckBox1 7, RzBitBtn4 8, DBGrid1 9, DBGrid2 10.
    QWidget* order[] = {ttt, RzBitBtn2, Memo1, DBEdit1, RzBitBtn3, DBEdit2, CheckBox1, RzBitBtn4, DBGrid1, DBGrid2};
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

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutDocked();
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
}

void TForm1::RzBitBtn2Click()
{
    runAction([this] {
        std::optional<std::string> chosen;
        if (auto path = m_chooseFile())
            chosen = qStringToCp1252(*path);
        m_core->RzBitBtn2Click(chosen);
    });
}

void TForm1::RzBitBtn3Click()
{
    runAction([this] { m_core->RzBitBtn3Click(); });
}

void TForm1::RzBitBtn4Click()
{
    runAction([this] { m_core->RzBitBtn4Click(); });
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
        m_memoRefreshQueued = false;
        showLines();
    });
}

void TForm1::showLines()
{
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

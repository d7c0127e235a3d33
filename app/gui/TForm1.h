#pragma once
// The main window `Form1`: a thin shell over Form1Core. It lays out the
// controls, binds them to the core's line list, configuration row and
// staging tables, and shows a failure that leaves an operator action in a
// message box titled with the program's name.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class Form1Core;
class StagingTableModel;
struct JournalRecord;
struct PassReport;
struct SaveOutcome;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `exeDir`: where `ip.txt` is looked for. FormCreate runs once the window
    // is built (call formCreate() before show(); main does).
    explicit TForm1(std::string exeDir, QWidget* parent = nullptr);
    ~TForm1() override;

    Form1Core& core() { return *m_core; }

    // Runs the start-up step, showing its failure in a message box.
    void FormCreate();

    // The file-open dialog `od`; tests replace it. Returns the chosen path or
    // nullopt when cancelled.
    void setFileChooser(std::function<std::optional<QString>()> chooser) { m_chooseFile = std::move(chooser); }
    // Shows a failure; tests replace it to read the text instead of a modal box.
    void setErrorPresenter(std::function<void(const QString&)> presenter) { m_showError = std::move(presenter); }

    // The text of the error box for a failure message (the full-stop rule).
    static QString errorBoxText(const std::string& message);

    QTableView* ttt = nullptr;
    QPushButton* RzBitBtn2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* DBEdit1 = nullptr;
    QLineEdit* DBEdit2 = nullptr;
    QPushButton* RzBitBtn3 = nullptr;
    QPushButton* RzBitBtn4 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QTableView* DBGrid2 = nullptr;

    // Right of Memo1, below Auto Read: what the polling passes and Saves did.
    // "Waiting in the intake folder: N files, M of them failing" after a pass.
    QLabel* waitingLabel = nullptr;
    // "Last pass at HH:MM:SS", or "Database unreachable since HH:MM" (red)
    // while passes cannot start.
    QLabel* passLabel = nullptr;
    // Recent outcomes, newest first: time, file, kind, message; every kind
    // but imported in red. A repeat updates its row (kind shows "×N").
    // Double-clicking a row opens its file as Open does, while the file is
    // still where it was read.
    QTreeWidget* outcomeList = nullptr;
    static constexpr int kOutcomeRows = 200;

    // Where the file-open dialog starts: the last chosen file, or the intake
    // folder until the operator has chosen one.
    QString openDialogStart() const;

    void RzBitBtn2Click();
    void RzBitBtn3Click();
    void RzBitBtn4Click();
    void CheckBox1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildControls();
    void runAction(const std::function<void()>& action);
    void showLines();
    void linesChanged();
    void memoEdited();
    void showConfiguration();
    void layoutDocked();
    void layoutOutcomes();
    void showOutcome(const JournalRecord& record);
    void showPass(const PassReport& report);
    void showSaveOutcome(const SaveOutcome& outcome);
    void openListedFile(QTreeWidgetItem* item);
    void fitGridColumns();

    std::unique_ptr<Form1Core> m_core;
    StagingTableModel* m_invoiceModel = nullptr;
    StagingTableModel* m_itemsModel = nullptr;
    std::function<std::optional<QString>()> m_chooseFile;
    std::function<void(const QString&)> m_showError;
    QString m_lastFile;
    bool m_updatingMemo = false;
    bool m_memoRefreshQueued = false;
    bool m_updatingEdits = false;
    bool m_gridFitQueued = false;
};

#pragma once
// The main window `Form1`: a thin shell over Form1Core. It lays out the
// controls, binds them to the core's line list, configuration row and
// staging tables, and shows a failure that leaves an operator action in a
// message box titled with the program's name, with one sentence of advice
// below the failure's own text.
//
// A polling pass runs on the user-interface thread one note at a time;
// between two notes the window repaints, shows "Importing N of M: FILE" and
// a Stop button, and takes a close request (the pass then ends after the
// current note and the window closes). Open, Save, Save path and the row
// actions are disabled during a pass, so none of them runs inside a note.
// Unsaved edits of the line list are set aside during a pass (the file they
// belong to is left alone by it) and put back when it ends.

#include "app/Attention.h"
#include "app/PollingPass.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class Form1Core;
class StagingTableModel;
struct JournalEntry;
struct JournalRecord;
struct SaveOutcome;
enum class OperatorAction;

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
    // Shows a failure (the error box's text; lastAdvice() holds the sentence
    // shown below it); tests replace it to read the text instead of a modal box.
    void setErrorPresenter(std::function<void(const QString&)> presenter) { m_showError = std::move(presenter); }
    // Shows a piece of information (where an imported file went, ...).
    void setInfoPresenter(std::function<void(const QString&)> presenter) { m_showInfo = std::move(presenter); }
    // Shows a folder in the desktop's file manager.
    void setFolderShower(std::function<void(const QString&)> shower) { m_showFolder = std::move(shower); }
    // Asks a yes/no question whose safe answer is No; true for Yes.
    void setQuestionAsker(std::function<bool(const QString&)> asker) { m_ask = std::move(asker); }
    // The advice given with the last failure shown.
    const QString& lastAdvice() const { return m_lastAdvice; }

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

    // Above Open and Save, below the grids: what waits in the intake folder
    // ("Waiting in the intake folder: N files, M of them failing", from a
    // fresh listing and the journal) and when the last pass ran ("Last pass
    // at HH:MM:SS", or "Database unreachable since HH:MM" in red).
    QLabel* waitingLabel = nullptr;
    QLabel* passLabel = nullptr;
    // During a pass "Importing N of M: FILE" with the Stop button; after it,
    // what the window did with the operator's unsaved edits, if anything.
    QLabel* progressLabel = nullptr;
    QPushButton* stopButton = nullptr;
    // Right of Memo1, below Auto Read: the outcomes, newest first by last
    // seen (time, file, kind, message with its advice; one line each, the
    // whole text in the tool tip), filtered to All or Needs attention (every
    // file in the intake folder whose last outcome was not an import) and by
    // a search in file names and invoice ids. Failures are red.
    QComboBox* filterBox = nullptr;
    QLineEdit* searchEdit = nullptr;
    QTreeWidget* outcomeList = nullptr;
    static constexpr int kOutcomeRows = 200;
    enum Filter { AllOutcomes = 0, NeedsAttention = 1 };
    // The row actions (the list's context menu).
    QAction* retryAction = nullptr;
    QAction* openAction = nullptr;
    QAction* showInFolderAction = nullptr;
    QAction* copyMessageAction = nullptr;

    // Where the file-open dialog starts: the intake folder (no file name),
    // or the last chosen file's folder while the intake folder is unknown.
    QString openDialogStart() const;

    // What the last refresh found in the intake folder.
    const IntakeAttention& attention() const { return m_attention; }
    bool passRunning() const { return m_passRunning; }

    void RzBitBtn2Click();
    void RzBitBtn3Click();
    void RzBitBtn4Click();
    void CheckBox1Click();
    // F5: a polling pass now, whatever Auto Read says; Auto Read's state is
    // kept afterwards.
    void passNow();
    // Reads the journal and lists the intake folder again, then rebuilds the
    // outcome list and the waiting line.
    void refreshOutcomes();

signals:
    // Between two notes of a pass, before the window processes its events.
    void passProgress(int index, int total, const QString& file);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SetAside {
        std::vector<std::string> lines;
        std::string path;
    };

    void buildControls();
    void buildOutcomeArea();
    void runAction(OperatorAction action, const std::function<void()>& work);
    void showLines();
    void linesChanged();
    void memoEdited();
    void showConfiguration();
    void layoutControls();
    void showOutcome(const JournalRecord& record);
    void showPass(const PassReport& report);
    void passStarting();
    PassDecision betweenNotes(int index, int total, const std::string& path);
    void setPassControls(bool running);
    void showSaveOutcome(const SaveOutcome& outcome);
    void activateListed(QTreeWidgetItem* item);
    void retryListed();
    void openListed();
    void showListedInFolder();
    void copyListedMessage();
    void updateRowActions();
    bool passesFilter(const JournalEntry& entry) const;
    void fitGridColumns();
    QString currentPath() const;
    const std::vector<JournalEntry>& journalEntries();
    std::optional<std::pair<long long, long long>> journalStamp() const;

    std::unique_ptr<Form1Core> m_core;
    StagingTableModel* m_invoiceModel = nullptr;
    StagingTableModel* m_itemsModel = nullptr;
    std::function<std::optional<QString>()> m_chooseFile;
    std::function<void(const QString&)> m_showError;
    std::function<void(const QString&)> m_showInfo;
    std::function<void(const QString&)> m_showFolder;
    std::function<bool(const QString&)> m_ask;
    QString m_lastAdvice;
    QString m_lastFile;
    QString m_archiveFolder;
    QTimer m_refreshTimer;
    IntakeAttention m_attention;
    // The journal as last read, kept up to date with every outcome this
    // window records; read again only when the file changed otherwise.
    std::vector<JournalEntry> m_entries;
    bool m_entriesRead = false;
    std::optional<std::pair<long long, long long>> m_journalStamp;
    bool m_updatingMemo = false;
    bool m_memoRefreshQueued = false;
    bool m_updatingEdits = false;
    bool m_gridFitQueued = false;
    // Pass state.
    bool m_edited = false; // Memo1 holds edits not saved yet
    bool m_passRunning = false;
    bool m_stopRequested = false;
    bool m_closeRequested = false;
    std::string m_retryPath; // a Retry now: the one file the pass takes
    std::optional<SetAside> m_aside;
    std::optional<std::pair<QString, QString>> m_asideFolders;
};

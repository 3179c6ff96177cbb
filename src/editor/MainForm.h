#pragma once

#include "DocumentFile.h"
#include "DocumentHost.h"
#include "FileDialog.h"
#include "FileStamp.h"
#include "TextSearch.h"

#include <memory>
#include <optional>
#include <QMainWindow>
#include <QStringList>

class QAction;
class QPrinter;
class QMenu;
class QMenuBar;
class QStatusBar;

namespace Ui {
class TMainForm;
}

namespace taviro {

class RecoveryKeeper;
class PageLoad;
class PageSearch;
class TFindDialog;
class TLineNumbers;
class TEncodingButton;
class TRichEdit;
class TRsRegistry;
class Tget;

// The main window: one document in RichEdit1, the menu bar, the status line that
// shows the highlighted menu item's hint, and the caption naming the document.
class TMainForm : public QMainWindow, public IDocumentHost {
    Q_OBJECT
public:
    static inline const QString CaptionPrefix = QStringLiteral("Taviro 1.5 ");
    // Where the font preferences are kept in the per-user key store.
    static inline const QString PreferencesKey = QStringLiteral("\\Software\\plomix\\taviro\\");
    static inline const QString FileFilter = QStringLiteral(
        "HTML|*.htm;*.html|All Files|*.*|ASP|*.asp|PHP|*.php;*.php3;*.phtml|Text|*.txt");

    // `params` are the command-line arguments after the program name.
    explicit TMainForm(const QStringList& params = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Controls, named as the rest of the program and the tests know them.
    TRichEdit* RichEdit1 = nullptr;
    QStatusBar* StatusLine = nullptr;
    QMenuBar* MainMenu = nullptr;
    // The document's encoding at the right end of the status line; a click changes it.
    TEncodingButton* EncodingButton = nullptr;
    TFileDialog OpenDialog{TFileDialog::Open};
    TFileDialog SaveDialog{TFileDialog::Save};
    // The font and view preferences live below this component's base key.
    TRsRegistry* reg = nullptr;
    // The View menu's switches, checked while on. Line numbers show in
    // LineNumbers; syntax colours follow SyntaxColours1 (isChecked() and its
    // toggled signal), which the stored preference sets at start-up.
    QAction* LineNumbers1 = nullptr;
    QAction* SyntaxColours1 = nullptr;
    TLineNumbers* LineNumbers = nullptr;
    // Find and Replace: one dialog that stays open beside the page.
    TFindDialog* FindDialog = nullptr;
    // The printer for this run: Print Setup's choices last until the program ends.
    // Made on first use, since asking the print system for its printers can be
    // slow and most runs print nothing.
    QPrinter& Printer();

    // The name as the caption shows it: the path chosen in a file dialog, or
    // the command-line argument as typed.
    const QString& DocumentName() const { return m_documentName; }
    // The same file's absolute path, fixed when the name was assigned: every
    // access to the document's file goes through it. Empty when untitled.
    const QString& documentPath() const { return m_documentPath; }
    // How the document is saved: its encoding and byte-order mark. Load, New and
    // the encoding choice set it.
    const DocumentFile::DocumentFormat& documentFormat() const { return m_format; }
    void setDocumentFormat(const DocumentFile::DocumentFormat& format);

    // The document as the publishing commands reach it.
    QWidget* hostWindow() override { return this; }
    void AssignDocumentName(const QString& name) override;
    void RefreshCaption() override;
    // Asks whether to save a modified document. Ends the calling command with the
    // silent abort on Cancel, and on Yes after saving.
    void PromptSaveChanges() override;
    // Whole-text save and load in the document file format.
    void SaveDocumentTo(const QString& path) override;
    void LoadDocumentFrom(const QString& path, QWidget* dialog = nullptr) override;
    void CancelLoad() override;
    void ClearDocument() override;

    // Commands.
    void FileNewItemClick();
    void FileOpen();
    void FileSave();
    void Save1Click();
    void FileSaveAs();
    void FileSaveAs2Click();
    void FileExit();
    void ExitSave();
    // The status line's encoding choice: reads a named document's file again in
    // `encoding` (after the save question when it is modified); an untitled
    // document keeps its text for the next save in `encoding`.
    void ChooseEncoding(DocumentFile::TextEncoding encoding);

    void ShowHint();

    // Editing, view, font and printing.
    void ApplyFontPreferences();
    void EditUndo();
    void EditCut();
    void EditCopy();
    void EditPaste();
    void WordWrap1Click();
    void Font1Click();
    void FilePrint();
    void FilePrintSetup();

    // View: the line-number gutter and syntax colours, each remembered.
    void ApplyViewPreferences();
    void LineNumbers1Click();
    void SyntaxColours1Click();

    // Search: find, replace and go to a line.
    void Find1Click();
    void Replace1Click();
    void FindNext1Click();
    void FindPrevious1Click();
    void GoToLine1Click();
    // Puts the caret at the start of line `line` (1 for the first) and shows it.
    void goToLine(int line);

    // Help: the manual and the About box.
    void HelpContents();
    void HelpAbout();

    // Preview and upload.
    void AsASP1Click();
    void AsHTML1Click();
    void AsPHP1Click();
    void Upload1Click();

    // Fetching over HTTP. `get` is the Get File dialog, made by the start-up
    // sequence and living for the run; the update check borrows its client.
    Tget* get = nullptr;
    Tget& getFileDialog();
    void GetFile1Click();
    void chkUdatesClick();
    // The shared client is busy: says so in the status line.
    bool refusedWhileFetching();

signals:
    // The main window has closed for good: the program ends.
    void closed();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const QStringList& params);
    void FormShow();
    // True when the window may close; raises the silent abort to keep it open.
    bool FormClose();
    // The save question for a modified document: returns on No (or when there is
    // nothing to save); on Yes runs `save` and then, as on Cancel, ends the
    // calling command with the silent abort.
    void askToSave(void (TMainForm::*save)());
    // Whether the document may be written to `target`, chosen in the Save
    // dialog: another file that exists there is replaced only when the user
    // says so.
    bool mayReplace(const QString& target);

    void connectCommands();
    // The page named on the command line: opened and checked at once; a large
    // one is laid once the window is on screen (finishCommandLinePage).
    void openCommandLinePage(const QString& name);
    void finishCommandLinePage();
    // Reads, decodes and shows the page at `path`, in `encoding` or the one its
    // bytes tell; the document's format follows.
    void loadPage(const QString& path, std::optional<DocumentFile::TextEncoding> encoding,
                  QWidget* dialog = nullptr);
    // Lays and shows a page already opened: with progress and Cancel in the
    // status line while the window is on screen.
    void showPage(PageLoad& load, const QString& path, QWidget* dialog = nullptr);
    void setUpEncodingChoice();
    // Before a page is opened: when a save of it was cut short and left it
    // broken, offers the intact copy kept from before that save.
    void offerInterruptedSave(const QString& path);
    // The safety nets beyond the save itself: a copy of unsaved text against a
    // crash, and a look at the page's file for changes made by other programs.
    void setUpSafetyNets();
    // Once the command that opened `path` (empty: started without a page) has
    // ended: offers text of it that a crash kept from being saved.
    void offerRecoveredTextLater(const QString& path);
    void offerRecoveredText(const QString& path);
    bool isDocumentFile(const QString& path) const;
    // Notes the document's file as it is now, after we read or wrote it.
    void rememberFile();
    // Before the document's own file is written: asks when another program
    // changed or removed it meanwhile (silent abort on No).
    void confirmOverwrite(const QString& path);
    // When the window is activated again: says when the page's file was changed
    // or removed meanwhile, and offers to read a clean page again.
    void checkFileOnDisk();
    // Asks whether the characters `encoding` cannot hold may become "?", naming
    // them, the message ending in `question`; on Yes replaces them as one step
    // for undo. With `switchTo`, that step switches the document to it, and
    // undo switches back. True when nothing needed replacing or on Yes.
    bool replaceLacked(DocumentFile::TextEncoding encoding, const QString& question,
                       const DocumentFile::DocumentFormat* switchTo);
    // Before a save: a character the encoding lacks that came in by any way
    // is not written as "?" unasked. Raises the silent abort on No.
    void keepOnlyWhatTheEncodingHolds();
    void applyStoredFont();
    void setUpView();
    void applyStoredView();
    void storeViewSwitch(const QString& value, bool on);
    void setUpSearch();
    // A search for what the dialog holds; none, said in the dialog, when that
    // cannot be searched for.
    std::optional<TextSearch> dialogSearch();
    // The dialog's replacement for `search`, or nothing after saying why not.
    std::optional<ReplaceTemplate> dialogReplacement(const TextSearch& search);
    void findFromDialog(bool forward);
    void replaceFromDialog();
    void replaceAllFromDialog();
    void reportFind(bool found, bool wrapped, bool forward);
    // Moves the Find dialog off the match just selected.
    void keepMatchInSight();
    void printDocument(QPrinter& printer);
    void connectHints();
    void watchMenuHints(QMenu* menu, bool topLevel);

    std::unique_ptr<Ui::TMainForm> ui;
    std::unique_ptr<QPrinter> m_printer;
    QString m_documentName;
    QString m_documentPath;
    DocumentFile::DocumentFormat m_format;
    bool m_shownBefore = false;
    RecoveryKeeper* m_recovery = nullptr;
    PageSearch* m_search = nullptr;
    // The document's file as we last read or wrote it, and the last change of it
    // the user was told about.
    std::optional<FileStamp> m_fileStamp;
    std::optional<FileStamp> m_stampTold;
    // The large page named on the command line, opened and waiting for the
    // window to be on screen, and its name as typed.
    std::unique_ptr<PageLoad> m_startupLoad;
    QString m_startupName;
    // The page being laid while showPage waits, for CancelLoad.
    PageLoad* m_runningLoad = nullptr;
};

} // namespace taviro

#include "MainForm.h"

#include "Application.h"
#include "DocumentFile.h"
#include "EditorFont.h"
#include "Exceptions.h"
#include "Guard.h"
#include "LoadInProgress.h"
#include "LocalFile.h"
#include "PageLoad.h"
#include "Prompts.h"
#include "Recovery.h"
#include "RichEdit.h"
#include "RsRegistry.h"
#include "ui_MainForm.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPrinter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStatusBar>

#include <utility>

namespace taviro {

namespace {

const QString kSaveQuestion = QStringLiteral("Do you want to save this file?");

MsgResult askSaveQuestion(QWidget* owner) {
    MessageRequest box;
    box.owner = owner;
    box.text = kSaveQuestion;
    box.caption = kSaveQuestion;
    box.buttons = MsgButtons::YesNoCancel;
    box.icon = MsgIcon::Question;
    box.defaultButton = MsgResult::Yes;
    return prompts().messageBox(box);
}

} // namespace

TMainForm::TMainForm(const QStringList& params, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>()) {
    ui->setupUi(this);
    RichEdit1 = ui->RichEdit1;
    StatusLine = ui->StatusLine;
    MainMenu = ui->MainMenu;

    QFont designFont = EditorFont::withFace(RichEdit1->font(), QStringLiteral("Impact"));
    designFont.setPixelSize(13);
    RichEdit1->setFont(designFont);

    reg = new TRsRegistry(this);
    reg->BaseKey = PreferencesKey;

    OpenDialog.Filter = FileFilter;
    SaveDialog.Filter = FileFilter;
    SaveDialog.DefaultExt = QStringLiteral("htm");

    setUpView();
    setUpSearch();
    connectCommands();
    setUpEncodingChoice();
    setUpSafetyNets();
    FormCreate(params);
}

TMainForm::~TMainForm() = default;

void TMainForm::connectCommands() {
    const auto command = [this](QAction* action, void (TMainForm::*handler)()) {
        // Every command goes through here. None starts while a page loads
        // (guarded() drops it), nor before the page named on the command line
        // has begun to load: it would act on the empty document the page is
        // about to replace.
        connect(action, &QAction::triggered, this, guarded([this, handler] {
                    if (!m_startupLoad)
                        (this->*handler)();
                }));
    };
    command(ui->FileNewItem, &TMainForm::FileNewItemClick);
    command(ui->FileOpenItem, &TMainForm::FileOpen);
    command(ui->FileSaveItem, &TMainForm::FileSave);
    command(ui->FileSaveAsItem, &TMainForm::FileSaveAs);
    command(ui->FileExitItem, &TMainForm::FileExit);
    command(ui->FilePrintItem, &TMainForm::FilePrint);
    command(ui->FilePrintSetupItem, &TMainForm::FilePrintSetup);
    command(ui->EditUndoItem, &TMainForm::EditUndo);
    command(ui->EditCutItem, &TMainForm::EditCut);
    command(ui->EditCopyItem, &TMainForm::EditCopy);
    command(ui->EditPasteItem, &TMainForm::EditPaste);
    command(ui->WordWrap1, &TMainForm::WordWrap1Click);
    command(ui->Font1, &TMainForm::Font1Click);
    command(ui->LineNumbers1, &TMainForm::LineNumbers1Click);
    command(ui->SyntaxColours1, &TMainForm::SyntaxColours1Click);
    command(ui->Find1, &TMainForm::Find1Click);
    command(ui->Replace1, &TMainForm::Replace1Click);
    command(ui->FindNext1, &TMainForm::FindNext1Click);
    command(ui->FindPrevious1, &TMainForm::FindPrevious1Click);
    command(ui->GoToLine1, &TMainForm::GoToLine1Click);
    command(ui->GetFile1, &TMainForm::GetFile1Click);
    command(ui->chkUdates, &TMainForm::chkUdatesClick);
    command(ui->HelpContentsItem, &TMainForm::HelpContents);
    command(ui->HelpAboutItem, &TMainForm::HelpAbout);
    command(ui->AsASP1, &TMainForm::AsASP1Click);
    command(ui->AsHTML1, &TMainForm::AsHTML1Click);
    command(ui->AsPHP1, &TMainForm::AsPHP1Click);
    command(ui->Upload1, &TMainForm::Upload1Click);
}

void TMainForm::FormCreate(const QStringList& params) {
    // A failing step skips the rest; the window opens all the same.
    runGuarded([&] {
        connect(&Application(), &TApplication::OnHint, this, guarded([this] { ShowHint(); }));
        connectHints();
        applyStoredFont();
        applyStoredView();
        if (!params.isEmpty())
            openCommandLinePage(params.constFirst());
        else
            offerRecoveredTextLater(QString());
        RefreshCaption();
    });
}

void TMainForm::openCommandLinePage(const QString& name) {
    // Opened and checked now, before the window appears: a page that cannot be
    // opened, or is refused, is reported first, and the window opens untitled.
    offerInterruptedSave(name);
    auto load = std::make_unique<PageLoad>(name);
    if (load->isLarge()) {
        // Laid once the window is on screen, with the progress and Cancel of
        // File > Open; the window does not wait for it.
        m_startupLoad = std::move(load);
        m_startupName = name;
        return;
    }
    setDocumentFormat(load->into(RichEdit1));
    // Kept as typed: a relative path stays relative in the caption.
    AssignDocumentName(name);
    RichEdit1->setModified(false);
    offerRecoveredTextLater(name);
}

void TMainForm::finishCommandLinePage() {
    const std::unique_ptr<PageLoad> load = std::move(m_startupLoad);
    const QString name = std::exchange(m_startupName, QString());
    // Closed before the page could begin: nothing to show it in.
    if (!load || !isVisible())
        return;
    showPage(*load, name);
    AssignDocumentName(name);
    RichEdit1->setModified(false);
    RefreshCaption();
    offerRecoveredText(QFileInfo(name).absoluteFilePath());
}

void TMainForm::FormShow() {
    RefreshCaption();
    if (!m_shownBefore) {
        m_shownBefore = true;
        // Start-up fills the editor before it has its size: in the small frame
        // of an editor never shown, a line of a large font is taller than the
        // view, and keeping the caret in sight scrolls a first line that wraps
        // part-way out. Now that the editor has its real size, the page opens
        // at its top, as with File > Open.
        RichEdit1->verticalScrollBar()->setValue(0);
        RichEdit1->horizontalScrollBar()->setValue(0);
        if (m_startupLoad) {
            // After the show has been handled, so that the window is painted
            // while the page loads.
            QMetaObject::invokeMethod(
                this, [this] { runGuarded([this] { finishCommandLinePage(); }); },
                Qt::QueuedConnection);
        }
    }
}

void TMainForm::AssignDocumentName(const QString& name) {
    m_documentName = name;
    // The file is reached by its absolute path from now on: the name may be
    // relative, as typed on the command line, and the current folder moves
    // with the file dialogs.
    m_documentPath = name.isEmpty() ? QString() : QFileInfo(name).absoluteFilePath();
    rememberFile();
}

void TMainForm::RefreshCaption() {
    setWindowTitle(CaptionPrefix + m_documentName);
}

void TMainForm::ShowHint() {
    StatusLine->showMessage(Application().Hint());
}

// --- status-line hints ---------------------------------------------------------

void TMainForm::connectHints() {
    connect(MainMenu, &QMenuBar::hovered, this,
            [](QAction* action) { Application().setHint(longHint(action->statusTip())); });
    for (QAction* action : MainMenu->actions()) {
        if (action->menu())
            watchMenuHints(action->menu(), true);
    }
}

void TMainForm::watchMenuHints(QMenu* menu, bool topLevel) {
    // A sub-menu's hint is designed on the menu; its item in the parent menu is
    // what gets highlighted.
    menu->menuAction()->setStatusTip(menu->statusTip());
    connect(menu, &QMenu::hovered, this,
            [](QAction* action) { Application().setHint(longHint(action->statusTip())); });
    if (topLevel) {
        // Closing the menu, by a choice or by leaving it, empties the line.
        connect(menu, &QMenu::aboutToHide, this, [] { Application().setHint(QString()); });
    }
    // QMenu announces no highlight for separators, yet the line must empty there.
    menu->installEventFilter(this);
    for (QAction* action : menu->actions()) {
        if (action->menu())
            watchMenuHints(action->menu(), false);
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            const auto* move = static_cast<QMouseEvent*>(event);
            const QAction* under = menu->actionAt(move->position().toPoint());
            if (under && under->isSeparator())
                Application().setHint(QString());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::event(QEvent* event) {
    // Qt's own status tips would write to the status line behind the hint's back.
    if (event->type() == QEvent::StatusTip)
        return true;
    // Not from inside the activation: a box shown there would be activated in turn.
    if (event->type() == QEvent::WindowActivate)
        QMetaObject::invokeMethod(this, guarded([this] { checkFileOnDisk(); }),
                                  Qt::QueuedConnection);
    return QMainWindow::event(event);
}

// --- the document ---------------------------------------------------------------

void TMainForm::SaveDocumentTo(const QString& path) {
    confirmOverwrite(path);
    keepOnlyWhatTheEncodingHolds();
    DocumentFile::save(
        path, [this] { return RichEdit1->textPieces(); }, m_format);
    if (isDocumentFile(path))
        rememberFile();
}

void TMainForm::loadPage(const QString& path, std::optional<DocumentFile::TextEncoding> encoding,
                         QWidget* dialog) {
    // Opened first: a file that cannot be opened leaves the editor as it was.
    PageLoad load(path, encoding);
    showPage(load, path, dialog);
}

void TMainForm::showPage(PageLoad& load, const QString& path, QWidget* dialog) {
    if (!isVisible()) {
        // No window on screen to keep alive.
        setDocumentFormat(load.into(RichEdit1));
        return;
    }
    LoadInProgress shown(
        *this, QFileInfo(path).fileName(), [&load] { load.cancel(); }, dialog);
    m_runningLoad = &load;
    const auto forget = qScopeGuard([this] { m_runningLoad = nullptr; });
    setDocumentFormat(load.into(RichEdit1, this, shown.feedback()));
    if (isDocumentFile(path))
        rememberFile();
}

void TMainForm::LoadDocumentFrom(const QString& path, QWidget* dialog) {
    offerInterruptedSave(path);
    loadPage(path, std::nullopt, dialog);
    offerRecoveredTextLater(path);
}

void TMainForm::CancelLoad() {
    if (m_runningLoad)
        m_runningLoad->cancel();
}

void TMainForm::ClearDocument() {
    RichEdit1->replaceText(QString());
    setDocumentFormat(DocumentFile::newDocumentFormat());
    RichEdit1->setModified(false);
}

void TMainForm::askToSave(void (TMainForm::*save)()) {
    if (!RichEdit1->Modified())
        return;
    switch (askSaveQuestion(this)) {
    case MsgResult::No:
        return;
    case MsgResult::Yes:
        // The save is all that happens; the user gives the command again.
        (this->*save)();
        Abort();
    default:
        Abort();
    }
}

void TMainForm::PromptSaveChanges() {
    askToSave(&TMainForm::Save1Click);
}

void TMainForm::FileNewItemClick() {
    PromptSaveChanges();
    AssignDocumentName(QString());
    ClearDocument();
    RefreshCaption();
}

void TMainForm::FileOpen() {
    PromptSaveChanges();
    if (!OpenDialog.Execute(this))
        return;
    LoadDocumentFrom(OpenDialog.FileName);
    AssignDocumentName(OpenDialog.FileName);
    OpenDialog.MoveToChosenFolder();
    RichEdit1->setFocus();
    RichEdit1->setModified(false);
    // The dialog offers no read-only choice, so an opened file is always editable.
    RichEdit1->setReadOnly(false);
    RefreshCaption();
}

void TMainForm::FileSave() {
    if (m_documentName.isEmpty()) {
        FileSaveAs2Click();
    } else {
        SaveDocumentTo(m_documentPath);
        RichEdit1->setModified(false);
    }
    RefreshCaption();
}

void TMainForm::Save1Click() {
    FileSave();
}

bool TMainForm::mayReplace(const QString& target) {
    const QFileInfo info(target);
    // The document's own file, by whatever path, is saved over without a
    // question, as Save does; so is a name nothing holds yet.
    if (!info.exists() || info.isDir() || isSameFile(target, m_documentPath))
        return true;
    // The Save dialog proposes the last name chosen in it, even after New:
    // Enter there must not replace another page unasked.
    MessageRequest box;
    box.owner = this;
    box.text = QStringLiteral("%1 already exists. Do you want to replace it?").arg(target);
    box.caption = Application().Title;
    box.buttons = MsgButtons::YesNo;
    box.icon = MsgIcon::Question;
    box.defaultButton = MsgResult::No;
    return prompts().messageBox(box) == MsgResult::Yes;
}

void TMainForm::FileSaveAs() {
    if (SaveDialog.Execute(this) && mayReplace(SaveDialog.FileName)) {
        SaveDocumentTo(SaveDialog.FileName);
        AssignDocumentName(SaveDialog.FileName);
        SaveDialog.MoveToChosenFolder();
        RichEdit1->setModified(false);
    }
    RefreshCaption();
}

void TMainForm::FileSaveAs2Click() {
    FileSaveAs();
}

void TMainForm::FileExit() {
    close();
}

// --- closing --------------------------------------------------------------------

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    runGuarded([this] { FormShow(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool mayClose = false;
    runGuarded([&] { mayClose = FormClose(); });
    if (!mayClose) {
        // A close event starts accepted; without this the text would be lost.
        event->ignore();
        return;
    }
    event->accept();
    // The text was saved or given up: no copy of it is to outlive the program.
    m_recovery->discard();
    m_recovery->waitUntilWritten();
    emit closed();
}

bool TMainForm::FormClose() {
    // On Yes, ExitSave asks for the close again once this one has ended.
    askToSave(&TMainForm::ExitSave);
    return true;
}

void TMainForm::ExitSave() {
    if (m_documentName.isEmpty()) {
        if (!SaveDialog.Execute(this) || !mayReplace(SaveDialog.FileName))
            return;
        SaveDocumentTo(SaveDialog.FileName);
        AssignDocumentName(SaveDialog.FileName);
        SaveDialog.MoveToChosenFolder();
    } else {
        SaveDocumentTo(m_documentPath);
    }
    RichEdit1->setModified(false);
    // close() does nothing from inside the close event that is running now; ask
    // again once it has ended. The flag is clear, so that request goes through.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

} // namespace taviro

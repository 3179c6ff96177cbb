// The Search menu: find and replace through one dialog that stays open beside
// the page, finding again from the keyboard, and going to a line.

#include "FindDialog.h"
#include "Guard.h"
#include "MainForm.h"
#include "PageSearch.h"
#include "RichEdit.h"
#include "ui_MainForm.h"

#include <optional>
#include <QInputDialog>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace taviro {

namespace {

const QString kNotFound = QStringLiteral("not found");
const QString kWrappedToTop =
    QStringLiteral("Passed the end of the page; searched on from the top");
const QString kWrappedToBottom =
    QStringLiteral("Passed the start of the page; searched on from the bottom");

// A selection short enough to be what the user wants to find, on one line.
constexpr int kLongestSeed = 200;

} // namespace

void TMainForm::setUpSearch() {
    FindDialog = new TFindDialog(this);
    m_search = new PageSearch(RichEdit1);
    // The dialog's buttons are commands like the menu's: none while a page loads.
    connect(FindDialog, &TFindDialog::findNextClicked, this,
            guarded([this] { findFromDialog(true); }));
    connect(FindDialog, &TFindDialog::findPreviousClicked, this,
            guarded([this] { findFromDialog(false); }));
    connect(FindDialog, &TFindDialog::replaceClicked, this,
            guarded([this] { replaceFromDialog(); }));
    connect(FindDialog, &TFindDialog::replaceAllClicked, this,
            guarded([this] { replaceAllFromDialog(); }));
    // The menu's keys work in the dialog too: F6 finds again from there.
    FindDialog->addActions({ui->Find1, ui->Replace1, ui->FindNext1, ui->FindPrevious1});
    // A note of where a search went ("not found", passed the end) is about
    // the page it was made in; another page starts with the line as it was.
    connect(RichEdit1, &TRichEdit::documentComing, this, [this] { ShowHint(); });
}

namespace {

QString seedFrom(const TRichEdit& edit, bool regularExpression) {
    const QString selected = edit.selectedText();
    if (selected.isEmpty() || selected.size() > kLongestSeed || selected.contains(u'\n'))
        return QString();
    return regularExpression ? QRegularExpression::escape(selected) : selected;
}

} // namespace

void TMainForm::Find1Click() {
    FindDialog->showFor(TFindDialog::Mode::Find,
                        seedFrom(*RichEdit1, FindDialog->options().regularExpression));
}

void TMainForm::Replace1Click() {
    FindDialog->showFor(TFindDialog::Mode::Replace,
                        seedFrom(*RichEdit1, FindDialog->options().regularExpression));
}

void TMainForm::FindNext1Click() {
    // Nothing sought yet: ask what.
    if (FindDialog->findText().isEmpty())
        Find1Click();
    else
        findFromDialog(true);
}

void TMainForm::FindPrevious1Click() {
    if (FindDialog->findText().isEmpty())
        Find1Click();
    else
        findFromDialog(false);
}

std::optional<TextSearch> TMainForm::dialogSearch() {
    TextSearch search(FindDialog->findText(), FindDialog->options());
    if (search.isValid())
        return search;
    // Said where the pattern can be mended, even when the search came from a key.
    if (!FindDialog->isVisible())
        FindDialog->showFor(FindDialog->mode());
    FindDialog->sayPatternError(search.error(), search.errorOffset());
    return std::nullopt;
}

std::optional<ReplaceTemplate> TMainForm::dialogReplacement(const TextSearch& search) {
    ReplaceTemplate with(FindDialog->replaceText(), search, FindDialog->options());
    if (!with.isValid()) {
        FindDialog->say(with.error());
        return std::nullopt;
    }
    return with;
}

void TMainForm::reportFind(bool found, bool wrapped, bool forward) {
    if (!found) {
        FindDialog->say(kNotFound);
        // From a key with the dialog closed, the status line says it instead.
        if (!FindDialog->isVisible())
            StatusLine->showMessage(kNotFound);
        return;
    }
    FindDialog->say(QString());
    keepMatchInSight();
    if (wrapped)
        StatusLine->showMessage(forward ? kWrappedToTop : kWrappedToBottom);
    else
        ShowHint();
}

void TMainForm::keepMatchInSight() {
    // The match is put in the middle of the view, where a dialog opened over
    // the window sits: it moves aside, so the user sees what was found.
    const QTextCursor selection = RichEdit1->textCursor();
    QTextCursor start = selection;
    start.setPosition(selection.selectionStart());
    QTextCursor end = selection;
    end.setPosition(selection.selectionEnd());
    const QRect shown = RichEdit1->cursorRect(start).united(RichEdit1->cursorRect(end));
    const QWidget* view = RichEdit1->viewport();
    FindDialog->stayClearOf(QRect(view->mapToGlobal(shown.topLeft()), shown.size()));
}

void TMainForm::findFromDialog(bool forward) {
    const std::optional<TextSearch> search = dialogSearch();
    if (!search)
        return;
    const PageSearch::Outcome outcome = m_search->find(*search, forward);
    reportFind(outcome.found, outcome.wrapped, forward);
}

void TMainForm::replaceFromDialog() {
    const std::optional<TextSearch> search = dialogSearch();
    if (!search)
        return;
    const std::optional<ReplaceTemplate> with = dialogReplacement(*search);
    if (!with)
        return;
    bool replaced = false;
    const PageSearch::Outcome outcome = m_search->replace(*search, *with, replaced);
    reportFind(outcome.found, outcome.wrapped, true);
}

void TMainForm::replaceAllFromDialog() {
    const std::optional<TextSearch> search = dialogSearch();
    if (!search)
        return;
    const std::optional<ReplaceTemplate> with = dialogReplacement(*search);
    if (!with)
        return;
    const qsizetype count = m_search->replaceAll(*search, *with);
    if (count == 0)
        FindDialog->say(kNotFound);
    else if (count == 1)
        FindDialog->say(QStringLiteral("Replaced 1 occurrence"));
    else
        FindDialog->say(QStringLiteral("Replaced %1 occurrences").arg(count));
}

void TMainForm::GoToLine1Click() {
    const int lines = RichEdit1->document()->blockCount();
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("GoToLine"));
    dialog.setWindowTitle(QStringLiteral("Go to Line"));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setLabelText(QStringLiteral("Line number (1 to %1):").arg(lines));
    dialog.setIntRange(1, lines);
    dialog.setIntValue(RichEdit1->textCursor().blockNumber() + 1);
    if (dialog.exec() != QDialog::Accepted)
        return;
    goToLine(dialog.intValue());
}

void TMainForm::goToLine(int line) {
    const QTextBlock block = RichEdit1->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return;
    RichEdit1->setTextCursor(QTextCursor(block));
    // In the middle of the view where the page allows, so what comes before
    // and after the line shows too.
    RichEdit1->centerCursor();
    RichEdit1->ensureCursorVisible();
    RichEdit1->setFocus();
}

} // namespace taviro

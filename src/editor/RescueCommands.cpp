// What the main window does when a page's text was put at risk: a save cut
// short, a crash before the text was saved, another program writing the file.

#include "Exceptions.h"
#include "Guard.h"
#include "MainForm.h"
#include "Prompts.h"
#include "Recovery.h"
#include "RichEdit.h"
#include "SaveJournal.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>

namespace taviro {

namespace {

// Every rescue prompt is built here or by notice below, so all of them share one caption;
// defaultButton is the answer the box starts on.
MessageRequest question(QWidget* owner, const QString& text, MsgButtons buttons,
                        MsgResult defaultButton) {
    MessageRequest box;
    box.owner = owner;
    box.caption = QStringLiteral("Taviro");
    box.icon = MsgIcon::Question;
    box.buttons = buttons;
    box.defaultButton = defaultButton;
    box.text = text;
    return box;
}

// An Ok-only box with no icon, for news that asks nothing of the user.
MessageRequest notice(QWidget* owner, const QString& text) {
    MessageRequest box;
    box.owner = owner;
    box.caption = QStringLiteral("Taviro");
    box.icon = MsgIcon::None;
    box.buttons = MsgButtons::Ok;
    box.text = text;
    return box;
}

} // namespace

// --- a save that was cut short ----------------------------------------------------

void TMainForm::offerInterruptedSave(const QString& path) {
    // No prompt when the journal holds no interrupted save for this path.
    const std::optional<SaveJournal::Interrupted> save = SaveJournal::interruptedSaveOf(path);
    if (!save)
        return;
    const QString text =
        QStringLiteral("Taviro was stopped while it saved %1, so the file may hold only part of "
                       "the page. A copy of the page as it was before that save was kept.\n\n"
                       "Yes puts that copy back in place of the file. No keeps the file as it "
                       "is and deletes the copy. Cancel leaves both for later.")
            .arg(save->target);
    // Yes is the default and puts the kept copy back; any other answer than Yes or No, Cancel
    // included, ends in Abort() with both the file and the kept copy left untouched.
    switch (prompts().messageBox(question(this, text, MsgButtons::YesNoCancel, MsgResult::Yes))) {
    case MsgResult::Yes:
        SaveJournal::restore(*save);
        return;
    case MsgResult::No:
        SaveJournal::discard(*save);
        return;
    default:
        Abort();
    }
}

// --- text a crash kept from being saved -------------------------------------------

void TMainForm::setUpSafetyNets() {
    // The lambda reads m_documentPath and m_format when it is called, not now, so the keeper gets
    // the page as it is at that moment rather than as it was at set-up.
    m_recovery = new RecoveryKeeper(
        RichEdit1,
        [this] {
            return RecoveryKeeper::Page{m_documentPath, m_format};
        },
        this);
}

void TMainForm::offerRecoveredTextLater(const QString& path) {
    // Made absolute so that find and isDocumentFile compare like with like; an empty path stays
    // empty and stands for an untitled page.
    const QString page = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    // Queued, so the offer runs from the event loop once the current work, such as the open that
    // called this, is done.
    QMetaObject::invokeMethod(this, guarded([this, page] { offerRecoveredText(page); }),
                              Qt::QueuedConnection);
}

void TMainForm::offerRecoveredText(const QString& path) {
    // Only while the document is still what was opened, untouched.
    if (RichEdit1->Modified() ||
        (path.isEmpty() ? !m_documentPath.isEmpty() || !RichEdit1->document()->isEmpty()
                        : !isDocumentFile(path)))
        return;
    // By here the editor holds either the opened file untouched or an empty untitled page, so
    // replacing its text loses nothing.
    const std::optional<RecoveryKeeper::Found> found = RecoveryKeeper::find(path);
    if (!found)
        return;
    const QString when = QLocale().toString(found->written.toLocalTime(), QLocale::ShortFormat);
    const QString text =
        path.isEmpty()
            ? QStringLiteral("Taviro ended on %1 before an untitled page was saved, and kept its "
                             "text.\n\nYes shows that text (it is not saved until you save it). "
                             "No deletes it. Cancel keeps it for later.")
                  .arg(when)
            : QStringLiteral("Taviro ended on %2 before the changes to %1 were saved, and kept "
                             "the changed text.\n\nYes shows that text (it is not saved until you "
                             "save it). No deletes it and keeps the file as it is. Cancel keeps it "
                             "for later.")
                  .arg(found->page, when);
    switch (prompts().messageBox(question(this, text, MsgButtons::YesNoCancel, MsgResult::Yes))) {
    case MsgResult::Yes: {
        // The copy is read only after Yes; when it cannot be read, the exception names the copy's
        // file and the editor keeps its text.
        const std::optional<QString> kept = RecoveryKeeper::textOf(*found);
        if (!kept)
            throw Exception(QStringLiteral("Cannot open file %1").arg(found->file));
        RichEdit1->replaceText(*kept);
        setDocumentFormat(found->format);
        // Marked modified so the recovered text counts as unsaved, as the prompt told the user.
        RichEdit1->setModified(true);
        // The kept copy goes once this program has a copy of its own.
        m_recovery->replaces(*found);
        // replaces must come before copyNow: the found copy is removed only once the next copy of
        // this program is on disk, and copyNow asks for that copy without waiting the delay.
        m_recovery->copyNow();
        return;
    }
    case MsgResult::No:
        // No deletes the kept copy; Cancel, and any other answer, leaves it on disk.
        RecoveryKeeper::remove(*found);
        return;
    default:
        return;
    }
}

// --- another program and the page's file ------------------------------------------

bool TMainForm::isDocumentFile(const QString& path) const {
    // An untitled page matches no path at all.
    return !m_documentPath.isEmpty() && QFileInfo(path).absoluteFilePath() == m_documentPath;
}

void TMainForm::rememberFile() {
    // Run once page and file agree, after a load, a save or the reload below, so the stamp taken
    // here becomes the reference and earlier reports are forgotten.
    m_stampTold.reset();
    if (m_documentPath.isEmpty())
        m_fileStamp.reset();
    else
        m_fileStamp = FileStamp::of(m_documentPath);
}

void TMainForm::confirmOverwrite(const QString& path) {
    // Only a save over the page's own file, which existed when last remembered, is checked; a Save
    // As elsewhere or a file that is new asks nothing.
    if (!isDocumentFile(path) || !m_fileStamp || !m_fileStamp->exists)
        return;
    const FileStamp now = FileStamp::of(path);
    if (now == *m_fileStamp)
        return;
    const QString text =
        now.exists ? QStringLiteral("%1 was changed by another program. Overwrite it?").arg(path)
                   : QStringLiteral("%1 was removed by another program. Save it again?").arg(path);
    // Overwriting another program's text is what needs care; writing a removed
    // page again loses nothing.
    const MsgResult safe = now.exists ? MsgResult::No : MsgResult::Yes;
    // Any answer but Yes calls Abort().
    if (prompts().messageBox(question(this, text, MsgButtons::YesNo, safe)) != MsgResult::Yes)
        Abort();
}

void TMainForm::checkFileOnDisk() {
    // Not over a dialog, and only for a page whose file we know.
    if (!isActiveWindow() || QApplication::activeModalWidget() || !m_fileStamp ||
        !m_fileStamp->exists)
        return;
    const FileStamp now = FileStamp::of(m_documentPath);
    // m_stampTold keeps one change from being reported twice: with stamp S remembered and the file
    // now at T, the first check reports T and stores it, later checks that see T return here, and
    // a further change to U is reported.
    if (now == *m_fileStamp || (m_stampTold && now == *m_stampTold))
        return;
    m_stampTold = now;
    if (!now.exists) {
        prompts().messageBox(
            notice(this, QStringLiteral("%1 was removed by another program. Save writes it again.")
                             .arg(m_documentPath)));
    } else if (RichEdit1->Modified()) {
        prompts().messageBox(
            notice(this, QStringLiteral("%1 was changed by another program. Your changes are kept; "
                                        "saving them asks before it overwrites the file.")
                             .arg(m_documentPath)));
    } else if (prompts().messageBox(
                   question(this,
                            QStringLiteral("%1 was changed by another program. Read it again?")
                                .arg(m_documentPath),
                            MsgButtons::YesNo, MsgResult::Yes)) == MsgResult::Yes) {
        // Reloaded with no format given, then marked clean and its stamp remembered, so the other
        // program's file becomes the new reference.
        loadPage(m_documentPath, std::nullopt);
        RichEdit1->setModified(false);
        rememberFile();
    }
}

} // namespace taviro

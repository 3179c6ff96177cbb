// What the main window offers when a page's text was put at risk: a save that
// was cut short.

#include "Exceptions.h"
#include "MainForm.h"
#include "Prompts.h"
#include "SaveJournal.h"

namespace taviro {

void TMainForm::offerInterruptedSave(const QString& path) {
    const std::optional<SaveJournal::Interrupted> save = SaveJournal::interruptedSaveOf(path);
    if (!save)
        return;
    MessageRequest box;
    box.owner = this;
    box.caption = QStringLiteral("Taviro");
    box.icon = MsgIcon::Question;
    box.buttons = MsgButtons::YesNoCancel;
    box.defaultButton = MsgResult::Yes;
    box.text = QStringLiteral("Taviro was stopped while it saved %1, so the file may hold only "
                              "part of the page. A copy of the page as it was before that save "
                              "was kept.\n\nYes puts that copy back in place of the file. No "
                              "keeps the file as it is and deletes the copy. Cancel leaves both "
                              "for later.")
                   .arg(save->target);
    switch (prompts().messageBox(box)) {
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

} // namespace taviro

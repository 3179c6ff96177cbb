// The main window's commands that fetch over HTTP: Get File and the update check.
#include "Application.h"
#include "Gf.h"
#include "MainForm.h"
#include "NMHTTP.h"
#include "RichEdit.h"
#include "UpdateCheck.h"

#include <QStatusBar>

namespace taviro {

Tget& TMainForm::getFileDialog() {
    // A window built without the start-up sequence makes its own on first use.
    if (!get)
        get = new Tget(*this, this);
    return *get;
}

bool TMainForm::refusedWhileFetching() {
    // The update check waits on the shared client: neither a fetch nor a second
    // check could start. Said in the status line, as a box would open a loop of
    // its own inside the running check's wait.
    if (!getFileDialog().NMHTTP1->Busy())
        return false;
    StatusLine->showMessage(Application().displayText(TNMHTTP::BusyMessage), 5000);
    return true;
}

void TMainForm::GetFile1Click() {
    // Refused before the document is given up for it.
    if (refusedWhileFetching())
        return;
    PromptSaveChanges();
    AssignDocumentName(QString());
    ClearDocument();
    RefreshCaption();
    // Whichever way the dialog closes, the command ends then; a fetch that never
    // happened leaves the empty untitled document.
    getFileDialog().exec();
}

void TMainForm::chkUdatesClick() {
    if (refusedWhileFetching())
        return;
    CheckForUpdates(*getFileDialog().NMHTTP1, this);
}

} // namespace taviro

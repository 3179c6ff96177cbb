#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace taviro {

// An Open or Save dialog that remembers, between showings, the file name and the
// filter entry last chosen in it.
class TFileDialog {
public:
    enum DialogKind { Open, Save };

    explicit TFileDialog(DialogKind kind) : Kind(kind) {}

    DialogKind Kind;
    // Pairs of description and patterns, all separated by "|"; patterns within
    // one entry separated by ";".
    QString Filter;
    int FilterIndex = 1; // 1-based, as the entries are counted in Filter
    QString FileName;    // the chosen full path
    QString DefaultExt;  // without the dot; added to a name typed without one

    // Shows the dialog; returns true when the user confirmed a file.
    bool Execute(QWidget* owner);

    // Makes the chosen file's folder the process's current directory, where
    // later relative names (the work files, the manual) are resolved. The
    // commands do it once the file was opened or saved: a failed Open or Save
    // leaves it where it was.
    void MoveToChosenFolder() const;

    // "HTML|*.htm;*.html|All Files|*.*" -> {"HTML (*.htm *.html)", "All Files (*)"}.
    static QStringList qtNameFilters(const QString& filter);
};

} // namespace taviro

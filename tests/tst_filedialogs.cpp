// The Open and Save dialogs as the user meets them: Qt's real file dialog.

#include "Application.h"
#include "FileDialog.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

namespace {

// Types a name into the dialog's file name box and confirms it.
void typeAndAccept(QFileDialog* dialog, const QString& name, QStringList* filtersSeen = nullptr,
                   QString* selectedFilter = nullptr, const QString& chooseFilter = {},
                   const QString& proposed = {}) {
    // The offered filters are read before anything is changed, so the caller sees what the program
    // set up rather than what this helper chose.
    if (filtersSeen)
        *filtersSeen = dialog->nameFilters();
    if (selectedFilter)
        *selectedFilter = dialog->selectedNameFilter();
    // chooseFilter is a whole Qt entry such as "PHP (*.php *.php3 *.phtml)", picked as a user
    // would pick it from the type list.
    if (!chooseFilter.isEmpty())
        dialog->selectNameFilter(chooseFilter);
    // "fileNameEdit" is the object name of the name box in Qt's widget-based file dialog.
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    // The dialog fills in the name it proposes once its folder has been read;
    // typing before that would be overwritten, for a user as for the test.
    if (!proposed.isEmpty())
        QVERIFY(QTest::qWaitFor([&] { return edit->text() == proposed; }));
    // As a user types it: into the focused name box, which also clears the file
    // list's selection of the proposed name.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // Focus arrives through events, so the helper waits until the box really has it before setting
    // the text.
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    edit->setText(name);
    // accept is virtual, so the call through QDialog still reaches the file dialog's own accept,
    // which takes the typed text as the chosen name.
    static_cast<QDialog*>(dialog)->accept();
}

} // namespace

// Drives the real QFileDialog that the main form shows, answering it with whenModal callbacks
// instead of ScriptedPrompts.
class FileDialogs : public QObject {
    Q_OBJECT
private slots:
    // The title is the caption of the error box and the replace question met in these flows.
    void initTestCase() { Application().Title = "Taviro"; }
    void filterEntries_data();
    void filterEntries();
    void openAcceptsATypedNameThatDoesNotExist();
    void saveAddsHtmAndAsksBeforeReplacing();
    void openAddsNoExtension();
    void filterEntryChosenIsOfferedAgain();
};

void FileDialogs::filterEntries_data() {
    // Each row maps a filter in "description|patterns" form to the list QFileDialog takes, one
    // "description (patterns)" entry per pair.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("qt");
    // The expected list shows pattern lists joined by blanks, and the All Files entry offered as
    // "*".
    QTest::newRow("the program's")
        << TMainForm::FileFilter
        << QStringList{"HTML (*.htm *.html)", "All Files (*)", "ASP (*.asp)",
                       "PHP (*.php *.php3 *.phtml)", "Text (*.txt)"};
    QTest::newRow("one entry") << "Text|*.txt" << QStringList{"Text (*.txt)"};
    // A description with no pattern after it makes no entry, so "A|*.a|B" yields only "A (*.a)".
    QTest::newRow("dangling description ignored") << "A|*.a|B" << QStringList{"A (*.a)"};
    QTest::newRow("empty") << "" << QStringList{};
}

void FileDialogs::filterEntries() {
    QFETCH(QString, filter);
    QFETCH(QStringList, qt);
    QCOMPARE(TFileDialog::qtNameFilters(filter), qt);
}

// Open must let a missing name through the dialog; the failure then shows in an error box, not
// inside the dialog.
void FileDialogs::openAcceptsATypedNameThatDoesNotExist() {
    WorkDir dir;
    // The typed name points into an existing folder, "sub", but names no file there.
    QDir(dir.path()).mkdir("sub");
    TMainForm form;
    form.show();
    QStringList filters;
    QString selected;
    // Both callbacks are armed before the trigger. The first answers the file dialog, and the
    // second the error box that follows it.
    const auto chooseName = whenModal<QFileDialog>([&](QFileDialog* d) {
        typeAndAccept(d, dir.file("sub/nothere.htm"), &filters, &selected);
    });
    // The open fails where the user can see why, not silently in the dialog.
    const auto acceptError = whenModal<QMessageBox>([](QMessageBox* box) { box->accept(); });
    // The whole open runs modally inside trigger, so the checks below run after both boxes have
    // closed.
    form.findChild<QAction*>("FileOpenItem")->trigger();

    // OpenDialog keeps the typed name even though nothing could be opened.
    QCOMPARE(form.OpenDialog.FileName, dir.file("sub/nothere.htm"));
    // Nothing was opened: the current folder stays where it was.
    QCOMPARE(QDir::currentPath(), QFileInfo(dir.path()).canonicalFilePath());
    QCOMPARE(filters, TFileDialog::qtNameFilters(TMainForm::FileFilter));
    // With no earlier choice, the first entry, HTML, is preselected.
    QCOMPARE(selected, QString("HTML (*.htm *.html)"));
    QCOMPARE(form.DocumentName(), QString());
}

void FileDialogs::saveAddsHtmAndAsksBeforeReplacing() {
    WorkDir dir;
    writeBytes(dir.file("exists.htm"), "old");
    TMainForm form;
    form.show();
    // Typing makes the document modified, so Save As has something to write.
    QTest::keyClicks(form.RichEdit1, "new");

    // "page" has no extension. The save writes "page.htm", and nothing under the bare name, as the
    // next checks show.
    const auto firstSave =
        whenModal<QFileDialog>([&](QFileDialog* d) { typeAndAccept(d, dir.file("page")); });
    form.findChild<QAction*>("FileSaveAsItem")->trigger();
    QCOMPARE(form.DocumentName(), dir.file("page.htm"));
    QCOMPARE(readBytes(dir.file("page.htm")), QByteArray("new"));
    QVERIFY(!QFile::exists(dir.file("page")));

    // Another file that exists: the box asks, and Enter keeps that file.
    QTest::keyClicks(form.RichEdit1, "er");
    QString text;
    const auto keepIt = whenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    const auto secondSave = whenModal<QFileDialog>([&](QFileDialog* d) {
        // The dialog first proposes "page.htm", the document's current name. typeAndAccept waits
        // for that, so the typed name is not overwritten.
        typeAndAccept(d, dir.file("exists.htm"), nullptr, nullptr, {}, "page.htm");
    });
    form.findChild<QAction*>("FileSaveAsItem")->trigger();
    // The question names the full path of the file that is there.
    QCOMPARE(text,
             QString("%1 already exists. Do you want to replace it?").arg(dir.file("exists.htm")));
    QCOMPARE(readBytes(dir.file("exists.htm")), QByteArray("old"));
    QCOMPARE(form.DocumentName(), dir.file("page.htm"));
    // Declining keeps the name page.htm and the unsaved change.
    QVERIFY(form.RichEdit1->Modified());

    // Yes replaces it.
    const auto replaceIt = whenModal<QMessageBox>(
        [&](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    // This dialog now proposes "exists.htm": it offers the last name chosen in it, even though
    // that save was declined.
    const auto thirdSave = whenModal<QFileDialog>([&](QFileDialog* d) {
        typeAndAccept(d, dir.file("exists.htm"), nullptr, nullptr, {}, "exists.htm");
    });
    form.findChild<QAction*>("FileSaveAsItem")->trigger();
    QCOMPARE(readBytes(dir.file("exists.htm")), QByteArray("newer"));
    // After a real save, the caption is CaptionPrefix followed by the new name, and the document
    // is no longer modified.
    QCOMPARE(form.windowTitle(), TMainForm::CaptionPrefix + dir.file("exists.htm"));
    QVERIFY(!form.RichEdit1->Modified());
}

// Open adds no extension, so a file named just README is opened as typed.
void FileDialogs::openAddsNoExtension() {
    WorkDir dir;
    writeBytes(dir.file("README"), "plain");
    TMainForm form;
    form.show();
    const auto answer =
        whenModal<QFileDialog>([&](QFileDialog* d) { typeAndAccept(d, dir.file("README")); });
    form.findChild<QAction*>("FileOpenItem")->trigger();
    QCOMPARE(form.DocumentName(), dir.file("README"));
    QCOMPARE(form.RichEdit1->documentText(), QString("plain"));
}

void FileDialogs::filterEntryChosenIsOfferedAgain() {
    WorkDir dir;
    TMainForm form;
    form.show();
    // PHP is chosen in the type list before the name is confirmed.
    const auto firstSave = whenModal<QFileDialog>([&](QFileDialog* d) {
        typeAndAccept(d, dir.file("x.php"), nullptr, nullptr, "PHP (*.php *.php3 *.phtml)");
    });
    form.findChild<QAction*>("FileSaveAsItem")->trigger();
    // PHP is the fourth entry of the program's filter; with HTML as 1, FilterIndex counts from 1.
    QCOMPARE(form.SaveDialog.FilterIndex, 4);

    QString selected, proposed;
    const auto secondSave = whenModal<QFileDialog>([&](QFileDialog* d) {
        selected = d->selectedNameFilter();
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        // The proposed name is filled in only after the dialog has read its folder, so the test
        // waits before reading it.
        QVERIFY(QTest::qWaitFor([&] { return !edit->text().isEmpty(); }));
        proposed = edit->text();
        // Rejecting cancels the second Save As, so the caption still shows x.php from the first.
        d->reject();
    });
    form.findChild<QAction*>("FileSaveAsItem")->trigger();
    QCOMPARE(selected, QString("PHP (*.php *.php3 *.phtml)"));
    QCOMPARE(proposed, QString("x.php"));
    QCOMPARE(form.windowTitle(), TMainForm::CaptionPrefix + dir.file("x.php"));
}

TAVIRO_TEST_MAIN(FileDialogs)
#include "tst_filedialogs.moc"

// The document commands as the user meets them: the save question before New,
// Open and closing, the file dialogs, and what ends up on disk.

#include "Application.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UserInput.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using namespace taviro;
using namespace taviro::test;

// Registers MsgResult with the meta-type system, so QTest columns and QFETCH can hold it, both
// alone and in a QList.
Q_DECLARE_METATYPE(taviro::MsgResult)

namespace {

// The file holds CRLF, and the document shows it as "old\n". After "X" is typed at the start, a
// save writes "Xold\r\n", so breaks go back to disk as CRLF.
const QByteArray kDocBytes = "old\r\n";
// There is no final break, so the opened text is "other\nfile".
const QByteArray kOtherBytes = "other\r\nfile";

} // namespace

// Drives the file commands through ScriptedPrompts, which answers the save question, the replace
// question and the file dialogs from queues and records every request.
class FileFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void questionFlows_data();
    void questionFlows();
    void saveQuestionIsYesNoCancelDefaultingToYes();
    void realMessageBoxCancelKeepsDocument();
    void realMessageBoxYesSavesAndStops();
    void saveAndSaveAs_data();
    void saveAndSaveAs();
    void dialogsRememberTheirOwnChoices();
    void chosenFileMovesCurrentDirectory();
    void saveGoesToTheFileThePageCameFrom_data();
    void saveGoesToTheFileThePageCameFrom();
    void failedCommandLeavesCurrentDirectory_data();
    void failedCommandLeavesCurrentDirectory();
    void openFailureLeavesDocument();
    void saveFailureLeavesDocumentAndFile();
    void failedExitSaveKeepsWindowOpen();
    void newAfterYesSavedAsksNothing();
    void lastNameProposedAfterNewIsNotReplacedUnasked();
    void exitSaveOntoAnotherFileAsks_data();
    void exitSaveOntoAnotherFileAsks();
    void newResetsFormattingAndKeepsReadOnlyAndWrap();
};

// Rows: the command, the document's state, the answers given, and what must
// hold afterwards. Names are file names inside the work folder.
void FileFlows::questionFlows_data() {
    QTest::addColumn<QString>("command"); // new, open, close
    QTest::addColumn<bool>("named");      // doc.htm holding "old"
    QTest::addColumn<bool>("modified");   // "X" typed at the start
    // The answers are given in order to the message boxes the command raises, each one a save or
    // replace question.
    QTest::addColumn<QList<MsgResult>>("answers");
    QTest::addColumn<QStringList>("dialogs"); // chosen file name per dialog, "" cancels
    QTest::addColumn<QString>("dialogKinds"); // O = open, S = save, in order shown
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stillModified");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QByteArray>("docOnDisk");
    QTest::addColumn<QByteArray>("savedOnDisk"); // saved.htm

    using L = QList<MsgResult>;
    const MsgResult Y = MsgResult::Yes, N = MsgResult::No, C = MsgResult::Cancel;
    // This is what readBytes must give for a file that was never written, as the rows in which
    // saved.htm is not created show.
    const QByteArray none = "<missing>";

    // New
    QTest::newRow("new clean untitled") << "new" << false << false << L{} << QStringList{} << ""
                                        << ""
                                        << "" << false << false << kDocBytes << none;
    QTest::newRow("new clean named") << "new" << true << false << L{} << QStringList{} << ""
                                     << ""
                                     << "" << false << false << kDocBytes << none;
    // Cancel leaves everything as it was, still modified and still named doc.htm.
    QTest::newRow("new modified cancel") << "new" << true << true << L{C} << QStringList{} << ""
                                         << "Xold\n"
                                         << "doc.htm" << true << false << kDocBytes << none;
    QTest::newRow("new modified no") << "new" << true << true << L{N} << QStringList{} << ""
                                     << ""
                                     << "" << false << false << kDocBytes << none;
    // Yes on a named page saves in place and New then stops: the text "Xold\n" stays, now
    // unmodified, and doc.htm holds "Xold\r\n".
    QTest::newRow("new named yes saves, does not clear")
        << "new" << true << true << L{Y} << QStringList{} << ""
        << "Xold\n"
        << "doc.htm" << false << false << QByteArray("Xold\r\n") << none;
    // An untitled page has no file to save to, so Yes opens a Save dialog (kind "S"). saved.htm
    // gets "X", and the page stays on screen under that name.
    QTest::newRow("new untitled yes, save confirmed")
        << "new" << false << true << L{Y} << QStringList{"saved.htm"} << "S"
        << "X"
        << "saved.htm" << false << false << kDocBytes << QByteArray("X");
    // Cancelling that Save dialog writes nothing and keeps the page untitled and modified.
    QTest::newRow("new untitled yes, save cancelled")
        << "new" << false << true << L{Y} << QStringList{""} << "S"
        << "X"
        << "" << true << false << kDocBytes << none;

    // Open (other.htm holds "other\r\nfile")
    QTest::newRow("open clean") << "open" << true << false << L{} << QStringList{"other.htm"} << "O"
                                << "other\nfile"
                                << "other.htm" << false << false << kDocBytes << none;
    QTest::newRow("open clean, dialog cancelled")
        << "open" << true << false << L{} << QStringList{""} << "O"
        << "old\n"
        << "doc.htm" << false << false << kDocBytes << none;
    QTest::newRow("open modified no")
        << "open" << true << true << L{N} << QStringList{"other.htm"} << "O"
        << "other\nfile"
        << "other.htm" << false << false << kDocBytes << none;
    // With No, the changes are given up only if a file is really opened; cancelling the dialog
    // keeps "Xold\n" modified.
    QTest::newRow("open modified no, dialog cancelled")
        << "open" << true << true << L{N} << QStringList{""} << "O"
        << "Xold\n"
        << "doc.htm" << true << false << kDocBytes << none;
    QTest::newRow("open modified cancel") << "open" << true << true << L{C} << QStringList{} << ""
                                          << "Xold\n"
                                          << "doc.htm" << true << false << kDocBytes << none;
    // Yes saves doc.htm and Open goes no further: no dialog is shown.
    QTest::newRow("open named yes saves, opens nothing")
        << "open" << true << true << L{Y} << QStringList{} << ""
        << "Xold\n"
        << "doc.htm" << false << false << QByteArray("Xold\r\n") << none;
    QTest::newRow("open untitled yes, save confirmed")
        << "open" << false << true << L{Y} << QStringList{"saved.htm"} << "S"
        << "X"
        << "saved.htm" << false << false << kDocBytes << QByteArray("X");

    // Closing
    QTest::newRow("close clean untitled") << "close" << false << false << L{} << QStringList{} << ""
                                          << ""
                                          << "" << false << true << kDocBytes << none;
    QTest::newRow("close clean named") << "close" << true << false << L{} << QStringList{} << ""
                                       << "old\n"
                                       << "doc.htm" << false << true << kDocBytes << none;
    QTest::newRow("close modified cancel") << "close" << true << true << L{C} << QStringList{} << ""
                                           << "Xold\n"
                                           << "doc.htm" << true << false << kDocBytes << none;
    // No closes the form without saving, and doc.htm keeps "old". The editor still reports
    // modified, because nothing reset it.
    QTest::newRow("close modified no loses changes")
        << "close" << true << true << L{N} << QStringList{} << ""
        << "Xold\n"
        << "doc.htm" << true << true << kDocBytes << none;
    // Yes on a named page saves without a dialog, then the close goes through.
    QTest::newRow("close named yes saves without dialog and ends")
        << "close" << true << true << L{Y} << QStringList{} << ""
        << "Xold\n"
        << "doc.htm" << false << true << QByteArray("Xold\r\n") << none;
    QTest::newRow("close untitled yes, save confirmed, ends")
        << "close" << false << true << L{Y} << QStringList{"saved.htm"} << "S"
        << "X"
        << "saved.htm" << false << true << kDocBytes << QByteArray("X");
    // Cancelling the exit save's dialog keeps the window open with the page still untitled and
    // unsaved.
    QTest::newRow("close untitled yes, save cancelled, stays")
        << "close" << false << true << L{Y} << QStringList{""} << "S"
        << "X"
        << "" << true << false << kDocBytes << none;
}

void FileFlows::questionFlows() {
    QFETCH(QString, command);
    QFETCH(bool, named);
    QFETCH(bool, modified);
    QFETCH(QList<MsgResult>, answers);
    QFETCH(QStringList, dialogs);
    QFETCH(QString, dialogKinds);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(bool, stillModified);
    QFETCH(bool, closed);
    QFETCH(QByteArray, docOnDisk);
    QFETCH(QByteArray, savedOnDisk);

    // Each row gets a fresh work folder holding doc.htm and other.htm.
    WorkDir dir;
    writeBytes(dir.file("doc.htm"), kDocBytes);
    writeBytes(dir.file("other.htm"), kOtherBytes);
    ScriptedPrompts prompts;

    // A name passed to the constructor is opened at start, which is what "named" means in the
    // rows.
    TMainForm form(named ? QStringList{dir.file("doc.htm")} : QStringList{});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // This is read before any typing, since the close rows expect the caption to be untouched.
    const QString captionBefore = form.windowTitle();
    if (modified) {
        form.RichEdit1->setFocus();
        // The cursor is at the start of the opened text, so "X" lands before "old" and the text
        // becomes "Xold\n".
        QTest::keyClicks(form.RichEdit1, "X");
        QVERIFY(form.RichEdit1->Modified());
    }
    QSignalSpy closedSpy(&form, &TMainForm::closed);

    // Answers are queued before the command runs and are consumed in the order the prompts are
    // raised.
    prompts.boxAnswers = answers;
    // An empty entry becomes nullopt, which is a cancelled dialog; any other entry becomes a full
    // path in the work folder.
    for (const QString& d : dialogs)
        prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{
            d.isEmpty() ? std::nullopt : std::optional<QString>(dir.file(d))};

    // The "close" rows go through FileExitItem.
    if (command == "new")
        trigger(form, "FileNewItem");
    else if (command == "open")
        trigger(form, "FileOpenItem");
    else
        trigger(form, "FileExitItem");
    // An exit save asks for the second close through the event loop.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // Every queued answer must be used and nothing unscripted asked, so a row with too many or too
    // few answers fails here.
    QVERIFY(!prompts.unexpected);
    QVERIFY(prompts.boxAnswers.isEmpty());
    QVERIFY(prompts.dialogAnswers.isEmpty());
    // None of these flows shows an error box.
    QCOMPARE(prompts.errors(), QStringList{});
    QCOMPARE(prompts.questions(), int(answers.size()));
    QString kinds;
    // The kinds are rebuilt as a string, for example "S" for the one Save dialog an untitled Yes
    // brings up.
    for (const auto& d : prompts.dialogs)
        kinds += d.kind == TFileDialog::Open ? 'O' : 'S';
    QCOMPARE(kinds, dialogKinds);

    QCOMPARE(form.RichEdit1->documentText(), text);
    // An empty name means untitled, and DocumentName then is a null QString.
    const QString expectedName = name.isEmpty() ? QString() : dir.file(name);
    QCOMPARE(form.DocumentName(), expectedName);
    QCOMPARE(form.RichEdit1->Modified(), stillModified);
    // Closing never touches the caption; the other commands end by refreshing it.
    QCOMPARE(form.windowTitle(),
             command == "close" ? captionBefore : TMainForm::CaptionPrefix + expectedName);
    QCOMPARE(closedSpy.count(), closed ? 1 : 0);
    // A form that has closed is no longer visible.
    QCOMPARE(form.isVisible(), !closed);
    // doc.htm changes only in the rows where a named Yes saved it.
    QCOMPARE(readBytes(dir.file("doc.htm")), docOnDisk);
    QCOMPARE(readBytes(dir.file("saved.htm")), savedOnDisk);
}

void FileFlows::saveQuestionIsYesNoCancelDefaultingToYes() {
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form;
    QTest::keyClicks(form.RichEdit1, "abc");
    // Two Cancels: one answers the question raised by New, the other the question raised by close.
    // The box is checked on both paths.
    prompts.boxAnswers = {MsgResult::Cancel, MsgResult::Cancel};
    trigger(form, "FileNewItem");
    form.close();
    QCOMPARE(prompts.boxes.size(), 2);
    for (const MessageRequest& box : prompts.boxes) {
        QCOMPARE(box.text, QString("Do you want to save this file?"));
        // The question's caption is its own text, not the application title.
        QCOMPARE(box.caption, QString("Do you want to save this file?"));
        QCOMPARE(box.icon, MsgIcon::Question);
        QVERIFY(box.buttons == MsgButtons::YesNoCancel);
        QCOMPARE(box.defaultButton, MsgResult::Yes);
        // The save question is owned by the form, unlike the error box, which has no owner.
        QCOMPARE(box.owner, &form);
    }
}

// Without a scripted answerer: the real modal box, answered as a user would.
void FileFlows::realMessageBoxCancelKeepsDocument() {
    WorkDir dir;
    TMainForm form;
    form.show();
    QTest::keyClicks(form.RichEdit1, "keep me");

    QString title, text;
    bool yesIsDefault = false;
    // The callback is armed before trigger because the box runs modally inside it, and only the
    // callback answers it.
    const auto answer = whenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        // Yes is the default button, so Enter would save.
        yesIsDefault = box->defaultButton() == box->button(QMessageBox::Yes);
        QVERIFY(box->button(QMessageBox::No));
        // Escape closes the box: the same as Cancel.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    trigger(form, "FileNewItem");

    QCOMPARE(title, QString("Do you want to save this file?"));
    QCOMPARE(text, QString("Do you want to save this file?"));
    QVERIFY(yesIsDefault);
    QCOMPARE(form.RichEdit1->documentText(), QString("keep me"));
    // Escape acts as Cancel, so the text and the modified flag are kept.
    QVERIFY(form.RichEdit1->Modified());
}

void FileFlows::realMessageBoxYesSavesAndStops() {
    WorkDir dir;
    writeBytes(dir.file("page.htm"), "a\r\n");
    TMainForm form({dir.file("page.htm")});
    form.show();
    // "page.htm" holds "a\r\n", shown as "a\n". Typing "b" at the end gives "a\nb", which is saved
    // as "a\r\nb".
    form.RichEdit1->moveCursor(QTextCursor::End);
    QTest::keyClicks(form.RichEdit1, "b");
    QSignalSpy closedSpy(&form, &TMainForm::closed);

    const auto answer = whenModal<QMessageBox>([](QMessageBox* box) {
        // Enter takes the default button, Yes.
        QTest::keyClick(box, Qt::Key_Return);
    });
    form.close();
    // The close is finished through the event loop, so the test waits for the closed signal.
    QTRY_COMPARE(closedSpy.count(), 1);
    QCOMPARE(readBytes(dir.file("page.htm")), QByteArray("a\r\nb"));
}

void FileFlows::saveAndSaveAs_data() {
    QTest::addColumn<QString>("command"); // save, saveas
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("dialog"); // "-" not shown, "" cancelled, else chosen name
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stillModified");
    QTest::addColumn<QByteArray>("docOnDisk");
    QTest::addColumn<QByteArray>("targetOnDisk");  // target.htm, existing with "target"
    QTest::addColumn<QList<MsgResult>>("replace"); // answers to "already exists"

    using L = QList<MsgResult>;
    // A named page is saved in place, with no dialog.
    QTest::newRow("save named writes in place")
        << "save" << true << "-"
        << "doc.htm" << false << QByteArray("Xold\r\n") << QByteArray("target") << L{};
    QTest::newRow("save untitled asks for a name")
        << "save" << false << "new.htm"
        << "new.htm" << false << kDocBytes << QByteArray("target") << L{};
    QTest::newRow("save untitled, dialog cancelled")
        << "save" << false << ""
        << "" << true << kDocBytes << QByteArray("target") << L{};
    // With Yes, target.htm gets the page and the name moves to it; doc.htm keeps "old\r\n".
    QTest::newRow("save as onto another file, replace")
        << "saveas" << true << "target.htm"
        << "target.htm" << false << kDocBytes << QByteArray("Xold\r\n") << L{MsgResult::Yes};
    // With No, nothing is written, and the name and modified flag stay as they were.
    QTest::newRow("save as onto another file, keep it")
        << "saveas" << true << "target.htm"
        << "doc.htm" << true << kDocBytes << QByteArray("target") << L{MsgResult::No};
    // Saving an untitled page onto an existing file asks the same question; No keeps it untitled.
    QTest::newRow("save untitled onto another file, keep it")
        << "save" << false << "target.htm"
        << "" << true << kDocBytes << QByteArray("target") << L{MsgResult::No};
    // The chosen file is the page's own, so there is nothing to replace and no question.
    QTest::newRow("save as onto its own file asks nothing")
        << "saveas" << true << "doc.htm"
        << "doc.htm" << false << QByteArray("Xold\r\n") << QByteArray("target") << L{};
    // A path through "sub/.." still reaches doc.htm, so again no question. The name is kept as
    // chosen, with "sub/..".
    QTest::newRow("save as onto its own file by another path asks nothing")
        << "saveas" << true << "sub/../doc.htm"
        << "sub/../doc.htm" << false << QByteArray("Xold\r\n") << QByteArray("target") << L{};
    // link.htm is a second name for doc.htm. Writing through it changes doc.htm too, as docOnDisk
    // shows, and no question is asked.
    QTest::newRow("save as onto a second link of its own file asks nothing")
        << "saveas" << true << "link.htm"
        << "link.htm" << false << QByteArray("Xold\r\n") << QByteArray("target") << L{};
    QTest::newRow("save as cancelled")
        << "saveas" << true << ""
        << "doc.htm" << true << kDocBytes << QByteArray("target") << L{};
}

void FileFlows::saveAndSaveAs() {
    QFETCH(QString, command);
    QFETCH(bool, named);
    QFETCH(QString, dialog);
    QFETCH(QString, name);
    QFETCH(bool, stillModified);
    QFETCH(QByteArray, docOnDisk);
    QFETCH(QByteArray, targetOnDisk);
    QFETCH(QList<MsgResult>, replace);

    WorkDir dir;
    // "sub" must exist for "sub/../doc.htm" to resolve.
    QDir(dir.path()).mkdir("sub");
    writeBytes(dir.file("doc.htm"), kDocBytes);
    writeBytes(dir.file("target.htm"), "target");
    // ::link makes a hard link: link.htm and doc.htm become one file with two names. The test
    // stops if the link cannot be made.
    QVERIFY(::link(QFile::encodeName(dir.file("doc.htm")).constData(),
                   QFile::encodeName(dir.file("link.htm")).constData()) == 0);
    ScriptedPrompts prompts;
    TMainForm form(named ? QStringList{dir.file("doc.htm")} : QStringList{});
    // On an untitled page the text becomes just "X". On doc.htm it becomes "Xold\n".
    QTest::keyClicks(form.RichEdit1, "X");
    // The text is captured here to check that no save or Save As changes it.
    const QString text = form.RichEdit1->documentText();
    // With "-", no answer is queued, so a dialog would be flagged as unexpected.
    if (dialog != "-")
        prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{
            dialog.isEmpty() ? std::nullopt : std::optional<QString>(dir.file(dialog))};
    prompts.boxAnswers = replace;

    trigger(form, command == "save" ? "FileSaveItem" : "FileSaveAsItem");

    QVERIFY(!prompts.unexpected);
    QCOMPARE(prompts.dialogs.size(), dialog == "-" ? 0 : 1);
    if (!prompts.dialogs.isEmpty()) {
        QCOMPARE(prompts.dialogs[0].kind, TFileDialog::Save);
        // The Save dialog's default extension is "htm", so a name chosen without one gets ".htm".
        QCOMPARE(prompts.dialogs[0].defaultExt, QString("htm"));
    }
    QCOMPARE(prompts.questions(), int(replace.size()));
    QVERIFY(prompts.boxAnswers.isEmpty());
    if (!replace.isEmpty()) {
        const MessageRequest& box = prompts.boxes[0];
        QCOMPARE(
            box.text,
            QString("%1 already exists. Do you want to replace it?").arg(dir.file("target.htm")));
        QCOMPARE(box.caption, QString("Taviro"));
        QVERIFY(box.buttons == MsgButtons::YesNo);
        QCOMPARE(box.icon, MsgIcon::Question);
        // Enter keeps the file that is there.
        QCOMPARE(box.defaultButton, MsgResult::No);
        QCOMPARE(box.owner, &form);
    }
    QCOMPARE(form.RichEdit1->documentText(), text);
    const QString expectedName = name.isEmpty() ? QString() : dir.file(name);
    QCOMPARE(form.DocumentName(), expectedName);
    QCOMPARE(form.windowTitle(), TMainForm::CaptionPrefix + expectedName);
    QCOMPARE(form.RichEdit1->Modified(), stillModified);
    QCOMPARE(readBytes(dir.file("doc.htm")), docOnDisk);
    QCOMPARE(readBytes(dir.file("target.htm")), targetOnDisk);
    // Only this row writes a third file that needs checking.
    if (name == "new.htm")
        QCOMPARE(readBytes(dir.file("new.htm")), QByteArray("X"));
}

void FileFlows::dialogsRememberTheirOwnChoices() {
    WorkDir dir;
    writeBytes(dir.file("a.htm"), "a");
    ScriptedPrompts prompts;
    TMainForm form;
    // The filter is made of "description|patterns" pairs, with patterns separated by ";".
    QCOMPARE(
        form.OpenDialog.Filter,
        QString("HTML|*.htm;*.html|All Files|*.*|ASP|*.asp|PHP|*.php;*.php3;*.phtml|Text|*.txt"));
    QCOMPARE(form.SaveDialog.Filter, form.OpenDialog.Filter);
    // The Open dialog has no default extension, so opened names are taken as typed.
    QCOMPARE(form.OpenDialog.DefaultExt, QString());

    // The second value is the chosen filter entry, counted from 1: 3 is ASP here, and 4 below is
    // PHP.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("a.htm"), 3};
    trigger(form, "FileOpenItem");
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("b.php"), 4};
    trigger(form, "FileSaveAsItem");
    // The Save As has just saved, so New asks no question.
    trigger(form, "FileNewItem");
    // The Save As and the Open below are cancelled only so the test can record what each dialog
    // proposes.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{std::nullopt};
    trigger(form, "FileSaveAsItem");
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{std::nullopt};
    trigger(form, "FileOpenItem");

    QVERIFY(!prompts.unexpected);
    // Four dialogs in order: Open, Save, Save, Open.
    QCOMPARE(prompts.dialogs.size(), 4);
    // First showing: nothing proposed, the first filter entry.
    QCOMPARE(prompts.dialogs[0].fileNameOffered, QString());
    // On the first showing, the first filter entry is offered.
    QCOMPARE(prompts.dialogs[0].filterIndexOffered, 1);
    // Save As after Open proposes nothing: the dialogs keep their choices apart.
    QCOMPARE(prompts.dialogs[1].fileNameOffered, QString());
    QCOMPARE(prompts.dialogs[1].filterIndexOffered, 1);
    // After New, the Save dialog still proposes its last name and entry.
    QCOMPARE(prompts.dialogs[2].kind, TFileDialog::Save);
    QCOMPARE(prompts.dialogs[2].fileNameOffered, dir.file("b.php"));
    QCOMPARE(prompts.dialogs[2].filterIndexOffered, 4);
    QCOMPARE(prompts.dialogs[3].kind, TFileDialog::Open);
    QCOMPARE(prompts.dialogs[3].fileNameOffered, dir.file("a.htm"));
    QCOMPARE(prompts.dialogs[3].filterIndexOffered, 3);
}

void FileFlows::chosenFileMovesCurrentDirectory() {
    WorkDir dir;
    QDir(dir.path()).mkpath("site/sub");
    QDir(dir.path()).mkpath("out");
    writeBytes(dir.file("site/sub/p.htm"), "p");
    ScriptedPrompts prompts;
    TMainForm form;

    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("site/sub/p.htm")};
    trigger(form, "FileOpenItem");
    // Opening a file makes its folder current. It is compared canonically because currentPath is a
    // resolved path.
    QCOMPARE(QDir::currentPath(), QFileInfo(dir.file("site/sub")).canonicalFilePath());

    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("out/q.htm")};
    trigger(form, "FileSaveAsItem");
    QCOMPARE(QDir::currentPath(), QFileInfo(dir.file("out")).canonicalFilePath());
    // Save As writes the open page's text, "p", to the new file, and its folder becomes current.
    QCOMPARE(readBytes(dir.file("out/q.htm")), QByteArray("p"));

    // A cancelled dialog leaves it where it was.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{std::nullopt};
    trigger(form, "FileOpenItem");
    QCOMPARE(QDir::currentPath(), QFileInfo(dir.file("out")).canonicalFilePath());
}

// A page named by a relative path is saved to the file it came from, wherever
// the current folder has gone since; the caption keeps the name as typed.
void FileFlows::saveGoesToTheFileThePageCameFrom_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("an Open in another folder failed") << "failed open";
    QTest::newRow("the current folder moved") << "moved";
}

void FileFlows::saveGoesToTheFileThePageCameFrom() {
    QFETCH(QString, meanwhile);
    WorkDir dir;
    QDir(dir.path()).mkdir("other");
    writeBytes(dir.file("page.htm"), kDocBytes);
    ScriptedPrompts prompts;
    // "page.htm" is relative and is resolved against the work folder, which is current when the
    // form is built.
    TMainForm form({"page.htm"});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    if (meanwhile == "failed open") {
        prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("other/missing.htm")};
        trigger(form, "FileOpenItem");
        // The Open of a missing file shows its error but moves no folder and keeps the page.
        QCOMPARE(prompts.errors(),
                 QStringList{QString("Cannot open file %1.").arg(dir.file("other/missing.htm"))});
    } else {
        // Here the current folder is moved directly, behind the form's back.
        QDir::setCurrent(dir.file("other"));
    }
    form.RichEdit1->setFocus();
    typeText(form.RichEdit1, u"X");
    trigger(form, "FileSaveItem");

    QCOMPARE(readBytes(dir.file("page.htm")), QByteArray("Xold\r\n"));
    // Nothing is written under the new current folder.
    QVERIFY(!QFile::exists(dir.file("other/page.htm")));
    QCOMPARE(form.DocumentName(), QString("page.htm"));
    // The caption shows the name exactly as it was given.
    QCOMPARE(form.windowTitle(), QString("Taviro 1.5 page.htm"));
    QVERIFY(!form.RichEdit1->Modified());
    QVERIFY(!prompts.unexpected);
}

// The current folder follows a file only once it was opened or saved: the work
// files of the publishing commands go where the page is.
void FileFlows::failedCommandLeavesCurrentDirectory_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("target");
    // Each row is a command that fails after its dialog was answered: a missing file, a folder to
    // open, or a folder to save onto.
    QTest::newRow("open of a missing file") << "FileOpenItem"
                                            << "other/missing.htm";
    QTest::newRow("open of a folder") << "FileOpenItem"
                                      << "other/folder";
    QTest::newRow("save as onto a folder") << "FileSaveAsItem"
                                           << "other/folder";
}

void FileFlows::failedCommandLeavesCurrentDirectory() {
    QFETCH(QString, item);
    QFETCH(QString, target);
    WorkDir dir;
    QDir(dir.path()).mkpath("other/folder");
    ScriptedPrompts prompts;
    TMainForm form;
    const QString before = QDir::currentPath();
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file(target)};
    // trigger takes a char pointer, so the item name is converted to Latin-1.
    trigger(form, item.toLatin1().constData());
    // Each failure shows exactly one error box.
    QCOMPARE(prompts.errors().size(), 1);
    QCOMPARE(QDir::currentPath(), before);
}

void FileFlows::openFailureLeavesDocument() {
    WorkDir dir;
    writeBytes(dir.file("doc.htm"), kDocBytes);
    QDir(dir.path()).mkdir("folder");
    ScriptedPrompts prompts;
    TMainForm form({dir.file("doc.htm")});
    QTest::keyClicks(form.RichEdit1, "X");

    // The two kinds of failed Open: a name that does not exist, and a folder.
    for (const QString& target : {dir.file("missing.htm"), dir.file("folder")}) {
        // The page is modified, so the save question comes first; No lets the Open go ahead.
        prompts.boxAnswers << MsgResult::No;
        prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{target};
        trigger(form, "FileOpenItem");
        // value(0) gives an empty string if no error was recorded, so a missing error box fails
        // the comparison instead of indexing past the end.
        QCOMPARE(prompts.errors().value(0), QString("Cannot open file %1.").arg(target));
        QCOMPARE(prompts.boxes.last().caption, QString("Taviro"));
        // A failed Open keeps the unsaved text, the name and the caption.
        QCOMPARE(form.RichEdit1->documentText(), QString("Xold\n"));
        QCOMPARE(form.DocumentName(), dir.file("doc.htm"));
        QVERIFY(form.RichEdit1->Modified());
        QCOMPARE(form.windowTitle(), TMainForm::CaptionPrefix + dir.file("doc.htm"));
        // The boxes are cleared so that the next pass checks only its own boxes.
        prompts.boxes.clear();
    }
}

void FileFlows::saveFailureLeavesDocumentAndFile() {
    WorkDir dir;
    writeBytes(dir.file("doc.htm"), kDocBytes);
    writeBytes(dir.file("locked.htm"), "locked");
    // With read-only permissions on the file, writing to it fails.
    QFile::setPermissions(dir.file("locked.htm"), QFile::ReadOwner | QFile::ReadGroup);
    QDir(dir.path()).mkdir("folder");
    ScriptedPrompts prompts;
    TMainForm form({dir.file("doc.htm")});
    QTest::keyClicks(form.RichEdit1, "X");

    // Three ways for the file to fail to be created: a read-only file, a folder, and a path whose
    // folders do not exist.
    for (const QString& target :
         {dir.file("locked.htm"), dir.file("folder"), dir.file("no/such/dir/x.htm")}) {
        prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{target};
        // Replacing the file that is there is what fails.
        if (target.endsWith("locked.htm"))
            prompts.boxAnswers << MsgResult::Yes;
        trigger(form, "FileSaveAsItem");
        // Each failure shows "Cannot create file" with the full path.
        QCOMPARE(prompts.errors(), QStringList{QString("Cannot create file %1.").arg(target)});
        QCOMPARE(form.DocumentName(), dir.file("doc.htm"));
        QVERIFY(form.RichEdit1->Modified());
        QCOMPARE(form.windowTitle(), TMainForm::CaptionPrefix + dir.file("doc.htm"));
        prompts.boxes.clear();
    }
    QCOMPARE(readBytes(dir.file("locked.htm")), QByteArray("locked"));
    // A failed save creates no folders along the path.
    QVERIFY(!QFile::exists(dir.file("no")));
}

void FileFlows::failedExitSaveKeepsWindowOpen() {
    WorkDir dir;
    writeBytes(dir.file("doc.htm"), kDocBytes);
    ScriptedPrompts prompts;
    TMainForm form({dir.file("doc.htm")});
    form.show();
    QTest::keyClicks(form.RichEdit1, "X");
    // The file is made read-only after it is loaded, so the save asked for by closing fails.
    QFile::setPermissions(dir.file("doc.htm"), QFile::ReadOwner);
    QSignalSpy closedSpy(&form, &TMainForm::closed);

    prompts.boxAnswers << MsgResult::Yes;
    // close returns false: the close is refused while the save has failed.
    QVERIFY(!form.close());
    QCoreApplication::processEvents();
    QCOMPARE(closedSpy.count(), 0);
    QVERIFY(form.isVisible());
    QCOMPARE(prompts.errors(),
             QStringList{QString("Cannot create file %1.").arg(dir.file("doc.htm"))});
    QVERIFY(form.RichEdit1->Modified());
    QCOMPARE(form.RichEdit1->documentText(), QString("Xold\n"));
    // The file on disk still holds what was loaded.
    QCOMPARE(readBytes(dir.file("doc.htm")), kDocBytes);
}

void FileFlows::newAfterYesSavedAsksNothing() {
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form;
    QTest::keyClicks(form.RichEdit1, "draft");
    prompts.boxAnswers << MsgResult::Yes;
    // Yes to New on an untitled page opens the Save dialog, which is answered with draft.htm.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("draft.htm")};
    trigger(form, "FileNewItem");
    // New stops after saving, so the text stays.
    QCOMPARE(form.RichEdit1->documentText(), QString("draft"));
    // The page is now saved and unmodified, so this New asks nothing and empties the page.
    trigger(form, "FileNewItem");
    QCOMPARE(prompts.questions(), 1);
    QCOMPARE(form.RichEdit1->documentText(), QString());
    // With no name, the caption is the prefix alone.
    QCOMPARE(form.windowTitle(), QString("Taviro 1.5 "));
    QCOMPARE(readBytes(dir.file("draft.htm")), QByteArray("draft"));
    QVERIFY(!prompts.unexpected);
}

// Save As "page1.htm", New, type, Save: the Save dialog proposes page1.htm
// again, and confirming it must not replace the first page unasked.
void FileFlows::lastNameProposedAfterNewIsNotReplacedUnasked() {
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form;
    QTest::keyClicks(form.RichEdit1, "first page");
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("page1.htm")};
    trigger(form, "FileSaveAsItem");
    trigger(form, "FileNewItem");
    QTest::keyClicks(form.RichEdit1, "second");
    // The first Save is cancelled only to read what its dialog proposes.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{std::nullopt};
    trigger(form, "FileSaveItem");
    // last() is the dialog just shown.
    const QString proposed = prompts.dialogs.last().fileNameOffered;
    QCOMPARE(proposed, dir.file("page1.htm"));

    // Enter in the Save dialog takes what it proposes.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{proposed};
    // No answers the replace question, so page1.htm keeps its text.
    prompts.boxAnswers << MsgResult::No;
    trigger(form, "FileSaveItem");
    QCOMPARE(prompts.questions(), 1);
    QCOMPARE(readBytes(dir.file("page1.htm")), QByteArray("first page"));
    // The declined save leaves the page untitled and modified.
    QCOMPARE(form.DocumentName(), QString());
    QVERIFY(form.RichEdit1->Modified());
    QCOMPARE(form.windowTitle(), QString("Taviro 1.5 "));
    QVERIFY(!prompts.unexpected);
    form.RichEdit1->setModified(false);
}

// Closing an untitled page with Yes: the exit save's dialog asks the same before
// it replaces another file; No keeps the window open with the page unsaved.
void FileFlows::exitSaveOntoAnotherFileAsks_data() {
    QTest::addColumn<MsgResult>("answer");
    QTest::newRow("keep the file: the window stays") << MsgResult::No;
    QTest::newRow("replace it: saved, the program ends") << MsgResult::Yes;
}

void FileFlows::exitSaveOntoAnotherFileAsks() {
    QFETCH(MsgResult, answer);
    WorkDir dir;
    writeBytes(dir.file("there.htm"), "there");
    ScriptedPrompts prompts;
    TMainForm form;
    form.show();
    QTest::keyClicks(form.RichEdit1, "draft");
    QSignalSpy closedSpy(&form, &TMainForm::closed);
    // The first Yes answers the save question, and the second answer goes to the replace question.
    prompts.boxAnswers << MsgResult::Yes << answer;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("there.htm")};
    form.close();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    const bool replaced = answer == MsgResult::Yes;
    // Exactly two questions: the save question, then the replace question.
    QCOMPARE(prompts.questions(), 2);
    QCOMPARE(prompts.boxes[1].text,
             QString("%1 already exists. Do you want to replace it?").arg(dir.file("there.htm")));
    QCOMPARE(readBytes(dir.file("there.htm")), replaced ? QByteArray("draft") : "there");
    // Only the replace answer lets the close finish; with No, the window stays open.
    QCOMPARE(closedSpy.count(), replaced ? 1 : 0);
    QCOMPARE(form.RichEdit1->Modified(), !replaced);
    // The page takes the name there.htm only when it was really saved there.
    QCOMPARE(form.DocumentName(), replaced ? dir.file("there.htm") : QString());
    QVERIFY(!prompts.unexpected);
    form.RichEdit1->setModified(false);
}

void FileFlows::newResetsFormattingAndKeepsReadOnlyAndWrap() {
    ScriptedPrompts prompts;
    TMainForm form;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // Typing "b" with bold merged into the current format makes a bold character and a modified
    // page.
    form.RichEdit1->mergeCurrentCharFormat(bold);
    QTest::keyClicks(form.RichEdit1, "b");
    form.RichEdit1->moveCursor(QTextCursor::Start);
    form.RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Read-only and no-wrap are set before New, to check what New keeps.
    form.RichEdit1->setReadOnly(true);
    // The "b" made the page modified, so New asks; No discards the page.
    prompts.boxAnswers << MsgResult::No;
    trigger(form, "FileNewItem");

    // Read-only survived New, so it must be switched off before typing.
    form.RichEdit1->setReadOnly(false);
    QTest::keyClicks(form.RichEdit1, "n");
    QCOMPARE(form.RichEdit1->documentText(), QString("n"));
    // charFormat reports the character before the cursor, so the cursor is moved past the "n"
    // typed after New. It is no longer bold.
    QTextCursor c(form.RichEdit1->document());
    c.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(c.charFormat().fontWeight(), int(QFont::Normal));
    // The no-wrap setting chosen before New is still in force.
    QCOMPARE(form.RichEdit1->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TAVIRO_TEST_MAIN(FileFlows)
#include "tst_fileflows.moc"

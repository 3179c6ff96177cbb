// The two safety nets beyond the save itself: a page's file changed or removed
// by another program is never overwritten or read again unasked, and text that
// was not saved when the program died is offered at the next start.

#include "Application.h"
#include "MainForm.h"
#include "Recovery.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UserInput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

using namespace taviro;
using namespace taviro::test;

Q_DECLARE_METATYPE(taviro::MsgResult)

namespace {

// Encodes a path with the platform's file-name encoding, as POSIX calls and environment variables
// take it, so non-ASCII paths reach them unchanged.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// What another program does to the page's file.
void change(const QString& how, const QString& page) {
    // Any other value of `how`, such as "unchanged", does nothing, so the page keeps what the test
    // wrote.
    if (how == "rewritten") {
        writeBytes(page, "theirs\r\n");
    } else if (how == "same size, later time") {
        // "OLD\r\n" is five bytes, like "old\r\n", so the size stays the same; the modification
        // time is set a minute ahead, leaving the access time alone, so that time and content are
        // what differ.
        writeBytes(page, "OLD\r\n");
        // A time no clock tick can hide.
        timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 60, 0}};
        ::utimensat(AT_FDCWD, native(page).constData(), later, 0);
    } else if (how == "replaced") {
        // The new text goes into a sibling file that is then renamed onto the page's path, so the
        // path names a different file from the one the form opened.
        const QString other = page + ".new";
        writeBytes(other, "theirs\r\n");
        QFile::remove(page);
        QFile::rename(other, page);
    } else if (how == "removed") {
        QFile::remove(page);
    }
}

// The window takes part in the activation the way a desktop gives it.
void activate(TMainForm& form) {
    // sendEvent delivers the activation synchronously; processEvents then runs anything the form
    // queued in response, so the checks that follow see its boxes.
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(&form, &activation);
    QCoreApplication::processEvents();
}

// A folder of its own for the state the program keeps, for one test.
class StateHome {
public:
    // m_dir is declared before m_old, so the temporary folder already exists when its path is put
    // into XDG_STATE_HOME here; the old value is kept so the destructor can put it back.
    StateHome() : m_old(qgetenv("XDG_STATE_HOME")) {
        qputenv("XDG_STATE_HOME", native(m_dir.path()));
    }
    // The destructor body runs before the members are destroyed, so the environment is restored
    // before the temporary folder is deleted.
    ~StateHome() { qputenv("XDG_STATE_HOME", m_old); }
    QString path() const { return m_dir.path(); }
    // The folder where these tests expect the program to keep its copies of unsaved text, below
    // the state home.
    QString recovery() const { return m_dir.path() + "/taviro/recovery"; }
    QStringList copies() const {
        // Only files ending in .page, sorted by name; a folder that does not exist yet gives an
        // empty list.
        return QDir(recovery()).entryList({"*.page"}, QDir::Files, QDir::Name);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

} // namespace

class RescueTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void saveAsksWhenTheFileChanged_data();
    void saveAsksWhenTheFileChanged();
    void activationTellsOfChanges_data();
    void activationTellsOfChanges();
    void unsavedTextIsKept();
    void keptCopyGoesWithTheText_data();
    void keptCopyGoesWithTheText();
    void nextStartOffersKeptText_data();
    void nextStartOffersKeptText();
    void aRunningProgramsCopyIsNotOffered();
    void killedWhileWritingACopy_data();
    void killedWhileWritingACopy();

private:
    // Runs recoverychild until it has died; its state folder is `state`.
    bool runChild(const StateHome& state, const QStringList& args, int killAfterSecondMs = -1,
                  bool stop = false, QProcess* keep = nullptr);
    // Path of the helper program that sits next to the test binary; initTestCase fails early when
    // it is absent, because the crash tests all run it.
    QString m_child;
};

void RescueTest::initTestCase() {
    Application().Title = "Taviro";
    m_child = QCoreApplication::applicationDirPath() + "/recoverychild";
    QVERIFY(QFileInfo::exists(m_child));
}

// --- another program changed the page's file -----------------------------------------

void RescueTest::saveAsksWhenTheFileChanged_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<MsgResult>("answer");
    QTest::addColumn<QString>("question");
    // The unchanged row expects no box at all, so its Cancel answer is never used.
    QTest::newRow("unchanged: no question") << "unchanged" << MsgResult::Cancel << "";
    for (const char* how : {"rewritten", "same size, later time", "replaced", "removed"}) {
        const QString question = QString(how) == "removed"
                                     ? "%1 was removed by another program. Save it again?"
                                     : "%1 was changed by another program. Overwrite it?";
        // Each kind of change gets a Yes row and a No row: with the unchanged row, 1 + 4 × 2 = 9
        // rows.
        QTest::addRow("%s, Yes", how) << how << MsgResult::Yes << question;
        QTest::addRow("%s, No", how) << how << MsgResult::No << question;
    }
}

void RescueTest::saveAsksWhenTheFileChanged() {
    QFETCH(QString, how);
    QFETCH(MsgResult, answer);
    QFETCH(QString, question);
    WorkDir dir;
    StateHome state;
    const QString page = dir.file("doc.htm");
    // The caret starts at the beginning, so typing X makes the text "Xold", saved as "Xold\r\n"
    // with the page's CRLF line ends.
    writeBytes(page, "old\r\n");
    ScriptedPrompts prompts;
    TMainForm form({page});
    typeText(form.RichEdit1, u"X");
    // The file changes after the form has opened it and typing has begun, so what the form
    // remembers of the file no longer matches the disk.
    change(how, page);
    const QByteArray theirs = readBytes(page);
    prompts.boxAnswers = {answer};

    trigger(form, "FileSaveItem");

    if (question.isEmpty()) {
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(readBytes(page), QByteArray("Xold\r\n"));
        return;
    }
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes[0].text, question.arg(page));
    // The default button is Yes only when the file was removed, and No when it was changed.
    QCOMPARE(prompts.boxes[0].defaultButton, how == "removed" ? MsgResult::Yes : MsgResult::No);
    if (answer == MsgResult::Yes) {
        QCOMPARE(readBytes(page), QByteArray("Xold\r\n"));
        // After Yes, the file the form wrote counts as its own: a second save after typing Y
        // raises no box, so the count stays at one.
        QVERIFY(!form.RichEdit1->Modified());
        // Saved by us: the next save asks nothing.
        typeText(form.RichEdit1, u"Y");
        trigger(form, "FileSaveItem");
        QCOMPARE(prompts.boxes.size(), 1);
    } else {
        // After No, the file keeps the other program's bytes, and the editor keeps the typed text,
        // still marked modified.
        QCOMPARE(readBytes(page), theirs);
        QVERIFY(form.RichEdit1->Modified());
        QCOMPARE(form.RichEdit1->documentText(), QString("Xold\n"));
    }
}

void RescueTest::activationTellsOfChanges_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<MsgResult>("answer");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text"); // the editor's text afterwards
    // A clean page is asked whether to read the file again; a modified page is only told; a
    // removed page is told in both cases.
    const QString changed = "%1 was changed by another program. Read it again?";
    const QString kept = "%1 was changed by another program. Your changes are kept; saving them "
                         "asks before it overwrites the file.";
    const QString removed = "%1 was removed by another program. Save writes it again.";
    QTest::newRow("unchanged") << "unchanged" << false << MsgResult::Ok << ""
                               << "old\n";
    QTest::newRow("rewritten, clean, Yes reads it")
        << "rewritten" << false << MsgResult::Yes << changed << "theirs\n";
    QTest::newRow("rewritten, clean, No keeps")
        << "rewritten" << false << MsgResult::No << changed << "old\n";
    QTest::newRow("replaced, clean, Yes reads it")
        << "replaced" << false << MsgResult::Yes << changed << "theirs\n";
    QTest::newRow("later time, clean, Yes")
        << "same size, later time" << false << MsgResult::Yes << changed << "OLD\n";
    QTest::newRow("rewritten, modified")
        << "rewritten" << true << MsgResult::Ok << kept << "Xold\n";
    QTest::newRow("removed, clean") << "removed" << false << MsgResult::Ok << removed << "old\n";
    QTest::newRow("removed, modified") << "removed" << true << MsgResult::Ok << removed << "Xold\n";
}

void RescueTest::activationTellsOfChanges() {
    QFETCH(QString, how);
    QFETCH(bool, modified);
    QFETCH(MsgResult, answer);
    QFETCH(QString, box);
    QFETCH(QString, text);
    WorkDir dir;
    StateHome state;
    const QString page = dir.file("doc.htm");
    writeBytes(page, "old\r\n");
    ScriptedPrompts prompts;
    TMainForm form({page});
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCoreApplication::processEvents();
    QCOMPARE(prompts.boxes.size(), 0);
    if (modified)
        typeText(form.RichEdit1, u"X");
    change(how, page);
    if (answer != MsgResult::Ok)
        prompts.boxAnswers = {answer};

    activate(form);

    QCOMPARE(prompts.boxes.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty())
        QCOMPARE(prompts.boxes[0].text, box.arg(page));
    QCOMPARE(form.RichEdit1->documentText(), text);
    QCOMPARE(form.RichEdit1->Modified(), modified);
    // Told once: the next activation says nothing more about the same change.
    activate(form);
    QCOMPARE(prompts.boxes.size(), box.isEmpty() ? 0 : 1);
    QVERIFY(!prompts.unexpected);
}

// --- text a crash kept from being saved ----------------------------------------------

void RescueTest::unsavedTextIsKept() {
    WorkDir dir;
    StateHome state;
    // A static delay of 20 ms, so the keeper writes its copy soon after typing.
    RecoveryKeeper::delayMs = 20;
    const QString page = dir.file("doc.htm");
    // The page is UTF-8 "café" with a CRLF line end.
    writeBytes(page, "caf\xc3\xa9\r\n");
    ScriptedPrompts prompts;
    TMainForm form({page});
    auto* keeper = form.findChild<RecoveryKeeper*>();
    QVERIFY(keeper);
    QSignalSpy written(keeper, &RecoveryKeeper::written);
    typeText(form.RichEdit1, u"Жук ");
    // written.wait() gives the write time to happen; waitUntilWritten then makes sure the copy is
    // on disk before it is read.
    QVERIFY(written.wait());
    keeper->waitUntilWritten();

    QCOMPARE(state.copies().size(), 1);
    QFile copy(state.recovery() + "/" + state.copies()[0]);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // The copy starts with one line of JSON; the rest is the text in the page's own encoding and
    // line ends: here the typed "Жук " followed by "café\r\n", both in UTF-8.
    const QByteArray head = copy.readLine();
    const QJsonObject o = QJsonDocument::fromJson(head).object();
    // The page, its encoding, the time: nothing else goes in.
    QCOMPARE(o.keys(), (QStringList{"byteOrderMark", "encoding", "page", "written"}));
    // The page's canonical path is stored as base64 of its native bytes, so any file name survives
    // the JSON.
    QCOMPARE(QByteArray::fromBase64(o["page"].toString().toLatin1()),
             native(QFileInfo(page).canonicalFilePath()));
    QCOMPARE(o["encoding"].toString(), QString("UTF-8"));
    QCOMPARE(copy.readAll(), QByteArray("\xd0\x96\xd1\x83\xd0\xba caf\xc3\xa9\r\n"));
    // Only the user can read it.
    QCOMPARE(QFileInfo(state.path() + "/taviro").permissions() &
                 (QFile::ReadOther | QFile::ReadGroup),
             QFileDevice::Permissions());
}

void RescueTest::keptCopyGoesWithTheText_data() {
    QTest::addColumn<QString>("how");
    // Each row is one way the modified text stops needing its copy; every row ends with no copies
    // left.
    QTest::newRow("saved") << "save";
    QTest::newRow("given up for a new page") << "new";
    QTest::newRow("given up on closing") << "close";
    QTest::newRow("saved on closing") << "close and save";
    QTest::newRow("undone back to the saved text") << "undo";
    QTest::newRow("the window goes") << "destroy";
}

void RescueTest::keptCopyGoesWithTheText() {
    QFETCH(QString, how);
    WorkDir dir;
    StateHome state;
    RecoveryKeeper::delayMs = 20;
    const QString page = dir.file("doc.htm");
    writeBytes(page, "old\r\n");
    ScriptedPrompts prompts;
    auto form = std::make_unique<TMainForm>(QStringList{page});
    auto* keeper = form->findChild<RecoveryKeeper*>();
    QSignalSpy written(keeper, &RecoveryKeeper::written);
    typeText(form->RichEdit1, u"X");
    QVERIFY(written.wait());
    keeper->waitUntilWritten();
    QCOMPARE(state.copies().size(), 1);

    if (how == "save") {
        trigger(*form, "FileSaveItem");
    } else if (how == "new") {
        // No answers the question about the unsaved changes, so they are given up.
        prompts.boxAnswers = {MsgResult::No};
        trigger(*form, "FileNewItem");
    } else if (how == "close") {
        prompts.boxAnswers = {MsgResult::No};
        form->close();
    } else if (how == "close and save") {
        prompts.boxAnswers = {MsgResult::Yes};
        form->close();
        // Closing can finish through the event loop, so the check retries until the window is
        // hidden or the text is saved.
        QTRY_VERIFY(!form->isVisible() || !form->RichEdit1->Modified());
    } else if (how == "undo") {
        form->RichEdit1->undo();
        QVERIFY(!form->RichEdit1->Modified());
    }
    // After reset the keeper has gone with the form, so it is not used; in every other case the
    // test waits for the keeper's pending work, so the removal of the copy has happened.
    if (how == "destroy")
        form.reset();
    else
        keeper->waitUntilWritten();
    QCOMPARE(state.copies(), QStringList());
}

// Returns true only when the child ends by crashing within two minutes, or, with `stop`, once the
// child is stopped. Passing `keep` makes the process outlive the call, so the caller can resume
// it.
bool RescueTest::runChild(const StateHome& state, const QStringList& args, int killAfterSecondMs,
                          bool stop, QProcess* keep) {
    QProcess local;
    QProcess& child = keep ? *keep : local;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.path());
    // The offscreen platform lets the child run without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(m_child, args);
    if (!child.waitForStarted())
        return false;
    if (stop) {
        // The state letter in /proc/<pid>/stat follows the name in parentheses; "T" means stopped.
        // Polling goes on for up to 120 s and leaves the child stopped.
        const QString status = QString("/proc/%1/stat").arg(child.processId());
        QDeadlineTimer deadline(120000);
        while (!readBytes(status).contains(") T ") && !deadline.hasExpired())
            QTest::qWait(10);
        return !deadline.hasExpired();
    }
    // The child's output is read until it prints "second". After that it gets killAfterSecondMs to
    // finish on its own before QProcess::kill, which also ends in a crash exit.
    if (killAfterSecondMs >= 0) {
        // A loaded machine may take its time to get there.
        QByteArray said;
        while (!said.contains("second")) {
            if (!child.waitForReadyRead(120000))
                return false;
            said += child.readAllStandardOutput();
        }
        if (!child.waitForFinished(killAfterSecondMs))
            child.kill();
    }
    // Without a kill, the child must crash by itself for this to return true.
    return child.waitForFinished(120000) && child.exitStatus() == QProcess::CrashExit;
}

void RescueTest::nextStartOffersKeptText_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<MsgResult>("answer");
    // Two kinds of page times three answers make six rows.
    for (bool named : {true, false}) {
        const char* what = named ? "a page" : "an untitled page";
        QTest::addRow("%s, Yes shows the kept text", what) << named << MsgResult::Yes;
        QTest::addRow("%s, No deletes it", what) << named << MsgResult::No;
        QTest::addRow("%s, Cancel keeps it for later", what) << named << MsgResult::Cancel;
    }
}

void RescueTest::nextStartOffersKeptText() {
    QFETCH(bool, named);
    QFETCH(MsgResult, answer);
    WorkDir dir;
    StateHome state;
    const QString page = dir.file("doc.htm");
    writeBytes(page, "\x93quoted\x94\r\n"); // Windows-1252
    // "-" starts the child with an untitled page; "kept " is the text it types before it dies.
    QVERIFY(runChild(state, {named ? page : "-", "kept "}));
    QCOMPARE(state.copies().size(), 1);

    ScriptedPrompts prompts;
    prompts.boxAnswers = {answer};
    TMainForm form(named ? QStringList{page} : QStringList());
    // The offer comes from the event loop, so the count is polled.
    QTRY_COMPARE(prompts.boxes.size(), 1);
    QVERIFY(prompts.boxes[0].text.contains(named ? "before the changes to " +
                                                       QFileInfo(page).canonicalFilePath()
                                                 : QString("before an untitled page was saved")));
    QCOMPARE(prompts.boxes[0].defaultButton, MsgResult::Yes);
    const QString onDisk = named ? QString("\u201Cquoted\u201D\n") : QString();
    if (answer == MsgResult::Yes) {
        QCOMPARE(form.RichEdit1->documentText(), "kept " + onDisk);
        QVERIFY(form.RichEdit1->Modified());
        // A named page gets its Windows-1252 encoding back from the copy; an untitled one gets the
        // default for new documents.
        QCOMPARE(form.documentFormat().encoding, named
                                                     ? DocumentFile::TextEncoding::Windows1252
                                                     : DocumentFile::newDocumentFormat().encoding);
        QCOMPARE(form.DocumentName(), named ? page : QString());
        // Saved, it is the page; the copy goes.
        if (named) {
            trigger(form, "FileSaveItem");
            // The save writes Windows-1252 bytes and CRLF again: the curly quotes are back to 0x93
            // and 0x94.
            QCOMPARE(readBytes(page), QByteArray("kept \x93quoted\x94\r\n"));
            form.findChild<RecoveryKeeper*>()->waitUntilWritten();
            QCOMPARE(state.copies(), QStringList());
        }
    } else {
        QCOMPARE(form.RichEdit1->documentText(), onDisk);
        QVERIFY(!form.RichEdit1->Modified());
        // Cancel leaves the copy for a later start; No deletes it.
        QCOMPARE(state.copies().size(), answer == MsgResult::Cancel ? 1 : 0);
    }
    QVERIFY(!prompts.unexpected);
}

void RescueTest::aRunningProgramsCopyIsNotOffered() {
    WorkDir dir;
    StateHome state;
    const QString page = dir.file("doc.htm");
    writeBytes(page, "old\r\n");
    QProcess child;
    // The child is stopped, not dead, while its copy exists; a form opened now must not offer a
    // copy whose program is still running.
    QVERIFY(runChild(state, {page, "theirs ", "--stop"}, -1, true, &child));
    QCOMPARE(state.copies().size(), 1);
    {
        ScriptedPrompts prompts;
        TMainForm form({page});
        QTest::qWait(50); // the offer comes from the event loop: give it its turn
        QCOMPARE(prompts.boxes.size(), 0);
    }
    ::kill(pid_t(child.processId()), SIGCONT);
    QVERIFY(child.waitForFinished());
    // Ended as it should: its copy went with it.
    QCOMPARE(state.copies(), QStringList());
}

void RescueTest::killedWhileWritingACopy_data() {
    QTest::addColumn<int>("ms");
    // Each row kills the child this many milliseconds after it reports the second edit.
    for (int ms : {0, 1, 3, 10, 30, 100})
        QTest::addRow("%d ms into the second copy", ms) << ms;
}

// A copy is written whole or not at all: whenever the program dies, the next
// start offers one of the texts the user had, never a piece of one.
void RescueTest::killedWhileWritingACopy() {
    QFETCH(int, ms);
    WorkDir dir;
    StateHome state;
    const QString page = dir.file("doc.htm");
    writeBytes(page, "old\r\n");
    // The child types "first ", adds 4 MiB of text and then a second edit; it is killed `ms` after
    // saying "second", while the second copy may still be being written.
    QVERIFY(runChild(state, {page, "first ", "--big", QString::number(4 * 1024 * 1024), "--second"},
                     ms));
    ScriptedPrompts prompts;
    prompts.boxAnswers = {MsgResult::Yes};
    TMainForm form({page});
    QTRY_COMPARE(prompts.boxes.size(), 1);
    QString big;
    // Rebuilds the child's big text the same way: numbered lines until there are at least 4 Mi
    // characters.
    for (int i = 0; big.size() < 4 * 1024 * 1024; ++i)
        big += QStringLiteral("big line %1\n").arg(i);
    const QString text = form.RichEdit1->documentText();
    // The text must be either the first copy or the second copy, each whole; on failure only the
    // two ends are printed, since the text is megabytes long.
    QVERIFY2(text == "first " + big + "old\n" || text == "second first " + big + "old\n",
             qPrintable(text.left(40) + " ... " + text.right(40)));
}

TAVIRO_TEST_MAIN(RescueTest)
#include "tst_rescue.moc"

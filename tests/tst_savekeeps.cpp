// What a save keeps, whatever goes wrong: the page is the old one or the new
// one, never a mix; its owner, group, mode, ACL, attributes and other links
// stay; and when the program dies in the middle of writing a page in place, the
// next start on the page offers the intact copy.
//
// Saves run in a child process (tests/savechild.cpp) that the tests can run as
// an ordinary user, under a file size limit, on a full disk, or kill.

#include "DocumentFile.h"
#include "Exceptions.h"
#include "MainForm.h"
#include "PosixFile.h"
#include "RichEdit.h"
#include "SaveJournal.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr uid_t kUser = 65534; // nobody
constexpr gid_t kUserGroup = 65534;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The same text savechild writes.
QByteArray newText(qint64 size) {
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += "new line " + QByteArray::number(i) + "\r\n";
    text.truncate(size);
    return text;
}

QByteArray oldText(qint64 size) {
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += "old line " + QByteArray::number(i) + "\r\n";
    text.truncate(size);
    return text;
}

// Everything about a file that a save must keep, besides its bytes.
struct Facts {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    posix::Attributes attributes;
    bool operator==(const Facts& o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode && links == o.links &&
               posix::sameAttributes(attributes, o.attributes);
    }
};

QString describe(const Facts& f) {
    QStringList names;
    for (const auto& [name, value] : f.attributes)
        names << QString::fromLatin1(name + '=' + value.toHex());
    return QStringLiteral("uid %1 gid %2 mode %3 links %4 [%5]")
        .arg(f.uid)
        .arg(f.gid)
        .arg(f.mode, 0, 8)
        .arg(f.links)
        .arg(names.join(", "));
}

Facts factsOf(const QString& path) {
    Facts f;
    struct stat st {};
    ::stat(native(path).constData(), &st);
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    f.mode = st.st_mode & 07777;
    f.links = st.st_nlink;
    const posix::Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.valid())
        f.attributes = posix::readAttributes(fd.get()).value_or(posix::Attributes{});
    return f;
}

// Every name in a folder, hidden ones included.
QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// What a finished child said.
struct Outcome {
    int exitCode = -1;
    bool killed = false;
    QString error;
};

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// QVERIFY for a function that returns whether the fixture is ready.
#define VERIFY_OR_FALSE(condition)                                                                 \
    do {                                                                                           \
        if (!QTest::qVerify(static_cast<bool>(condition), #condition, "", __FILE__, __LINE__))     \
            return false;                                                                          \
    } while (false)

class SaveKeepsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void saveUnderHarm_data();
    void saveUnderHarm();
    void killedAtAnyMoment_data();
    void killedAtAnyMoment();
    void nextStartOffersTheCopy_data();
    void nextStartOffersTheCopy();
    void aRunningSaveIsNotTakenForABrokenOne();
    void textSavedThroughTheDocumentKeepsTheFile();

private:
    // A test area: a folder (on a small disk of its own where one can be
    // mounted) holding page.htm the way `holding` says, and a state folder.
    struct Area {
        QString root;
        QString folder;
        QString page;
        QString state;
        bool asUser = false;
        bool mounted = false;
    };
    bool prepare(const QString& holding, const QByteArray& old, qint64 diskBytes, bool stateOnDisk);
    Outcome save(qint64 bytes, const QStringList& extra = {}, int killAfterMs = -1);

    std::unique_ptr<QTemporaryDir> m_temp;
    Area m_area;
    QString m_child;
    bool m_root = false;
    bool m_canMount = false;
};

void SaveKeepsTest::initTestCase() {
    m_root = ::geteuid() == 0;
    m_child = QCoreApplication::applicationDirPath() + "/savechild";
    QVERIFY2(QFileInfo::exists(m_child), "savechild is built beside the tests");
    if (m_root) {
        QTemporaryDir probe;
        m_canMount = ::mount("tmpfs", native(probe.path()).constData(), "tmpfs", 0, "size=1m") == 0;
        if (m_canMount)
            ::umount(native(probe.path()).constData());
    }
}

void SaveKeepsTest::cleanup() {
    if (m_area.mounted)
        ::umount2(native(m_area.folder).constData(), MNT_DETACH);
    m_area = Area();
    m_temp.reset();
}

bool SaveKeepsTest::prepare(const QString& holding, const QByteArray& old, qint64 diskBytes,
                            bool stateOnDisk) {
    const bool asUser = holding.endsWith(", as a user");
    if ((asUser || holding.startsWith("other") || holding == "ACL") && !m_root) {
        QTest::qSkip("needs root to give files away and to run a child as another user", __FILE__,
                     __LINE__);
        return false;
    }
    if (diskBytes > 0 && !m_canMount) {
        QTest::qSkip("no small disk: mounting a tmpfs is not allowed here", __FILE__, __LINE__);
        return false;
    }
    m_temp = std::make_unique<QTemporaryDir>();
    Area& a = m_area;
    a.root = m_temp->path();
    a.asUser = asUser;
    a.folder = a.root + "/site";
    a.state = a.root + "/state";
    QDir().mkpath(a.folder);
    QDir().mkpath(a.state);
    // The ordinary user must reach the child, the folders and the page.
    ::chmod(native(a.root).constData(), 0755);
    if (diskBytes > 0) {
        const QByteArray options = "size=" + QByteArray::number(diskBytes) + ",mode=0755";
        if (::mount("tmpfs", native(a.folder).constData(), "tmpfs", 0, options.constData()) != 0) {
            QTest::qFail("mounting a small disk failed", __FILE__, __LINE__);
            return false;
        }
        a.mounted = true;
        if (stateOnDisk) {
            a.state = a.folder + "/.state";
            QDir().mkpath(a.state);
        }
    }
    a.page = a.folder + "/page.htm";
    writeBytes(a.page, old);
    ::chmod(native(a.page).constData(), 0644);
    if (asUser) {
        // The child may write in its state folder (which this process, root,
        // must not be the first to make); the site folder is the row's.
        QDir().mkpath(a.state + "/taviro/saves");
        for (const QString& dir : {a.state, a.state + "/taviro", a.state + "/taviro/saves"})
            ::chown(native(dir).constData(), kUser, kUserGroup);
        QFile::copy(m_child, a.root + "/savechild");
        ::chmod(native(a.root + "/savechild").constData(), 0755);
    }

    const QByteArray page = native(a.page);
    if (holding == "hard link") {
        VERIFY_OR_FALSE(::link(page.constData(), native(a.folder + "/other.htm").constData()) == 0);
    } else if (holding == "other owner") {
        VERIFY_OR_FALSE(::chown(page.constData(), kUser, kUserGroup) == 0);
    } else if (holding == "other group") {
        // A group a new file in this folder would not get.
        VERIFY_OR_FALSE(::chown(page.constData(), 0, 4322) == 0);
        ::chmod(page.constData(), 0664);
    } else if (holding == "ACL") {
        // The group's bits now show the ACL's mask.
        VERIFY_OR_FALSE(run("setfacl", {"-m", "u:nobody:rw", a.page}));
    } else if (holding == "attribute") {
        VERIFY_OR_FALSE(::setxattr(page.constData(), "user.taviro.note", "kept", 4, 0) == 0);
    } else if (holding == "setgid") {
        VERIFY_OR_FALSE(::chmod(page.constData(), 02664) == 0);
    } else if (holding == "other owner, as a user") {
        // A shared page the user may write but not own; the folder is the user's.
        ::chown(native(a.folder).constData(), kUser, kUserGroup);
        VERIFY_OR_FALSE(::chown(page.constData(), 0, kUserGroup) == 0);
        ::chmod(page.constData(), 0664);
    } else if (holding == "read-only folder, as a user") {
        VERIFY_OR_FALSE(::chown(page.constData(), kUser, kUserGroup) == 0);
        ::chmod(native(a.folder).constData(), 0755);
    } else if (holding == "setgid, as a user") {
        ::chown(native(a.folder).constData(), kUser, kUserGroup);
        VERIFY_OR_FALSE(::chown(page.constData(), kUser, kUserGroup) == 0);
        VERIFY_OR_FALSE(::chmod(page.constData(), 02664) == 0);
    } else if (holding != "plain") {
        QTest::qFail("unknown holding", __FILE__, __LINE__);
        return false;
    }
    return true;
}

Outcome SaveKeepsTest::save(qint64 bytes, const QStringList& extra, int killAfterMs) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", m_area.state);
    env.insert("HOME", m_area.root);
    child.setProcessEnvironment(env);
    const QStringList args = QStringList{m_area.page, QString::number(bytes)} + extra;
    if (m_area.asUser) {
        child.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                           m_area.root + "/savechild"} +
                                   args);
    } else {
        child.start(m_child, args);
    }
    Outcome outcome;
    if (!child.waitForStarted(10000))
        return outcome;
    if (killAfterMs >= 0 && child.waitForReadyRead(10000) && !child.waitForFinished(killAfterMs))
        child.kill();
    child.waitForFinished(60000);
    outcome.killed = child.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = child.exitCode();
    outcome.error = QString::fromLocal8Bit(child.readAllStandardError()).trimmed();
    return outcome;
}

// --- every way a page can be held, against every way a save can go wrong ------------------

namespace {

const char* const kHoldings[] = {"plain",
                                 "hard link",
                                 "other owner",
                                 "other group",
                                 "ACL",
                                 "attribute",
                                 "setgid",
                                 "other owner, as a user",
                                 "read-only folder, as a user",
                                 "setgid, as a user"};

} // namespace

void SaveKeepsTest::saveUnderHarm_data() {
    QTest::addColumn<QString>("holding");
    QTest::addColumn<QString>("harm");
    for (const char* holding : kHoldings) {
        for (const char* harm : {"nothing", "disk full", "disk full, state folder on it too",
                                 "file size limit", "file size limit below the old page"})
            QTest::addRow("%s, %s", holding, harm) << QString(holding) << QString(harm);
    }
}

void SaveKeepsTest::saveUnderHarm() {
    QFETCH(QString, holding);
    QFETCH(QString, harm);
    const QByteArray old = oldText(200 * 1024);
    qint64 newSize = 300 * 1024;
    qint64 disk = 0;
    QStringList extra;
    if (harm.startsWith("disk full")) {
        disk = 1024 * 1024;
        newSize = 2 * 1024 * 1024;
    } else if (harm == "file size limit") {
        extra << "--fsize" << QString::number(250 * 1024);
    } else if (harm == "file size limit below the old page") {
        extra << "--fsize" << QString::number(100 * 1024);
    }
    if (!prepare(holding, old, disk, harm.endsWith("on it too")))
        return;
    const Facts before = factsOf(m_area.page);
    const QStringList names = namesIn(m_area.folder);

    const Outcome outcome = save(newSize, extra);

    QVERIFY2(!outcome.killed, "the child must not die (SIGXFSZ)");
    if (harm == "nothing") {
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(readBytes(m_area.page) == newText(newSize));
        if (holding == "hard link")
            QVERIFY(readBytes(m_area.folder + "/other.htm") == newText(newSize));
    } else {
        QCOMPARE(outcome.error, QString("Failed to Save Stream"));
        QCOMPARE(outcome.exitCode, 3);
        QVERIFY2(readBytes(m_area.page) == old, "the old page stays whole");
        if (holding == "hard link")
            QVERIFY(readBytes(m_area.folder + "/other.htm") == old);
    }
    const Facts after = factsOf(m_area.page);
    QVERIFY2(after == before, qPrintable(describe(before) + " became " + describe(after)));
    QCOMPARE(namesIn(m_area.folder), names);
    // Nothing of the save is left to offer or to clean up.
    const QStringList leftovers =
        namesIn(m_area.state + "/taviro/saves").filter(QRegularExpression("\\.(save|copy)$"));
    QCOMPARE(leftovers, QStringList());
}

// --- killed in the middle -------------------------------------------------------------------

void SaveKeepsTest::killedAtAnyMoment_data() {
    QTest::addColumn<QString>("holding");
    QTest::addColumn<QStringList>("dieAt");
    QTest::addColumn<int>("killAfterMs");
    const qint64 size = 8 * 1024 * 1024;
    for (const char* holding :
         {"plain", "hard link", "other owner, as a user", "read-only folder, as a user", "ACL"}) {
        // At chosen points of the passes over the new bytes: the first pass of an
        // in-place save only measures them; the second writes them.
        for (int pass : {1, 2}) {
            for (qint64 at : {qint64(0), size / 2, size})
                QTest::addRow("%s, pass %d at %lld", holding, pass, at)
                    << QString(holding)
                    << QStringList{"--die-at", QString("%1:%2").arg(pass).arg(at)} << -1;
        }
        // And at moments in between (the copy, the sync, the rename).
        for (int ms : {0, 2, 5, 10, 20, 40, 80, 160})
            QTest::addRow("%s, after %d ms", holding, ms)
                << QString(holding) << QStringList() << ms;
    }
}

void SaveKeepsTest::killedAtAnyMoment() {
    QFETCH(QString, holding);
    QFETCH(QStringList, dieAt);
    QFETCH(int, killAfterMs);
    const qint64 newSize = 8 * 1024 * 1024;
    const QByteArray old = oldText(6 * 1024 * 1024);
    if (!prepare(holding, old, 0, false))
        return;
    const Facts before = factsOf(m_area.page);

    save(newSize, dieAt, killAfterMs);

    // Old, new, or broken with the copy on offer at the next start.
    qputenv("XDG_STATE_HOME", native(m_area.state));
    const QByteArray now = readBytes(m_area.page);
    const std::optional<SaveJournal::Interrupted> broken =
        SaveJournal::interruptedSaveOf(m_area.page);
    if (now == old || now == newText(newSize)) {
        QVERIFY2(!broken, "a whole page is not offered a copy");
    } else {
        QVERIFY2(broken, "a broken page has its copy on offer");
        SaveJournal::restore(*broken);
        QVERIFY(readBytes(m_area.page) == old);
        QVERIFY(!SaveJournal::interruptedSaveOf(m_area.page));
    }
    if (holding == "hard link")
        QVERIFY(readBytes(m_area.folder + "/other.htm") == readBytes(m_area.page));
    const Facts after = factsOf(m_area.page);
    QVERIFY2(after == before, qPrintable(describe(before) + " became " + describe(after)));

    // The next save goes through and takes away what the dead one left.
    const QStringList names =
        QStringList(namesIn(m_area.folder)).filter(QRegularExpression("^(?!\\.taviro-save-)"));
    const Outcome again = save(1000);
    QCOMPARE(again.exitCode, 0);
    QVERIFY(readBytes(m_area.page) == newText(1000));
    QCOMPARE(namesIn(m_area.folder), names);
    qunsetenv("XDG_STATE_HOME");
}

// --- what the next start offers -------------------------------------------------------------

void SaveKeepsTest::nextStartOffersTheCopy_data() {
    QTest::addColumn<MsgResult>("answer");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("oldBack");
    QTest::addColumn<bool>("copyKept");
    QTest::newRow("Yes puts the copy back") << MsgResult::Yes << true << true << false;
    QTest::newRow("No keeps the file") << MsgResult::No << true << false << false;
    QTest::newRow("Cancel leaves both") << MsgResult::Cancel << false << false << true;
}

void SaveKeepsTest::nextStartOffersTheCopy() {
    QFETCH(MsgResult, answer);
    QFETCH(bool, opens);
    QFETCH(bool, oldBack);
    QFETCH(bool, copyKept);
    const QByteArray old = oldText(6 * 1024 * 1024);
    if (!prepare("hard link", old, 0, false))
        return;
    save(8 * 1024 * 1024, {"--die-at", "2:4000000"});
    const QByteArray broken = readBytes(m_area.page);
    QVERIFY(broken != old);

    qputenv("XDG_STATE_HOME", native(m_area.state));
    {
        ScriptedPrompts prompts;
        prompts.boxAnswers = {answer};
        TMainForm form({m_area.page});
        // A large page is laid once the window is on screen.
        form.show();
        if (opens)
            QTRY_VERIFY(!form.DocumentName().isEmpty());
        QCOMPARE(prompts.questions(), 1);
        QVERIFY(prompts.boxes[0].text.contains(m_area.page));
        QCOMPARE(prompts.boxes[0].defaultButton, MsgResult::Yes);
        QVERIFY(readBytes(m_area.page) == (oldBack ? old : broken));
        QCOMPARE(form.DocumentName().isEmpty(), !opens);
        if (opens)
            QCOMPARE(form.RichEdit1->documentText().toLatin1(),
                     QByteArray(oldBack ? old : broken).replace("\r\n", "\n"));
    }
    QCOMPARE(SaveJournal::interruptedSaveOf(m_area.page).has_value(), copyKept);
    qunsetenv("XDG_STATE_HOME");
}

// A save that is still running in another program is that program's business.
void SaveKeepsTest::aRunningSaveIsNotTakenForABrokenOne() {
    if (!prepare("hard link", oldText(1000), 0, false))
        return;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", m_area.state);
    child.setProcessEnvironment(env);
    // Stopped half-way through writing the page in place, and alive.
    const qint64 size = 4 * 1024 * 1024;
    child.start(m_child, {m_area.page, QString::number(size), "--stop-at", "2:2000000"});
    QVERIFY(child.waitForStarted());
    const QString status = QString("/proc/%1/stat").arg(child.processId());
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(status).contains(") T "), 10000);
    qputenv("XDG_STATE_HOME", native(m_area.state));
    QVERIFY(!SaveJournal::interruptedSaveOf(m_area.page));
    ::kill(pid_t(child.processId()), SIGCONT);
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(readBytes(m_area.page) == newText(size));
    QVERIFY(!SaveJournal::interruptedSaveOf(m_area.page));
    qunsetenv("XDG_STATE_HOME");
}

// The editor's own save of its text goes the same careful way.
void SaveKeepsTest::textSavedThroughTheDocumentKeepsTheFile() {
    WorkDir dir;
    const QString page = dir.file("page.htm");
    writeBytes(page, "old");
    QVERIFY(::link(native(page).constData(), native(dir.file("other.htm")).constData()) == 0);
    DocumentFile::save(page, u"new\ntext");
    QCOMPARE(readBytes(dir.file("other.htm")), QByteArray("new\r\ntext"));
    QCOMPARE(namesIn(dir.path()), (QStringList{"other.htm", "page.htm"}));
}

TAVIRO_TEST_MAIN(SaveKeepsTest)
#include "tst_savekeeps.moc"

// The Help menu: F1 hands the manual to the desktop shell, found in the current
// directory first and then beside the program; the About box, its links and hints.

#include "AboutBox.h"
#include "Application.h"
#include "MainForm.h"
#include "Maker.h"
#include "Manual.h"
#include "ModalDriver.h"
#include "RichEdit.h"
#include "ShellRecorder.h"
#include "Startup.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

// Each private slot is a test case that QtTest runs in declaration order, with init before and
// cleanup after every one, so each case starts from a newly built main form.
class Help : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void f1OpensTheManual_data();
    void f1OpensTheManual();
    void manualBesideTheProgram_data();
    void manualBesideTheProgram();
    void aboutBoxInItsDesignState();
    void enterClosesTheBox();
    void eachAboutCommandMakesAFreshBox();
    void linksOpenThroughTheShellAndKeepTheBoxOpen();
    void linkHintsReachTheStatusLine();
    void startupMakesOneBoxThatStaysHidden();

private:
    // Looks the action up by object name among the form's descendants; a name the form lacks gives
    // a null pointer.
    QAction* action(const char* name) const { return m_form->findChild<QAction*>(name); }
    std::unique_ptr<TMainForm> m_form;
};

// The hint is cleared before the form is built so that a status message left by the previous case
// cannot show up in this one's comparisons.
void Help::init() {
    Application().setHint(QString());
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    // Key clicks are delivered to the focus widget of the active window, so the form must be
    // active before a case sends F1.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// The form is destroyed first, then ReleaseAboutBox is called, so no About box made in this case
// carries over to the next.
void Help::cleanup() {
    m_form.reset();
    ReleaseAboutBox();
}

static QUrl fileUrl(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

void Help::f1OpensTheManual_data() {
    QTest::addColumn<bool>("inCurrentDir");
    QTest::newRow("taviro.pdf in the current directory") << true;
    // The test program's folder holds no manual, so this is "neither".
    QTest::newRow("no manual anywhere: nothing, silently") << false;
}

void Help::f1OpensTheManual() {
    QFETCH(bool, inCurrentDir);
    WorkDir work;
    if (inCurrentDir)
        writeBytes(work.file("taviro.pdf"), "%PDF-1.4\n");
    // The folder beside the program must hold no manual; otherwise the "false" row would find one
    // there and could not check that nothing is opened.
    QVERIFY(
        !QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath("taviro.pdf")));
    ShellRecorder shell;
    // F1 is sent to the editor so that it travels the path a user's key press takes inside the
    // form.
    m_form->RichEdit1->setFocus();
    QTest::keyClick(m_form->RichEdit1, Qt::Key_F1);
    if (inCurrentDir)
        QCOMPARE(shell.opened, QList<QUrl>{fileUrl(work.file("taviro.pdf"))});
    else
        QVERIFY(shell.opened.isEmpty());
    // A missing manual must pass silently, so no modal message box may be left open.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void Help::manualBesideTheProgram_data() {
    QTest::addColumn<QStringList>("files");     // made below the scratch folder
    QTest::addColumn<QString>("programDir");    // relative to the scratch folder
    QTest::addColumn<QString>("expected");      // relative to the scratch folder; "" none
    QTest::addColumn<bool>("alsoInCurrentDir"); // a taviro.pdf in the current directory

    QTest::newRow("build tree: beside the executable")
        << QStringList{"build/src/app/taviro.pdf"} << "build/src/app"
        << "build/src/app/taviro.pdf" << false;
    QTest::newRow("installed: prefix/share/taviro")
        << QStringList{"prefix/share/taviro/taviro.pdf"} << "prefix/bin"
        << "prefix/share/taviro/taviro.pdf" << false;
    QTest::newRow("the current directory wins")
        << QStringList{"prefix/share/taviro/taviro.pdf"} << "prefix/bin"
        << "cwd/taviro.pdf" << true;
    // Here the path exists but is a directory, because the only file is one level below it, so the
    // search must find nothing.
    QTest::newRow("a folder named taviro.pdf is no manual")
        << QStringList{"prefix/share/taviro/taviro.pdf/x"} << "prefix/bin"
        << "" << false;
    // A program in prefix/bin looks only under its own prefix, so a manual under other/share does
    // not count.
    QTest::newRow("another prefix's manual is not ours")
        << QStringList{"other/share/taviro/taviro.pdf"} << "prefix/bin"
        << "" << false;
}

// FindManual is called directly with the program's folder, while the current directory is switched
// to scratch/cwd.
void Help::manualBesideTheProgram() {
    QFETCH(QStringList, files);
    QFETCH(QString, programDir);
    QFETCH(QString, expected);
    QFETCH(bool, alsoInCurrentDir);
    QTemporaryDir scratch;
    const QDir root(scratch.path());
    for (const QString& file : files) {
        // Creates the parent folders of each file, for example build/src/app for
        // build/src/app/taviro.pdf.
        root.mkpath(QFileInfo(root.filePath(file)).path());
        writeBytes(root.filePath(file), "%PDF-1.4\n");
    }
    root.mkpath("cwd");
    // The program folder is created even when it holds nothing, as prefix/bin does in most rows.
    root.mkpath(programDir);
    if (alsoInCurrentDir)
        writeBytes(root.filePath("cwd/taviro.pdf"), "%PDF-1.4\n");
    // The current directory is restored before any comparison, because a failing QCOMPARE returns
    // at once and would otherwise leave the process inside a scratch folder that is about to be
    // deleted.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root.filePath("cwd"));
    const QString found = FindManual(root.filePath(programDir));
    QDir::setCurrent(previous);

    // Three outcomes: no match gives an empty string; a manual in the current directory comes back
    // as the relative name "taviro.pdf"; otherwise the result is the full path, such as
    // scratch/prefix/share/taviro/taviro.pdf.
    if (expected.isEmpty())
        QCOMPARE(found, QString());
    else if (alsoInCurrentDir)
        QCOMPARE(found, QString("taviro.pdf")); // relative: handed over from the current dir
    else
        QCOMPARE(found, root.filePath(expected));
}

void Help::aboutBoxInItsDesignState() {
    TAboutBox box;
    QCOMPARE(box.windowTitle(), QString("About"));
    QVERIFY(box.isModal());
    QCOMPARE(box.ProductName->text(), QString("Plomix Taviro"));
    QVERIFY(box.ProductName->font().bold());
    QCOMPARE(box.Version->text(), QString("V1.5"));
    QVERIFY(box.Copyright->text().startsWith("Copyright"));
    QVERIFY(box.Copyright->wordWrap());
    QCOMPARE(box.Comments->text(), QString("http://www.plomix.com"));
    QCOMPARE(box.Comments->toolTip(), QString("Visit http://www.plomix.com"));
    QCOMPARE(box.Label1->text(), QString("support@plomix.com"));
    QCOMPARE(box.Label1->toolTip(), QString("Send us email"));
    // Both link labels are drawn the usual way for links: underlined, blue, and with a
    // pointing-hand cursor.
    for (QLabel* link : {box.Comments, box.Label1}) {
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    }
    // All five labels must sit inside Panel1, whatever layout lies between them.
    for (QWidget* onPanel : std::initializer_list<QWidget*>{
             box.ProductName, box.Version, box.Copyright, box.Comments, box.Label1})
        QVERIFY(box.Panel1->isAncestorOf(onPanel));
    QCOMPARE(box.OKButton->text(), QString("OK"));
    QVERIFY(box.OKButton->isDefault());
    // Fixed size, at least the designed 290 x 211.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QVERIFY(box.width() >= 290 && box.height() >= 211);
}

// The callback runs while the box is modal and trigger is blocked inside its event loop. Return
// presses the default OK button, so the box ends as Accepted.
void Help::enterClosesTheBox() {
    bool shown = false;
    const auto answer = whenModal<TAboutBox>([&](TAboutBox* box) {
        shown = true;
        rejectIfStillOpen(box);
        QTest::keyClick(box, Qt::Key_Return);
    });
    action("HelpAboutItem")->trigger();
    QVERIFY(shown);
    // AboutBox() still returns the box after it has closed, which is what makes its result
    // readable here.
    QCOMPARE(AboutBox()->result(), int(QDialog::Accepted));
}

void Help::eachAboutCommandMakesAFreshBox() {
    QPointer<TAboutBox> first;
    const auto firstBox = whenModal<TAboutBox>([&](TAboutBox* box) {
        first = box;
        // Change its state; the next command must not show this.
        box->Version->setText("changed");
        box->OKButton->click();
    });
    action("HelpAboutItem")->trigger();
    QVERIFY(first);
    // AboutBox() returns the box made by the latest command.
    QCOMPARE(AboutBox(), first.data());

    QPointer<TAboutBox> second;
    QString version;
    const auto secondBox = whenModal<TAboutBox>([&](TAboutBox* box) {
        second = box;
        version = box->Version->text();
        box->OKButton->click();
    });
    action("HelpAboutItem")->trigger();
    QVERIFY(second);
    // "V1.5" rather than "changed" shows that the second box was built from its design state and
    // is not the first one reused.
    QCOMPARE(version, QString("V1.5"));
    QCOMPARE(AboutBox(), second.data());
    // The earlier box goes; boxes do not pile up over a long session.
    QTRY_VERIFY(first.isNull());
}

void Help::linksOpenThroughTheShellAndKeepTheBoxOpen() {
    ShellRecorder shell;
    bool stillOpen = false;
    const auto answer = whenModal<TAboutBox>([&](TAboutBox* box) {
        rejectIfStillOpen(box);
        QTest::mouseClick(box->Comments, Qt::LeftButton);
        QTest::mouseClick(box->Label1, Qt::LeftButton);
        // The right button is no click on a link.
        QTest::mouseClick(box->Label1, Qt::RightButton);
        stillOpen = box->isVisible();
        box->OKButton->click();
    });
    action("HelpAboutItem")->trigger();
    QVERIFY(stillOpen);
    // The label that shows an address is opened as a mailto URL; the web link is opened as
    // written.
    QCOMPARE(shell.opened,
             (QList<QUrl>{QUrl("http://www.plomix.com"), QUrl("mailto:support@plomix.com")}));
}

// The offscreen platform reports no pointer entering a window, so the pointer's
// moves are delivered as the enter and leave events the window system would send.
static void pointerOnto(QWidget* from, QWidget* to) {
    // A null `from` means the pointer arrives from outside, so no leave event is sent.
    if (from) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(from, &leave);
    }
    // Takes the centre of the target and gives the enter event that point in local, window and
    // global coordinates.
    const QPointF local = QRectF(to->rect()).center();
    QEnterEvent enter(local, to->mapTo(to->window(), local), to->mapToGlobal(local));
    QCoreApplication::sendEvent(to, &enter);
}

void Help::linkHintsReachTheStatusLine() {
    QStringList seen;
    const auto answer = whenModal<TAboutBox>([&](TAboutBox* box) {
        rejectIfStillOpen(box);
        pointerOnto(nullptr, box->Comments);
        seen << m_form->StatusLine->currentMessage();
        pointerOnto(box->Comments, box->Label1);
        seen << m_form->StatusLine->currentMessage();
        // Version is no link, so moving onto it must clear the hint; this is the third, empty
        // entry.
        pointerOnto(box->Label1, box->Version);
        seen << m_form->StatusLine->currentMessage();
        // Closing with the pointer on a link leaves no stale hint behind.
        pointerOnto(box->Version, box->Label1);
        box->OKButton->click();
    });
    action("HelpAboutItem")->trigger();
    QCOMPARE(seen, (QStringList{"Visit http://www.plomix.com", "Send us email", ""}));
    // The box closed while the pointer was still on Label1, yet the status line must be empty
    // afterwards.
    QCOMPARE(m_form->StatusLine->currentMessage(), QString());
}

void Help::startupMakesOneBoxThatStaysHidden() {
    // The fixture's form is dropped because the startup sequence builds and runs its own form.
    m_form.reset();
    QPointer<TAboutBox> made;
    bool visible = true;
    RunStartupSequence({}, [&](const QStringList& params) {
        auto form = std::make_unique<TMainForm>(params);
        // A zero-delay timer fires once the sequence's event loop is running; it records the box
        // and closes the form, which ends the run.
        QTimer::singleShot(0, form.get(), [&, f = form.get()] {
            made = AboutBox();
            visible = made && made->isVisible();
            f->close();
        });
        return form;
    });
    // After the run the box is gone, and while the form was open it existed without ever being
    // shown.
    QVERIFY(made.isNull()); // released when the program ends
    QVERIFY(!visible);
}

TAVIRO_TEST_MAIN(Help)
#include "tst_help.moc"

// The FTP dialog as the user meets it: its design, the status texts of each
// command in order, the Upload command's fresh dialog, and what happens when
// buttons are pressed while an operation waits for the network.

#include "Application.h"
#include "DialogChildren.h"
#include "FTP.h"
#include "KeyStore.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "NMFTP.h"
#include "RichEdit.h"
#include "ScriptedFtpServer.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

namespace {

// Points the dialog at the scripted server on the loopback address and fills in the login. The
// defaults are the login the other tests expect to see as "USER alice" and "PASS secret". DirTxt
// and Edit4 are left as they are, so calling fill again on the same dialog only repoints host,
// port and login.
void fill(TFTP& dialog, const ScriptedFtpServer& server, const QString& user = "alice",
          const QString& password = "secret") {
    child<QLineEdit>(&dialog, "HostTxt")->setText("127.0.0.1");
    // Each ScriptedFtpServer has its own port, so fill must run after the server exists. Filling
    // again from another server moves the dialog over to that one.
    child<QLineEdit>(&dialog, "PortTxt")->setText(QString::number(server.port()));
    child<QLineEdit>(&dialog, "UserTxt")->setText(user);
    child<QLineEdit>(&dialog, "PassTxt")->setText(password);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. initTestCase runs once before
// them all, and cleanup runs after each test, so a settings file one test leaves behind is deleted
// before the next test starts.
class TestFtpDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Application().Title = "Taviro";
        // Whatever desktop runs these tests, its keyring is not theirs: no
        // session bus, so no secret service.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/taviro-test-bus");
    }
    // A site one test kept is not the next one's.
    void cleanup() { QFile::remove(KeyStore::defaultPath()); }
    void design();
    void layoutFitsTheFont();
    // Each X_data slot builds named, typed columns and rows. X reads them back with QFETCH by the
    // same name and type and runs once per row, so a renamed column or a changed type has to be
    // changed in both places.
    void statusTexts_data();
    void statusTexts();
    void failuresKeepTheirStatus_data();
    void failuresKeepTheirStatus();
    void anotherKindOfServerFailsConnect();
    void progressDuringUpload();
    void abortDuringUpload();
    void secondOperationRefused();
    void statusIsWhatAScreenReaderReads();
    void progressEndsWithTheServer_data();
    void progressEndsWithTheServer();
    void optionsDecideTheCommands_data();
    void optionsDecideTheCommands();
    void rememberThisSite();
    void unreadableSettingsFile_data();
    void unreadableSettingsFile();
    void closeDuringOperation_data();
    void closeDuringOperation();
    void enterAndEscDoNothing();
    void uploadCommandMakesAFreshDialog();
    void uploadCommandWriteFailure();
};

// Checks the dialog as it is built, without showing it: geometry, the one tab page, the initial
// texts, label captions and their buddies, accessible names, the buttons, the client object's
// defaults, the options and the keyboard focus order.
void TestFtpDialog::design() {
    TFTP dialog;
    QCOMPARE(dialog.windowTitle(), QString("FTP"));
    QCOMPARE(dialog.size(), QSize(448, 273));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.pos(), QPoint(295, 112));
    auto* pages = child<QTabWidget>(&dialog, "PageControl1");
    QCOMPARE(pages->count(), 1);
    QCOMPARE(pages->tabText(0), QString("Upload"));
    QCOMPARE(pages->widget(0)->objectName(), QString("TabSheet1"));

    // PortTxt is the only field that starts with text. Its "21" matches NMFTP1->Port, which is
    // checked further down.
    const QList<std::pair<const char*, QString>> fields = {{"HostTxt", ""}, {"PortTxt", "21"},
                                                           {"UserTxt", ""}, {"PassTxt", ""},
                                                           {"DirTxt", ""},  {"Edit4", ""}};
    for (const auto& [name, text] : fields)
        QCOMPARE(child<QLineEdit>(&dialog, name)->text(), text);
    QCOMPARE(child<QLineEdit>(&dialog, "PassTxt")->echoMode(), QLineEdit::Password);

    const QList<std::pair<const char*, QString>> captions = {
        {"Label1", "Host"},     {"Label2", "Port"},       {"Label3", "Login"},
        {"Label4", "Password"}, {"Label7", "Directory:"}, {"Label8", "Remote Filename"}};
    // Indexed in parallel with captions: label i must be the buddy of field i, so the two lists
    // have to stay in the same order.
    const QList<const char*> buddies = {"HostTxt", "PortTxt", "UserTxt",
                                        "PassTxt", "DirTxt",  "Edit4"};
    for (int i = 0; i < captions.size(); ++i) {
        auto* label = child<QLabel>(&dialog, captions[i].first);
        QCOMPARE(label->text(), captions[i].second);
        QCOMPARE(label->buddy(), child(&dialog, buddies[i]));
        // A screen reader names the field after its label.
        QAccessibleInterface* field =
            QAccessible::queryAccessibleInterface(child(&dialog, buddies[i]));
        QVERIFY(field);
        // The accessible name is the caption without its colon. For example, the "Directory:"
        // caption of DirTxt is expected to be read as "Directory".
        QCOMPARE(field->text(QAccessible::Name), QString(captions[i].second).remove(':'));
    }

    const QList<std::pair<const char*, QString>> buttons = {
        {"Button1", "Connect"}, {"Button2", "Disconnect"}, {"Button4", "Close"},
        {"Button3", "Help"},    {"Button5", "Change Dir"}, {"Button10", "Upload"},
        {"Button9", "Abort"}};
    for (const auto& [name, text] : buttons) {
        auto* button = child<QPushButton>(&dialog, name);
        QCOMPARE(button->text(), text);
        // No button may be default or auto-default. Otherwise Return in a field or on a focused
        // button would press one of them, which enterAndEscDoNothing rules out.
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->isDefault());
        QVERIFY(button->isEnabled());
    }

    QCOMPARE(dialog.StatusText(), QString());
    QVERIFY(child<QStatusBar>(&dialog, "StatusBar1"));
    QCOMPARE(child(&dialog, "UploadProgress")->accessibleName(), QString("Upload progress"));
    // NMFTP1 must be found as a named child object of the dialog and also be reachable through the
    // public member used in the lines that follow.
    QVERIFY(dialog.findChild<TNMFTP*>("NMFTP1"));
    QCOMPARE(dialog.NMFTP1->Port, 21);
    QVERIFY(!dialog.NMFTP1->Connected());

    // The connection's options: plain FTP, active mode, nothing remembered.
    auto* protocol = child<QComboBox>(&dialog, "ProtocolBox");
    // Exactly three protocols. Index 0, "FTP", is selected at first; rememberThisSite relies on
    // index 1 being "FTP over TLS".
    QCOMPARE(protocol->count(), 3);
    QCOMPARE(protocol->itemText(0), QString("FTP"));
    QCOMPARE(protocol->itemText(1), QString("FTP over TLS"));
    QCOMPARE(protocol->itemText(2), QString("SFTP"));
    QCOMPARE(protocol->currentText(), QString("FTP"));
    QCOMPARE(child<QLabel>(&dialog, "Label9")->text(), QString("Protocol"));
    QCOMPARE(child<QLabel>(&dialog, "Label9")->buddy(), protocol);
    // A screen reader names the box after its label.
    const auto labelled =
        QAccessible::queryAccessibleInterface(protocol)->relations(QAccessible::Label);
    // relations(QAccessible::Label) lists the accessible objects that label the box. At least one
    // of them must carry the name "Protocol".
    QVERIFY(std::any_of(labelled.begin(), labelled.end(), [&](const auto& relation) {
        return relation.first->text(QAccessible::Name) == "Protocol";
    }));
    const QList<std::pair<const char*, QString>> boxes = {{"PassiveBox", "Passive mode"},
                                                          {"RememberBox", "Remember this site"}};
    for (const auto& [name, text] : boxes) {
        auto* box = child<QCheckBox>(&dialog, name);
        QCOMPARE(box->text(), text);
        QVERIFY(!box->isChecked());
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name), text);
        // Each option box has to sit on the Upload page (TabSheet1), not just somewhere inside the
        // dialog.
        QVERIFY(dialog.isAncestorOf(box) && child(&dialog, "TabSheet1")->isAncestorOf(box));
    }
    // The unchecked Passive box and the "FTP" choice match the client's own starting state: no
    // passive mode and no TLS.
    QVERIFY(!dialog.NMFTP1->Passive);
    QVERIFY(dialog.NMFTP1->Tls == TNMFTP::TlsMode::None);

    // Keyboard focus order: the options come after the remote name.
    const QList<const char*> order = {
        "PageControl1", "HostTxt",    "PortTxt",     "Button1", "Button2", "UserTxt",
        "PassTxt",      "Button3",    "Button4",     "DirTxt",  "Button5", "Edit4",
        "ProtocolBox",  "PassiveBox", "RememberBox", "Button9", "Button10"};
    QList<QWidget*> stops;
    for (const char* name : order)
        stops << child(&dialog, name);
    // For each stop, the loop follows the focus chain and skips widgets that are not listed, such
    // as labels, until it reaches a listed widget. That widget must be the next name in the order.
    // For example, from Edit4 the first listed widget reached must be ProtocolBox. On failure the
    // message names the stop whose successor is wrong.
    for (int i = 0; i + 1 < stops.size(); ++i) {
        QWidget* next = stops[i]->nextInFocusChain();
        // Stopping when the chain comes back to the starting widget ends the walk even when no
        // other listed widget can be reached; the comparison then fails instead of looping
        // forever.
        while (!stops.contains(next) && next != stops[i])
            next = next->nextInFocusChain();
        QVERIFY2(next == stops[i + 1], order[i]);
    }
}

// The dialog is shown and waited on until exposed, so the geometry checked below is the final
// layout under the current font.
void TestFtpDialog::layoutFitsTheFont() {
    TFTP dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Maps a widget's origin into dialog coordinates. Widgets on the tab page and widgets placed
    // directly on the dialog can then be compared in one coordinate system.
    auto rectIn = [&](QWidget* w) { return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()); };
    // Every text fits its control, no label runs into its field, no two
    // buttons overlap, and everything lies inside the window.
    const QList<const char*> labels = {"Label1", "Label2", "Label3", "Label4", "Label9"};
    const QList<const char*> fields = {"HostTxt", "PortTxt", "UserTxt", "PassTxt", "ProtocolBox"};
    for (int i = 0; i < labels.size(); ++i) {
        auto* label = child<QLabel>(&dialog, labels[i]);
        // A label at least as wide as its size hint shows its caption without clipping.
        QVERIFY2(label->width() >= label->sizeHint().width(), labels[i]);
        QVERIFY2(!rectIn(label).intersects(rectIn(child(&dialog, fields[i]))), labels[i]);
    }
    QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        // Each button needs its caption's width plus 8 pixels. For example, a caption 60 pixels
        // wide needs a button at least 68 pixels wide.
        QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()) + 8,
                 qPrintable(b->text()));
        QVERIFY2(dialog.rect().contains(rectIn(b)), qPrintable(b->text()));
        // Every ordered pair is tried, so each overlap is checked from both sides. The failure
        // message names both captions.
        for (QPushButton* other : buttons) {
            if (other != b)
                QVERIFY2(!rectIn(b).intersects(rectIn(other)),
                         qPrintable(b->text() + " and " + other->text()));
        }
    }
    // The options show whole and cover nothing else the user needs.
    QList<QWidget*> controls;
    // Collects the named line edits, buttons, labels and combo boxes that the options must not
    // cover. StatusText and unnamed widgets are left out.
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) ||
             qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w)) &&
            w->objectName() != "StatusText" && !w->objectName().isEmpty())
            controls << w;
    }
    for (const char* name : {"ProtocolBox", "PassiveBox", "RememberBox"}) {
        QWidget* option = child(&dialog, name);
        QVERIFY2(dialog.rect().contains(rectIn(option)), name);
        QVERIFY2(option->width() >= option->sizeHint().width(), name);
        for (QWidget* other : controls) {
            // The option itself, any widget that contains it, and hidden widgets are skipped. Only
            // visible siblings count as covered.
            if (other != option && !other->isAncestorOf(option) && other->isVisible())
                QVERIFY2(!rectIn(option).intersects(rectIn(other)),
                         qPrintable(QString(name) + " and " + other->objectName()));
        }
    }
    // The page's buttons and the window's share a row.
    QCOMPARE(rectIn(child(&dialog, "Button1")).y(), rectIn(child(&dialog, "Button10")).y());
    auto* port = child<QLineEdit>(&dialog, "PortTxt");
    // The port field must fit "65535", the highest port number, plus the same 8-pixel margin the
    // buttons get.
    QVERIFY(port->width() >= port->fontMetrics().horizontalAdvance("65535") + 8);
    auto* label8 = child<QLabel>(&dialog, "Label8");
    // heightForWidth gives the height the label needs at its current width, so a Remote Filename
    // caption that wraps onto two lines is not cut off.
    QVERIFY(label8->height() >= label8->heightForWidth(label8->width()));
    QVERIFY(!rectIn(label8).intersects(rectIn(child(&dialog, "Edit4"))));
    QVERIFY(!rectIn(child(&dialog, "Label7")).intersects(rectIn(child(&dialog, "DirTxt"))));
}

// Each row clicks the named buttons in order. statuses lists every text the dialog emits through
// statusTextSet, in order. commands lists what the scripted server received, with PORT and STOR
// reduced to their verbs.
void TestFtpDialog::statusTexts_data() {
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QList<QByteArray>>("commands");

    // Five clicks give seven statuses, because Connect emits "Connecting..." and then "Connected",
    // and Upload emits "Uploading" and then "Done". DirTxt " www dir " is sent unchanged, which
    // gives "CWD" followed by two spaces, "www dir" and a trailing space. Abort after a finished
    // upload still reports "Aborted".
    QTest::newRow("a whole session")
        << QStringList{"Button1", "Button5", "Button10", "Button9", "Button2"}
        << QStringList{"Connecting...", "Connected", "Dir Changed", "Uploading",
                       "Done",          "Aborted",   "Disconnected"}
        << QList<QByteArray>{"USER alice", "PASS secret", "CWD  www dir ", "PORT", "STOR", "QUIT"};
    // A second Connect while connected repeats both statuses but sends no second USER/PASS. A
    // second Disconnect repeats "Disconnected" without a second QUIT.
    QTest::newRow("connect twice, disconnect twice")
        << QStringList{"Button1", "Button1", "Button2", "Button2"}
        << QStringList{"Connecting...", "Connected",    "Connecting...",
                       "Connected",     "Disconnected", "Disconnected"}
        << QList<QByteArray>{"USER alice", "PASS secret", "QUIT"};
    // With no connection, Abort and Disconnect still set their status and Help sets none. The
    // server receives nothing and, as the test body checks, no message box appears.
    QTest::newRow("abort and help without a connection")
        << QStringList{"Button9", "Button3", "Button2"} << QStringList{"Aborted", "Disconnected"}
        << QList<QByteArray>{};
}

void TestFtpDialog::statusTexts() {
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, statuses);
    QFETCH(QList<QByteArray>, commands);
    WorkDir dir;
    // The upload source holds CR LF and non-ASCII bytes. The comparison of server.stored at the
    // end therefore shows the file is sent byte for byte, with no line-end or text conversion.
    writeBytes(dir.file("upload.fil"), "<p>caf\xe9\xa0</p>\r\n");
    // prompts records the message boxes the code asks for, so the test can count them and read
    // their error texts.
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    TFTP dialog;
    fill(dialog, server);
    child<QLineEdit>(&dialog, "DirTxt")->setText(" www dir ");
    QSignalSpy spy(&dialog, &TFTP::statusTextSet);
    for (const QString& b : buttons)
        click(dialog, qPrintable(b));
    QCOMPARE(texts(spy), statuses);
    QCOMPARE(prompts.boxes.size(), 0);
    QList<QByteArray> sent;
    // PORT's arguments carry the client's data address and port, which change from run to run, so
    // only the verb is compared. STOR is checked in full below.
    for (const QByteArray& c : server.commands)
        sent << (c.startsWith("PORT") || c.startsWith("STOR") ? c.left(4) : c);
    QCOMPARE(sent, commands);
    if (commands.contains("STOR")) {
        // Index 4 follows the order USER, PASS, CWD, PORT, STOR.
        QCOMPARE(server.commands[4], QByteArray("STOR upload.fil"));
        QCOMPARE(server.stored, QByteArray("<p>caf\xe9\xa0</p>\r\n"));
    }
}

// Each row makes one command fail. errors holds the texts of the boxes shown, and finalStatus is
// the status left behind, which is whatever was last set before the failure.
void TestFtpDialog::failuresKeepTheirStatus_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("finalStatus");

    // A port with a letter is rejected with a conversion error before any status is set or any
    // socket is opened; the test body checks controlConnections is 0.
    QTest::newRow("port with letters") << "2l"
                                       << "secret" << QStringList{"Button1"} << QStringList{}
                                       << QStringList{"'2l' is not a valid integer value."} << "";
    // A refused login leaves the status at "Connecting...". The server's reply is shown word for
    // word, including its CR LF.
    QTest::newRow("wrong password")
        << ""
        << "wrong" << QStringList{"Button1"} << QStringList{"Connecting..."}
        << QStringList{"530 Login incorrect.\r\n"} << "Connecting...";
    // Upload sets "Uploading" before it finds there is no connection, while Change Dir fails
    // before setting anything. That is why the two rows differ in their statuses.
    QTest::newRow("upload before connect")
        << ""
        << "secret" << QStringList{"Button10"} << QStringList{"Uploading"}
        << QStringList{"Not Connected."} << "Uploading";
    QTest::newRow("change dir before connect")
        << ""
        << "secret" << QStringList{"Button5"} << QStringList{} << QStringList{"Not Connected."}
        << "";
    // A refused CWD keeps "Connected" and emits no "Dir Changed".
    QTest::newRow("refused directory after connect")
        << ""
        << "secret" << QStringList{"Button1", "Button5"}
        << QStringList{"Connecting...", "Connected"} << QStringList{"550 No such directory.\r\n"}
        << "Connected";
}

void TestFtpDialog::failuresKeepTheirStatus() {
    QFETCH(QString, port);
    QFETCH(QString, password);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, errors);
    QFETCH(QString, finalStatus);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "x");
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    // Only the password "secret" gets a 230 reply; any other password gets the 530 that the
    // wrong-password row expects.
    server.replies["PASS"] = {password == "secret" ? "230 in\r\n" : "530 Login incorrect.\r\n"};
    // Every CWD is refused, but only the row that connects first gets as far as the server; Change
    // Dir before Connect fails without sending anything.
    server.replies["CWD"] = {"550 No such directory.\r\n"};
    TFTP dialog;
    fill(dialog, server, "alice", password);
    // An empty port column keeps the server's port that fill put in.
    if (!port.isEmpty())
        child<QLineEdit>(&dialog, "PortTxt")->setText(port);
    QSignalSpy spy(&dialog, &TFTP::statusTextSet);
    for (const QString& b : buttons)
        click(dialog, qPrintable(b));
    QCOMPARE(texts(spy), statuses);
    QCOMPARE(prompts.errors(), errors);
    QCOMPARE(dialog.StatusText(), finalStatus);
    if (port == "2l")
        QCOMPARE(server.controlConnections, 0);
}

// The first server greets with an SSH banner instead of an FTP reply. The client gives up before
// sending USER, and the same dialog can then connect to a real scripted FTP server.
void TestFtpDialog::anotherKindOfServerFailsConnect() {
    ScriptedPrompts prompts;
    ScriptedFtpServer ssh;
    ssh.greeting = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
    ScriptedFtpServer ftp;
    TFTP dialog;
    QSignalSpy spy(&dialog, &TFTP::statusTextSet);
    fill(dialog, ssh);
    click(dialog, "Button1");
    QCOMPARE(prompts.errors(), QStringList{"The server did not answer as an FTP server."});
    QCOMPARE(dialog.StatusText(), QString("Connecting..."));
    QVERIFY(!dialog.NMFTP1->Connected());
    QVERIFY(ssh.commands.isEmpty());
    // The dialog goes on as after any failed Connect.
    fill(dialog, ftp);
    click(dialog, "Button1");
    // The failed try's "Connecting..." stays in the record, and the retry adds its own pair. The
    // second connect adds no error.
    QCOMPARE(texts(spy), (QStringList{"Connecting...", "Connecting...", "Connected"}));
    QCOMPARE(prompts.errors().size(), 1);
    QVERIFY(dialog.NMFTP1->Connected());
}

// 4 * 1024 * 1024 = 4194304 bytes. The bar stays hidden until an upload, ends at its maximum, and
// its accessible description gives the byte count, "4194304 of 4194304 bytes sent".
void TestFtpDialog::progressDuringUpload() {
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), QByteArray(4 * 1024 * 1024, 'u'));
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    TFTP dialog;
    fill(dialog, server);
    auto* bar = child<QProgressBar>(&dialog, "UploadProgress");
    QVERIFY(bar->isHidden());
    click(dialog, "Button1");
    click(dialog, "Button10");
    QCOMPARE(dialog.StatusText(), QString("Done"));
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->accessibleDescription(), QString("4194304 of 4194304 bytes sent"));
}

// With holdData set, the server does not take the 32 MiB file, so the upload cannot finish by
// itself. click(Button10) returns only when the upload has ended, so Abort has to be clicked from
// a timer that fires inside that wait.
void TestFtpDialog::abortDuringUpload() {
    WorkDir dir;
    const QByteArray content(32 * 1024 * 1024, 'a');
    writeBytes(dir.file("upload.fil"), content);
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    server.holdData = true;
    TFTP dialog;
    fill(dialog, server);
    click(dialog, "Button1");
    QSignalSpy spy(&dialog, &TFTP::statusTextSet);
    bool abortClicked = false;
    // On the first progress report with 0 bytes sent, Abort is scheduled 30 ms later, only once.
    // The dialog is the timer's context, so the timer is dropped if the dialog goes away.
    connect(dialog.NMFTP1, &TNMFTP::uploadProgress, &dialog, [&](qint64 sent) {
        if (sent == 0 && !abortClicked) {
            abortClicked = true;
            QTimer::singleShot(30, &dialog, [&] { click(dialog, "Button9"); });
        }
    });
    click(dialog, "Button10");
    QCOMPARE(texts(spy), (QStringList{"Uploading", "Aborted"}));
    QCOMPARE(prompts.errors(), QStringList{"Socket send aborted."});
    QCOMPARE(dialog.StatusText(), QString("Aborted"));

    // The next upload works; the late answer to the broken one is ignored.
    server.releaseData();
    QTRY_COMPARE(server.dataConnections, 1);
    server.holdData = false;
    server.afterData = "226 ok\r\n";
    // Setting abortClicked stops the progress handler from aborting the second upload.
    abortClicked = true;
    click(dialog, "Button10");
    QCOMPARE(dialog.StatusText(), QString("Done"));
    // Still one error: the late reply to the aborted upload opened no new box.
    QCOMPARE(prompts.errors().size(), 1);
    // The whole 32 MiB must arrive in the second upload.
    QVERIFY(server.stored == content);
}

// With dribble set, Connect is slow enough that the 5 ms timer fires inside its wait.
void TestFtpDialog::secondOperationRefused() {
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "x");
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    server.dribble = true; // every reply takes a while
    TFTP dialog;
    fill(dialog, server);
    QSignalSpy spy(&dialog, &TFTP::statusTextSet);
    auto* bar = child<QStatusBar>(&dialog, "StatusBar1");
    QStringList said;
    // Upload, Change Dir, Disconnect and Connect are each clicked during the wait. The status bar
    // message is read and then cleared, so each refusal is captured on its own.
    QTimer::singleShot(5, &dialog, [&] {
        for (const char* b : {"Button10", "Button5", "Button2", "Button1"}) {
            click(dialog, b);
            said << bar->currentMessage();
            bar->clearMessage();
        }
        // A fifth refusal is left in the status bar on purpose, so the end of Connect can be seen
        // to clear it.
        click(dialog, "Button10");
    });
    click(dialog, "Button1");
    QCOMPARE(texts(spy), (QStringList{"Connecting...", "Connected"}));
    // Said in the status bar, not in a box that would open inside the wait.
    const QString busy = Application().displayText(TNMFTP::BusyMessage);
    QCOMPARE(said, (QStringList{busy, busy, busy, busy}));
    QCOMPARE(prompts.boxes.size(), 0);
    // None of the refused clicks sent a command; the server saw only Connect's login.
    QCOMPARE(server.commands, (QList<QByteArray>{"USER alice", "PASS secret"}));
    QVERIFY(dialog.NMFTP1->Connected());
    // The operation's own word replaces the refusal once it has ended.
    QCOMPARE(bar->currentMessage(), QString());
    QCOMPARE(dialog.StatusText(), QString("Connected"));
}

// At each statusTextSet the accessible name of StatusText is read. The name must already hold the
// new text when the signal is emitted.
void TestFtpDialog::statusIsWhatAScreenReaderReads() {
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    TFTP dialog;
    fill(dialog, server);
    QWidget* status = child(&dialog, "StatusText");
    // What assistive technology reads for the status at each change.
    QStringList read;
    connect(&dialog, &TFTP::statusTextSet, &dialog, [&] {
        read << QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name);
    });
    click(dialog, "Button1");
    click(dialog, "Button9");
    QCOMPARE(read, (QStringList{"Connecting...", "Connected", "Aborted"}));
}

// A 226 reply gives "Done". A 552 reply after all the data leaves the status at "Uploading" and
// shows the server's text as an error.
void TestFtpDialog::progressEndsWithTheServer_data() {
    QTest::addColumn<QByteArray>("finalReply");
    QTest::addColumn<QString>("finalStatus");
    QTest::newRow("server keeps the file") << QByteArray("226 ok\r\n") << "Done";
    QTest::newRow("server refuses after the data")
        << QByteArray("552 Quota exceeded.\r\n") << "Uploading";
}

// holdFinalReply keeps the server's reply after the data. mostBeforeTheEnd is the highest bar
// value seen at any progress report, and it must stay below the maximum.
void TestFtpDialog::progressEndsWithTheServer() {
    // Everything is handed to the system before the server has it: the bar
    // says so, and is full only once the server has confirmed.
    QFETCH(QByteArray, finalReply);
    QFETCH(QString, finalStatus);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), QByteArray(2 * 1024 * 1024, 'w'));
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    server.holdFinalReply = true;
    server.afterData = finalReply;
    TFTP dialog;
    fill(dialog, server);
    auto* bar = child<QProgressBar>(&dialog, "UploadProgress");
    click(dialog, "Button1");
    int mostBeforeTheEnd = 0;
    connect(dialog.NMFTP1, &TNMFTP::uploadProgress, &dialog,
            [&] { mostBeforeTheEnd = std::max(mostBeforeTheEnd, bar->value()); });
    QString whileWaiting;
    int valueWhileWaiting = -1;
    // When all data has been handed to the system, the handler waits 50 ms, reads the bar's text
    // and value, and then lets the server answer, so the waiting state is read while the reply is
    // still held.
    connect(dialog.NMFTP1, &TNMFTP::uploadSent, &dialog, [&] {
        QTimer::singleShot(50, &dialog, [&] {
            whileWaiting = bar->text();
            valueWhileWaiting = bar->value();
            server.releaseFinalReply();
        });
    });
    click(dialog, "Button10");
    QCOMPARE(dialog.StatusText(), finalStatus);
    QVERIFY(mostBeforeTheEnd < bar->maximum());
    QCOMPARE(whileWaiting, QString("Waiting for the server"));
    QVERIFY(valueWhileWaiting < bar->maximum());
    if (finalStatus == "Done") {
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->text(), QString("100%"));
    } else {
        QCOMPARE(prompts.errors(), QStringList{"552 Quota exceeded.\r\n"});
        QVERIFY(bar->value() < bar->maximum());
    }

    // The next upload starts from nothing again.
    server.holdFinalReply = false;
    server.afterData = "226 ok\r\n";
    int firstValue = -1;
    QString firstText;
    // Records the bar at the first progress report of the second upload. 0 and "0%" show the bar
    // is reset instead of continuing from the last upload's full or partial value.
    connect(dialog.NMFTP1, &TNMFTP::uploadProgress, &dialog, [&] {
        if (firstValue < 0) {
            firstValue = bar->value();
            firstText = bar->text();
        }
    });
    click(dialog, "Button10");
    QCOMPARE(firstValue, 0);
    QCOMPARE(firstText, QString("0%"));
    QCOMPARE(bar->value(), bar->maximum());
}

// Passive mode replaces PORT with EPSV; everything else is the same.
void TestFtpDialog::optionsDecideTheCommands_data() {
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QList<QByteArray>>("verbs");
    // A fresh dialog's choices: exactly the commands plain FTP has always sent.
    QTest::newRow("as the dialog opens")
        << false << QList<QByteArray>{"USER", "PASS", "CWD", "PORT", "STOR", "QUIT"};
    QTest::newRow("passive mode") << true << QList<QByteArray>{"USER", "PASS", "CWD",
                                                               "EPSV", "STOR", "QUIT"};
}

void TestFtpDialog::optionsDecideTheCommands() {
    QFETCH(bool, passive);
    QFETCH(QList<QByteArray>, verbs);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "<p>page</p>\r\n");
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    TFTP dialog;
    fill(dialog, server);
    child<QLineEdit>(&dialog, "DirTxt")->setText("www");
    child<QLineEdit>(&dialog, "Edit4")->setText("index.htm");
    if (passive)
        child<QCheckBox>(&dialog, "PassiveBox")->setChecked(true);
    QSignalSpy spy(&dialog, &TFTP::statusTextSet);
    for (const char* b : {"Button1", "Button5", "Button10", "Button2"})
        click(dialog, b);
    QCOMPARE(prompts.boxes.size(), 0);
    QCOMPARE(texts(spy), (QStringList{"Connecting...", "Connected", "Dir Changed", "Uploading",
                                      "Done", "Disconnected"}));
    QList<QByteArray> sent;
    for (const QByteArray& c : server.commands)
        sent << c.split(' ').first();
    QCOMPARE(sent, verbs);
    // value(i) returns an empty array if fewer commands arrived, so the check fails instead of
    // indexing past the end.
    QCOMPARE(server.commands.value(0), QByteArray("USER alice"));
    QCOMPARE(server.commands.value(2), QByteArray("CWD www"));
    QCOMPARE(server.commands.value(4), QByteArray("STOR index.htm"));
    QCOMPARE(server.stored, QByteArray("<p>page</p>\r\n"));
    QCOMPARE(server.passiveConnections, passive ? 1 : 0);
}

namespace {

// Every file below the folders a program may keep the user's things in.
QStringList filesHolding(const QByteArray& needle, const QStringList& folders) {
    // Every file under each folder, hidden and system files included, whose content contains
    // needle. Files of 16 MiB or more are skipped.
    QStringList found;
    for (const QString& folder : folders) {
        // An unset XDG variable gives an empty string, which is skipped here.
        if (folder.isEmpty())
            continue;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // The size check comes first, and readAll runs only if open succeeded, because &&
            // stops at the first false.
            if (f.size() < 16 * 1024 * 1024 && f.open(QIODevice::ReadOnly) &&
                f.readAll().contains(needle))
                found << f.fileName();
        }
    }
    return found;
}

// A copy of what a remembered site fills in, taken inside the modal callback while the dialog
// still exists.
struct SiteFields {
    QString host, port, user, password, dir, remote, protocol;
    bool passive = false;
    bool remember = false;
};

// Aggregate initialisation: the values must follow SiteFields' member order. Edit4 maps to remote,
// and the two check boxes map to passive and remember.
SiteFields fieldsOf(TFTP* d) {
    return {child<QLineEdit>(d, "HostTxt")->text(),
            child<QLineEdit>(d, "PortTxt")->text(),
            child<QLineEdit>(d, "UserTxt")->text(),
            child<QLineEdit>(d, "PassTxt")->text(),
            child<QLineEdit>(d, "DirTxt")->text(),
            child<QLineEdit>(d, "Edit4")->text(),
            child<QComboBox>(d, "ProtocolBox")->currentText(),
            child<QCheckBox>(d, "PassiveBox")->isChecked(),
            child<QCheckBox>(d, "RememberBox")->isChecked()};
}

} // namespace

// Opens the dialog four times through the Upload1 action. Each whenModal callback reads or sets
// the fields of the open dialog and then presses Close (Button4).
void TestFtpDialog::rememberThisSite() {
    WorkDir dir;
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    quint16 closedPort = 0;
    {
        // The probe takes a free port and is destroyed at the end of the block, so Connect to
        // closedPort fails with "Connection Failed." while the site is still stored.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // The password is distinctive, so the file search at the end cannot match it by chance.
    const QString password = "pw-kept-nowhere-7731";
    TMainForm form;
    auto* upload = form.findChild<QAction*>("Upload1");

    // Asked for: kept at Connect, whether or not the server then lets us in.
    const auto first = whenModal<TFTP>([&](TFTP* d) {
        fill(*d, server, "alice", password);
        child<QLineEdit>(d, "PortTxt")->setText(QString::number(closedPort));
        child<QLineEdit>(d, "DirTxt")->setText("www");
        child<QLineEdit>(d, "Edit4")->setText("index.htm");
        // Index 1 is "FTP over TLS".
        child<QComboBox>(d, "ProtocolBox")->setCurrentIndex(1);
        child<QCheckBox>(d, "PassiveBox")->setChecked(true);
        child<QCheckBox>(d, "RememberBox")->setChecked(true);
        click(*d, "Button1");
        click(*d, "Button4");
    });
    upload->trigger();
    QCOMPARE(prompts.errors(), QStringList{"Connection Failed."});

    SiteFields second;
    // The second dialog is filled in from the stored site. It is then pointed at the live server
    // with plain FTP and a new remote name. Remember is still on, so these changes are stored too.
    const auto secondDialog = whenModal<TFTP>([&](TFTP* d) {
        second = fieldsOf(d);
        child<QLineEdit>(d, "PortTxt")->setText(QString::number(server.port()));
        child<QComboBox>(d, "ProtocolBox")->setCurrentIndex(0);
        child<QLineEdit>(d, "Edit4")->setText("other.htm");
        child<QLineEdit>(d, "PassTxt")->setText(password);
        click(*d, "Button1");
        click(*d, "Button4");
    });
    upload->trigger();
    QCOMPARE(second.host, QString("127.0.0.1"));
    QCOMPARE(second.port, QString::number(closedPort));
    QCOMPARE(second.user, QString("alice"));
    QCOMPARE(second.dir, QString("www"));
    QCOMPARE(second.remote, QString("index.htm"));
    QCOMPARE(second.protocol, QString("FTP over TLS"));
    QVERIFY(second.passive);
    QVERIFY(second.remember);
    // No secret service here: the password was kept nowhere, so it is typed again.
    QCOMPARE(second.password, QString());

    // Changes made with the box on are kept too; turned off, the site is forgotten.
    SiteFields third;
    // Shows that the second dialog's changes were kept. Passive is still on from the first dialog.
    // Remember is then turned off before Connect.
    const auto thirdDialog = whenModal<TFTP>([&](TFTP* d) {
        third = fieldsOf(d);
        child<QLineEdit>(d, "PassTxt")->setText(password);
        child<QCheckBox>(d, "RememberBox")->setChecked(false);
        click(*d, "Button1");
        click(*d, "Button4");
    });
    upload->trigger();
    QCOMPARE(third.port, QString::number(server.port()));
    QCOMPARE(third.protocol, QString("FTP"));
    QCOMPARE(third.remote, QString("other.htm"));
    QVERIFY(third.passive);
    QVERIFY(third.remember);

    SiteFields fourth;
    // After Remember was turned off, the dialog opens with its design values only.
    const auto fourthDialog = whenModal<TFTP>([&](TFTP* d) {
        fourth = fieldsOf(d);
        click(*d, "Button4");
    });
    upload->trigger();
    QCOMPARE(fourth.host, QString());
    QCOMPARE(fourth.port, QString("21"));
    QCOMPARE(fourth.user, QString());
    QCOMPARE(fourth.dir, QString());
    QCOMPARE(fourth.remote, QString());
    QCOMPARE(fourth.protocol, QString("FTP"));
    QVERIFY(!fourth.passive);
    QVERIFY(!fourth.remember);
    // The only error is the first dialog's failed connection.
    QCOMPARE(prompts.errors().size(), 1);
    // The second and third dialogs logged in; the first never got past the closed port.
    QCOMPARE(server.commands.count("PASS " + password.toLatin1()), 2);

    // The site went to the settings file, the password to no file at all.
    const QString settings = KeyStore::defaultPath();
    // "ftp site" in the settings file shows the site itself was written there.
    QVERIFY(readBytes(settings).contains("ftp site"));
    QStringList folders = {QFileInfo(settings).absolutePath(), dir.path()};
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        folders << qEnvironmentVariable(xdg);
    // Under CTest the home folder is the test's own.
    if (QDir::homePath().contains("/tests/home/"))
        folders << QDir::homePath();
    QCOMPARE(filesHolding(password.toLatin1(), folders), QStringList());
}

// upload chooses whether Upload or Connect is waiting, and closeBox chooses whether the window is
// closed or the Close button is pressed. A waiting Connect ends with the aborted-command text, a
// waiting Upload with the same text as Abort.
void TestFtpDialog::closeDuringOperation_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("error");
    const QString aborted = "The command was aborted; the connection was closed.";
    QTest::newRow("Connect, Close") << false << false << QStringList{"Connecting..."} << aborted;
    QTest::newRow("Connect, close box") << false << true << QStringList{"Connecting..."} << aborted;
    QTest::newRow("Upload, Close")
        << true << false << QStringList{"Uploading"} << QString("Socket send aborted.");
}

// Close while an operation waits on a server that has stopped answering: the
// operation ends at once, as Abort ends it, with its message while the dialog
// is still up; then the dialog closes. Waiting for the server's time-out
// instead would hold the user in the dialog for a minute.
void TestFtpDialog::closeDuringOperation() {
    QFETCH(bool, upload);
    QFETCH(bool, closeBox);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), QByteArray(32 * 1024 * 1024, 'a'));
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    // For Upload, the server stops taking data. For Connect, it never answers PASS, so Connect
    // waits after sending the password.
    if (upload)
        server.holdData = true; // the server stops taking the file
    else
        server.silentOn = {"PASS"}; // the server stops answering
    TFTP dialog;
    QList<bool> dialogVisibleAtBox;
    // Records whether the dialog was visible when each box opened; the first box must have opened
    // while it was.
    prompts.onBox = [&](const MessageRequest&) { dialogVisibleAtBox << dialog.isVisible(); };
    fill(dialog, server);
    child<QLineEdit>(&dialog, "Edit4")->setText("page.htm");
    // The upload row needs a connection first. It is made before statuses starts recording, so
    // only the upload's status is compared.
    if (upload)
        click(dialog, "Button1");
    QStringList statuses;
    connect(&dialog, &TFTP::statusTextSet, &dialog, [&](const QString& s) { statuses << s; });
    bool visibleAfterClose = false;
    QElapsedTimer sinceClose;
    const auto answer = whenModal<TFTP>([&](TFTP* d) {
        // 300 ms into the operation's wait, the dialog is closed. The clock starts at the close
        // request, and visibility is read right after that request returns.
        const auto closeMeanwhile = runAfter(300, [&, d] {
            sinceClose.start();
            if (closeBox)
                d->close();
            else
                click(*d, "Button4");
            visibleAfterClose = d->isVisible();
        });
        click(*d, upload ? "Button10" : "Button1");
    });
    rejectIfStillOpen(&dialog, 20000);
    dialog.exec();
    // The close must end the operation within 3000 ms. The failure message prints the elapsed
    // time.
    QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < 3000,
             qPrintable(QString::number(sinceClose.elapsed())));
    // The dialog is still shown when the close request returns and is hidden by the time exec
    // returns.
    QVERIFY(visibleAfterClose);
    QVERIFY(!dialog.isVisible());
    // QTEST compares with the "statuses" column directly, without a QFETCH.
    QTEST(statuses, "statuses");
    QFETCH(QString, error);
    QCOMPARE(prompts.errors(), QStringList{error});
    QVERIFY(dialogVisibleAtBox.value(0));
}

// Return and Escape in a field, Return and Enter on the focused Connect button, and Escape on the
// dialog must not close it, start a command or open a box.
void TestFtpDialog::enterAndEscDoNothing() {
    ScriptedPrompts prompts;
    TFTP dialog;
    QSignalSpy spy(&dialog, &TFTP::statusTextSet);
    bool stillOpen = false;
    const auto answer = whenModal<TFTP>([&](TFTP* d) {
        child(d, "HostTxt")->setFocus();
        QTest::keyClick(child(d, "HostTxt"), Qt::Key_Return);
        QTest::keyClick(child(d, "HostTxt"), Qt::Key_Escape);
        child(d, "Button1")->setFocus();
        QTest::keyClick(child(d, "Button1"), Qt::Key_Return);
        QTest::keyClick(child(d, "Button1"), Qt::Key_Enter);
        QTest::keyClick(d, Qt::Key_Escape);
        stillOpen = d->isVisible();
        click(*d, "Button4");
    });
    rejectIfStillOpen(&dialog, 5000);
    dialog.exec();
    QVERIFY(stillOpen);
    // No status at all: Return and Enter on Button1 did not press it.
    QCOMPARE(spy.size(), 0);
    QCOMPARE(prompts.boxes.size(), 0);
}

// The form opens page.htm and is marked modified, so the test can show that Upload neither saves
// nor clears the document.
void TestFtpDialog::uploadCommandMakesAFreshDialog() {
    WorkDir dir;
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    writeBytes(dir.file("page.htm"), "<p>one\xa0two</p>\r\nend");
    TMainForm form({"page.htm"});
    form.RichEdit1->setModified(true);
    auto* upload = form.findChild<QAction*>("Upload1");
    QCOMPARE(upload->shortcut(), QKeySequence("Ctrl+U"));

    // First dialog: the work file is there before it opens; connect, then close.
    QByteArray workFileWhenShown;
    // The work file is read as the dialog appears, so it has to exist before the dialog is shown.
    // It must hold page.htm's bytes exactly, non-ASCII byte and CR LF included.
    const auto firstDialog = whenModal<TFTP>([&](TFTP* d) {
        workFileWhenShown = readBytes(dir.file("upload.fil"));
        fill(*d, server);
        child<QLineEdit>(d, "DirTxt")->setText("www");
        click(*d, "Button1");
        QCOMPARE(d->StatusText(), QString("Connected"));
        click(*d, "Button4");
    });
    upload->trigger();
    QCOMPARE(workFileWhenShown, QByteArray("<p>one\xa0two</p>\r\nend"));
    // Closing sent nothing; the released dialog dropped the connection.
    QTRY_COMPARE(server.commands, (QList<QByteArray>{"USER alice", "PASS secret"}));

    // Second dialog: design values again, a client that is not connected.
    bool fresh = false;
    const auto secondDialog = whenModal<TFTP>([&](TFTP* d) {
        // Design values and an unconnected client show the second Upload made a new dialog instead
        // of reusing the first.
        fresh = child<QLineEdit>(d, "HostTxt")->text().isEmpty() &&
                child<QLineEdit>(d, "PortTxt")->text() == "21" &&
                child<QLineEdit>(d, "DirTxt")->text().isEmpty() && d->StatusText().isEmpty() &&
                !d->NMFTP1->Connected();
        click(*d, "Button4");
    });
    upload->trigger();
    QVERIFY(fresh);
    QCOMPARE(prompts.boxes.size(), 0);
    // The document is untouched.
    QVERIFY(form.RichEdit1->Modified());
    QCOMPARE(form.DocumentName(), QString("page.htm"));
}

// A folder named upload.fil makes the work file impossible to create. The error is reported, no
// dialog is shown, and no TFTP object is left on the form.
void TestFtpDialog::uploadCommandWriteFailure() {
    WorkDir dir;
    ScriptedPrompts prompts;
    QVERIFY(QDir(dir.path()).mkdir("upload.fil"));
    TMainForm form;
    bool shown = false;
    const auto answer = whenModal<TFTP>([&](TFTP* d) {
        shown = true;
        d->close();
    });
    form.findChild<QAction*>("Upload1")->trigger();
    QCOMPARE(prompts.errors(), QStringList{"Cannot create file upload.fil."});
    // Had the dialog been shown, the command would have waited in it.
    QVERIFY(!shown);
    QVERIFY(form.findChildren<TFTP*>().isEmpty());
}

// With Remember off, the broken file causes no message; with it on, one message appears and
// Connect still succeeds.
void TestFtpDialog::unreadableSettingsFile_data() {
    QTest::addColumn<bool>("remember");
    QTest::newRow("nothing to remember: not a word") << false;
    QTest::newRow("asked to remember: said, and connected all the same") << true;
}

void TestFtpDialog::unreadableSettingsFile() {
    QFETCH(bool, remember);
    ScriptedPrompts prompts;
    ScriptedFtpServer server;
    const QString settings = KeyStore::defaultPath();
    // The settings folder may not exist yet, so it is created before the broken file is written.
    QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
    const QByteArray broken = "this is not a settings file\n[\n";
    writeBytes(settings, broken);
    TFTP dialog;
    fill(dialog, server);
    child<QCheckBox>(&dialog, "RememberBox")->setChecked(remember);
    click(dialog, "Button1");
    QCOMPARE(dialog.StatusText(), QString("Connected"));
    // The read failure is reported only when Remember is on, and its text must start with "Cannot
    // read settings file".
    QCOMPARE(prompts.errors().size(), remember ? 1 : 0);
    if (remember)
        QVERIFY2(prompts.errors().first().startsWith("Cannot read settings file"),
                 qPrintable(prompts.errors().first()));
    // A file that does not parse is never overwritten.
    QCOMPARE(readBytes(settings), broken);
}

TAVIRO_TEST_MAIN(TestFtpDialog)
#include "tst_ftpdialog.moc"

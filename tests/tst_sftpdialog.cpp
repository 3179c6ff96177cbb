// The FTP dialog with "SFTP" chosen: the port and passive mode follow the
// protocol, and the commands go to a real SSH server started by the test.

#include "BoxButtons.h"
#include "DialogChildren.h"
#include "FTP.h"
#include "FtpSite.h"
#include "HostKeyBox.h"
#include "ModalDriver.h"
#include "ScriptedPrompts.h"
#include "SftpClient.h"
#include "SshServer.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace taviro;
using namespace taviro::test;

namespace {

// Fills the dialog as a user would to reach `server` over SFTP with the test's
// key in `sshDir`.
void chooseServer(TFTP& dialog, const SshServer& server, const QString& sshDir) {
    dialog.SFTP1->SshDir = sshDir;
    child<QComboBox>(&dialog, "ProtocolBox")->setCurrentIndex(2);
    child<QLineEdit>(&dialog, "HostTxt")->setText("127.0.0.1");
    child<QLineEdit>(&dialog, "PortTxt")->setText(QString::number(server.port()));
    child<QLineEdit>(&dialog, "UserTxt")->setText(SshServer::user());
}

// Starts `server` for a test of the dialog, with the test's key in `sshDir`;
// the user's own agent, which would offer keys of its own, is left out.
bool startWithKey(SshServer& server, const QTemporaryDir& sshDir) {
    qunsetenv("SSH_AUTH_SOCK");
    return server.start() && QFile::copy(server.clientKey(), sshDir.filePath("id_ed25519"));
}

// The same, uploading as index.htm into the server's root.
void chooseUpload(TFTP& dialog, const SshServer& server, const QString& sshDir) {
    chooseServer(dialog, server, sshDir);
    child<QLineEdit>(&dialog, "DirTxt")->setText(server.root());
    child<QLineEdit>(&dialog, "Edit4")->setText("index.htm");
}

} // namespace

class TestSftpDialog : public QObject {
    Q_OBJECT

private slots:
    void portFollowsTheProtocol_data() {
        QTest::addColumn<QString>("typed"); // the port field before SFTP is chosen
        QTest::addColumn<QString>("withSftp");
        QTest::addColumn<QString>("back"); // after choosing FTP again
        QTest::newRow("usual ports") << "21"
                                     << "22"
                                     << "21";
        QTest::newRow("a port of the user's") << "2121"
                                              << "2121"
                                              << "2121";
    }

    void portFollowsTheProtocol() {
        QFETCH(QString, typed);
        QFETCH(QString, withSftp);
        QFETCH(QString, back);
        TFTP dialog;
        auto* protocol = child<QComboBox>(&dialog, "ProtocolBox");
        auto* port = child<QLineEdit>(&dialog, "PortTxt");
        auto* passive = child<QCheckBox>(&dialog, "PassiveBox");
        QCOMPARE(protocol->findText("SFTP"), 2);
        port->setText(typed);
        protocol->setCurrentIndex(protocol->findText("SFTP"));
        QCOMPARE(port->text(), withSftp);
        QVERIFY(!passive->isEnabled());
        protocol->setCurrentIndex(protocol->findText("FTP over TLS"));
        QCOMPARE(port->text(), back);
        QVERIFY(passive->isEnabled());
    }

    void realBox_data() {
        QTest::addColumn<QString>("press"); // a button's text, or "Enter" or "Esc"
        QTest::addColumn<TrustAnswer>("answer");
        QTest::newRow("Enter") << "Enter" << TrustAnswer::Cancel;
        QTest::newRow("Esc") << "Esc" << TrustAnswer::Cancel;
        QTest::newRow("Trust once") << "Trust once" << TrustAnswer::Once;
        QTest::newRow("Trust and remember") << "Trust and remember" << TrustAnswer::Always;
    }

    // The box itself: its caption, what it names and its buttons; nothing but
    // a click on a trust button trusts.
    void realBox() {
        QFETCH(QString, press);
        HostKeyProblem problem;
        problem.host = QStringLiteral("example.org");
        problem.port = 2222;
        problem.keyType = QStringLiteral("ssh-ed25519");
        problem.fingerprint = QStringLiteral("SHA256:4xPzVj2Q0cP1s3yQ9m2cYh0XWQd0bQ8nq1kZkZkZkZk");
        QString caption;
        QString text;
        QStringList buttons; // from left to right, as laid out
        const auto answer = whenModal<QMessageBox>([&](QMessageBox* box) {
            caption = box->windowTitle();
            text = box->text();
            buttons = buttonsAsShown(box);
            pressInBox(box, press);
        });
        QTEST(hostKeyBox().askHostKey(problem), "answer");
        QCOMPARE(caption, QStringLiteral("Unknown host key"));
        for (const QString& shown :
             {problem.host, QStringLiteral("2222"), problem.keyType, problem.fingerprint})
            QVERIFY2(text.contains(shown), qPrintable(text));
        QCOMPARE(buttons, (QStringList{"Trust and remember", "Trust once", "Cancel"}));
    }

    // Connect (trusting the key), Change Dir and Upload end with the page's
    // bytes on the server and the usual status texts.
    void uploadsOverSftp() {
        if (SshServer::program().isEmpty())
            QSKIP("openssh-server is not installed");
        SshServer server;
        QTemporaryDir sshDir;
        QVERIFY2(startWithKey(server, sshDir), qPrintable(server.error()));
        WorkDir work;
        const QByteArray page("<p>caf\xe9\xa0</p>\r\n");
        writeBytes(work.file("upload.fil"), page);

        ScriptedPrompts prompts;
        prompts.boxAnswers << MsgResult::AlwaysTrust;
        TFTP dialog;
        chooseUpload(dialog, server, sshDir.path());
        QSignalSpy spy(&dialog, &TFTP::statusTextSet);
        for (const char* button : {"Button1", "Button5", "Button10", "Button2"})
            click(dialog, button);
        QCOMPARE(texts(spy), QStringList({"Connecting...", "Connected", "Dir Changed", "Uploading",
                                          "Done", "Disconnected"}));
        QCOMPARE(prompts.boxes.size(), 1);
        QCOMPARE(prompts.boxes[0].caption, THostKeyBox::Caption);
        QCOMPARE(prompts.boxes[0].alwaysTrustText, QString("Trust and remember"));
        QCOMPARE(prompts.boxes[0].defaultButton, MsgResult::Cancel);
        QVERIFY2(prompts.boxes[0].text.contains("ssh-ed25519") &&
                     prompts.boxes[0].text.contains("SHA256:"),
                 qPrintable(prompts.boxes[0].text));
        QCOMPARE(readBytes(server.root() + "/index.htm"), page);
        QVERIFY(QFile::exists(sshDir.filePath("known_hosts")));
    }

    // "Remember this site" keeps SFTP and its port for the next dialog, which
    // then goes back to FTP's port like any other.
    void rememberedSiteKeepsSftp() {
        if (SshServer::program().isEmpty())
            QSKIP("openssh-server is not installed");
        SshServer server;
        QTemporaryDir sshDir;
        QVERIFY2(startWithKey(server, sshDir), qPrintable(server.error()));
        ScriptedPrompts prompts;
        prompts.boxAnswers << MsgResult::TrustOnce;
        {
            TFTP dialog;
            chooseServer(dialog, server, sshDir.path());
            child<QCheckBox>(&dialog, "RememberBox")->setChecked(true);
            click(dialog, "Button1");
            QCOMPARE(dialog.StatusText(), QString("Connected"));
            click(dialog, "Button2");
        }
        QCOMPARE(prompts.errors(), QStringList());

        struct Case {
            QString port;
            QString backToFtp; // the port field once FTP is chosen again
        };
        for (const Case& c : {Case{QString::number(server.port()), QString::number(server.port())},
                              Case{"22", "21"}}) {
            if (c.port == "22") {
                std::optional<FtpSite> site = FtpSite::remembered();
                QVERIFY(site);
                site->port = "22";
                site->remember();
            }
            TFTP next;
            next.RestoreRememberedSite();
            auto* protocol = child<QComboBox>(&next, "ProtocolBox");
            QCOMPARE(protocol->currentText(), QString("SFTP"));
            QCOMPARE(child<QLineEdit>(&next, "PortTxt")->text(), c.port);
            QCOMPARE(child<QLineEdit>(&next, "HostTxt")->text(), QString("127.0.0.1"));
            QVERIFY(!child<QCheckBox>(&next, "PassiveBox")->isEnabled());
            protocol->setCurrentIndex(protocol->findText("FTP"));
            QCOMPARE(child<QLineEdit>(&next, "PortTxt")->text(), c.backToFtp);
        }
        FtpSite::forget();
    }

    void barWaitsForTheServer_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("finalStatus");
        QTest::newRow("server keeps the file") << false << "Done";
        QTest::newRow("server refuses the file") << true << "Uploading";
    }

    // Every byte on its way is not yet the page on the server: the bar says
    // it waits, and is full only once the server has the file in place.
    void barWaitsForTheServer() {
        QFETCH(bool, readOnly);
        QFETCH(QString, finalStatus);
        if (SshServer::program().isEmpty())
            QSKIP("openssh-server is not installed");
        SshServer server;
        server.readOnly = readOnly;
        QTemporaryDir sshDir;
        QVERIFY2(startWithKey(server, sshDir), qPrintable(server.error()));
        WorkDir work;
        writeBytes(work.file("upload.fil"), QByteArray(4 * 1024 * 1024, 'w'));
        ScriptedPrompts prompts;
        prompts.boxAnswers << MsgResult::TrustOnce;
        TFTP dialog;
        chooseUpload(dialog, server, sshDir.path());
        auto* bar = child<QProgressBar>(&dialog, "UploadProgress");
        for (const char* button : {"Button1", "Button5"})
            click(dialog, button);
        QString whileWaiting;
        int valueWhileWaiting = -1;
        connect(dialog.SFTP1, &SftpClient::uploadSent, &dialog, [&] {
            whileWaiting = bar->text();
            valueWhileWaiting = bar->value();
        });
        click(dialog, "Button10");
        QCOMPARE(dialog.StatusText(), finalStatus);
        if (readOnly) {
            // Refused before a byte went: there was nothing to wait for.
            QCOMPARE(whileWaiting, QString());
            QVERIFY(bar->value() < bar->maximum());
            QCOMPARE(prompts.errors().size(), 1);
        } else {
            QCOMPARE(whileWaiting, QString("Waiting for the server"));
            QVERIFY(valueWhileWaiting < bar->maximum());
            QCOMPARE(bar->value(), bar->maximum());
            QCOMPARE(bar->text(), QString("100%"));
        }
    }

    // Close while Connect waits on a server that took the connection and says
    // nothing: Connect ends at once, its message shows while the dialog is still
    // up, and then the dialog closes, long before the wait limit.
    void closeDuringConnectEndsIt() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> taken;
        connect(&silent, &QTcpServer::newConnection, this,
                [&] { taken << silent.nextPendingConnection(); });
        QTemporaryDir sshDir;
        ScriptedPrompts prompts;
        TFTP dialog;
        bool visibleAtBox = false;
        prompts.onBox = [&](const MessageRequest&) { visibleAtBox = dialog.isVisible(); };
        dialog.SFTP1->SshDir = sshDir.path();
        child<QComboBox>(&dialog, "ProtocolBox")->setCurrentIndex(2);
        child<QLineEdit>(&dialog, "HostTxt")->setText("127.0.0.1");
        child<QLineEdit>(&dialog, "PortTxt")->setText(QString::number(silent.serverPort()));
        child<QLineEdit>(&dialog, "UserTxt")->setText("tester");
        QElapsedTimer sinceClose;
        const auto answer = whenModal<TFTP>([&](TFTP* d) {
            const auto closeMeanwhile = runAfter(300, [&, d] {
                sinceClose.start();
                d->close();
            });
            child<QPushButton>(d, "Button1")->click();
        });
        rejectIfStillOpen(&dialog, 20000);
        dialog.exec();
        QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < 3000,
                 qPrintable(QString::number(sinceClose.elapsed())));
        QCOMPARE(taken.size(), 1);
        QCOMPARE(prompts.errors(), QStringList{"Connect aborted: the connection was dropped."});
        QVERIFY(visibleAtBox);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.SFTP1->Connected());
    }
};

TAVIRO_TEST_MAIN(TestSftpDialog)
#include "tst_sftpdialog.moc"

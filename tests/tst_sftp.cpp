#include "SshServer.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QProcess>

using namespace taviro;
using namespace taviro::test;

// A real OpenSSH server the tests start, for the SFTP client.
class TestSftp : public QObject {
    Q_OBJECT

    SshServer m_server;

private slots:
    void initTestCase() {
        if (SshServer::program().isEmpty())
            QSKIP("openssh-server is not installed");
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    }

    // The fixture itself: OpenSSH's own sftp client logs in with the test's key
    // and stores a file where the tests will look for it.
    void serverTakesTheTestKey() {
        QTemporaryDir local;
        writeBytes(local.filePath("page.htm"), "<p>hello</p>\n");
        writeBytes(local.filePath("batch"), QStringLiteral("put %1 %2/fixture.htm\n")
                                                .arg(local.filePath("page.htm"), m_server.root())
                                                .toUtf8());
        QProcess sftp;
        sftp.start("sftp", {"-b", local.filePath("batch"), "-i", m_server.clientKey(), "-P",
                            QString::number(m_server.port()), "-o", "StrictHostKeyChecking=no",
                            "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                            SshServer::user() + "@127.0.0.1"});
        QVERIFY(sftp.waitForFinished(60000));
        QVERIFY2(sftp.exitCode() == 0, qPrintable(sftp.readAllStandardError() + m_server.log()));
        QCOMPARE(readBytes(m_server.root() + "/fixture.htm"), QByteArray("<p>hello</p>\n"));
    }
};

TAVIRO_TEST_MAIN(TestSftp)
#include "tst_sftp.moc"

// An upload's writes, several on their way at once, against an SFTP server
// scripted here that answers them as real servers may and as broken ones do:
// out of order, one refused, one answer to no request.

#include "Exceptions.h"
#include "LibsshServer.h"
#include "SftpClient.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <atomic>
#include <mutex>
#include <QRandomGenerator>
#include <QtEndian>

using namespace taviro;
using namespace taviro::test;

namespace {

// SFTP version 3's packet types and status codes, as the server here uses them.
enum : uint8_t {
    FxpInit = 1,
    FxpVersion = 2,
    FxpOpen = 3,
    FxpClose = 4,
    FxpWrite = 6,
    FxpLstat = 7,
    FxpRemove = 13,
    FxpRealpath = 16,
    FxpStat = 17,
    FxpRename = 18,
    FxpStatus = 101,
    FxpHandle = 102,
    FxpName = 104,
    FxpAttrs = 105,
};
enum : uint32_t { FxOk = 0, FxNoSuchFile = 2, FxFailure = 4, FxOpUnsupported = 8 };
constexpr uint32_t AttrPermissions = 0x4;

// Reads a packet's fields in order.
class Fields {
public:
    explicit Fields(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    uint32_t u32() {
        if (m_at + 4 > m_bytes.size())
            return 0;
        m_at += 4;
        return qFromBigEndian<uint32_t>(m_bytes.constData() + m_at - 4);
    }
    quint64 u64() {
        const quint64 high = u32();
        return high << 32 | u32();
    }
    QByteArray string() {
        const qsizetype size = std::min<qsizetype>(u32(), m_bytes.size() - m_at);
        m_at += size;
        return m_bytes.mid(m_at - size, size);
    }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
};

class Packet {
public:
    explicit Packet(uint8_t type) { m_bytes.append(char(type)); }
    Packet& u32(uint32_t value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        m_bytes.append(bytes, 4);
        return *this;
    }
    Packet& string(const QByteArray& text) {
        u32(uint32_t(text.size()));
        m_bytes.append(text);
        return *this;
    }
    QByteArray framed() const {
        char size[4];
        qToBigEndian(uint32_t(m_bytes.size()), size);
        return QByteArray(size, 4) + m_bytes;
    }

private:
    QByteArray m_bytes;
};

// Lets in any user with any password, offers SFTP in /site, and keeps what is
// written to the one file open at a time. How it answers the writes:
enum class Answers {
    InOrder,
    // Held while the client sends more, then all at once, last first.
    Reversed,
    // The write `at` (from 0) of the connection is refused with "Quota
    // exceeded"; every other is taken.
    RefuseOne,
    // The write `at` is answered with an id no request has.
    StrayId,
};

class ScriptedSftpServer : public LibsshServer {
public:
    Answers answers = Answers::InOrder;
    int at = 100;

    ~ScriptedSftpServer() override { finish(); }

    QByteArray written() const {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    // RENAME and REMOVE as the server received them, "rename old new" and
    // "remove path".
    QStringList changes() const {
        std::lock_guard lock(m_mutex);
        return m_changes;
    }
    // The most answers held back and then sent last first at once.
    int mostHeld() const { return m_mostHeld; }

private:
    void serve(ssh_session session) override {
        ssh_channel channel = nullptr;
        bool sftp = false;
        while (!sftp) {
            ssh_message msg = ssh_message_get(session);
            if (!msg)
                return;
            const int type = ssh_message_type(msg);
            const int subtype = ssh_message_subtype(msg);
            if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
                ssh_message_auth_reply_success(msg, 0);
            } else if (type == SSH_REQUEST_AUTH) {
                ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_PASSWORD);
                ssh_message_reply_default(msg);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
                channel = ssh_message_channel_request_open_reply_accept(msg);
            } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
                       qstrcmp(ssh_message_channel_request_subsystem(msg), "sftp") == 0) {
                ssh_message_channel_request_reply_success(msg);
                sftp = true;
            } else {
                ssh_message_reply_default(msg);
            }
            ssh_message_free(msg);
        }
        while (channel) {
            uint8_t type = 0;
            QByteArray payload;
            if (!read(channel, type, payload))
                break;
            answer(channel, type, Fields(payload));
            if (!m_held.empty() && ssh_channel_poll(channel, 0) == 0) {
                m_mostHeld = std::max(m_mostHeld.load(), int(m_held.size()));
                for (auto held = m_held.rbegin(); held != m_held.rend(); ++held)
                    send(channel, *held);
                m_held.clear();
            }
        }
    }

    static bool readExactly(ssh_channel channel, char* into, qsizetype size) {
        while (size > 0) {
            const int got = ssh_channel_read(channel, into, uint32_t(size), 0);
            if (got < 0 || (got == 0 && ssh_channel_is_eof(channel)))
                return false;
            into += got;
            size -= got;
        }
        return true;
    }

    static bool read(ssh_channel channel, uint8_t& type, QByteArray& payload) {
        char size[4];
        if (!readExactly(channel, size, 4))
            return false;
        const uint32_t length = qFromBigEndian<uint32_t>(size);
        if (length < 1 || length > 1024 * 1024)
            return false;
        QByteArray packet(length, Qt::Uninitialized);
        if (!readExactly(channel, packet.data(), length))
            return false;
        type = uint8_t(packet[0]);
        payload = packet.mid(1);
        return true;
    }

    static void send(ssh_channel channel, const Packet& packet) {
        const QByteArray bytes = packet.framed();
        ssh_channel_write(channel, bytes.constData(), uint32_t(bytes.size()));
    }

    static Packet status(uint32_t id, uint32_t code, const QByteArray& message = {}) {
        return Packet(FxpStatus).u32(id).u32(code).string(message).string("");
    }

    void answer(ssh_channel channel, uint8_t type, Fields fields) {
        if (type == FxpInit) {
            send(channel, Packet(FxpVersion).u32(3));
            return;
        }
        const uint32_t id = fields.u32();
        switch (type) {
        case FxpRealpath: {
            QByteArray path = fields.string();
            if (path == ".")
                path = "/site";
            send(channel, Packet(FxpName).u32(id).u32(1).string(path).string(path).u32(0));
            return;
        }
        case FxpStat:
        case FxpLstat:
            if (fields.string() == "/site")
                send(channel, Packet(FxpAttrs).u32(id).u32(AttrPermissions).u32(040755));
            else
                send(channel, status(id, FxNoSuchFile, "No such file"));
            return;
        case FxpOpen: {
            std::lock_guard lock(m_mutex);
            m_written.clear();
            send(channel, Packet(FxpHandle).u32(id).string("h1"));
            return;
        }
        case FxpWrite:
            write(channel, id, fields);
            return;
        case FxpClose:
            send(channel, status(id, FxOk));
            return;
        case FxpRename:
        case FxpRemove: {
            const QByteArray path = fields.string();
            std::lock_guard lock(m_mutex);
            m_changes << (type == FxpRename
                              ? QStringLiteral("rename %1 %2")
                                    .arg(QString::fromUtf8(path),
                                         QString::fromUtf8(fields.string()))
                              : QStringLiteral("remove %1").arg(QString::fromUtf8(path)));
            send(channel, status(id, FxOk));
            return;
        }
        default:
            send(channel, status(id, FxOpUnsupported, "Unsupported"));
        }
    }

    void write(ssh_channel channel, uint32_t id, Fields& fields) {
        fields.string(); // the handle: there is one file open
        const quint64 offset = fields.u64();
        const QByteArray data = fields.string();
        const int number = m_writes++;
        if (answers == Answers::RefuseOne && number == at) {
            send(channel, status(id, FxFailure, "Quota exceeded"));
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_written.size() < qsizetype(offset + data.size()))
                m_written.resize(qsizetype(offset + data.size()));
            std::copy(data.begin(), data.end(), m_written.begin() + qsizetype(offset));
        }
        if (answers == Answers::StrayId && number == at)
            send(channel, status(id ^ 0x1000, FxOk));
        else if (answers == Answers::Reversed)
            m_held.push_back(status(id, FxOk));
        else
            send(channel, status(id, FxOk));
    }

    mutable std::mutex m_mutex;
    QByteArray m_written;
    QStringList m_changes;
    std::vector<Packet> m_held;
    int m_writes = 0;
    std::atomic<int> m_mostHeld{0};
};

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(99);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

class TrustOnce : public HostKeyTrust {
public:
    TrustAnswer askHostKey(const HostKeyProblem&) override { return TrustAnswer::Once; }
};

} // namespace

class TestSftpWrites : public QObject {
    Q_OBJECT

private slots:
    void answers_data() {
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QString>("failure"); // empty: the upload is done
        QTest::newRow("in order") << Answers::InOrder << QString();
        QTest::newRow("out of order") << Answers::Reversed << QString();
        QTest::newRow("one refused in the middle")
            << Answers::RefuseOne << "Upload of index.htm failed: Quota exceeded";
        QTest::newRow("an answer to no request")
            << Answers::StrayId
            << "Upload of index.htm failed: the server's answer to a write made no sense";
    }

    // Every write is answered before the upload is done, in whatever order
    // the answers come; one refused fails the upload and removes the
    // temporary file, and the connection goes on; an answer to no request
    // leaves the channel out of step, and the connection is dropped.
    void answers() {
        QFETCH(Answers, answers);
        QFETCH(QString, failure);
        ScriptedSftpServer server;
        server.answers = answers;
        QVERIFY(server.start());
        WorkDir local;
        const QByteArray bytes = randomBytes(5 * 1024 * 1024 + 1234);
        writeBytes(local.file("upload.fil"), bytes);
        QTemporaryDir sshDir;
        TrustOnce trust;
        SftpClient client;
        client.Host = "127.0.0.1";
        client.Port = server.port();
        client.UserID = "webmaster";
        client.Password = "x";
        client.SshDir = sshDir.path();
        client.Trust = &trust;
        client.Connect();
        QCOMPARE(client.currentDirectory(), QString("/site"));
        qint64 lastSent = -1;
        connect(&client, &SftpClient::uploadProgress, this,
                [&](qint64 sent, qint64) { lastSent = sent; });
        try {
            client.Upload("upload.fil", "index.htm");
            QVERIFY2(failure.isEmpty(), "a failed upload was reported done");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), failure);
        }
        const QStringList changes = server.changes();
        if (answers == Answers::Reversed)
            QVERIFY2(server.mostHeld() > 1, "the server never answered out of order");
        if (answers == Answers::StrayId) {
            // Nothing more is said on a channel out of step.
            QCOMPARE(changes, QStringList());
            QVERIFY(!client.Connected());
            return;
        }
        QCOMPARE(changes.size(), 1);
        if (failure.isEmpty()) {
            QVERIFY(server.written() == bytes);
            QCOMPARE(lastSent, qint64(bytes.size()));
            QVERIFY2(changes[0].startsWith("rename /site/.taviro-upload-") &&
                         changes[0].endsWith(" /site/index.htm"),
                     qPrintable(changes[0]));
            QVERIFY(client.Connected());
        } else {
            QVERIFY2(changes[0].startsWith("remove /site/.taviro-upload-"), qPrintable(changes[0]));
            // The channel is in step: the next upload goes through.
            client.Upload("upload.fil", "index.htm");
            QVERIFY(server.written() == bytes);
        }
    }
};

TAVIRO_TEST_MAIN(TestSftpWrites)
#include "tst_sftpwrites.moc"

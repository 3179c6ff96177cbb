#include "Socket.h"

#include "Exceptions.h"
#include "TlsPeer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/sockios.h>
#include <new>
#include <optional>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHostInfo>
#include <QIODevice>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/ioctl.h>
#include <sys/socket.h>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace taviro {

namespace {

// A file goes out in blocks of this size, and a new block is handed to the
// socket only while less than `SendAhead` bytes wait in its buffer: enough to
// keep the connection busy, little enough that Abort acts at once and memory
// stays flat.
constexpr qint64 SendBlock = 256 * 1024;
constexpr qint64 SendAhead = 2 * SendBlock;

// What a socket takes from the system before it is read. Past it the socket
// stops reading and TCP holds the peer back: a flood from a broken or hostile
// server never piles up in memory.
constexpr qint64 ReadBufferLimit = 1024 * 1024;

// The same for a connection that may turn to TLS. Qt decrypts all that the
// socket holds in one go, copying it through two buffers of its own on the
// way; in smaller pieces those stay in the processor's cache. A 100 MB fetch
// over TLS took about a tenth less processor time, and its longest pause
// halved, beside ReadBufferLimit.
constexpr qint64 TlsReadBufferLimit = 128 * 1024;

qint64 readBufferLimitOf(const QTcpSocket* socket) {
    return qobject_cast<const QSslSocket*>(socket) ? TlsReadBufferLimit : ReadBufferLimit;
}

// A body is taken from the socket as soon as this much has come, and otherwise
// once the event that brought the bytes has been handled. Over TLS, Qt
// announces every 4 KiB it decrypts, and taking each piece at once took a
// quarter or more of a large fetch's time. The batch stays below either
// limit above, so the socket never stops reading for want of room.
constexpr qint64 BodyBatch = 64 * 1024;

// Progress reports at most this often: a repaint per block would slow a
// transfer down more than it tells the user.
constexpr qint64 ProgressIntervalMs = 200;

// Calls a progress callback at most every ProgressIntervalMs, and always for
// the final figure.
class ProgressThrottle {
public:
    explicit ProgressThrottle(const std::function<void(qint64)>& report) : m_report(report) {
        m_clock.start();
    }
    void update(qint64 value) {
        if (m_report && m_clock.elapsed() >= ProgressIntervalMs) {
            m_clock.restart();
            m_lastReported = value;
            m_report(value);
        }
    }
    void finish(qint64 value) {
        if (m_report && value != m_lastReported)
            m_report(value);
    }

private:
    const std::function<void(qint64)>& m_report;
    QElapsedTimer m_clock;
    qint64 m_lastReported = -1;
};

// Asks the system for the pages of `data` before the socket's bytes are copied
// in. A large body lands in memory never touched before; left to page faults,
// every 4 KiB page costs a fault of its own, which took more time than the copy
// itself (and, under a virtual machine, more than all the rest of the read).
// One call maps the whole range at once. Where the system cannot, the copy
// takes the faults as before.
void prefault([[maybe_unused]] char* data, [[maybe_unused]] qint64 size) {
#ifdef MADV_POPULATE_WRITE
    constexpr quintptr Page = 4096;
    const auto begin = reinterpret_cast<quintptr>(data) & ~(Page - 1);
    const auto end = (reinterpret_cast<quintptr>(data) + quintptr(size) + Page - 1) & ~(Page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// Makes room for `size` bytes in `buffer`, growing it by doubling so that
// appending in pieces copies each byte only a bounded number of times.
void reserveFor(QByteArray& buffer, qsizetype size) {
    if (buffer.capacity() >= size)
        return;
    buffer.reserve(std::max<qsizetype>(size, 2 * buffer.capacity()));
}

// Makes room at once for a body whose length the peer announced, so it is
// never moved while it grows. The room is only reserved: pages are taken as
// the bytes arrive (prefault), so an announced length the peer never sends
// costs no memory. Where the reservation fails, the buffer grows as the bytes
// come, as it would without a length.
//
// The body is not offered huge pages. A fault on one takes 2 MiB at once, and
// where the system must first find or compact them, or a virtual machine's
// host must back them, the event loop waits: under a virtual machine the first
// large fetch of a process spent three times as long in the system that way,
// with single pauses over 100 ms. Small pages come from memory recently freed.
void reserveWhole(QByteArray& buffer, qint64 size) {
    if (buffer.capacity() >= size)
        return;
    try {
        buffer.reserve(size);
    } catch (const std::bad_alloc&) {
        return;
    }
}

} // namespace

// One wait. The step that decides its outcome runs whenever one of the watched
// signals fires, in whatever event loop delivers it: a modal box opened by a
// button pressed during the wait runs its own loop, and the transfer goes on in
// it, its progress restarting the time-out. The wait's own loop only sleeps
// until an outcome is there; it ends on the outcome, the time-out without
// progress, the deadline, the caller's flag, or the application quitting.
class SocketWait {
public:
    SocketWait(int timeoutMs, CancelFlag* cancel, QDeadlineTimer deadline = noDeadline())
        : m_timeoutMs(timeoutMs), m_cancel(cancel), m_deadline(deadline) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] {
            m_timedOut = true;
            wake();
        });
        m_deadlineTimer.setSingleShot(true);
        m_deadlineTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_deadlineTimer, &QTimer::timeout, &m_context, [this] {
            m_overdue = true;
            wake();
        });
        if (m_cancel) {
            m_previousWake = std::move(m_cancel->m_wake);
            m_cancel->m_wake = [this] { wake(); };
        }
    }
    ~SocketWait() {
        if (m_cancel)
            m_cancel->m_wake = std::move(m_previousWake);
    }
    SocketWait(const SocketWait&) = delete;
    SocketWait& operator=(const SocketWait&) = delete;

    template <class Sender, class Signal> void wakeOn(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, &m_context, [this] { wake(); });
    }
    // The same, and the signal counts as progress.
    template <class Sender, class Signal> void progressOn(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, &m_context, [this] {
            progress();
            wake();
        });
    }

    // The same, but once the event being handled has ended: a burst of
    // signals within one event costs one look. A look still to come when the
    // wait ends is dropped with it.
    void wakeSoon() {
        if (m_wakePosted || m_outcome)
            return;
        m_wakePosted = true;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_wakePosted = false;
                wake();
            },
            Qt::QueuedConnection);
    }

    // Looks when `device` has news: at once when `batch` bytes wait to be
    // read, otherwise soon.
    void wakeOnRead(QIODevice* device, qint64 batch) {
        QObject::connect(device, &QIODevice::readyRead, &m_context, [this, device, batch] {
            if (device->bytesAvailable() >= batch)
                wake();
            else
                wakeSoon();
        });
    }

    // Something moved: the time-out starts again.
    void progress() {
        if (m_timeoutMs > 0 && !m_outcome)
            m_timer.start(m_timeoutMs);
    }

    SockStatus run(const std::function<std::optional<SockStatus>()>& step) {
        m_step = &step;
        progress();
        if (!m_deadline.isForever()) {
            if (m_deadline.hasExpired())
                m_overdue = true;
            else
                m_deadlineTimer.start(int(std::min<qint64>(m_deadline.remainingTime(), INT_MAX)));
        }
        wake();
        while (!m_outcome) {
            m_loop.exec();
            // The loop ended with no outcome: the application is quitting
            // (QCoreApplication::exit ends every event loop, and every later
            // exec() returns at once).
            if (!m_outcome)
                m_outcome = SockStatus::Cancelled;
        }
        m_step = nullptr;
        return *m_outcome;
    }

    // Looks at the wait's state now; called from every watched signal.
    void wake() {
        if (m_outcome || !m_step)
            return;
        // A step may make a signal fire (a write, a progress report); the wait
        // looks again once the step has returned.
        if (m_inStep) {
            m_again = true;
            return;
        }
        m_inStep = true;
        do {
            m_again = false;
            m_outcome = decide();
        } while (m_again && !m_outcome);
        m_inStep = false;
        if (m_outcome) {
            m_timer.stop();
            m_deadlineTimer.stop();
            m_loop.quit();
        }
    }

private:
    std::optional<SockStatus> decide() {
        if (m_cancel && m_cancel->isSet())
            return SockStatus::Cancelled;
        if (std::optional<SockStatus> outcome = (*m_step)())
            return outcome;
        if (m_timedOut)
            return SockStatus::TimedOut;
        if (m_overdue)
            return SockStatus::Overdue;
        return std::nullopt;
    }

    QEventLoop m_loop;
    QObject m_context; // owns the connections of this wait
    QTimer m_timer;
    QTimer m_deadlineTimer;
    int m_timeoutMs;
    CancelFlag* m_cancel;
    QDeadlineTimer m_deadline;
    std::function<void()> m_previousWake;
    const std::function<std::optional<SockStatus>()>* m_step = nullptr;
    std::optional<SockStatus> m_outcome;
    bool m_inStep = false;
    bool m_again = false;
    bool m_timedOut = false;
    bool m_overdue = false;
    bool m_wakePosted = false;
};

void CancelFlag::set() {
    m_set = true;
    if (m_wake)
        m_wake();
}

QString socketErrorText(int error, const QString& description) {
    return QStringLiteral("%1: %2").arg(error).arg(description);
}

LookupResult lookupIPv4(const QString& host, int timeoutMs, CancelFlag* cancel,
                        QDeadlineTimer deadline) {
    QHostAddress literal;
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol)
        return {SockStatus::Ok, literal};
    if (host.trimmed().isEmpty())
        return {SockStatus::NoAddress, {}};

    std::optional<QHostInfo> answer;
    SocketWait wait(timeoutMs, cancel, deadline);
    QObject receiver; // gone with this function: a late answer goes nowhere
    const int id = QHostInfo::lookupHost(host, &receiver, [&](const QHostInfo& info) {
        answer = info;
        wait.wake();
    });
    const SockStatus status = wait.run([&]() -> std::optional<SockStatus> {
        if (!answer)
            return std::nullopt;
        return SockStatus::Ok;
    });
    if (status != SockStatus::Ok) {
        QHostInfo::abortHostLookup(id);
        return {status, {}};
    }
    for (const QHostAddress& address : answer->addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return {SockStatus::Ok, address};
    }
    return {SockStatus::NoAddress, {}};
}

// ---- TSocket

// Qt reads a connection reset by the peer as an orderly end (its read of the
// socket then returns 0), so a page cut short by a reset would pass for whole.
// This filter sits on the socket's read notifier and looks first: a peek that
// reports ECONNRESET is remembered, and Qt then reads its end as usual.
class TSocket::ResetWatch : public QObject {
public:
    explicit ResetWatch(QSocketNotifier* notifier) : m_notifier(notifier) {
        notifier->installEventFilter(this);
    }
    ~ResetWatch() override {
        if (m_notifier)
            m_notifier->removeEventFilter(this);
    }
    bool reset() const { return m_reset; }
    bool watches(const QSocketNotifier* notifier) const { return m_notifier == notifier; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::SockAct && !m_reset && watched == m_notifier) {
            char byte;
            const auto fd = int(m_notifier->socket());
            if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET)
                m_reset = true;
        }
        return false;
    }

private:
    QPointer<QSocketNotifier> m_notifier;
    bool m_reset = false;
};

TSocket::TSocket() = default;

TSocket::~TSocket() {
    abort();
}

void TSocket::watchForReset() {
    if (!m_socket)
        return;
    for (QSocketNotifier* notifier : m_socket->findChildren<QSocketNotifier*>()) {
        if (notifier->type() != QSocketNotifier::Read)
            continue;
        if (!m_resetWatch || !m_resetWatch->watches(notifier))
            m_resetWatch = std::make_unique<ResetWatch>(notifier);
        return;
    }
}

void TSocket::adopt(QTcpSocket* socket) {
    abort();
    socket->setParent(nullptr);
    socket->setReadBufferSize(readBufferLimitOf(socket));
    m_socket.reset(socket);
    m_buffer.clear();
    m_error.clear();
    watchForReset();
}

void TSocket::abort() {
    m_resetWatch.reset();
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    m_buffer.clear();
}

void TSocket::take(TSocket& other) {
    if (&other == this)
        return;
    abort();
    m_socket = std::move(other.m_socket);
    m_resetWatch = std::move(other.m_resetWatch);
    m_buffer = std::exchange(other.m_buffer, QByteArray());
    m_error = std::exchange(other.m_error, QString());
}

SockStatus TSocket::connectTo(const QHostAddress& address, quint16 port, int timeoutMs,
                              CancelFlag* cancel, QDeadlineTimer deadline) {
    abort();
    m_error.clear();
    if (m_tlsCapable)
        m_socket = std::make_unique<QSslSocket>();
    else
        m_socket = std::make_unique<QTcpSocket>();
    m_socket->setReadBufferSize(readBufferLimitOf(m_socket.get()));
    SocketWait wait(timeoutMs, cancel, deadline);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::stateChanged);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::errorOccurred);
    m_socket->connectToHost(address, port);
    const SockStatus status = wait.run([&]() -> std::optional<SockStatus> {
        switch (m_socket->state()) {
        case QAbstractSocket::ConnectedState:
            return SockStatus::Ok;
        case QAbstractSocket::UnconnectedState:
            return SockStatus::Failed;
        default:
            return std::nullopt;
        }
    });
    if (status != SockStatus::Ok && status != SockStatus::Failed)
        m_socket->abort();
    if (status == SockStatus::Ok)
        watchForReset();
    return status;
}

SockStatus TSocket::startTls(TlsPeer& peer, int timeoutMs, CancelFlag* cancel,
                             QDeadlineTimer deadline) {
    peer.forgetProblem();
    auto* ssl = qobject_cast<QSslSocket*>(m_socket.get());
    if (!ssl) {
        m_error = QStringLiteral("The connection cannot turn to TLS");
        return SockStatus::Error;
    }
    if (!isOpen())
        return failure();
    QSslConfiguration config = ssl->sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The session is kept, so that further connections to the same server can
    // resume it.
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!peer.sessionTicket.isEmpty())
        config.setSessionTicket(peer.sessionTicket);
    ssl->setSslConfiguration(config);
    ssl->setPeerVerifyName(peer.host);

    SocketWait wait(timeoutMs, cancel, deadline);
    QObject context;
    // The decision is taken here, without asking: a box opened inside the
    // handshake would leave the server waiting. An untrusted certificate ends
    // the handshake, and the client asks the user before it connects again.
    QObject::connect(ssl, &QSslSocket::sslErrors, &context,
                     [&peer, ssl](const QList<QSslError>& errors) {
                         if (peer.accepts(ssl->peerCertificate(), errors))
                             ssl->ignoreSslErrors();
                     });
    wait.wakeOn(ssl, &QSslSocket::encrypted);
    wait.wakeOn(ssl, &QSslSocket::sslErrors);
    wait.wakeOn(ssl, &QAbstractSocket::stateChanged);
    wait.wakeOn(ssl, &QAbstractSocket::errorOccurred);
    wait.progressOn(ssl, &QSslSocket::encryptedBytesWritten);
    ssl->startClientEncryption();
    const SockStatus status = wait.run([&]() -> std::optional<SockStatus> {
        if (ssl->isEncrypted())
            return SockStatus::Ok;
        if (peer.hasProblem())
            return SockStatus::Untrusted;
        if (!isOpen() || ssl->error() == QAbstractSocket::SslHandshakeFailedError)
            return failure() == SockStatus::PeerClosed ? SockStatus::Error : failure();
        return std::nullopt;
    });
    if (status != SockStatus::Ok) {
        if (status == SockStatus::Error && m_error.isEmpty())
            m_error = ssl->errorString();
        ssl->abort();
        return status;
    }
    watchForReset();
    return status;
}

bool TSocket::isEncrypted() const {
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket.get());
    return ssl && ssl->isEncrypted();
}

QByteArray TSocket::tlsSessionTicket() const {
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket.get());
    return ssl ? ssl->sslConfiguration().sessionTicket() : QByteArray();
}

// Bytes handed to the socket that the system has not taken yet. Over TLS that
// is the plain text not yet encrypted and the encrypted bytes not yet sent.
qint64 TSocket::pendingBytes() const {
    if (const auto* ssl = qobject_cast<const QSslSocket*>(m_socket.get()))
        return ssl->bytesToWrite() + ssl->encryptedBytesToWrite();
    return m_socket->bytesToWrite();
}

bool TSocket::isOpen() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QHostAddress TSocket::localAddress() const {
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

QHostAddress TSocket::peerAddress() const {
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

QString TSocket::errorText() const {
    if (!m_error.isEmpty())
        return m_error;
    if (m_resetWatch && m_resetWatch->reset())
        return socketErrorText(ECONNRESET, QString::fromLocal8Bit(std::strerror(ECONNRESET)));
    if (!m_socket)
        return socketErrorText(QAbstractSocket::UnknownSocketError,
                               QStringLiteral("Not connected"));
    return socketErrorText(m_socket->error(), m_socket->errorString());
}

void TSocket::drain() {
    if (!m_socket)
        return;
    if (!m_resetWatch)
        watchForReset();
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    // Read straight into the buffer, growing it by doubling: appending a fresh
    // array per read copies every byte twice and, for a long body, makes the
    // event loop stall on the copies.
    const qsizetype old = m_buffer.size();
    reserveFor(m_buffer, old + available);
    m_buffer.resize(old + available);
    prefault(m_buffer.data() + old, available);
    const qint64 got = m_socket->read(m_buffer.data() + old, available);
    m_buffer.resize(old + std::max<qint64>(got, 0));
}

// Why a connection is no longer there: the peer closing it is the usual end;
// a reset, or anything else, is a failure with the system's text.
SockStatus TSocket::failure() const {
    if (m_resetWatch && m_resetWatch->reset())
        return SockStatus::Error;
    if (!m_socket)
        return SockStatus::PeerClosed;
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError:
        return SockStatus::PeerClosed;
    default:
        return SockStatus::Error;
    }
}

SockStatus TSocket::readLine(QByteArray& line, qsizetype maxLength, int timeoutMs,
                             CancelFlag* cancel, TimeoutFrom from, QDeadlineTimer deadline) {
    line.clear();
    SocketWait wait(timeoutMs, cancel, deadline);
    if (m_socket) {
        wait.wakeOn(m_socket.get(), &QIODevice::readyRead);
        wait.wakeOn(m_socket.get(), &QAbstractSocket::stateChanged);
        wait.wakeOn(m_socket.get(), &QAbstractSocket::errorOccurred);
    }
    qsizetype searched = 0;
    return wait.run([&]() -> std::optional<SockStatus> {
        const qsizetype before = m_buffer.size();
        drain();
        if (m_buffer.size() != before && from == TimeoutFrom::LastData)
            wait.progress();
        const qsizetype lf = m_buffer.indexOf('\n', searched);
        if (lf >= 0 && lf < maxLength) {
            line = m_buffer.left(lf + 1);
            m_buffer.remove(0, lf + 1);
            return SockStatus::Ok;
        }
        if (m_buffer.size() >= maxLength)
            return SockStatus::TooLong;
        searched = m_buffer.size();
        if (!isOpen())
            return failure();
        return std::nullopt;
    });
}

bool TSocket::hasNews() {
    drain();
    return !m_buffer.isEmpty() || !isOpen();
}

QByteArray TSocket::readAvailable() {
    // What the system holds already counts as arrived, even if the event loop
    // has not turned since: a zero wait only collects it.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->waitForReadyRead(0);
    drain();
    return std::exchange(m_buffer, QByteArray());
}

SockStatus TSocket::readToEnd(QByteArray& out, qint64 maxTotal, int timeoutMs, CancelFlag* cancel,
                              const std::function<void(qint64)>& progress, qint64 length,
                              QDeadlineTimer deadline) {
    out.clear();
    if (length > 0)
        reserveWhole(m_buffer, std::min(length, maxTotal));
    ProgressThrottle throttle(progress);
    SocketWait wait(timeoutMs, cancel, deadline);
    if (m_socket) {
        wait.wakeOnRead(m_socket.get(), BodyBatch);
        wait.wakeOn(m_socket.get(), &QAbstractSocket::stateChanged);
        wait.wakeOn(m_socket.get(), &QAbstractSocket::errorOccurred);
    }
    const SockStatus status = wait.run([&]() -> std::optional<SockStatus> {
        const qsizetype before = m_buffer.size();
        drain();
        if (m_buffer.size() != before) {
            wait.progress();
            throttle.update(m_buffer.size());
        }
        if (length >= 0 && m_buffer.size() >= length)
            return SockStatus::Ok;
        if (m_buffer.size() > maxTotal)
            return SockStatus::TooLong;
        if (!isOpen()) {
            const SockStatus end = failure();
            return end == SockStatus::PeerClosed ? SockStatus::Ok : end;
        }
        return std::nullopt;
    });
    if (status == SockStatus::Ok) {
        if (length >= 0 && m_buffer.size() > length) {
            // What the peer sent beyond its own length is no part of it.
            out = m_buffer.left(length);
            m_buffer.remove(0, length);
        } else {
            // An announced length far above what came leaves its room behind.
            if (m_buffer.capacity() > 2 * m_buffer.size() + ReadBufferLimit)
                m_buffer.squeeze();
            out = std::exchange(m_buffer, QByteArray());
        }
    }
    throttle.finish(out.size());
    return status;
}

SockStatus TSocket::write(const QByteArray& bytes, int timeoutMs, CancelFlag* cancel,
                          QDeadlineTimer deadline) {
    if (!isOpen())
        return failure();
    SocketWait wait(timeoutMs, cancel, deadline);
    wait.progressOn(m_socket.get(), &QIODevice::bytesWritten);
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.get()))
        wait.progressOn(ssl, &QSslSocket::encryptedBytesWritten);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::stateChanged);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::errorOccurred);
    m_socket->write(bytes);
    m_socket->flush();
    const SockStatus status = wait.run([&]() -> std::optional<SockStatus> {
        if (!isOpen())
            return failure();
        if (pendingBytes() == 0)
            return SockStatus::Ok;
        return std::nullopt;
    });
    return status;
}

SockStatus TSocket::sendFile(QIODevice& file, int timeoutMs, CancelFlag* cancel,
                             const std::function<void(qint64)>& progress) {
    if (!isOpen())
        return failure();
    m_error.clear();
    ProgressThrottle throttle(progress);
    qint64 sent = 0;
    bool fileFailed = false;
    SocketWait wait(timeoutMs, cancel);
    QObject context;
    wait.wakeOn(m_socket.get(), &QIODevice::bytesWritten);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::stateChanged);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::errorOccurred);
    QObject::connect(m_socket.get(), &QIODevice::bytesWritten, &context, [&](qint64 n) {
        sent += n;
        wait.progress();
        throttle.update(sent);
    });
    // Over TLS, what the system takes shows as encrypted bytes.
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.get())) {
        wait.progressOn(ssl, &QSslSocket::encryptedBytesWritten);
    }
    // The socket writes on the event loop as the system takes the data, one
    // block per turn, so the loop stays responsive however fast the peer is.
    const SockStatus status = wait.run([&]() -> std::optional<SockStatus> {
        if (!isOpen())
            return failure();
        while (!file.atEnd() && pendingBytes() < SendAhead) {
            // An Abort pressed while the previous block went out stops the
            // sending before the next one.
            if (cancel && cancel->isSet())
                return SockStatus::Cancelled;
            const QByteArray block = file.read(SendBlock);
            if (block.isEmpty()) {
                fileFailed = true;
                return SockStatus::Error;
            }
            m_socket->write(block);
        }
        if (file.atEnd() && pendingBytes() == 0)
            return SockStatus::Ok;
        return std::nullopt;
    });
    throttle.finish(sent);
    if (fileFailed)
        m_error = file.errorString();
    return status;
}

// Over TLS the close starts only once the peer's system has acknowledged every
// byte. Qt's close of a TLS connection could end it while the system still held
// the tail of an upload, and servers then kept a cut page ("426 Failure reading
// network stream", or a short file and a 226).
SockStatus TSocket::awaitDelivery(SocketWait& wait) {
    QTimer poll;
    poll.setInterval(5);
    wait.wakeOn(&poll, &QTimer::timeout);
    poll.start();
    const int fd = int(m_socket->socketDescriptor());
    int last = -1;
    return wait.run([&]() -> std::optional<SockStatus> {
        if (!isOpen())
            return failure();
        drain();
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) < 0)
            return SockStatus::Ok;
        if (unsent != last && last >= 0)
            wait.progress();
        last = unsent;
        if (pendingBytes() == 0 && unsent == 0)
            return SockStatus::Ok;
        return std::nullopt;
    });
}

SockStatus TSocket::close(int timeoutMs, CancelFlag* cancel) {
    if (!m_socket)
        return SockStatus::Ok;
    SocketWait wait(timeoutMs, cancel);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::stateChanged);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::errorOccurred);
    wait.progressOn(m_socket.get(), &QIODevice::bytesWritten);
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.get())) {
        wait.progressOn(ssl, &QSslSocket::encryptedBytesWritten);
        if (ssl->isEncrypted()) {
            const SockStatus delivered = awaitDelivery(wait);
            if (delivered != SockStatus::Ok) {
                m_socket->abort();
                return delivered;
            }
        }
    }
    m_socket->disconnectFromHost();
    // Qt sends what it still holds before it closes. Once the socket is
    // unconnected there is nothing left to judge: a peer that reset the
    // connection first made Qt drop the unsent bytes along with the
    // connection. (This layer's writes wait until the system has taken their
    // bytes, so none are left for the close anyway.)
    const SockStatus status = wait.run([&]() -> std::optional<SockStatus> {
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            return std::nullopt;
        return SockStatus::Ok;
    });
    if (status != SockStatus::Ok)
        m_socket->abort();
    return status;
}

// ---- TListener

namespace {

// Hands out incoming connections as TLS-capable sockets.
class TlsCapableServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

} // namespace

TListener::TListener() = default;

TListener::~TListener() {
    close();
}

bool TListener::listen(const QHostAddress& local, bool tlsCapable) {
    close();
    if (tlsCapable)
        m_server = std::make_unique<TlsCapableServer>();
    else
        m_server = std::make_unique<QTcpServer>();
    m_acceptFailed = false;
    QObject::connect(m_server.get(), &QTcpServer::acceptError, m_server.get(),
                     [this](QAbstractSocket::SocketError error) {
                         m_acceptFailed = true;
                         m_error = socketErrorText(error, m_server->errorString());
                     });
    if (!m_server->listen(local, 0)) {
        m_error = socketErrorText(m_server->serverError(), m_server->errorString());
        m_server.reset();
        return false;
    }
    return true;
}

QHostAddress TListener::address() const {
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 TListener::port() const {
    return m_server ? m_server->serverPort() : 0;
}

SockStatus TListener::accept(TSocket& out, const QHostAddress& peer, int timeoutMs,
                             CancelFlag* cancel, TSocket* watch) {
    if (!m_server)
        return SockStatus::Error;
    SocketWait wait(timeoutMs, cancel);
    wait.wakeOn(m_server.get(), &QTcpServer::newConnection);
    wait.wakeOn(m_server.get(), &QTcpServer::acceptError);
    if (watch && watch->m_socket) {
        wait.wakeOn(watch->m_socket.get(), &QIODevice::readyRead);
        wait.wakeOn(watch->m_socket.get(), &QAbstractSocket::stateChanged);
    }
    return wait.run([&]() -> std::optional<SockStatus> {
        while (m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            if (socket->peerAddress().isEqual(peer, QHostAddress::ConvertV4MappedToIPv4)) {
                out.adopt(socket);
                return SockStatus::Ok;
            }
            // Someone else: whoever connects first must not take or feed the
            // transfer.
            socket->abort();
            socket->deleteLater();
        }
        if (m_acceptFailed)
            return SockStatus::Error;
        if (watch && watch->hasNews())
            return SockStatus::Interrupted;
        return std::nullopt;
    });
}

void TListener::close() {
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
}

QString TListener::errorText() const {
    return m_error;
}

QHostAddress lookUpServer(const QString& host, int timeoutMs, CancelFlag* cancel,
                          QDeadlineTimer deadline) {
    const LookupResult found = lookupIPv4(host, timeoutMs, cancel, deadline);
    switch (found.status) {
    case SockStatus::Ok:
        return found.address;
    case SockStatus::TimedOut:
    case SockStatus::Overdue:
        throw ESockError(QStringLiteral("Host Lookup Timed Out"));
    case SockStatus::Cancelled:
        Abort();
    default:
        throw ESockError(QStringLiteral("Null Remote Address"));
    }
}

} // namespace taviro

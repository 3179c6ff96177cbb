#include "SftpWrites.h"

#include <algorithm>
#include <libssh/libssh.h>
#include <QtEndian>

namespace taviro {

namespace {

constexpr uint8_t FxpWrite = 6;
constexpr uint8_t FxpStatus = 101;
constexpr uint8_t FxpExtended = 200;
// A status answer is a few words and the server's message; anything longer
// is not an answer to a write.
constexpr uint32_t LongestAnswer = 64 * 1024;

void putU32(QByteArray& into, uint32_t value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    into.append(bytes, 4);
}

void putU64(QByteArray& into, quint64 value) {
    char bytes[8];
    qToBigEndian(value, bytes);
    into.append(bytes, 8);
}

void putString(QByteArray& into, const QByteArray& text) {
    putU32(into, uint32_t(text.size()));
    into.append(text);
}

// Reads exactly `size` bytes of the SFTP channel; false with `error` set when
// the connection failed or ended first.
bool readChannel(sftp_session sftp, char* into, qsizetype size, QString& error) {
    while (size > 0) {
        const int got = ssh_channel_read(sftp->channel, into, uint32_t(size), 0);
        if (got < 0) {
            error = QString::fromUtf8(ssh_get_error(sftp->session));
            return false;
        }
        if (got == 0 && ssh_channel_is_eof(sftp->channel)) {
            error = QStringLiteral("the server closed the connection");
            return false;
        }
        into += got;
        size -= got;
    }
    return true;
}

// The message of a status answer, after its code; version 3 servers may
// leave it out.
QString statusMessage(const QByteArray& rest) {
    if (rest.size() < 4)
        return QString();
    const uint32_t textSize = qFromBigEndian<uint32_t>(rest.constData());
    if (textSize > uint32_t(rest.size() - 4))
        return QString();
    return QString::fromUtf8(rest.constData() + 4, qsizetype(textSize));
}

// One answer on the channel: its type, id, status code (for a status) and
// what follows the code.
struct Answer {
    uint8_t type = 0;
    uint32_t id = 0;
    uint32_t code = 0;
    QByteArray rest;
};

enum class Read { Ok, Failed, Nonsense };

Read readAnswer(sftp_session sftp, Answer& answer, QString& error) {
    char header[4 + 1 + 4 + 4];
    if (!readChannel(sftp, header, 4, error))
        return Read::Failed;
    const uint32_t length = qFromBigEndian<uint32_t>(header);
    if (length < 1 + 4 + 4 || length > LongestAnswer)
        return Read::Nonsense;
    if (!readChannel(sftp, header + 4, 1 + 4 + 4, error))
        return Read::Failed;
    answer.rest = QByteArray(qsizetype(length - (1 + 4 + 4)), Qt::Uninitialized);
    if (!readChannel(sftp, answer.rest.data(), answer.rest.size(), error))
        return Read::Failed;
    answer.type = uint8_t(header[4]);
    answer.id = qFromBigEndian<uint32_t>(header + 5);
    answer.code = qFromBigEndian<uint32_t>(header + 9);
    return Read::Ok;
}

const QString kNonsense = QStringLiteral("the server's answer to a write made no sense");
const QString kRenameNonsense = QStringLiteral("the server's answer to a rename made no sense");

} // namespace

// Our ids are far from libssh's own, which counts up from 0 on the same
// channel: an answer that strays is recognised as not ours.
SftpWrites::SftpWrites(sftp_file file) : m_file(file), m_nextId(0x80000000u) {
    m_offset = qint64(file->offset);
}

bool SftpWrites::fail(bool channelBroken, const QString& reason) {
    // The first failure is the one the user hears of; what follows from it
    // says nothing new.
    if (!m_failed) {
        m_failed = true;
        m_reason = reason;
    }
    if (channelBroken)
        m_broken = true;
    return false;
}

bool SftpWrites::write(const QByteArray& data) {
    if (m_failed)
        return false;
    while (m_open.size() >= size_t(Depth))
        if (!awaitOldest())
            return false;
    const ssh_string handle = m_file->handle;
    const uint32_t handleSize = uint32_t(ssh_string_len(handle));
    const uint32_t id = m_nextId++;
    QByteArray request;
    request.reserve(4 + 1 + 4 + 4 + handleSize + 8 + 4 + data.size());
    putU32(request, 1 + 4 + 4 + handleSize + 8 + 4 + uint32_t(data.size()));
    request.append(char(FxpWrite));
    putU32(request, id);
    putU32(request, handleSize);
    request.append(static_cast<const char*>(ssh_string_data(handle)), handleSize);
    putU64(request, quint64(m_offset));
    putU32(request, uint32_t(data.size()));
    request.append(data);
    if (ssh_channel_write(m_file->sftp->channel, request.constData(), uint32_t(request.size())) !=
        int(request.size()))
        return fail(true, QString::fromUtf8(ssh_get_error(m_file->sftp->session)));
    m_open.push_back(id);
    m_offset += data.size();
    return true;
}

bool SftpWrites::finish() {
    bool ok = !m_failed;
    while (!m_open.empty() && !m_broken)
        ok = awaitOldest() && ok;
    // libssh's own position in the file, for whatever it does next.
    m_file->offset = uint64_t(m_offset);
    return ok && !m_failed;
}

// Reads one answer: the server may answer requests in any order.
bool SftpWrites::awaitOldest() {
    Answer answer;
    QString error;
    switch (readAnswer(m_file->sftp, answer, error)) {
    case Read::Failed:
        return fail(true, error);
    case Read::Nonsense:
        return fail(true, kNonsense);
    case Read::Ok:
        break;
    }
    const auto open = std::find(m_open.begin(), m_open.end(), answer.id);
    if (answer.type != FxpStatus || open == m_open.end())
        return fail(true, kNonsense);
    m_open.erase(open);
    if (answer.code != SSH_FX_OK) {
        const QString message = statusMessage(answer.rest);
        return fail(false,
                    message.isEmpty() ? QStringLiteral("the server refused a write") : message);
    }
    return true;
}

SftpReplace replaceInOneStep(sftp_session sftp, const QByteArray& from, const QByteArray& to,
                             QString& reason) {
    if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1") != 1)
        return SftpReplace::NotOffered;
    // An id far from libssh's own and from the writes', so a stray answer is
    // not taken for this one.
    constexpr uint32_t id = 0x7fffff00u;
    QByteArray request;
    putU32(request, 0); // the length, filled in below
    request.append(char(FxpExtended));
    putU32(request, id);
    putString(request, QByteArrayLiteral("posix-rename@openssh.com"));
    putString(request, from);
    putString(request, to);
    qToBigEndian(uint32_t(request.size() - 4), request.data());
    if (ssh_channel_write(sftp->channel, request.constData(), uint32_t(request.size())) !=
        int(request.size())) {
        reason = QString::fromUtf8(ssh_get_error(sftp->session));
        return SftpReplace::Broken;
    }
    Answer answer;
    switch (readAnswer(sftp, answer, reason)) {
    case Read::Failed:
        return SftpReplace::Broken;
    case Read::Nonsense:
        reason = kRenameNonsense;
        return SftpReplace::Broken;
    case Read::Ok:
        break;
    }
    if (answer.type != FxpStatus || answer.id != id) {
        reason = kRenameNonsense;
        return SftpReplace::Broken;
    }
    if (answer.code == SSH_FX_OK)
        return SftpReplace::Done;
    reason = statusMessage(answer.rest);
    if (reason.isEmpty())
        reason = QStringLiteral("the server refused to rename");
    return SftpReplace::Refused;
}

} // namespace taviro

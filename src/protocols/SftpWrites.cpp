#include "SftpWrites.h"

#include <algorithm>
#include <libssh/libssh.h>
#include <QtEndian>

namespace taviro {

namespace {

constexpr uint8_t FxpWrite = 6;
constexpr uint8_t FxpStatus = 101;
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

} // namespace

// Our ids are far from libssh's own, which counts up from 0 on the same
// channel: an answer that strays is recognised as not ours.
SftpWrites::SftpWrites(sftp_file file) : m_file(file), m_nextId(0x80000000u) {
    m_offset = qint64(file->offset);
}

bool SftpWrites::fail(int status, const QString& reason) {
    // The first failure is the one the user hears of; what follows from it
    // says nothing new.
    if (m_status == 0) {
        m_status = status;
        m_reason = reason;
    }
    if (status < 0)
        m_broken = true;
    return false;
}

bool SftpWrites::readExactly(char* into, qsizetype size) {
    ssh_channel channel = m_file->sftp->channel;
    while (size > 0) {
        const int got = ssh_channel_read(channel, into, uint32_t(size), 0);
        if (got < 0)
            return fail(-1, QString::fromUtf8(ssh_get_error(m_file->sftp->session)));
        if (got == 0 && ssh_channel_is_eof(channel))
            return fail(-1, QStringLiteral("the server closed the connection"));
        into += got;
        size -= got;
    }
    return true;
}

bool SftpWrites::write(const QByteArray& data) {
    if (m_status != 0)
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
        return fail(-1, QString::fromUtf8(ssh_get_error(m_file->sftp->session)));
    m_open.push_back({id, data.size()});
    m_offset += data.size();
    return true;
}

bool SftpWrites::finish() {
    bool ok = m_status == 0;
    while (!m_open.empty() && !m_broken)
        ok = awaitOldest() && ok;
    // libssh's own position in the file, for whatever it does next.
    m_file->offset = uint64_t(m_offset);
    return ok && m_status == 0;
}

// Reads one answer: the server may answer requests in any order.
bool SftpWrites::awaitOldest() {
    char header[4 + 1 + 4 + 4];
    if (!readExactly(header, 4))
        return false;
    const uint32_t length = qFromBigEndian<uint32_t>(header);
    if (length < 1 + 4 + 4 || length > LongestAnswer)
        return fail(-1, QStringLiteral("the server's answer to a write made no sense"));
    if (!readExactly(header + 4, 1 + 4 + 4))
        return false;
    QByteArray rest(qsizetype(length - (1 + 4 + 4)), Qt::Uninitialized);
    if (!readExactly(rest.data(), rest.size()))
        return false;
    const uint8_t type = uint8_t(header[4]);
    const uint32_t id = qFromBigEndian<uint32_t>(header + 5);
    const uint32_t code = qFromBigEndian<uint32_t>(header + 9);
    const auto open =
        std::find_if(m_open.begin(), m_open.end(), [id](const Open& o) { return o.id == id; });
    if (type != FxpStatus || open == m_open.end())
        return fail(-1, QStringLiteral("the server's answer to a write made no sense"));
    const qint64 size = open->size;
    m_open.erase(open);
    if (code != SSH_FX_OK) {
        // The message follows as a string; version 3 servers may leave it out.
        QString message;
        if (rest.size() >= 4) {
            const uint32_t textSize = qFromBigEndian<uint32_t>(rest.constData());
            if (textSize <= uint32_t(rest.size() - 4))
                message = QString::fromUtf8(rest.constData() + 4, qsizetype(textSize));
        }
        return fail(int(code),
                    message.isEmpty() ? QStringLiteral("the server refused a write") : message);
    }
    m_confirmed += size;
    return true;
}

} // namespace taviro

/*
 * Wraps the POSIX descriptor calls that a careful save needs: positioned reads and writes,
 * block-wise copying and comparing, a content fingerprint, extended attributes and flock locks.
 * Ranges are addressed by offset through pread and pwrite, so no helper moves a descriptor's file
 * position. copyBytes, sameBytes and hashFile all read through readAt in blocks of kBlock, so a
 * file shorter than `size` makes each of them fail rather than work on fewer bytes. ContentHash
 * takes its input through add in pieces of any size, and value reads the result without changing
 * the object.
 */
#include "PosixFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace taviro::posix {

// Setting -1 after closing means a second reset, or the destructor of a moved-from Fd, never
// closes a descriptor twice.
void Fd::reset() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// pwrite may write fewer bytes than asked, so the loop moves data, size and offset on by what was
// written until nothing is left.
bool writeAt(int fd, const char* data, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero-byte write with bytes still left would loop forever; it is reported as EIO so
        // callers still find errno set.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        data += done;
        size -= done;
        offset += done;
    }
    return true;
}

namespace {

// At most one block is buffered per stream, two in sameBytes, whatever the file size.
constexpr qint64 kBlock = 1024 * 1024;

// Reads exactly `size` bytes at `offset` unless the file ends first; the count
// read, or -1.
qint64 readAt(int fd, char* data, qint64 size, qint64 offset) {
    qint64 total = 0;
    while (total < size) {
        const ssize_t got = ::pread(fd, data + total, size_t(size - total), off_t(offset + total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file: the short count goes back to the caller, and every caller here treats it as
        // a failure.
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

} // namespace

bool copyBytes(int from, int to, qint64 size) {
    // For example, a size of 2.5 MiB goes as 1 MiB at 0, 1 MiB at 1 MiB and 0.5 MiB at 2 MiB; a
    // size of 0 copies nothing and returns true.
    QByteArray block(kBlock, Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const qint64 want = std::min(kBlock, size - at);
        if (readAt(from, block.data(), want, at) != want ||
            !writeAt(to, block.constData(), want, at))
            return false;
        at += want;
    }
    return true;
}

bool sameBytes(int a, int b, qint64 size) {
    QByteArray left(kBlock, Qt::Uninitialized);
    QByteArray right(kBlock, Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const qint64 want = std::min(kBlock, size - at);
        if (readAt(a, left.data(), want, at) != want || readAt(b, right.data(), want, at) != want ||
            std::memcmp(left.constData(), right.constData(), size_t(want)) != 0)
            return false;
        at += want;
    }
    return true;
}

// A folder that cannot be opened is passed over without a report; the Fd closes the descriptor
// when the function returns.
void syncFolderOf(const QString& path) {
    const Fd folder(::open(native(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
}

// --- fingerprint --------------------------------------------------------------------

void ContentHash::mix(quint64 word) {
    // One multiply per eight bytes, with a rotation so that every bit of a word
    // reaches the whole state.
    m_state ^= word * 0xFF51AFD7ED558CCDull;
    m_state = ((m_state << 31) | (m_state >> 33)) * 0xC4CEB9FE1A85EC53ull + 0x165667B19E3779F9ull;
}

void ContentHash::add(const char* data, qint64 size) {
    m_length += quint64(size);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = p + size;
    // Byte b[0] becomes the lowest byte, so {1,0,0,0,0,0,0,0} gives 1 whatever the host's byte
    // order.
    const auto word = [](const unsigned char* b) {
        quint64 w = 0;
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | b[i]; // little-endian on every machine
        return w;
    };
    // Bytes left over from the last call first, up to a whole word.
    while (m_pendingSize > 0 && m_pendingSize < 8 && p < end)
        m_pending[m_pendingSize++] = *p++;
    if (m_pendingSize == 8) {
        mix(word(m_pending));
        m_pendingSize = 0;
    }
    // The input was used up before a whole word formed, so there is nothing left for the word
    // loop.
    if (m_pendingSize > 0)
        return; // all taken, and still no whole word
    for (; end - p >= 8; p += 8)
        mix(word(p));
    // Fewer than eight bytes can remain here, so this loop never fills m_pending.
    while (p < end && m_pendingSize < 8)
        m_pending[m_pendingSize++] = *p++;
}

// Works on a copy, so more add calls can follow. The pending bytes are zero-padded and mixed even
// when none are pending, and the length is mixed afterwards, so "a" and "a\0", whose padded tails
// match, still differ.
quint64 ContentHash::value() const {
    ContentHash last = *this;
    for (int i = last.m_pendingSize; i < 8; ++i)
        last.m_pending[i] = 0;
    quint64 tail = 0;
    for (int i = 7; i >= 0; --i)
        tail = (tail << 8) | last.m_pending[i];
    last.mix(tail);
    last.mix(m_length);
    quint64 h = last.m_state;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

std::optional<quint64> hashFile(int fd, qint64 size) {
    ContentHash hash;
    QByteArray block(kBlock, Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const qint64 want = std::min(kBlock, size - at);
        if (readAt(fd, block.data(), want, at) != want)
            return std::nullopt;
        hash.add(block.constData(), want);
        at += want;
    }
    return hash.value();
}

// --- extended attributes ------------------------------------------------------------

std::optional<Attributes> readAttributes(int fd) {
    Attributes result;
    QByteArray names;
    for (;;) {
        // A file system without extended attributes answers ENOTSUP; that is taken as an empty
        // list, not as a failure.
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::optional<Attributes>(result) : std::nullopt;
        names.resize(size);
        const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, names.data(), size_t(size));
        if (got >= 0) {
            names.resize(got);
            break;
        }
        if (errno != ERANGE) // the list grew meanwhile: ask again
            return std::nullopt;
    }
    // Each name ends in a NUL, so splitting leaves an empty last piece, which is skipped.
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value;
        for (;;) {
            const ssize_t size = ::fgetxattr(fd, name.constData(), nullptr, 0);
            // An attribute removed between listing and reading makes the whole read fail.
            if (size < 0)
                return std::nullopt;
            value.resize(size);
            const ssize_t got =
                size == 0 ? 0 : ::fgetxattr(fd, name.constData(), value.data(), size_t(size));
            if (got >= 0) {
                value.resize(got);
                break;
            }
            if (errno != ERANGE)
                return std::nullopt;
        }
        result.emplace_back(name, value);
    }
    return result;
}

void writeAttributes(int fd, const Attributes& attributes) {
    for (const auto& [name, value] : attributes)
        ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0);
}

// Both lists are taken by value, so sorting by name and then by value leaves the caller's order
// untouched.
bool sameAttributes(Attributes a, Attributes b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

bool FileLock::tryLock(const QString& path, bool create) {
    // Unlocking first means a failed call leaves no lock held.
    unlock();
    Fd fd(::open(native(path).constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
    if (!fd.valid())
        return false;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    // Only a successful lock moves the descriptor into m_fd; on failure the local Fd closes it.
    m_fd = std::move(fd);
    return true;
}

bool isLockHeld(const QString& path) {
    const Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    int result = 0;
    // Only EWOULDBLOCK on a shared request shows an exclusive holder. If the lock is granted,
    // closing fd on return gives it back, and a missing file counts as unheld.
    while ((result = ::flock(fd.get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result != 0 && errno == EWOULDBLOCK;
}

} // namespace taviro::posix

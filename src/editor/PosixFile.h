#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Small helpers over POSIX file descriptors for the careful save: Qt's file
// classes neither carry extended attributes nor let a write be placed exactly.
namespace taviro::posix {

// Owns a file descriptor and closes it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset();

private:
    int m_fd = -1;
};

QByteArray native(const QString& path);

// Writes all of `data` at `offset`; false on any failure (a full disk, the file
// size limit), with errno set.
bool writeAt(int fd, const char* data, qint64 size, qint64 offset);

// Copies the first `size` bytes of `from` to the start of `to`. False when not
// all of them could be read or written.
bool copyBytes(int from, int to, qint64 size);

// Whether the first `size` bytes of two files are the same.
bool sameBytes(int a, int b, qint64 size);

// Makes a rename or an unlink in the folder of `path` last through a power loss.
void syncFolderOf(const QString& path);

// A fast 64-bit fingerprint of a file's bytes, the same in every run and on
// every machine: enough to tell a complete save from a broken one, not meant to
// withstand someone who wants two files to match.
class ContentHash {
public:
    void add(const char* data, qint64 size);
    quint64 value() const;

private:
    void mix(quint64 word);
    quint64 m_state = 0x9E3779B97F4A7C15ull;
    quint64 m_length = 0;
    unsigned char m_pending[8] = {};
    int m_pendingSize = 0;
};

// The fingerprint of the first `size` bytes of `fd`, or nothing when they could
// not be read.
std::optional<quint64> hashFile(int fd, qint64 size);

// The extended attributes of a file (ACLs are kept in them too), in the order
// the system lists them; nothing when they could not be read. A file system
// without attributes gives an empty list.
using Attributes = std::vector<std::pair<QByteArray, QByteArray>>;
std::optional<Attributes> readAttributes(int fd);
// Sets each attribute on `fd`; an attribute the system will not set is left out
// (the caller compares afterwards).
void writeAttributes(int fd, const Attributes& attributes);
// The same attributes, whatever their order.
bool sameAttributes(Attributes a, Attributes b);

// An advisory lock on a file (flock), held for as long as this object lives.
// The system lets go of it when the holder ends, however it ends, so a lock can
// never outlive a program that was killed, and a stopped program keeps it.
class FileLock {
public:
    // Takes the lock at `path` without waiting, making the file when `create`;
    // false when another program holds it (or, without `create`, when there is
    // no such file).
    bool tryLock(const QString& path, bool create = true);
    bool locked() const { return m_fd.valid(); }
    void unlock() { m_fd.reset(); }

private:
    Fd m_fd;
};

// Whether a running program holds the lock at `path`.
bool isLockHeld(const QString& path);

} // namespace taviro::posix

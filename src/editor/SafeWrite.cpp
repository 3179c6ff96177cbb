#include "SafeWrite.h"

#include "Exceptions.h"
#include "PosixFile.h"
#include "SaveJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace taviro {

namespace {

using posix::Fd;
using posix::native;

Exception cannotCreate(const QString& path) {
    return Exception(QStringLiteral("Cannot create file %1").arg(path));
}

Exception failedToSave() {
    return Exception(QStringLiteral("Failed to Save Stream"));
}

// A write past the file size limit must fail like a full disk, not end the
// program and the user's unsaved text with it.
void ignoreFileSizeSignal() {
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    Q_UNUSED(ignored);
}

// Temporary files of a save are named after the process that made them, so a
// later save can tell the leftovers of a program that died from the work of one
// still running.
const QString kTemporaryPrefix = QStringLiteral(".taviro-save-");

void removeLeftovers(const QString& folder) {
    const QStringList names =
        QDir(folder).entryList({kTemporaryPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.mid(kTemporaryPrefix.size()).section(u'-', 0, 0).toLongLong(&ok);
        if (ok && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlink(native(folder + QLatin1Char('/') + name).constData());
    }
}

// Hands the producer's bytes to `fd` from its start; the number written, or -1.
qint64 writeAll(int fd, const ByteProducer& produce) {
    qint64 offset = 0;
    const bool ok = produce([&](const char* data, qsizetype size) {
        if (!posix::writeAt(fd, data, size, offset))
            return false;
        offset += size;
        return true;
    });
    return ok ? offset : -1;
}

// What a file carries besides its bytes, and what a new file must carry too.
struct Keepsakes {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    posix::Attributes attributes;
};

bool gives(int fd, const Keepsakes& wanted) {
    struct stat now {};
    const std::optional<posix::Attributes> attributes = posix::readAttributes(fd);
    return ::fstat(fd, &now) == 0 && now.st_uid == wanted.uid && now.st_gid == wanted.gid &&
           (now.st_mode & 07777) == wanted.mode && attributes &&
           posix::sameAttributes(*attributes, wanted.attributes);
}

// Owner and group first: a change of owner clears the set-id bits. The access
// ACL after the mode, since setting the mode rewrites the ACL's mask.
bool carry(int fd, const Keepsakes& wanted) {
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != wanted.uid || now.st_gid != wanted.gid) &&
        ::fchown(fd, wanted.uid, wanted.gid) != 0)
        return false;
    if (::fchmod(fd, wanted.mode) != 0)
        return false;
    posix::writeAttributes(fd, wanted.attributes);
    return gives(fd, wanted);
}

enum class Replaced { Done, CannotKeep };

// Writes a complete new file beside the old one and renames it over it, so that
// the old file is whole until the new one is, and a crash leaves one or the
// other. With `keep`, the new file must carry everything the old one did, or
// nothing is replaced and CannotKeep comes back.
Replaced replaceByNewFile(const QString& path, const QString& target, const ByteProducer& produce,
                          const Keepsakes* keep) {
    const QString folder = QFileInfo(target).absolutePath();
    removeLeftovers(folder);
    const QString temporary = folder + QLatin1Char('/') + kTemporaryPrefix +
                              QString::number(::getpid()) + QLatin1Char('-') +
                              QString::number(QRandomGenerator::global()->generate64(), 36);
    // A new page gets the usual mode (the umask applies); a replacement starts
    // private and gets the old file's mode once it is its own.
    Fd fd(::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 keep ? 0600 : 0666));
    if (!fd.valid()) {
        if (keep)
            return Replaced::CannotKeep; // a folder that takes no new file
        throw cannotCreate(path);
    }
    const auto drop = [&] {
        fd.reset();
        ::unlink(native(temporary).constData());
    };
    if (keep && !carry(fd.get(), *keep)) {
        drop();
        return Replaced::CannotKeep;
    }
    if (writeAll(fd.get(), produce) < 0 || ::fsync(fd.get()) != 0) {
        drop();
        throw failedToSave();
    }
    // Writing may have cleared a set-group-id bit: give the mode again.
    if (keep && !carry(fd.get(), *keep)) {
        drop();
        return Replaced::CannotKeep;
    }
    if (::rename(native(temporary).constData(), native(target).constData()) != 0) {
        drop();
        throw cannotCreate(path);
    }
    posix::syncFolderOf(target);
    return Replaced::Done;
}

// Overwrites the file's own bytes, for a file that a new one could not stand
// in for (other hard links, an owner or attributes a new file cannot be given,
// a folder that takes no new file). Nothing is touched before an intact copy of
// the old bytes is on disk and the new ones are known to fit; a failure puts
// the old bytes back; a crash leaves the copy for the next start to offer.
void writeInPlace(const QString& path, const QString& target, const ByteProducer& produce) {
    const Fd fd(::open(native(target).constData(), O_RDWR | O_CLOEXEC));
    struct stat old {};
    if (!fd.valid() || ::fstat(fd.get(), &old) != 0)
        throw cannotCreate(path);
    const qint64 oldSize = old.st_size;

    // The new bytes' size and fingerprint, before anything is written.
    qint64 newSize = 0;
    posix::ContentHash hash;
    if (!produce([&](const char* data, qsizetype size) {
            hash.add(data, size);
            newSize += size;
            return true;
        }))
        throw failedToSave();
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        rlim_t(newSize) > limit.rlim_cur)
        throw failedToSave();

    const std::unique_ptr<SaveJournal> journal =
        SaveJournal::begin(target, fd.get(), oldSize, newSize, hash.value());
    if (!journal)
        throw failedToSave();
    // Room for the growth, taken before the first byte is overwritten, so that a
    // full disk stops the save here and not half-way.
    if (newSize > oldSize) {
        struct statvfs disk {};
        const bool room = ::fstatvfs(fd.get(), &disk) != 0 ||
                          qint64(disk.f_bavail) * qint64(disk.f_frsize) > newSize - oldSize;
        // Reserved without growing the file: a page cut short by a crash then
        // ends where the writing stopped, not in a run of zero bytes.
        const int reserved =
            !room
                ? ENOSPC
                : (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(newSize)) == 0 ? 0 : errno);
        if (reserved == ENOSPC || reserved == EFBIG || reserved == EDQUOT) {
            journal->finish();
            throw failedToSave();
        }
    }

    if (writeAll(fd.get(), produce) == newSize && ::ftruncate(fd.get(), off_t(newSize)) == 0 &&
        ::fsync(fd.get()) == 0) {
        journal->finish();
        return;
    }
    const bool restored = posix::copyBytes(journal->copyFd(), fd.get(), oldSize) &&
                          ::ftruncate(fd.get(), off_t(oldSize)) == 0 && ::fsync(fd.get()) == 0;
    // Should the old bytes not go back, the record and the copy stay for the
    // next start to offer.
    if (restored)
        journal->finish();
    throw failedToSave();
}

// A file with every write permission bit cleared is read-only to the user, even
// to one whom the system would let write it anyway (root).
bool isReadOnly(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

void writeFileSafely(const QString& path, const ByteProducer& produce) {
    ignoreFileSizeSignal();
    if (path.isEmpty())
        throw cannotCreate(path);
    const QFileInfo info(path);
    // A link is followed: the file it names is the one saved.
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    struct stat st {};
    if (::stat(native(target).constData(), &st) != 0) {
        if (errno != ENOENT)
            throw cannotCreate(path);
        replaceByNewFile(path, target, produce, nullptr);
        return;
    }
    if (!S_ISREG(st.st_mode) || isReadOnly(st) ||
        ::faccessat(AT_FDCWD, native(target).constData(), W_OK, AT_EACCESS) != 0)
        throw cannotCreate(path);

    Keepsakes keep{st.st_uid, st.st_gid, mode_t(st.st_mode & 07777), {}};
    {
        const Fd fd(::open(native(target).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        std::optional<posix::Attributes> attributes;
        if (fd.valid())
            attributes = posix::readAttributes(fd.get());
        if (!attributes)
            throw cannotCreate(path);
        keep.attributes = std::move(*attributes);
    }
    // Other names of the file would keep the old bytes, and only root may give a
    // new file another owner: such files are written in place at once.
    const bool inPlace = st.st_nlink > 1 || (st.st_uid != ::geteuid() && ::geteuid() != 0);
    if (inPlace || replaceByNewFile(path, target, produce, &keep) == Replaced::CannotKeep)
        writeInPlace(path, target, produce);
}

} // namespace taviro

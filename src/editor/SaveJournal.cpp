#include "SaveJournal.h"

#include "Exceptions.h"
#include "PosixFile.h"
#include "StateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace taviro {

namespace {

using posix::Fd;
using posix::native;

// Saves are recorded under a name made from the page's path, so the next start
// on the page finds its record without reading any other.
QString keyOf(const QString& target) {
    posix::ContentHash hash;
    const QByteArray path = native(target);
    hash.add(path.constData(), path.size());
    return QString::number(hash.value(), 16).rightJustified(16, u'0');
}

QString savesFolder() {
    return stateFolder(QStringLiteral("saves"));
}

QString recordPath(const QString& folder, const QString& key) {
    return folder + QLatin1Char('/') + key + QStringLiteral(".save");
}

// Held for as long as a save runs, so that another program opening the same
// page does not take a running save for an interrupted one.
std::unique_ptr<posix::FileLock> lockFor(const QString& folder, const QString& key) {
    auto lock = std::make_unique<posix::FileLock>();
    return lock->tryLock(folder + QLatin1Char('/') + key + QStringLiteral(".lock"))
               ? std::move(lock)
               : nullptr;
}

// Writes `bytes` as the file at `path` so that it is either all there or not
// there at all.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QStringLiteral(".new");
    {
        const Fd fd(
            ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.valid() || !posix::writeAt(fd.get(), bytes.constData(), bytes.size(), 0) ||
            ::fsync(fd.get()) != 0) {
            ::unlink(native(temporary).constData());
            return false;
        }
    }
    if (::rename(native(temporary).constData(), native(path).constData()) != 0) {
        ::unlink(native(temporary).constData());
        return false;
    }
    posix::syncFolderOf(path);
    return true;
}

struct Record {
    QString target;
    QString copy;
    qint64 oldSize = 0;
    qint64 newSize = 0;
    quint64 newHash = 0;
};

// Paths go in as their bytes: a name need not be valid text.
QByteArray toJson(const Record& record) {
    QJsonObject o;
    o[QStringLiteral("page")] = QString::fromLatin1(native(record.target).toBase64());
    o[QStringLiteral("copy")] = QString::fromLatin1(native(record.copy).toBase64());
    o[QStringLiteral("oldSize")] = QString::number(record.oldSize);
    o[QStringLiteral("newSize")] = QString::number(record.newSize);
    o[QStringLiteral("newHash")] = QString::number(record.newHash, 16);
    return QJsonDocument(o).toJson();
}

std::optional<Record> fromJson(const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    Record r;
    r.target =
        QFile::decodeName(QByteArray::fromBase64(o[QStringLiteral("page")].toString().toLatin1()));
    r.copy =
        QFile::decodeName(QByteArray::fromBase64(o[QStringLiteral("copy")].toString().toLatin1()));
    bool ok1 = false, ok2 = false, ok3 = false;
    r.oldSize = o[QStringLiteral("oldSize")].toString().toLongLong(&ok1);
    r.newSize = o[QStringLiteral("newSize")].toString().toLongLong(&ok2);
    r.newHash = o[QStringLiteral("newHash")].toString().toULongLong(&ok3, 16);
    if (!ok1 || !ok2 || !ok3 || r.target.isEmpty() || r.copy.isEmpty())
        return std::nullopt;
    return r;
}

// Makes the copy of the first `size` bytes of `fd` at `path`; the copy stays
// open for reading.
Fd makeCopy(const QString& path, int fd, qint64 size) {
    Fd copy(::open(native(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!copy.valid())
        return Fd();
    if (!posix::copyBytes(fd, copy.get(), size) || ::fsync(copy.get()) != 0) {
        copy.reset();
        ::unlink(native(path).constData());
        return Fd();
    }
    return copy;
}

void forget(const QString& record, const QString& copy) {
    ::unlink(native(record).constData());
    posix::syncFolderOf(record);
    ::unlink(native(copy).constData());
}

} // namespace

struct SaveJournal::Private {
    std::unique_ptr<posix::FileLock> lock;
    QString record;
    QString copyPath;
    Fd copy;
};

SaveJournal::~SaveJournal() = default;

std::unique_ptr<SaveJournal> SaveJournal::begin(const QString& target, int fd, qint64 oldSize,
                                                qint64 newSize, quint64 newHash) {
    const QString folder = savesFolder();
    if (folder.isEmpty())
        return nullptr;
    const QString key = keyOf(target);
    std::unique_ptr<posix::FileLock> lock = lockFor(folder, key);
    if (!lock)
        return nullptr; // another program is saving this page right now
    std::unique_ptr<SaveJournal> journal(new SaveJournal);
    journal->d = std::make_unique<Private>();
    Private& p = *journal->d;
    p.lock = std::move(lock);
    p.record = recordPath(folder, key);

    // The state folder first: it is the user's own and is not published with the
    // site. Beside the page, when the state folder's disk has no room.
    const QFileInfo page(target);
    for (const QString& place : {folder + QLatin1Char('/') + key + QStringLiteral(".copy"),
                                 page.absolutePath() + QStringLiteral("/.") + page.fileName() +
                                     QStringLiteral(".taviro-copy")}) {
        p.copy = makeCopy(place, fd, oldSize);
        if (p.copy.valid()) {
            p.copyPath = place;
            break;
        }
    }
    if (!p.copy.valid())
        return nullptr;
    Record record{target, p.copyPath, oldSize, newSize, newHash};
    if (!writeWhole(p.record, toJson(record))) {
        ::unlink(native(p.copyPath).constData());
        return nullptr;
    }
    return journal;
}

int SaveJournal::copyFd() const {
    return d->copy.get();
}

void SaveJournal::finish() {
    d->copy.reset();
    forget(d->record, d->copyPath);
    d->lock.reset();
}

std::optional<SaveJournal::Interrupted> SaveJournal::interruptedSaveOf(const QString& path) {
    const QFileInfo info(path);
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QString folder = savesFolder();
    if (folder.isEmpty())
        return std::nullopt;
    const QString key = keyOf(target);
    const QString recordFile = recordPath(folder, key);
    if (!QFileInfo::exists(recordFile))
        return std::nullopt;
    const std::unique_ptr<posix::FileLock> lock = lockFor(folder, key);
    if (!lock)
        return std::nullopt; // still being written by a running program

    QFile file(recordFile);
    const std::optional<Record> record =
        file.open(QIODevice::ReadOnly) ? fromJson(file.read(64 * 1024)) : std::nullopt;
    if (!record || record->target != target) {
        // Nothing that could be offered: not ours to keep.
        ::unlink(native(recordFile).constData());
        return std::nullopt;
    }
    const Fd copy(::open(native(record->copy).constData(), O_RDONLY | O_CLOEXEC));
    struct stat copyStat {};
    if (!copy.valid() || ::fstat(copy.get(), &copyStat) != 0 ||
        copyStat.st_size != record->oldSize) {
        forget(recordFile, record->copy);
        return std::nullopt;
    }
    const Fd page(::open(native(target).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat pageStat {};
    if (page.valid() && ::fstat(page.get(), &pageStat) == 0 && S_ISREG(pageStat.st_mode)) {
        // The program died after the new bytes were all written, or before the
        // first of them: the page is whole, and there is nothing to ask.
        const bool isNew = pageStat.st_size == record->newSize &&
                           posix::hashFile(page.get(), record->newSize) == record->newHash;
        const bool isOld = pageStat.st_size == record->oldSize &&
                           posix::sameBytes(page.get(), copy.get(), record->oldSize);
        if (isNew || isOld) {
            forget(recordFile, record->copy);
            return std::nullopt;
        }
    }
    return Interrupted{target, record->copy, record->oldSize};
}

void SaveJournal::restore(const Interrupted& save) {
    const QString folder = savesFolder();
    const QString key = keyOf(save.target);
    const std::unique_ptr<posix::FileLock> lock = folder.isEmpty() ? nullptr : lockFor(folder, key);
    const Fd copy(::open(native(save.copy).constData(), O_RDONLY | O_CLOEXEC));
    // Into the page's own file, so that its links, owner and attributes stay.
    const Fd page(::open(native(save.target).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!page.valid() || !copy.valid())
        throw Exception(QStringLiteral("Cannot create file %1").arg(save.target));
    if (!posix::copyBytes(copy.get(), page.get(), save.oldSize) ||
        ::ftruncate(page.get(), off_t(save.oldSize)) != 0 || ::fsync(page.get()) != 0)
        throw Exception(QStringLiteral("Failed to Save Stream"));
    if (!folder.isEmpty())
        forget(recordPath(folder, key), save.copy);
}

void SaveJournal::discard(const Interrupted& save) {
    const QString folder = savesFolder();
    if (!folder.isEmpty())
        forget(recordPath(folder, keyOf(save.target)), save.copy);
}

} // namespace taviro

/*
 * Takes a stat snapshot of a file (device, inode, size, modification time) and compares two
 * snapshots, so a file rewritten or replaced between readings gives an unequal stamp.
 */
#include "FileStamp.h"

#include <QFile>

namespace taviro {

FileStamp FileStamp::of(const QString& path) {
    FileStamp stamp;
    struct stat st {};
    // An empty path or a failed stat yields a non-existing stamp; any two such stamps compare
    // equal.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
    if (exists != other.exists)
        return false;
    return !exists ||
           (device == other.device && inode == other.inode && size == other.size &&
            modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec);
}

} // namespace taviro

#pragma once

#include <QString>

#include <sys/stat.h>

namespace taviro {

// What tells whether another program changed or replaced a file since we last
// read or wrote it: which file the name leads to, its size and when its bytes
// last changed.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileStamp of(const QString& path);
    bool operator==(const FileStamp& other) const;
};

} // namespace taviro

#pragma once

#include <QString>

class QFile;

namespace taviro {

// Opens `path` for reading into `file` when it names a regular file. Anything
// else (a directory, a device such as /dev/zero, a FIFO, a socket) is refused
// at once: the file is opened without waiting for a writer and looked at
// through the descriptor itself, so nothing can be put in its place between
// the look and the open. Returns false when the file cannot be opened or is
// not a regular file; `file` is then closed.
bool openRegularFile(QFile& file, const QString& path);

// Whether `a` and `b` name the same file now, however they are written: another
// path to it, a symbolic link or a second hard link. False when either is
// missing.
bool isSameFile(const QString& a, const QString& b);

} // namespace taviro

#pragma once

#include <functional>
#include <QString>

namespace taviro {

// Takes the next slice of a file's bytes; false when it could not be written.
using ByteSink = std::function<bool(const char* data, qsizetype size)>;
// Hands a file's bytes to the sink in slices, in order; returns false as soon as
// the sink does. It may be called more than once, and hands out the same bytes
// from the start each time.
using ByteProducer = std::function<bool(const ByteSink& sink)>;

// Writes the bytes `produce` hands out as the whole new content of the file at
// `path`; the old content stays exactly as it was unless the new one was written
// completely, whatever fails and whenever the program dies. Raises "Cannot
// create file <path>" when the file cannot be created or replaced (a read-only
// file, a folder that takes no new file for a new page) and "Failed to Save
// Stream" when writing fails (a full disk, the file size limit).
//
// The file is normally replaced by a complete new one renamed over it, which
// carries the old file's owner, group, mode bits, ACL and extended attributes.
// A file that a new one cannot stand in for (other hard links, an owner or
// attributes this user cannot give a new file, a folder that takes no new file)
// is written in place instead, after an intact copy of its bytes was put in the
// state folder and the save recorded there (SaveJournal): a failure puts the old
// bytes back, and after a crash the next start on the page offers the copy.
void writeFileSafely(const QString& path, const ByteProducer& produce);

} // namespace taviro

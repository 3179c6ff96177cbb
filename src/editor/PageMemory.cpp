#include "PageMemory.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace taviro::PageMemory {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();

// Per character and per line of the page, from the peak memory of loads of
// 10 MB and 50 MB pages in both encodings, with short, usual and very long
// lines (the highest figure seen, rounded up).
constexpr qint64 kPerCharacter = 3;
constexpr qint64 kPerLine = 500;
// A line that is shown is laid out whole: its glyphs, their positions and the
// wrapped lines (a single line of 32 MB took 1.3 GB).
constexpr qint64 kPerShownCharacter = 48;
// The piece being read is held as bytes and as its decoded text at once.
constexpr qint64 kPerPieceByte = 3;
// Room for the editor itself to go on working (painting, a save) meanwhile.
constexpr qint64 kWorkingRoom = 32 * kMiB;

std::optional<qint64> g_available;

// The value of a "Key:   123 kB" line (/proc) or a "key 123" line (a control
// group's memory.stat), in bytes; -1 if missing.
qint64 procField(const QString& path, QByteArrayView key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith(key) || line.size() <= key.size() ||
            (line[key.size()] != ':' && line[key.size()] != ' '))
            continue;
        const QList<QByteArray> fields = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = fields.value(0).toLongLong(&ok);
        if (!ok)
            return -1;
        return fields.value(1) == "kB" ? value * 1024 : value;
    }
    return -1;
}

// A number alone in a file, as the control group files hold them; "max" and
// figures near the top of the range mean no limit.
qint64 numberIn(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll().trimmed();
    if (text == "max")
        return kUnlimited;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return -1;
    return value >= (qint64(1) << 62) ? kUnlimited : value;
}

// What a limit leaves: limit - used, plus what the kernel would give back first
// (file pages not recently used count as used in a control group).
qint64 roomUnder(qint64 limit, qint64 used, qint64 reclaimable) {
    if (limit == kUnlimited || limit < 0 || used < 0)
        return kUnlimited;
    return std::max<qint64>(0, limit - used + std::max<qint64>(0, reclaimable));
}

// The room the control groups of this process leave, from the innermost group
// outwards (a parent's limit holds its children too).
qint64 controlGroupRoom() {
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    if (!groups.open(QIODevice::ReadOnly))
        return kUnlimited;
    qint64 room = kUnlimited;
    for (const QByteArray& line : groups.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QString group = QString::fromLocal8Bit(fields[2]);
        const bool unified = fields[0] == "0" && fields[1].isEmpty();
        const bool memory = fields[1].split(',').contains("memory");
        if (!unified && !memory)
            continue;
        const QStringList roots = unified ? QStringList{QStringLiteral("/sys/fs/cgroup"),
                                                        QStringLiteral("/sys/fs/cgroup/unified")}
                                          : QStringList{QStringLiteral("/sys/fs/cgroup/memory")};
        for (const QString& root : roots) {
            // Inside a container the group's own folder is often the root.
            for (QString dir = QDir::cleanPath(root + group);; dir = QDir::cleanPath(dir + "/..")) {
                if (unified) {
                    room =
                        std::min(room, roomUnder(numberIn(dir + "/memory.max"),
                                                 numberIn(dir + "/memory.current"),
                                                 procField(dir + "/memory.stat", "inactive_file")));
                } else {
                    room = std::min(
                        room, roomUnder(numberIn(dir + "/memory.limit_in_bytes"),
                                        numberIn(dir + "/memory.usage_in_bytes"),
                                        procField(dir + "/memory.stat", "total_inactive_file")));
                }
                if (dir.size() <= root.size())
                    break;
            }
        }
    }
    return room;
}

qint64 limitRoom(int resource, QByteArrayView usedField) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimited;
    const qint64 used = procField(QStringLiteral("/proc/self/status"), usedField);
    return roomUnder(qint64(std::min<rlim_t>(limit.rlim_cur, rlim_t(kUnlimited))), used, 0);
}

qint64 mib(qint64 bytes) {
    return (bytes + kMiB - 1) / kMiB;
}

} // namespace

qint64 estimate(qint64 bytes, qint64 lineBreaks, qint64 longestLine, qint64 pieceBytes) {
    return kPerCharacter * bytes + kPerLine * (lineBreaks + 1) + kPerShownCharacter * longestLine +
           kPerPieceByte * pieceBytes + kWorkingRoom;
}

qint64 available() {
    if (g_available)
        return *g_available;
    qint64 room = procField(QStringLiteral("/proc/meminfo"), "MemAvailable");
    if (room < 0)
        room = kUnlimited;
    room = std::min(room, limitRoom(RLIMIT_AS, "VmSize"));
    room = std::min(room, limitRoom(RLIMIT_DATA, "VmData"));
    room = std::min(room, controlGroupRoom());
    return room;
}

void setAvailable(std::optional<qint64> bytes) {
    g_available = bytes;
}

void Budget::checkSize(qint64 bytes) const {
    // Nothing is known yet of the lines: the fewest there can be.
    Budget whole(*this);
    whole.m_bytes = bytes;
    whole.check(0);
}

void Budget::take(QByteArrayView bytes, qint64 pieceBytes) {
    m_bytes += bytes.size();
    for (const char c : bytes) {
        // CR LF, a lone CR and a lone LF are each one line break.
        if (c == '\n' || c == '\r') {
            if (c == '\r' || !m_crPending)
                ++m_lineBreaks;
            m_crPending = c == '\r';
            m_longestLine = std::max(m_longestLine, m_lineLength);
            m_lineLength = 0;
        } else {
            m_crPending = false;
            ++m_lineLength;
        }
    }
    check(pieceBytes);
}

void Budget::restart() {
    m_bytes = 0;
    m_lineBreaks = 0;
    m_lineLength = 0;
    m_longestLine = 0;
    m_crPending = false;
}

void Budget::check(qint64 pieceBytes) const {
    const qint64 bytes = m_bytes;
    if (bytes > kMaxPageBytes) {
        throw Exception(QStringLiteral("%1 is too large to open: a page may have at most %2 MB")
                            .arg(m_path)
                            .arg(mib(kMaxPageBytes)));
    }
    const qint64 longestLine = std::max(m_longestLine, m_lineLength);
    if (longestLine > kMaxLineBytes) {
        throw Exception(QStringLiteral("%1 is too large to open: a line may have at most %2 MB")
                            .arg(m_path)
                            .arg(mib(kMaxLineBytes)));
    }
    const qint64 needed = estimate(bytes, m_lineBreaks, longestLine, pieceBytes);
    if (needed > m_available) {
        throw Exception(
            QStringLiteral("Not enough memory to open %1: it needs about %2 MB, and %3 MB are "
                           "available")
                .arg(m_path)
                .arg(mib(needed))
                .arg(m_available / kMiB));
    }
}

} // namespace taviro::PageMemory

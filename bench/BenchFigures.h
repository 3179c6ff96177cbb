#pragma once

// What the upload benchmarks share: the file they upload, the process's
// resident memory and the spread of a series of runs.

#include <algorithm>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace taviro::bench {

// Writes `size` bytes (whole mebibytes) of HTML-like text to `path`, the
// file every client in a run uploads.
inline void writeUploadFile(const QString& path, qint64 size) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1024 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = "<p>Lorem ipsum dolor sit amet</p>\r\n"[i % 36];
    for (qint64 written = 0; written < size; written += block.size())
        out.write(block);
}

// The process's resident memory now, from /proc; 0 where it cannot be read.
inline qint64 residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

struct Stats {
    double median, low, high;
};

inline Stats stats(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.first(), values.last()};
}

} // namespace taviro::bench

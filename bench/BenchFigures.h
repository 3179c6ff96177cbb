#pragma once

// What the upload benchmarks measure the same way: the process's resident
// memory and the spread of a series of runs.

#include <algorithm>
#include <QByteArray>
#include <QFile>
#include <QList>

namespace taviro::bench {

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

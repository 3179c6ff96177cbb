#pragma once

// What the benchmarks share: the file the uploads send, the process's
// memory and processor time, and the spread of a series of runs.

#include <algorithm>
#include <ctime>
#include <sys/resource.h>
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

// A figure of /proc/self/status in KiB, `field` with its colon ("VmRSS:");
// 0 where it cannot be read.
inline qint64 statusKiB(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The process's resident memory now.
inline qint64 residentKiB() {
    return statusKiB("VmRSS:");
}

// The most the process has held resident (since /proc/self/clear_refs was
// last given "5").
inline qint64 peakResidentKiB() {
    return statusKiB("VmHWM:");
}

// The processor time the calling thread has used.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The calling thread's time in the system (in system calls, page faults,
// and the network stack's work done on its behalf), at the kernel's
// accounting granularity.
inline double threadSystemMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_stime.tv_usec) / 1e3;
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

// A child process that saves a page the way the editor does, for tests that
// must do harm to a save: run it as another user, under a file size limit, on a
// full disk, or kill it at a chosen moment.
//
//   savechild PAGE BYTES [--fsize LIMIT] [--die-at PASS:OFFSET] [--stop-at PASS:OFFSET]
//
// Writes BYTES bytes of text to PAGE. --die-at kills the process with SIGKILL
// during the PASS-th pass over the new bytes (a save may go over them twice)
// once OFFSET of them have been handed out; --stop-at stops it there (SIGSTOP)
// until it is continued. Exits 0 when the save succeeded,
// 3 with the message on stderr when it failed.

#include "Exceptions.h"
#include "SafeWrite.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace taviro;

namespace {

// The same bytes in every process: tests compare the page with them.
QByteArray newText(qint64 size) {
    QByteArray text;
    text.reserve(size);
    for (int i = 0; text.size() < size; ++i)
        text += "new line " + QByteArray::number(i) + "\r\n";
    text.truncate(size);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString page = args.at(1);
    const QByteArray text = newText(args.at(2).toLongLong());
    int diePass = 0;
    qint64 dieOffset = 0;
    int stopPass = 0;
    qint64 stopOffset = 0;
    for (int i = 3; i + 1 < args.size(); i += 2) {
        if (args.at(i) == "--fsize") {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = rlim_t(args.at(i + 1).toLongLong());
            setrlimit(RLIMIT_FSIZE, &limit);
        } else if (args.at(i) == "--die-at") {
            diePass = args.at(i + 1).section(':', 0, 0).toInt();
            dieOffset = args.at(i + 1).section(':', 1, 1).toLongLong();
        } else if (args.at(i) == "--stop-at") {
            stopPass = args.at(i + 1).section(':', 0, 0).toInt();
            stopOffset = args.at(i + 1).section(':', 1, 1).toLongLong();
        }
    }
    int pass = 0;
    // Tells a test that wants to kill the save at a moment when it begins.
    std::fputs("saving\n", stdout);
    std::fflush(stdout);
    try {
        writeFileSafely(page, [&](const ByteSink& sink) {
            ++pass;
            constexpr qint64 slice = 64 * 1024;
            for (qint64 at = 0; at <= text.size(); at += slice) {
                if (pass == diePass && at >= dieOffset)
                    std::raise(SIGKILL);
                if (pass == stopPass && at >= stopOffset && at - slice < stopOffset)
                    std::raise(SIGSTOP);
                const qint64 size = std::min(slice, text.size() - at);
                if (size > 0 && !sink(text.constData() + at, size))
                    return false;
            }
            return true;
        });
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
    return 0;
}

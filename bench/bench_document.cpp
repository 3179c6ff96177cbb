// How the main window copes with a large page: starting the program on it,
// opening it, typing into it and saving it, each printed beside what the
// machine does with the same bytes in the same run (the same start without a
// page, cat, QFile::readAll, cp, a keystroke in a one-line document).
//
// Then the editing commands on the same page: open with colours and line
// numbers beside without, the longest pause while it is coloured, Replace All
// beside perl, and keys typed in a page of one 1 MB line (10 MB with
// --10mb-line) beside a plain QPlainTextEdit.
//
// Usage: bench_document [--utf8] [--10mb-line] [--only open|views|long-lines]
//                       [size in MB, default 50]
// --only runs one group of rows alone, for profiling: the longest pause of the
// open, the open with colours and line numbers beside without, or the keys in
// long lines.
// The page is generated afresh into a temporary folder, the same bytes for the
// same size, so figures from different runs and machines compare. It is in
// Windows-1252, or with --utf8 the same page in UTF-8 with some words of other
// scripts among it.

#include "BenchFigures.h"
#include "DocumentFile.h"
#include "Exceptions.h"
#include "MainForm.h"
#include "PageHighlighter.h"
#include "PageSearch.h"
#include "Recovery.h"
#include "RichEdit.h"
#include "Startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A whole page at hand to text, its encoding chosen from its bytes, as a load
// does it a piece at a time.
QString decodePage(const QByteArray& bytes) {
    taviro::DocumentFile::FormatDetector detector;
    detector.add(bytes);
    return taviro::DocumentFile::decodePiece(bytes, true, detector.format()).value_or(QString());
}

using taviro::TMainForm;
using taviro::TRichEdit;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kKeystrokes = 20;
constexpr int kFloorRuns = 3;

// Goals: a page opens without the user losing patience, typing keeps up with a
// 60 Hz screen, saving does not interrupt the work, and a large page still fits
// comfortably in memory.
constexpr double kStartGoalMs = 300;
constexpr double kReadyGoalMs = 3000;
constexpr double kFirstPaintGoalMs = 500;
constexpr double kPauseGoalMs = 100;
constexpr double kKeyGoalMs = 16;
constexpr double kSaveGoalMs = 500;
// A safe save is worth some time beside a plain synced copy, but not much.
constexpr double kSaveGoalFactor = 3;
// The copy of unsaved text kept against a crash must never be felt: within a
// frame of a 60 Hz screen.
constexpr double kCopyPauseGoalMs = 16;
constexpr double kMemoryGoalFactor = 10;

// The page is written in UTF-8 (--utf8) rather than Windows-1252.
bool gUtf8 = false;
// With --only, the one group of editing rows to run; empty runs everything.
QString gOnly;

bool runs(const char* group) {
    return gOnly.isEmpty() || gOnly == QLatin1String(group);
}
// Words beyond Windows-1252 in a UTF-8 page, put in as "{{N}}" markers that the
// conversion of each line replaces.
const std::array<const char*, 6> kUtf8Words = {"\u2603",
                                               "\u0142\u00F3d\u017A",
                                               "\u65E5\u672C",
                                               "\u0395\u03BB\u03BB\u03AC\u03B4\u03B1",
                                               "\u043C\u0438\u0440",
                                               "\U0001F600"};

// A line of the Windows-1252 page as the UTF-8 page has it.
QByteArray toUtf8Line(const QByteArray& cp1252) {
    QByteArray line =
        taviro::DocumentFile::decodeAs(cp1252, taviro::DocumentFile::TextEncoding::Windows1252)
            .text.toUtf8();
    if (line.contains("{{")) {
        for (size_t i = 0; i < kUtf8Words.size(); ++i)
            line.replace("{{" + QByteArray::number(qulonglong(i)) + "}}",
                         QByteArray(kUtf8Words[i]));
    }
    return line;
}

// xorshift64*: deterministic on every platform, unlike std:: distributions.
class Random {
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    quint32 next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return quint32((m_state * 0x2545F4914F6CDD1DULL) >> 32);
    }
    int below(int n) { return int(next() % quint32(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    quint64 m_state;
};

// Words of a western page in the document code page: accented letters, curly
// quotes, the euro sign and a raw no-break space among plain ASCII.
const std::array<const char*, 48> kWords = {"the",
                                            "page",
                                            "editor",
                                            "source",
                                            "table",
                                            "of",
                                            "and",
                                            "content",
                                            "with",
                                            "caf\xE9",
                                            "na\xEFve",
                                            "\x93quoted\x94",
                                            "price",
                                            "12,50\xA0\x80",
                                            "for",
                                            "menu",
                                            "r\xE9sum\xE9",
                                            "Stra\xDF"
                                            "e",
                                            "\xA9",
                                            "2024",
                                            "link",
                                            "image",
                                            "is",
                                            "a",
                                            "to",
                                            "in",
                                            "it\x92s",
                                            "list",
                                            "item",
                                            "more\x85",
                                            "header",
                                            "footer",
                                            "news",
                                            "about",
                                            "contact",
                                            "search",
                                            "product",
                                            "\xBD",
                                            "fa\xE7"
                                            "ade",
                                            "\x96",
                                            "order",
                                            "home",
                                            "site",
                                            "map",
                                            "text",
                                            "web",
                                            "\xE0",
                                            "\xFC"
                                            "ber"};

const std::array<const char*, 8> kClasses = {"main",    "nav",   "content", "sidebar",
                                             "article", "intro", "note",    "footer"};

// Writes the page in blocks so that generating it does not raise the peak
// memory the benchmark reports.
class PageWriter {
public:
    explicit PageWriter(const QString& path) : m_file(path) {}
    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate); }
    qint64 size() const { return m_written + m_buffer.size(); }

    void line(int depth, const QByteArray& text) {
        m_buffer.append(QByteArray(2 * depth, ' '));
        m_buffer.append(gUtf8 ? toUtf8Line(text) : text);
        m_buffer.append("\r\n");
        ++m_lines;
        if (m_buffer.size() >= kMiB)
            flush();
    }
    qint64 lines() const { return m_lines; }

    bool finish() {
        flush();
        return m_file.error() == QFileDevice::NoError && m_file.flush();
    }

private:
    void flush() {
        m_written += m_file.write(m_buffer);
        m_buffer.clear();
    }

    QFile m_file;
    QByteArray m_buffer;
    qint64 m_written = 0;
    qint64 m_lines = 0;
};

QByteArray words(Random& rng, int minCount, int maxCount) {
    QByteArray out;
    const int count = minCount + rng.below(maxCount - minCount + 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out.append(rng.chance(3) ? '\xA0' : ' ');
        out.append(kWords[size_t(rng.below(int(kWords.size())))]);
        if (gUtf8 && rng.chance(5))
            out.append(" {{" + QByteArray::number(rng.below(int(kUtf8Words.size()))) + "}}");
    }
    return out;
}

QByteArray number(Random& rng, int below) {
    return QByteArray::number(rng.below(below));
}

QByteArray repeatedToken(Random& rng, qint64 length, const char* alphabet) {
    const int n = int(qstrlen(alphabet));
    QByteArray out(length, Qt::Uninitialized);
    for (char& c : out)
        c = alphabet[rng.below(n)];
    return out;
}

// A handful of very long lines, as minified scripts and inline images produce.
QByteArray longLine(Random& rng, int which) {
    switch (which % 4) {
    case 0: {
        QByteArray js = "<script>";
        while (js.size() < 256 * 1024) {
            js += "var a" + number(rng, 9999) +
                  "=function(b,c){return b.map(function(d){return d+c*" + number(rng, 99) +
                  "})};if(a&&a.length>" + number(rng, 64) + "){a.push(\"" + words(rng, 1, 3) +
                  "\")}";
        }
        return js + "</script>";
    }
    case 1:
        return "<img alt=\"logo\" src=\"data:image/png;base64," +
               repeatedToken(rng, 1024 * 1024,
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") +
               "\">";
    case 2: {
        QByteArray path = "<svg viewBox=\"0 0 800 600\"><path d=\"M0 0";
        while (path.size() < 512 * 1024)
            path += " L" + number(rng, 800) + ' ' + number(rng, 600);
        return path + " Z\"/></svg>";
    }
    default: {
        QByteArray para = "<p class=\"legal\">";
        while (para.size() < 64 * 1024)
            para += words(rng, 8, 20) + ". ";
        return para + "</p>";
    }
    }
}

// One section of the body: headings, paragraphs with links, a list and a table.
void writeSection(PageWriter& out, Random& rng, qint64 index) {
    const QByteArray cls = kClasses[size_t(rng.below(int(kClasses.size())))];
    out.line(1, "<div class=\"" + cls + "\" id=\"s" + QByteArray::number(index) + "\">");
    out.line(2, "<h2 class=\"title\">" + words(rng, 2, 6) + "</h2>");
    const int paragraphs = 1 + rng.below(4);
    for (int p = 0; p < paragraphs; ++p) {
        out.line(2, "<p>");
        const int lines = 1 + rng.below(5);
        for (int l = 0; l < lines; ++l) {
            QByteArray text = words(rng, 6, 18);
            if (rng.chance(30)) {
                text += " <a href=\"https://www.example.com/" +
                        words(rng, 1, 1).toPercentEncoding() + "/page-" + number(rng, 500) +
                        ".htm?id=" + number(rng, 100000) + "&amp;lang=en\" title=\"" +
                        words(rng, 2, 4) + "\">" + words(rng, 1, 3) + "</a>";
            }
            if (rng.chance(15))
                text += " <b>" + words(rng, 1, 3) + "</b>&nbsp;" + words(rng, 2, 5);
            out.line(3, text);
        }
        out.line(2, "</p>");
    }
    if (rng.chance(40)) {
        out.line(2, "<ul class=\"" + cls + "-list\">");
        const int items = 2 + rng.below(8);
        for (int i = 0; i < items; ++i) {
            out.line(3, "<li><a href=\"/docs/item-" + number(rng, 9000) + ".htm\">" +
                            words(rng, 1, 4) + "</a></li>");
        }
        out.line(2, "</ul>");
    }
    if (rng.chance(30)) {
        out.line(2, "<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" width=\"100%\">");
        const int rows = 2 + rng.below(10);
        for (int r = 0; r < rows; ++r) {
            out.line(3, "<tr><td class=\"num\">" + number(rng, 10000) + "</td><td>" +
                            words(rng, 1, 5) + "</td><td align=\"right\">" + number(rng, 1000) +
                            ",00\xA0\x80</td></tr>");
        }
        out.line(2, "</table>");
    }
    if (rng.chance(20)) {
        out.line(2, "<img src=\"images/photo-" + number(rng, 2000) + ".jpg\" width=\"" +
                        number(rng, 800) + "\" height=\"" + number(rng, 600) + "\" alt=\"" +
                        words(rng, 1, 4) + "\">");
    }
    if (rng.chance(10))
        out.line(2, "<!-- " + words(rng, 3, 8) + " -->");
    if (rng.chance(25))
        out.line(0, QByteArray());
    out.line(1, "</div>");
}

struct Page {
    qint64 bytes = 0;
    qint64 lines = 0;
};

// CR LF line breaks only: the save writes CR LF, so the saved file can be compared
// with the generated one byte for byte.
bool generatePage(const QString& path, qint64 target, Page& page) {
    PageWriter out(path);
    if (!out.open())
        return false;
    Random rng(0x5EED0000ULL + quint64(target));

    out.line(0, "<!DOCTYPE html>");
    out.line(0, "<html lang=\"en\">");
    out.line(0, "<head>");
    out.line(
        1, gUtf8
               ? QByteArray("<meta charset=\"utf-8\">")
               : "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">");
    out.line(1, "<title>" + words(rng, 3, 6) + "</title>");
    // Every byte value but the line breaks, so the round trip is checked for all.
    QByteArray allBytes = "<!-- ";
    for (int b = 1; b <= 0xFF; ++b) {
        if (b != '\r' && b != '\n')
            allBytes.append(char(b));
    }
    out.line(1, allBytes + " -->");
    out.line(1, "<style type=\"text/css\">");
    for (const char* cls : kClasses) {
        out.line(2, QByteArray(".") + cls + " { margin: 0 auto; padding: 4px 8px; color: #" +
                        QByteArray::number(rng.below(0xFFFFFF), 16) + "; }");
    }
    out.line(1, "</style>");
    out.line(0, "</head>");
    out.line(0, "<body>");

    const QByteArray tail = "</body>\r\n</html>\r\n";
    const qint64 body = target - tail.size();
    // Long lines at fixed fractions of the page, away from its ends.
    const std::array<double, 4> longAt = {0.2, 0.45, 0.7, 0.9};
    size_t nextLong = 0;
    qint64 section = 0;
    while (out.size() < body) {
        if (nextLong < longAt.size() && out.size() >= qint64(double(target) * longAt[nextLong])) {
            out.line(1, longLine(rng, int(nextLong)));
            ++nextLong;
        }
        writeSection(out, rng, ++section);
    }
    out.line(0, "</body>");
    out.line(0, "</html>");
    page.lines = out.lines();
    page.bytes = out.size();
    return out.finish();
}

// --- measuring ------------------------------------------------------------------

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Wall time of a child process, start to exit; -1 when it fails.
double runChild(const QString& program, const QStringList& args) {
    QProcess child;
    child.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(program, args);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return -1;
    return msSince(timer);
}

double medianChild(const QString& program, const QStringList& args) {
    std::vector<double> runs;
    for (int i = 0; i < kFloorRuns; ++i) {
        const double elapsed = runChild(program, args);
        if (elapsed < 0)
            return -1;
        runs.push_back(elapsed);
    }
    return median(runs);
}

// The program's start as the desktop's "Open with" gives it, in a child copy of
// this program: the start-up sequence with `page` named (or none), until the
// main window is first painted, which the child reports on its output at once.
constexpr char kFirstPaintMode[] = "--first-paint";
constexpr char kPaintedLine[] = "painted";

class FirstWindowPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            qobject_cast<TMainForm*>(static_cast<QWidget*>(watched)->window())) {
            std::printf("%s\n", kPaintedLine);
            std::fflush(stdout);
            // Measured: what follows does not count, and need not happen.
            ::_exit(0);
        }
        return QObject::eventFilter(watched, event);
    }
};

int firstPaintChild(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    FirstWindowPaint watch;
    app.installEventFilter(&watch);
    return taviro::RunStartupSequence(QCoreApplication::arguments().mid(2));
}

// Wall time from starting the child until it reports the first paint; -1 when
// it never does.
double firstPaintMs(const QStringList& page) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QString::fromLatin1(kFirstPaintMode)} + page);
    while (child.waitForReadyRead(60000)) {
        while (child.canReadLine()) {
            if (child.readLine().trimmed() == kPaintedLine) {
                const double elapsed = msSince(timer);
                child.waitForFinished();
                return elapsed;
            }
        }
    }
    child.kill();
    child.waitForFinished();
    return -1;
}

double medianFirstPaint(const QStringList& page) {
    std::vector<double> runs;
    for (int i = 0; i < kFloorRuns; ++i) {
        const double elapsed = firstPaintMs(page);
        if (elapsed < 0)
            return -1;
        runs.push_back(elapsed);
    }
    return median(runs);
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return -1;
    return double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / double(kMiB);
}

// Counts paints of the edit control's viewport, so "shown" means painted.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// The longest gap between two turns of the event loop while it runs: a timer
// due every 10 ms that measures how late each of its calls comes.
class PauseMeter : public QObject {
public:
    explicit PauseMeter(int intervalMs = 10) : m_interval(intervalMs) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, msSince(m_since));
            m_since.start();
        });
    }
    void start() {
        m_longest = 0;
        m_since.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(m_interval);
    }
    double stop() {
        m_timer.stop();
        return std::max(m_longest, msSince(m_since));
    }

private:
    int m_interval;
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

// When a window was first painted after start(): a repaint anywhere in it.
class FirstPaint : public QObject {
public:
    void start() {
        m_at = -1;
        m_timer.start();
    }
    double at() const { return m_at; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_at < 0 && m_timer.isValid())
            m_at = msSince(m_timer);
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer m_timer;
    double m_at = -1;
};

// Delivers what the last change posted (layout, scroll bars, update requests)
// and makes sure the text area was painted at least once after it.
void settle(QPlainTextEdit* edit, const PaintCounter& counter) {
    const int before = counter.paints;
    QCoreApplication::processEvents();
    if (counter.paints == before)
        edit->viewport()->repaint();
}

enum class Where { Start, End };

// Median cost of one typed character with the caret at one end of the text,
// from the key press until the text area shows it. Placing the caret is not timed.
double keystrokeMs(QPlainTextEdit* edit, const PaintCounter& counter, Where where, char key,
                   int count = kKeystrokes) {
    std::vector<double> runs;
    for (int i = 0; i < count; ++i) {
        edit->moveCursor(where == Where::End ? QTextCursor::End : QTextCursor::Start);
        settle(edit, counter);
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(edit, key);
        settle(edit, counter);
        runs.push_back(msSince(timer));
    }
    return median(runs);
}

// --- reporting ------------------------------------------------------------------

QString ms(double value) {
    if (value < 0)
        return QStringLiteral("failed");
    return value < 10 ? QString::number(value, 'f', 2) + QStringLiteral(" ms")
                      : QString::number(value, 'f', 0) + QStringLiteral(" ms");
}

QString mib(double value) {
    return QString::number(value, 'f', 1) + QStringLiteral(" MB");
}

void printRow(const QString& what, const QString& value, const QString& floor, const QString& goal,
              bool ok) {
    std::printf("%-30s %12s   %-44s %-10s %s\n", qPrintable(what), qPrintable(value),
                qPrintable(floor), qPrintable(goal), ok ? "ok" : "over");
}

void printDetail(const QString& what, double value) {
    std::printf("  %-48s %12s\n", qPrintable(what), qPrintable(ms(value)));
}

int fail(const QString& message) {
    std::fprintf(stderr, "bench_document: %s\n", qPrintable(message));
    return 1;
}

// The longest pause of the event loop while the page opens, a few times over
// (each open replaces the page before), beside the floor Qt sets for it: a plain
// QPlainTextEdit of the same size given the same page, laid out as a load lays
// it, with setDocument (which lays every line out again for its width).
int openPauseRows(TMainForm* form, const PaintCounter& counter, const QString& pagePath) {
    constexpr int kOpens = 3;
    TRichEdit* edit = form->RichEdit1;
    std::vector<double> pausesMs;
    for (int i = 0; i < kOpens; ++i) {
        PauseMeter pauses;
        pauses.start();
        try {
            form->LoadDocumentFrom(pagePath);
        } catch (const taviro::Exception& e) {
            return fail(e.Message());
        }
        settle(edit, counter);
        pausesMs.push_back(pauses.stop());
    }

    double setDocumentMs = -1;
    {
        QByteArray raw;
        QFile file(pagePath);
        if (file.open(QIODevice::ReadOnly))
            raw = file.readAll();
        std::unique_ptr<QTextDocument> doc =
            TRichEdit::layText(decodePage(raw), edit->documentSettings());
        raw = QByteArray();
        QPlainTextEdit plain;
        plain.setFont(edit->font());
        plain.resize(edit->size());
        plain.setLineWrapMode(edit->lineWrapMode());
        plain.show();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        plain.setDocument(doc.get());
        setDocumentMs = msSince(timer);
        plain.setDocument(nullptr);
    }

    std::printf("\nopen (%d times)\n", kOpens);
    for (double pause : pausesMs)
        printRow(QStringLiteral("open: longest event-loop pause"), ms(pause),
                 QStringLiteral("QPlainTextEdit::setDocument %1").arg(ms(setDocumentMs)),
                 QStringLiteral("100 ms"), pause <= kPauseGoalMs);
    return 0;
}

// --- editing: find and replace, colours, long lines -----------------------------

// Replace All is timed with whichever of these patterns matches the page
// nearest to kReplaceMatches times, beside perl doing the same to the file.
struct ReplaceCase {
    const char* find;
    const char* replace;
    const char* perl;
};
constexpr int kReplaceMatches = 100000;
constexpr std::array<ReplaceCase, 5> kReplaceCases = {{
    {R"x(<td class="num">(\d+))x", R"x(<td class="n">\1)x",
     R"x(s/<td class="num">(\d+)/<td class="n">$1/g)x"},
    {R"x(<li><a href="([^"]*)")x", R"x(<li><a href="/new\1")x",
     R"x(s/<li><a href="([^"]*)"/<li><a href="\/new$1"/g)x"},
    {R"x(<h2 class="title">)x", R"x(<h2 class="head">)x",
     R"x(s/<h2 class="title">/<h2 class="head">/g)x"},
    {R"x(id="s(\d+)")x", R"x(id="t\1")x", R"x(s/id="s(\d+)"/id="t$1"/g)x"},
    {R"x(&nbsp;)x", R"x(&#160;)x", R"x(s/&nbsp;/&#160;/g)x"},
}};

constexpr double kReplaceGoalMs = 2000;
constexpr double kLongKeyGoalMs = 50;
constexpr double kLongerKeyGoalMs = 200;
constexpr double kColourPauseGoalMs = 16;
constexpr double kViewOpenGoalFactor = 1.10;

// The page's text as one line of `chars` characters, as a minified page has it.
QString singleLine(const QString& pageText, qsizetype chars) {
    QString line;
    line.reserve(chars);
    while (line.size() < chars) {
        QString piece = pageText.left(chars - line.size());
        piece.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        piece.replace(u'\n', u' ');
        piece.replace(u'\r', u' ');
        line += piece;
    }
    return line;
}

struct LongLineFigures {
    double taviroWrapped = -1, taviroUnwrapped = -1;
    double plainWrapped = -1, plainUnwrapped = -1;
    // Median and best of five.
    double layoutOnly = -1, layoutOnlyBest = -1;
    double layoutOnlyUnwrapped = -1, layoutOnlyUnwrappedBest = -1;
    // One paint of the view, not wrapped (a caret blink, a step of a
    // horizontal scroll): the line drawn from what is in view, and whole.
    double paintInPart = -1, paintWhole = -1;
    // Word Wrap off refused: the line is too wide for Qt to lay out unwrapped.
    bool keptWrapped = false;
};

// The median time of one repaint of `edit`'s view.
double repaintMs(QPlainTextEdit* edit) {
    std::vector<double> runs;
    for (int i = 0; i < 11; ++i) {
        QElapsedTimer timer;
        timer.start();
        edit->viewport()->repaint();
        runs.push_back(msSince(timer));
    }
    return median(runs);
}

// Keys typed at the end of one line of `chars` characters, wrapped and not,
// in the editor and in a plain QPlainTextEdit of the same size and font.
LongLineFigures longLineKeys(TRichEdit* edit, const PaintCounter& counter, const QString& text,
                             int keys) {
    LongLineFigures out;
    const QPlainTextEdit::LineWrapMode wrapWas = edit->lineWrapMode();
    edit->replaceText(text);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    settle(edit, counter);
    out.taviroWrapped = keystrokeMs(edit, counter, Where::End, 'w', keys);
    // As the Word Wrap command asks: a line too wide to show unwrapped stays
    // wrapped.
    edit->setWordWrap(false);
    out.keptWrapped = edit->wordWrap();
    if (!out.keptWrapped) {
        settle(edit, counter);
        out.taviroUnwrapped = keystrokeMs(edit, counter, Where::End, 'u', keys);
        out.paintInPart = repaintMs(edit);
        edit->setLongLinesInPart(false);
        out.paintWhole = repaintMs(edit);
        edit->setLongLinesInPart(true);
    }
    edit->replaceText(QString());
    edit->setLineWrapMode(wrapWas);
    settle(edit, counter);
    {
        QPlainTextEdit plain;
        plain.setFont(edit->font());
        plain.resize(edit->size());
        PaintCounter plainPaints;
        plain.viewport()->installEventFilter(&plainPaints);
        plain.show();
        plain.setPlainText(text);
        plain.setFocus();
        settle(&plain, plainPaints);
        out.plainWrapped = keystrokeMs(&plain, plainPaints, Where::End, 'w', keys);
        plain.setLineWrapMode(QPlainTextEdit::NoWrap);
        settle(&plain, plainPaints);
        out.plainUnwrapped = keystrokeMs(&plain, plainPaints, Where::End, 'u', keys);
    }
    // Where the time goes: laying the line out alone, in the font the editor's
    // document uses, as each key makes Qt do for the whole block. This is the
    // floor for a key in any QPlainTextEdit holding the line as one block.
    const auto layoutAlone = [&](bool wrapped) {
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) {
            QTextLayout layout(text, edit->document()->defaultFont());
            QTextOption option = edit->document()->defaultTextOption();
            option.setWrapMode(wrapped ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                       : QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.setCacheEnabled(true);
            QElapsedTimer timer;
            timer.start();
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(wrapped ? edit->viewport()->width() : qreal(INT_MAX / 256));
            layout.endLayout();
            runs.push_back(msSince(timer));
        }
        return std::pair(median(runs), *std::min_element(runs.begin(), runs.end()));
    };
    std::tie(out.layoutOnly, out.layoutOnlyBest) = layoutAlone(true);
    std::tie(out.layoutOnlyUnwrapped, out.layoutOnlyUnwrappedBest) = layoutAlone(false);
    QCoreApplication::processEvents();
    return out;
}

struct LongLineRuns {
    LongLineFigures one, ten;
};

// Keys in a page of one 1 MB line, and of one 10 MB line with `longer`, made
// of the page at `pagePath`, with colours and line numbers on.
LongLineRuns longLineRuns(TMainForm* form, const PaintCounter& counter, const QString& pagePath,
                          bool longer) {
    TRichEdit* edit = form->RichEdit1;
    form->SyntaxColours1->setChecked(true);
    form->LineNumbers1->setChecked(true);
    QString pageText;
    {
        QFile file(pagePath);
        if (file.open(QIODevice::ReadOnly))
            pageText = decodePage(file.readAll());
    }
    edit->setModified(false);
    LongLineRuns out;
    out.one = longLineKeys(edit, counter, singleLine(pageText, kMiB), 5);
    if (longer)
        out.ten = longLineKeys(edit, counter, singleLine(pageText, 10 * kMiB), 1);
    edit->setModified(false);
    return out;
}

void printLongRows(const LongLineRuns& lines) {
    const auto rows = [](const QString& size, const LongLineFigures& f, double goal) {
        if (f.taviroWrapped < 0)
            return;
        printRow(QStringLiteral("key, %1 line, wrapped").arg(size), ms(f.taviroWrapped),
                 QStringLiteral("plain QPlainTextEdit %1").arg(ms(f.plainWrapped)), ms(goal),
                 f.taviroWrapped <= goal);
        if (f.keptWrapped) {
            // The peer's figure is of a line Qt cannot place: its end is
            // drawn over its start.
            std::printf("%-30s %12s   %-44s\n",
                        qPrintable(QStringLiteral("key, %1 line, not wrapped").arg(size)),
                        "kept wrapped",
                        qPrintable(QStringLiteral("plain QPlainTextEdit %1 (misdrawn)")
                                       .arg(ms(f.plainUnwrapped))));
            return;
        }
        printRow(QStringLiteral("key, %1 line, not wrapped").arg(size), ms(f.taviroUnwrapped),
                 QStringLiteral("plain QPlainTextEdit %1").arg(ms(f.plainUnwrapped)), ms(goal),
                 f.taviroUnwrapped <= goal);
    };
    rows(QStringLiteral("1 MB"), lines.one, kLongKeyGoalMs);
    rows(QStringLiteral("10 MB"), lines.ten, kLongerKeyGoalMs);
}

void printLongDetails(const LongLineRuns& lines) {
    // The floor under any key: the whole block laid out again, median (best).
    const auto floorRows = [](const QString& size, const LongLineFigures& f) {
        if (f.layoutOnly < 0)
            return;
        printDetail(QStringLiteral("%1 line: QTextLayout of it alone, wrapped").arg(size),
                    f.layoutOnly);
        printDetail(QStringLiteral("  best of five"), f.layoutOnlyBest);
        printDetail(QStringLiteral("%1 line: QTextLayout of it alone, not wrapped").arg(size),
                    f.layoutOnlyUnwrapped);
        printDetail(QStringLiteral("  best of five"), f.layoutOnlyUnwrappedBest);
    };
    floorRows(QStringLiteral("1 MB"), lines.one);
    printDetail(QStringLiteral("1 MB line, not wrapped: one paint"), lines.one.paintInPart);
    printDetail(QStringLiteral("  the same, the line drawn whole as Qt does"),
                lines.one.paintWhole);
    floorRows(QStringLiteral("10 MB"), lines.ten);
}

// The rows of the editing commands, measured on the page at `pagePath` in
// `form` (which holds it open, unmodified). 10 MB lines only with `longer`.
int editingRows(TMainForm* form, const PaintCounter& counter, const QString& pagePath,
                bool longer) {
    TRichEdit* edit = form->RichEdit1;
    auto* colours = edit->findChild<taviro::TPageHighlighter*>();
    if (!colours)
        return fail(QStringLiteral("the editor has no syntax colours"));

    // 1. Open with colours and line numbers on, beside both off.
    const auto openMs = [&](bool on) {
        form->SyntaxColours1->setChecked(on);
        form->LineNumbers1->setChecked(on);
        QElapsedTimer timer;
        timer.start();
        form->LoadDocumentFrom(pagePath);
        settle(edit, counter);
        return msSince(timer);
    };
    double openOffMs = -1, openOnMs = -1;
    if (runs("views")) {
        try {
            // Alternately, the best of two each: what the open before left
            // behind (a page to free, memory to give back) falls on both alike.
            for (int run = 0; run < 2; ++run) {
                const double off = openMs(false);
                const double on = openMs(true);
                openOffMs = run == 0 ? off : std::min(openOffMs, off);
                openOnMs = run == 0 ? on : std::min(openOnMs, on);
            }
        } catch (const taviro::Exception& e) {
            return fail(e.Message());
        }
    }
    const auto printOpenRow = [&] {
        printRow(QStringLiteral("open, colours + numbers on"), ms(openOnMs),
                 QStringLiteral("both off %1 (%2 x)")
                     .arg(ms(openOffMs), QString::number(openOnMs / openOffMs, 'f', 2)),
                 QStringLiteral("1.10 x"), openOnMs <= kViewOpenGoalFactor * openOffMs);
    };
    if (gOnly == QLatin1String("views")) {
        std::printf("\nediting: colours, line numbers\n");
        printOpenRow();
        return 0;
    }
    if (gOnly == QLatin1String("long-lines")) {
        const LongLineRuns lines = longLineRuns(form, counter, pagePath, longer);
        std::printf("\nediting: long lines\n");
        printLongRows(lines);
        std::printf("\nwhere the time goes:\n");
        printLongDetails(lines);
        return 0;
    }

    // 2. The longest pause of the event loop while the whole page is coloured,
    // from switching colours on until every line's state is known.
    form->SyntaxColours1->setChecked(false);
    settle(edit, counter);
    PauseMeter colourPauses(1);
    QElapsedTimer timer;
    colourPauses.start();
    timer.start();
    form->SyntaxColours1->setChecked(true);
    // On a busy machine the wall clock also counts the time other programs
    // had the processor; the thread's own processor time per turn of the
    // event loop does not.
    double longestTurnCpuMs = 0;
    while (!colours->isComplete() && msSince(timer) < 120000) {
        const double before = taviro::bench::threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        longestTurnCpuMs = std::max(longestTurnCpuMs, taviro::bench::threadCpuMs() - before);
    }
    const double colourPauseMs = colourPauses.stop();
    const double colourAllMs = colours->isComplete() ? msSince(timer) : -1;
    // The same page's states read at one go, as QSyntaxHighlighter would.
    timer.start();
    {
        int state = taviro::PageSyntax::startState(taviro::PageSyntax::Language::Html);
        for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
            state = taviro::PageSyntax::lexLine(block.text(), state);
    }
    const double lexAllMs = msSince(timer);

    // 3. Replace All with the pattern that matches nearest to 100,000 times.
    const QString original = edit->documentText();
    const ReplaceCase* chosen = nullptr;
    qsizetype chosenCount = 0;
    for (const ReplaceCase& c : kReplaceCases) {
        const QRegularExpression re(QString::fromUtf8(c.find));
        qsizetype n = 0;
        for (auto it = re.globalMatch(original); it.hasNext(); it.next())
            ++n;
        if (!chosen || std::abs(n - kReplaceMatches) < std::abs(chosenCount - kReplaceMatches)) {
            chosen = &c;
            chosenCount = n;
        }
    }
    taviro::SearchOptions options;
    options.matchCase = true;
    options.regularExpression = true;
    const taviro::TextSearch search(QString::fromUtf8(chosen->find), options);
    const taviro::ReplaceTemplate with(QString::fromUtf8(chosen->replace), search, options);
    taviro::PageSearch pageSearch(edit);
    timer.start();
    const qsizetype replaced = pageSearch.replaceAll(search, with);
    settle(edit, counter);
    const double replaceMs = msSince(timer);
    timer.start();
    edit->undo();
    settle(edit, counter);
    const double undoMs = msSince(timer);
    const bool undoneWhole =
        edit->documentText() == original && !edit->document()->isUndoAvailable();
    const double perlMs = medianChild(
        QStringLiteral("perl"), {QStringLiteral("-pe"), QString::fromUtf8(chosen->perl), pagePath});

    // 4. Keys in a page that is one long line.
    const LongLineRuns longLines = longLineRuns(form, counter, pagePath, longer);

    std::printf("\nediting: colours, line numbers, Replace All, long lines\n");
    std::printf("%-30s %12s   %-44s %-10s %s\n", "measure", "taviro", "peer (same run)", "goal",
                "result");
    printOpenRow();
    printRow(
        QStringLiteral("colouring: longest pause"), ms(colourPauseMs),
        QStringLiteral("all states at one go %1; done in %2").arg(ms(lexAllMs), ms(colourAllMs)),
        QStringLiteral("16 ms"), colourAllMs >= 0 && colourPauseMs <= kColourPauseGoalMs);
    printRow(QStringLiteral("Replace All, %1 matches").arg(replaced), ms(replaceMs),
             QStringLiteral("perl -pe s///g %1").arg(ms(perlMs)), QStringLiteral("2 s"),
             replaced == chosenCount && replaceMs <= kReplaceGoalMs);
    printLongRows(longLines);
    std::printf("\ncorrectness: Replace All of \"%s\": %lld replaced of %lld found; one undo "
                "restores the page: %s\n",
                chosen->find, qlonglong(replaced), qlonglong(chosenCount),
                undoneWhole ? "yes, ok" : "NO");
    std::printf("\nwhere the time goes:\n");
    printDetail(QStringLiteral("colouring: longest turn of the loop, CPU time"), longestTurnCpuMs);
    printDetail(QStringLiteral("undo of Replace All"), undoMs);
    printLongDetails(longLines);
    return undoneWhole && replaced == chosenCount ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Runs anywhere, display or not; an explicit choice of platform is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 2 && qstrcmp(argv[1], kFirstPaintMode) == 0)
        return firstPaintChild(argc, argv);
    QApplication app(argc, argv);

    qint64 sizeMiB = 50;
    QStringList args = QCoreApplication::arguments();
    gUtf8 = args.removeAll(QStringLiteral("--utf8")) > 0;
    const bool longer = args.removeAll(QStringLiteral("--10mb-line")) > 0;
    const qsizetype only = args.indexOf(QStringLiteral("--only"));
    if (only > 0 && only + 1 < args.size()) {
        gOnly = args.takeAt(only + 1);
        args.removeAt(only);
    }
    if (args.size() > 2 || args.contains(QStringLiteral("--only")) ||
        !(gOnly.isEmpty() || runs("open") || runs("views") || runs("long-lines")))
        return fail(QStringLiteral("usage: bench_document [--utf8] [--10mb-line] "
                                   "[--only open|views|long-lines] [size in MB, default 50]"));
    if (args.size() == 2) {
        bool ok = false;
        sizeMiB = args[1].toLongLong(&ok);
        if (!ok || sizeMiB <= 0 || sizeMiB > 4096)
            return fail(QStringLiteral("the size must be a whole number of MB from 1 to 4096"));
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("cannot create a temporary folder"));
    const QString pagePath = dir.filePath(QStringLiteral("page.htm"));
    const QString savedPath = dir.filePath(QStringLiteral("saved.htm"));
    const QString copyPath = dir.filePath(QStringLiteral("copy.htm"));

    Page page;
    if (!generatePage(pagePath, sizeMiB * kMiB, page))
        return fail(QStringLiteral("cannot write %1").arg(pagePath));
    const double fileMiB = double(page.bytes) / double(kMiB);

    // One group of the editing rows alone, in a window of its own.
    if (!gOnly.isEmpty()) {
        QStandardPaths::setTestModeEnabled(true);
        auto form = std::make_unique<TMainForm>();
        PaintCounter counter;
        form->RichEdit1->viewport()->installEventFilter(&counter);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return fail(QStringLiteral("the main window was never shown"));
        form->RichEdit1->setFocus();
        if (gOnly == QLatin1String("open"))
            return openPauseRows(form.get(), counter, pagePath);
        const int result = editingRows(form.get(), counter, pagePath, longer);
        form->RichEdit1->setModified(false);
        return result;
    }

    // 0. Start-up on the page, as "taviro page.htm" does, beside the same start
    // without a page: the window must not wait for the page.
    const double startWithPageMs = medianFirstPaint({pagePath});
    const double startWithoutPageMs = medianFirstPaint({});

    // Stored preferences (the editor font) would make the figures differ from one
    // user to the next; test mode gives the run a separate, empty configuration.
    QStandardPaths::setTestModeEnabled(true);
    auto form = std::make_unique<TMainForm>();
    TRichEdit* edit = form->RichEdit1;
    PaintCounter counter;
    edit->viewport()->installEventFilter(&counter);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return fail(QStringLiteral("the main window was never shown"));
    edit->setFocus();
    settle(edit, counter);

    // The floor for typing: the same window holding a one-line page.
    edit->replaceText(QStringLiteral("<p>Hello</p>"));
    settle(edit, counter);
    const double tinyKeyMs = keystrokeMs(edit, counter, Where::End, 'x');
    edit->replaceText(QString());
    settle(edit, counter);

    const double rssBeforeMiB = residentMiB();

    // 1. Open: read, decode and lay the page away from the screen while the
    // window stays live; measured until the page is editable and painted.
    FirstPaint firstPaint;
    for (QWidget* w : form->findChildren<QWidget*>())
        w->installEventFilter(&firstPaint);
    PauseMeter pauses;
    QElapsedTimer timer;
    firstPaint.start();
    pauses.start();
    timer.start();
    try {
        form->LoadDocumentFrom(pagePath);
    } catch (const taviro::Exception& e) {
        return fail(e.Message());
    }
    const double loadMs = msSince(timer);
    settle(edit, counter);
    const double openMs = msSince(timer);
    const double longestPauseMs = pauses.stop();
    const double firstPaintMs = firstPaint.at();
    for (QWidget* w : form->findChildren<QWidget*>())
        w->removeEventFilter(&firstPaint);
    const double rssOpenMiB = residentMiB();
    const taviro::DocumentFile::TextEncoding openedEncoding = form->documentFormat().encoding;

    // 2. Typing at both ends of the page.
    const char endKey = 'e';
    const char startKey = 's';
    const double endKeyMs = keystrokeMs(edit, counter, Where::End, endKey);
    const double startKeyMs = keystrokeMs(edit, counter, Where::Start, startKey);

    // 3. Save.
    timer.start();
    try {
        form->SaveDocumentTo(savedPath);
    } catch (const taviro::Exception& e) {
        return fail(e.Message());
    }
    const double saveMs = msSince(timer);
    const double rssSavedMiB = residentMiB();

    // 3b. The copy of the unsaved text kept against a crash: taken in slices on
    // this thread, written by a worker. What counts is the longest the event
    // loop waits meanwhile, measured by a timer due every millisecond.
    double copyPauseMs = -1;
    double copyMs = -1;
    double wholeTextMs = -1;
    if (auto* keeper = form->findChild<taviro::RecoveryKeeper*>()) {
        QTest::keyClick(edit, 'r');
        PauseMeter copyPauses(1);
        bool written = false;
        QObject::connect(keeper, &taviro::RecoveryKeeper::written, [&] { written = true; });
        timer.start();
        copyPauses.start();
        keeper->copyNow();
        while (!written && msSince(timer) < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        copyPauseMs = copyPauses.stop();
        copyMs = written ? msSince(timer) : -1;
        // The peer: the same text taken from the editor at one go.
        timer.start();
        { const QString whole = edit->documentText(); }
        wholeTextMs = msSince(timer);
        edit->undo();
        keeper->discard();
        keeper->waitUntilWritten();
    }

    // 4. Memory, taken before anything below allocates for checking.
    const double peak = peakMiB();

    // The peer: a plain QPlainTextEdit of the same size given the same decoded
    // text with setPlainText, one block per line, until painted.
    double plainFillMs = -1;
    double plainMemoryMiB = -1;
    {
        QByteArray raw;
        QFile file(pagePath);
        if (file.open(QIODevice::ReadOnly))
            raw = file.readAll();
        const QString text = decodePage(raw);
        raw = QByteArray();
        QPlainTextEdit plain;
        plain.setFont(edit->font());
        plain.resize(edit->size());
        plain.show();
        PaintCounter plainPaints;
        plain.viewport()->installEventFilter(&plainPaints);
        QCoreApplication::processEvents();
        const double rssPlainBefore = residentMiB();
        QElapsedTimer fill;
        fill.start();
        plain.setPlainText(text);
        QCoreApplication::processEvents();
        if (plainPaints.paints == 0)
            plain.viewport()->repaint();
        plainFillMs = msSince(fill);
        plainMemoryMiB = residentMiB() - rssPlainBefore;
    }
    QCoreApplication::processEvents();

    // Floors, in the same run and on the same (cached) bytes.
    const double catMs = medianChild(QStringLiteral("cat"), {pagePath}); // stdout goes to /dev/null
    std::vector<double> readRuns;
    for (int i = 0; i < kFloorRuns; ++i) {
        QFile file(pagePath);
        QElapsedTimer readTimer;
        readTimer.start();
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot reopen %1").arg(pagePath));
        const QByteArray bytes = file.readAll();
        readRuns.push_back(msSince(readTimer));
    }
    const double readAllMs = median(readRuns);
    const double cpMs = medianChild(QStringLiteral("cp"), {pagePath, copyPath});
    // A save replaces the file safely, which includes waiting for the disk; cp
    // does not wait, so a copy that does is shown too.
    const double syncedCopyMs = medianChild(
        QStringLiteral("dd"),
        {QStringLiteral("if=") + pagePath, QStringLiteral("of=") + copyPath,
         QStringLiteral("bs=1M"), QStringLiteral("conv=fdatasync"), QStringLiteral("status=none")});

    // The saved page must be the generated one with the typed characters at its
    // two ends: every byte value, no-break space and CR LF kept as it was.
    bool sameBytes = false;
    qint64 savedSize = -1;
    {
        QFile original(pagePath);
        QFile saved(savedPath);
        if (original.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly)) {
            const QByteArray expected = QByteArray(kKeystrokes, startKey) + original.readAll() +
                                        QByteArray(kKeystrokes, endKey);
            const QByteArray actual = saved.readAll();
            savedSize = actual.size();
            sameBytes = actual == expected;
        }
    }

    // Where the time goes: the same steps again one by one.
    timer.start();
    edit->replaceText(QString());
    settle(edit, counter);
    const double clearMs = msSince(timer);
    QByteArray bytes;
    {
        QFile file(pagePath);
        timer.start();
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    const double stepReadMs = msSince(timer);
    timer.start();
    QString text = decodePage(bytes);
    const double stepDecodeMs = msSince(timer);
    // The single-byte table alone on the same bytes: what finding the encoding
    // and decoding UTF-8 cost beside it.
    timer.start();
    {
        const QString plain =
            taviro::DocumentFile::decodeAs(bytes, taviro::DocumentFile::TextEncoding::Windows1252)
                .text;
    }
    const double stepTableDecodeMs = msSince(timer);
    bytes = QByteArray();
    timer.start();
    edit->replaceText(text);
    const double stepFillMs = msSince(timer);
    text = QString();
    timer.start();
    settle(edit, counter);
    const double stepPaintMs = msSince(timer);
    timer.start();
    { const QString raw = edit->document()->toRawText(); }
    const double stepRawMs = msSince(timer);
    timer.start();
    text = edit->documentText();
    const double stepTextMs = msSince(timer);
    timer.start();
    {
        const auto pieces = edit->textPieces();
        qsizetype total = 0;
        for (QString piece = pieces(); !piece.isEmpty(); piece = pieces())
            total += piece.size();
        Q_UNUSED(total);
    }
    const double stepPiecesMs = msSince(timer);
    timer.start();
    try {
        taviro::DocumentFile::save(savedPath, text, form->documentFormat());
    } catch (const taviro::Exception& e) {
        return fail(e.Message());
    }
    const double stepSaveMs = msSince(timer);
    {
        // The same bytes, for a plain write beside the save.
        QFile saved(savedPath);
        if (saved.open(QIODevice::ReadOnly))
            bytes = saved.readAll();
    }
    timer.start();
    {
        QFile file(copyPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    const double stepPlainWriteMs = msSince(timer);

    std::printf("Taviro open/save benchmark: generated HTML page of %.1f MB (%lld bytes, %lld "
                "lines, CR LF, %s, opened as %s), platform %s\n\n",
                fileMiB, page.bytes, page.lines, gUtf8 ? "UTF-8" : "Windows-1252",
                qPrintable(taviro::DocumentFile::encodingName(openedEncoding)),
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%-30s %12s   %-44s %-10s %s\n", "measure", "taviro", "floor (same run)", "goal",
                "result");
    printRow(
        QStringLiteral("start on it: window painted"), ms(startWithPageMs),
        QStringLiteral("same start, no page %1, cat %2").arg(ms(startWithoutPageMs), ms(catMs)),
        QStringLiteral("0.3 s"), startWithPageMs >= 0 && startWithPageMs <= kStartGoalMs);
    printRow(QStringLiteral("open: editable and painted"), ms(openMs),
             QStringLiteral("setPlainText %1, cat %2, readAll %3")
                 .arg(ms(plainFillMs), ms(catMs), ms(readAllMs)),
             QStringLiteral("3 s"), openMs <= kReadyGoalMs);
    printRow(QStringLiteral("open: window repainted after"), ms(firstPaintMs),
             QStringLiteral("setPlainText: %1 (frozen)").arg(ms(plainFillMs)),
             QStringLiteral("0.5 s"), firstPaintMs >= 0 && firstPaintMs <= kFirstPaintGoalMs);
    printRow(QStringLiteral("open: longest event-loop pause"), ms(longestPauseMs),
             QStringLiteral("setPlainText: %1").arg(ms(plainFillMs)), QStringLiteral("100 ms"),
             longestPauseMs <= kPauseGoalMs);
    printRow(QStringLiteral("keystroke at end (median %1)").arg(kKeystrokes), ms(endKeyMs),
             QStringLiteral("one-line page %1").arg(ms(tinyKeyMs)), QStringLiteral("16 ms"),
             endKeyMs <= kKeyGoalMs);
    printRow(QStringLiteral("keystroke at start (median %1)").arg(kKeystrokes), ms(startKeyMs),
             QStringLiteral("one-line page %1").arg(ms(tinyKeyMs)), QStringLiteral("16 ms"),
             startKeyMs <= kKeyGoalMs);
    printRow(QStringLiteral("save"), ms(saveMs),
             QStringLiteral("cp %1, dd conv=fdatasync %2").arg(ms(cpMs), ms(syncedCopyMs)),
             QStringLiteral("0.5 s"), saveMs <= kSaveGoalMs);
    printRow(QStringLiteral("save beside dd conv=fdatasync"),
             QString::number(saveMs / syncedCopyMs, 'f', 1) + QStringLiteral(" x"),
             QStringLiteral("dd %1").arg(ms(syncedCopyMs)), QStringLiteral("3 x"),
             saveMs <= kSaveGoalFactor * syncedCopyMs);
    printRow(
        QStringLiteral("crash copy: longest pause"), ms(copyPauseMs),
        QStringLiteral("whole text at once %1; copy done in %2").arg(ms(wholeTextMs), ms(copyMs)),
        QStringLiteral("16 ms"), copyPauseMs >= 0 && copyPauseMs <= kCopyPauseGoalMs);
    printRow(QStringLiteral("peak memory (max RSS)"), mib(peak),
             QStringLiteral("file %1, RSS before load %2").arg(mib(fileMiB), mib(rssBeforeMiB)),
             mib(kMemoryGoalFactor * fileMiB), peak <= kMemoryGoalFactor * fileMiB);
    std::printf("\ncorrectness: saved file %lld bytes, expected %lld (original + %d typed): %s\n",
                savedSize, page.bytes + 2 * kKeystrokes, 2 * kKeystrokes,
                sameBytes ? "same bytes, ok" : "DIFFERENT");

    std::printf("\nwhere the time goes (open as measured above, then each step again alone):\n");
    printDetail(QStringLiteral("open: LoadDocumentFrom"), loadMs);
    printDetail(QStringLiteral("open: first paint after it"), openMs - loadMs);
    printDetail(QStringLiteral("clear the page (replaceText of nothing)"), clearMs);
    printDetail(QStringLiteral("read: QFile::readAll"), stepReadMs);
    printDetail(QStringLiteral("decode: format and text of the whole page"), stepDecodeMs);
    printDetail(QStringLiteral("decode: the same bytes as Windows-1252 only"), stepTableDecodeMs);
    printDetail(QStringLiteral("fill: RichEdit::replaceText"), stepFillMs);
    printDetail(QStringLiteral("paint: events until painted"), stepPaintMs);
    printDetail(QStringLiteral("save: QTextDocument::toRawText"), stepRawMs);
    printDetail(QStringLiteral("save: RichEdit::documentText"), stepTextMs);
    printDetail(QStringLiteral("save: RichEdit::textPieces, all of them"), stepPiecesMs);
    printDetail(QStringLiteral("save: DocumentFile::save (encode, write, sync)"), stepSaveMs);
    printDetail(QStringLiteral("save: plain QFile write of the bytes, no sync"), stepPlainWriteMs);
    std::printf("  %-48s %12s\n", "memory: the open page (RSS after - before)",
                qPrintable(mib(rssOpenMiB - rssBeforeMiB)));
    std::printf("  %-48s %12s\n", "memory: the same text in a plain QPlainTextEdit",
                qPrintable(mib(plainMemoryMiB)));
    std::printf("  %-48s %12s\n", "memory: RSS after open", qPrintable(mib(rssOpenMiB)));
    std::printf("  %-48s %12s\n", "memory: RSS after typing and saving",
                qPrintable(mib(rssSavedMiB)));

    const int editing = editingRows(form.get(), counter, pagePath, longer);

    // Nothing may ask to save on the way out.
    edit->setModified(false);
    form.reset();
    return sameBytes && editing == 0 ? 0 : 1;
}

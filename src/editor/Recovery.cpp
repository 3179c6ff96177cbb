#include "Recovery.h"

#include "EditorText.h"
#include "Exceptions.h"
#include "PosixFile.h"
#include "RichEdit.h"
#include "SafeWrite.h"
#include "StateFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

namespace taviro {

int RecoveryKeeper::delayMs = 3000;

namespace {

// The longest the editor's thread spends taking text at one go: well below a
// frame, so that typing and scrolling go on while a large page is copied.
constexpr qint64 kSliceNs = 4'000'000;
// The header line of a copy is never longer than this.
constexpr qint64 kHeaderLimit = 64 * 1024;

const QString kSuffix = QStringLiteral(".page");

QString recoveryFolder() {
    return stateFolder(QStringLiteral("recovery"));
}

QString encodingKey(DocumentFile::TextEncoding encoding) {
    return DocumentFile::encodingName(encoding);
}

std::optional<DocumentFile::TextEncoding> encodingFromKey(const QString& key) {
    using DocumentFile::TextEncoding;
    for (const auto encoding : {TextEncoding::Utf8, TextEncoding::Windows1252,
                                TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        if (encodingKey(encoding) == key)
            return encoding;
    }
    return std::nullopt;
}

// One line of JSON: the page's path (as its bytes: a name need not be valid
// text), its format and when the copy was taken. Nothing else goes in.
QByteArray header(const RecoveryKeeper::Page& page) {
    QJsonObject o;
    o[QStringLiteral("page")] = QString::fromLatin1(QFile::encodeName(page.path).toBase64());
    o[QStringLiteral("encoding")] = encodingKey(page.format.encoding);
    o[QStringLiteral("byteOrderMark")] = page.format.byteOrderMark;
    o[QStringLiteral("written")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

struct ParsedHeader {
    RecoveryKeeper::Found found;
    qint64 textStart = 0;
};

std::optional<ParsedHeader> readHeader(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = f.readLine(kHeaderLimit);
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const std::optional<DocumentFile::TextEncoding> encoding =
        encodingFromKey(o[QStringLiteral("encoding")].toString());
    const QDateTime written =
        QDateTime::fromString(o[QStringLiteral("written")].toString(), Qt::ISODateWithMs);
    if (!encoding || !written.isValid() || !o.contains(QStringLiteral("page")))
        return std::nullopt;
    ParsedHeader parsed;
    parsed.found.file = file;
    parsed.found.page =
        QFile::decodeName(QByteArray::fromBase64(o[QStringLiteral("page")].toString().toLatin1()));
    parsed.found.format = {*encoding, o[QStringLiteral("byteOrderMark")].toBool()};
    parsed.found.written = written;
    parsed.textStart = line.size();
    return parsed;
}

QString lockPathOf(const QString& file) {
    return file.chopped(kSuffix.size()) + QStringLiteral(".lock");
}

// Whether a running program keeps the copy at `file`.
bool keptByARunningProgram(const QString& file) {
    return posix::isLockHeld(lockPathOf(file));
}

// The page's name as copies are filed under it: the same file under any name.
QString pageKey(const QString& path) {
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
}

} // namespace

struct RecoveryKeeper::Private {
    TRichEdit* edit = nullptr;
    PageOf pageOf;
    QTimer delay;
    QTimer slice;
    QThreadPool writer;

    // The text being taken, and what it was taken from.
    bool taking = false;
    quint64 changes = 0;
    quint64 takingAt = 0;
    QTextBlock next;
    QString text;
    Page page;

    // Where this program's copy goes; a new name for every run, so that two
    // programs on one page never write each other's copy.
    QString file;
    QString filePage;
    posix::FileLock lock;
    QString replaced;
};

RecoveryKeeper::RecoveryKeeper(TRichEdit* edit, PageOf page, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    d->edit = edit;
    d->pageOf = std::move(page);
    d->delay.setSingleShot(true);
    d->slice.setSingleShot(true);
    // Copies are written one after another, in the order they were taken, and a
    // removal after the copy it removes.
    d->writer.setMaxThreadCount(1);
    connect(&d->delay, &QTimer::timeout, this, &RecoveryKeeper::startCopy);
    connect(&d->slice, &QTimer::timeout, this, &RecoveryKeeper::copySlice);
    // The widget's own signals, which follow it to every document it shows.
    connect(edit, &QPlainTextEdit::textChanged, this, &RecoveryKeeper::changed);
    connect(edit, &QPlainTextEdit::modificationChanged, this, [this](bool modified) {
        if (modified)
            changed();
        else
            discard();
    });
}

RecoveryKeeper::~RecoveryKeeper() {
    // The program ends as it should: its text was saved or given up.
    discard();
    d->writer.waitForDone();
}

void RecoveryKeeper::changed() {
    if (!d->edit->Modified()) {
        // A clean text (loaded, saved, cleared) needs no copy.
        discard();
        return;
    }
    ++d->changes;
    // A copy half taken is of a text that is no more; the next one starts over.
    d->taking = false;
    d->slice.stop();
    if (!d->delay.isActive())
        d->delay.start(delayMs);
}

void RecoveryKeeper::copyNow() {
    d->delay.stop();
    startCopy();
}

void RecoveryKeeper::startCopy() {
    if (!d->edit->Modified())
        return;
    d->taking = true;
    d->takingAt = d->changes;
    d->next = d->edit->document()->begin();
    d->text = QString();
    d->text.reserve(d->edit->document()->characterCount());
    d->page = d->pageOf();
    d->page.path = pageKey(d->page.path);
    d->slice.start(0);
}

void RecoveryKeeper::copySlice() {
    if (!d->taking || d->takingAt != d->changes)
        return;
    QElapsedTimer clock;
    clock.start();
    while (d->next.isValid()) {
        if (clock.nsecsElapsed() > kSliceNs) {
            d->slice.start(0);
            return;
        }
        // Block text keeps every character as it is stored, and costs no
        // layout (a cursor would lay out a long line to place itself); the
        // characters Qt's document reserves go back to what the page holds.
        d->text += EditorText::fromDocument(d->next.text());
        d->next = d->next.next();
        if (d->next.isValid())
            d->text += u'\n';
    }
    d->taking = false;

    // This program's copy, filed under the page it is of.
    const QString folder = recoveryFolder();
    if (folder.isEmpty())
        return;
    if (d->file.isEmpty() || d->filePage != d->page.path) {
        if (!d->file.isEmpty()) {
            const QString old = d->file;
            d->writer.start([old] { QFile::remove(old); });
        }
        static const QString run =
            QStringLiteral("%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
        posix::ContentHash hash;
        const QByteArray name = QFile::encodeName(d->page.path);
        hash.add(name.constData(), name.size());
        d->file = folder + QLatin1Char('/') + QString::number(hash.value(), 16) + QLatin1Char('-') +
                  run + kSuffix;
        d->filePage = d->page.path;
        d->lock.tryLock(lockPathOf(d->file));
    }

    QPointer<RecoveryKeeper> self(this);
    const QString file = d->file;
    const QString replaced = std::exchange(d->replaced, QString());
    d->writer.start([self, file, replaced, text = std::move(d->text), page = d->page] {
        const QByteArray head = header(page);
        try {
            writeFileSafely(file, [&](const ByteSink& sink) {
                return sink(head.constData(), head.size()) &&
                       DocumentFile::encodeText(
                           [&] {
                               return [&, done = false]() mutable {
                                   return std::exchange(done, true) ? QString() : text;
                               };
                           },
                           page.format, sink);
            });
        } catch (const Exception&) {
            // The copy is a safety net, not a save: a full disk must not stop the
            // user's work. The next change tries again.
            return;
        }
        if (!replaced.isEmpty()) {
            QFile::remove(replaced);
            QFile::remove(lockPathOf(replaced));
        }
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    emit self->written();
            },
            Qt::QueuedConnection);
    });
    d->text = QString();
}

void RecoveryKeeper::discard() {
    ++d->changes;
    d->taking = false;
    d->slice.stop();
    d->delay.stop();
    // A copy from an earlier run that this text took over goes too: the text
    // it kept was saved or given up just now.
    if (!d->file.isEmpty()) {
        // The lock goes now: the next copy of this run may take the same name.
        QFile::remove(lockPathOf(d->file));
        d->lock.unlock();
    }
    if (const QString file = std::exchange(d->file, QString()); !file.isEmpty())
        d->writer.start([file] { QFile::remove(file); });
    if (const QString replaced = std::exchange(d->replaced, QString()); !replaced.isEmpty()) {
        d->writer.start([replaced] {
            QFile::remove(replaced);
            QFile::remove(lockPathOf(replaced));
        });
    }
}

void RecoveryKeeper::waitUntilWritten() {
    d->writer.waitForDone();
}

QString RecoveryKeeper::copyFile() const {
    return d->file;
}

void RecoveryKeeper::replaces(const Found& found) {
    d->replaced = found.file;
}

std::optional<RecoveryKeeper::Found> RecoveryKeeper::find(const QString& path) {
    const QString folder = recoveryFolder();
    if (folder.isEmpty())
        return std::nullopt;
    const QString wanted = pageKey(path);
    std::optional<Found> newest;
    const QStringList names = QDir(folder).entryList({QLatin1Char('*') + kSuffix}, QDir::Files);
    for (const QString& name : names) {
        const QString file = folder + QLatin1Char('/') + name;
        const std::optional<ParsedHeader> parsed = readHeader(file);
        if (!parsed || parsed->found.page != wanted || keptByARunningProgram(file))
            continue;
        if (!newest || parsed->found.written > newest->written)
            newest = parsed->found;
    }
    return newest;
}

std::optional<QString> RecoveryKeeper::textOf(const Found& found) {
    const std::optional<ParsedHeader> parsed = readHeader(found.file);
    QFile f(found.file);
    if (!parsed || !f.open(QIODevice::ReadOnly) || !f.seek(parsed->textStart))
        return std::nullopt;
    return DocumentFile::decodeAs(f.readAll(), found.format.encoding).text;
}

void RecoveryKeeper::remove(const Found& found) {
    QFile::remove(found.file);
    QFile::remove(lockPathOf(found.file));
}

} // namespace taviro

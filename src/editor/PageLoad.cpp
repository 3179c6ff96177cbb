#include "PageLoad.h"

#include "DocumentFile.h"
#include "Exceptions.h"
#include "Guard.h"
#include "LocalFile.h"
#include "PageMemory.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <exception>

namespace taviro {

// About 20 ms of reading, decoding and laying on a slow machine: below this a
// page is done on the spot, with no thread and no waiting.
qint64 PageLoad::backgroundThreshold = 512 * 1024;

namespace {

// How often the progress is shown while a page loads.
constexpr int kProgressMs = 100;
// Bytes per read, so that reading shows progress too.
constexpr qint64 kReadChunk = 4 * 1024 * 1024;

// Holds every input event of the application while a page loads: the editor
// still shows the old text, and a key typed into it, a command that saves it or
// a second Open would act on a document about to be replaced. Painting goes on.
// A request to close `window` is carried out once the page is in. Two ways
// out stay open: Esc runs `cancel`, and `cancelControl` (the Cancel button)
// takes its input as usual. A window that opens during the load (a box some
// handler shows all the same) takes its input too: held, it could never close,
// and the load would never end.
class InputHold : public QObject {
public:
    InputHold(QWidget* window, QWidget* cancelControl, std::function<void()> cancel)
        : m_window(window), m_cancelControl(cancelControl), m_cancel(std::move(cancel)) {
        for (QWidget* w : QApplication::topLevelWidgets())
            m_windowsBefore << w;
        qApp->installEventFilter(this);
    }
    ~InputHold() override {
        qApp->removeEventFilter(this);
        if (m_closeAsked && m_window)
            QMetaObject::invokeMethod(m_window.data(), &QWidget::close, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (openedSince(watched))
            return false;
        // Esc first, so that it also cancels from within a dialog that stands in
        // for the Cancel button.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (m_cancel)
                m_cancel();
            return true;
        }
        // Input from the windowing system comes to a window first, which hands
        // it to the widget it is for: held there, it could not reach the Cancel
        // button either. It is judged once it reaches the widget.
        if (!watched->isWidgetType() && qobject_cast<QWindow*>(watched))
            return false;
        if (m_cancelControl && watched->isWidgetType() &&
            (watched == m_cancelControl ||
             m_cancelControl->isAncestorOf(static_cast<QWidget*>(watched))))
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::Close:
            if (watched == m_window) {
                m_closeAsked = true;
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    // Whether `watched` belongs to a window that opened after the hold began.
    bool openedSince(QObject* watched) const {
        const QWidget* widget =
            watched->isWidgetType() ? static_cast<QWidget*>(watched)->window() : nullptr;
        const auto* handle = qobject_cast<QWindow*>(watched);
        if (!widget && !handle)
            return false;
        for (const QPointer<QWidget>& before : m_windowsBefore) {
            if (before && (before == widget || (handle && before->windowHandle() == handle)))
                return false;
        }
        return true;
    }

    QList<QPointer<QWidget>> m_windowsBefore;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_cancelControl;
    std::function<void()> m_cancel;
    bool m_closeAsked = false;
};

} // namespace

struct PageLoad::Private {
    explicit Private(const QString& path) : path(path), budget(path, PageMemory::available()) {}

    // As given: the file itself is opened from a descriptor, and has no name.
    QString path;
    std::optional<DocumentFile::TextEncoding> encoding;
    QFile file;
    // What the page may take: read no further than that.
    PageMemory::Budget budget;
    DocumentFile::DocumentFormat format;
    qint64 size = 0;

    // Shared with the worker thread.
    std::atomic<qint64> read{0};
    std::atomic<qint64> laid{0};
    std::atomic<bool> cancel{false};
    std::unique_ptr<QTextDocument> document;
    std::exception_ptr failure;

    // The file's next piece, ending just after a line feed of `encoding` about
    // kReadChunk on (or at the end of what there is to read); empty at the end.
    QByteArray nextPiece(QByteArray& carry, DocumentFile::TextEncoding encoding) {
        QByteArray piece = std::move(carry);
        carry = QByteArray();
        for (;;) {
            const qsizetype lines = DocumentFile::wholeLines(piece, encoding);
            if (lines > 0 && (piece.size() >= kReadChunk || file.atEnd())) {
                carry = piece.mid(lines);
                piece.truncate(lines);
                return piece;
            }
            const QByteArray more = file.read(kReadChunk);
            if (more.isEmpty())
                return piece; // the last line, without a break
            budget.take(more, piece.size() + more.size());
            piece += more;
        }
    }

    // Reads, decodes and lays the page; on any thread. The file is read twice, a
    // piece at a time: once to find its format, once to lay its text, so that
    // neither its bytes nor its whole text ever sit in memory beside the new
    // document. Errors while reading a file that did open are not reported: the
    // editor then holds what was read.
    void work(const TRichEdit::DocumentSettings& settings) {
        QByteArray carry;
        if (encoding) {
            format = DocumentFile::formatAs(file.peek(4), *encoding);
            // No pass to find the format: its share of the progress is done.
            read.store(size, std::memory_order_relaxed);
        } else {
            // The detector takes pieces that end anywhere in UTF-16, just after
            // a LF byte otherwise.
            DocumentFile::FormatDetector detector;
            for (QByteArray piece = nextPiece(carry, DocumentFile::TextEncoding::Utf8);
                 !piece.isEmpty(); piece = nextPiece(carry, DocumentFile::TextEncoding::Utf8)) {
                if (cancel.load(std::memory_order_relaxed))
                    return;
                detector.add(piece);
                read.store(file.pos() - carry.size(), std::memory_order_relaxed);
            }
            format = detector.format();
            if (!detector.readable())
                throw Exception(notText());
            file.seek(0);
            budget.restart();
            carry = QByteArray();
        }
        bool first = true;
        document = TRichEdit::layText(
            [&] {
                const QByteArray piece = nextPiece(carry, format.encoding);
                std::optional<QString> text = DocumentFile::decodePiece(piece, first, format);
                // A page read in the encoding the user chose is checked here.
                if (!text)
                    throw Exception(notText());
                first = false;
                laid.store(file.pos() - carry.size(), std::memory_order_relaxed);
                return *std::move(text);
            },
            settings, &cancel);
    }

    // Why the page is no text in its format.
    QString notText() const {
        if (DocumentFile::isUtf16(format.encoding))
            return QStringLiteral("Cannot open file %1: its bytes are not valid %2")
                .arg(path, DocumentFile::encodingName(format.encoding));
        return QStringLiteral("Cannot open file %1: it holds NUL bytes, so it is not a text page "
                              "Taviro can edit")
            .arg(path);
    }

    // Reading counts for a tenth of the time, laying the lines for the rest.
    int percent() const {
        if (size <= 0)
            return 0;
        // A file that grew since it was opened reads past its size.
        return int(std::min<qint64>(100, (10 * read.load(std::memory_order_relaxed) +
                                          90 * laid.load(std::memory_order_relaxed)) /
                                             size));
    }
};

PageLoad::PageLoad(const QString& path, std::optional<DocumentFile::TextEncoding> encoding)
    : d(std::make_unique<Private>(path)) {
    d->encoding = encoding;
    if (!openRegularFile(d->file, path))
        throw Exception(QStringLiteral("Cannot open file %1").arg(path));
    d->size = d->file.size();
    d->budget.checkSize(d->size);
}

bool PageLoad::isLarge() const {
    return d->size >= backgroundThreshold;
}

void PageLoad::cancel() {
    d->cancel.store(true);
}

PageLoad::~PageLoad() = default;

DocumentFile::DocumentFormat PageLoad::into(TRichEdit* edit, QWidget* window,
                                            const Feedback& feedback) {
    const std::function<void(int)>& progress = feedback.progress;
    const TRichEdit::DocumentSettings settings = edit->documentSettings();
    if (!window || !isLarge()) {
        d->work(settings);
        edit->adoptDocument(std::move(d->document));
        return d->format;
    }

    QThread* const gui = QThread::currentThread();
    std::unique_ptr<QThread> worker(QThread::create([this, &settings, gui] {
        try {
            d->work(settings);
            // The document goes to the editor's thread; only its own thread may
            // hand it over.
            if (d->document)
                d->document->moveToThread(gui);
        } catch (...) {
            d->failure = std::current_exception();
        }
    }));

    {
        InputHold hold(window, feedback.cancelControl, [this] { cancel(); });
        const CommandHold commands;
        // The page shown is about to go: its colours need not take the
        // processor from the one coming in.
        edit->pauseColours(true);
        const auto resume = qScopeGuard([edit] { edit->pauseColours(false); });
        QEventLoop loop;
        QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (progress)
                progress(d->percent());
        });
        if (progress)
            progress(0);
        tick.start(kProgressMs);
        worker->start();
        loop.exec();
        // The last tick may have come before the end: a finished page says 100 %.
        if (progress && worker->isFinished() && d->document && !d->cancel.load())
            progress(d->percent());
        if (!worker->isFinished()) {
            // The application is quitting: stop the work, wait for it and leave
            // the editor as it was.
            d->cancel.store(true);
            worker->wait();
            d->document.reset();
            Abort();
        }
    }
    worker->wait();
    if (d->cancel.load()) {
        // Cancelled, even if the page got in meanwhile: the user chose to keep
        // the document as it is.
        d->document.reset();
        Abort();
    }
    if (d->failure)
        std::rethrow_exception(d->failure);
    if (!d->document)
        Abort();
    edit->adoptDocument(std::move(d->document));
    return d->format;
}

} // namespace taviro

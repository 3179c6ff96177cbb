#include "RichEdit.h"

#include "DocumentFile.h"
#include "EditorText.h"
#include "LongLines.h"
#include "PageHighlighter.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

namespace taviro {

TRichEdit::TRichEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setModified(false);
    document()->setDefaultFont(LongLines::shownFont(font()));
    watchForLacked(document());
    watchLongLines(document());
    m_colours = new TPageHighlighter([this] { return shownBlocks(); }, this);
    m_colours->setDocument(document());
}

void TRichEdit::setSyntaxColours(bool on) {
    m_colours->setEnabled(on);
}

bool TRichEdit::syntaxColours() const {
    return m_colours->isEnabled();
}

void TRichEdit::pauseColours(bool paused) {
    m_colours->setPaused(paused);
}

std::pair<QTextBlock, QTextBlock> TRichEdit::shownBlocks() const {
    QTextBlock block = firstVisibleBlock();
    const QTextBlock first = block;
    QTextBlock last = block;
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const qreal bottom = viewport()->rect().bottom();
    while (block.isValid() && top <= bottom) {
        last = block;
        top += blockBoundingRect(block).height();
        block = block.next();
    }
    return {first, last};
}

void TRichEdit::paintEvent(QPaintEvent* event) {
    // Lines that came into view (scrolled, resized, wrapped anew) get their
    // colours before they are drawn.
    m_colours->shownChanged();
    QPlainTextEdit::paintEvent(event);
}

void TRichEdit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        // As QPlainTextEdit does, in the font the text is shown in.
        QAbstractScrollArea::changeEvent(event);
        document()->setDefaultFont(LongLines::shownFont(font()));
        return;
    }
    QPlainTextEdit::changeEvent(event);
}

void TRichEdit::resizeEvent(QResizeEvent* event) {
    // Qt lays the whole document out again for a new width, a pass over every
    // line; the one about to go needs none (adoptDocument).
    if (m_adopting) {
        QAbstractScrollArea::resizeEvent(event);
        return;
    }
    QPlainTextEdit::resizeEvent(event);
}

void TRichEdit::watchLongLines(QTextDocument* doc) {
    // Before the document lays the changed lines out, which comes after.
    connect(doc, &QTextDocument::contentsChange, this,
            [doc](int from, int, int added) { LongLines::keepGlyphs(doc, from, added); });
}

void TRichEdit::watchForLacked(QTextDocument* doc) {
    connect(doc, &QTextDocument::contentsChange, this, [this, doc](int from, int, int added) {
        if (m_mayHoldLacked || added <= 0 || doc != document())
            return;
        const int last = doc->characterCount() - 1;
        const int start = std::min(from, last);
        const int end = std::min(from + added, last);
        QString text;
        if (end - start > last / 8) {
            // A change over much of the page (Replace All, or its undo): the
            // document copies its whole text in one go far faster than a
            // selection gathers its fragments one by one.
            text = doc->toRawText();
            text.truncate(end);
            text.remove(0, start);
        } else {
            QTextCursor range(doc);
            range.setPosition(start);
            range.setPosition(end, QTextCursor::KeepAnchor);
            text = range.selectedText();
        }
        text.replace(QChar::ParagraphSeparator, u'\n');
        DocumentFile::LackedCharacters lacked(m_encoding);
        lacked.add(EditorText::fromDocument(
            text, start > 0 && doc->characterAt(start - 1).isHighSurrogate()));
        m_mayHoldLacked = lacked.count() > 0;
    });
}

bool TRichEdit::Modified() const {
    return document()->isModified();
}

void TRichEdit::setModified(bool modified) {
    // Every new document is marked clean once it is shown (adoptDocument).
    watchUndoSteps();
    m_savedTextSteps.clear();
    if (!modified)
        m_savedTextSteps << document()->availableUndoSteps();
    document()->setModified(modified);
}

void TRichEdit::applyFormatting(const QTextCharFormat& format) {
    watchUndoSteps();
    const bool clean = !Modified();
    mergeCurrentCharFormat(format);
    // A formatted selection is a step of its own on the undo stack; the caret's
    // format alone is none.
    const int step = document()->availableUndoSteps();
    if (clean && !m_savedTextSteps.contains(step))
        m_savedTextSteps << step;
    if (clean)
        document()->setModified(false);
}

void TRichEdit::watchUndoSteps() {
    // Once per document. A replaced document is left alone (it may be being
    // freed on another thread); its connections go with it.
    QTextDocument* doc = document();
    connect(doc, &QTextDocument::undoCommandAdded, this, &TRichEdit::undoStepAdded,
            Qt::UniqueConnection);
    connect(doc, &QTextDocument::modificationChanged, this, &TRichEdit::modifiedFlagChanged,
            Qt::UniqueConnection);
}

void TRichEdit::undoStepAdded() {
    if (sender() != document())
        return;
    // The steps that could have been redone are gone, and the clean positions
    // among them with them.
    const int step = document()->availableUndoSteps();
    m_savedTextSteps.removeIf([step](int clean) { return clean >= step; });
}

void TRichEdit::modifiedFlagChanged(bool modified) {
    if (sender() != document())
        return;
    // Qt counts only the position where the flag was last cleared; at any
    // other position that holds the saved text the page is clean all the same.
    if (modified && m_savedTextSteps.contains(document()->availableUndoSteps()))
        document()->setModified(false);
}

TRichEdit::DocumentSettings TRichEdit::documentSettings() const {
    const QTextDocument* doc = document();
    return {doc->defaultFont(), doc->defaultTextOption(), doc->documentMargin()};
}

namespace {

// Characters per insertion while a text is laid whole: small enough that a cancel
// is seen often, large enough that the insertions cost nothing extra.
constexpr qsizetype kSliceChars = 256 * 1024;

} // namespace

std::unique_ptr<QTextDocument> TRichEdit::layText(const SliceSource& next,
                                                  const DocumentSettings& settings,
                                                  const std::atomic<bool>* cancel) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(settings.font);
    doc->setDefaultTextOption(settings.option);
    doc->setDocumentMargin(settings.margin);

    QTextCursor cursor(doc.get());
    cursor.beginEditBlock();
    for (QString slice = next(); !slice.isEmpty(); slice = next()) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return nullptr;
        cursor.insertText(EditorText::toDocument(slice));
    }
    cursor.endEditBlock();
    // Qt gives every block a layout object when the editor first sets the width,
    // an allocation per line: made here, that work stays off the GUI thread, and
    // adoptDocument() only resets them.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        block.layout();
        LongLines::keepGlyphs(block);
    }
    // The editor's own layout, once the text is in: a layout present while text
    // goes in lays out a line that a slice only lengthens, and a single line at
    // the end, and that would shape text with this thread's fonts, which go with
    // the thread. With several lines it only notes them. A page of one line gets
    // its layout from the editor's own thread (adoptDocument).
    if (doc->blockCount() > 1)
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    return doc;
}

std::unique_ptr<QTextDocument> TRichEdit::layText(QStringView text,
                                                  const DocumentSettings& settings) {
    qsizetype from = 0;
    return layText(
        [&]() -> QString {
            if (from >= text.size())
                return QString();
            qsizetype to = std::min(from + kSliceChars, text.size());
            // A slice never ends between a CR and its LF (a page's text has
            // neither, but Qt would read them as two breaks).
            if (to < text.size() && text[to - 1] == u'\r')
                ++to;
            const QString slice = text.sliced(from, to - from).toString();
            from = to;
            return slice;
        },
        settings);
}

namespace {

// Freeing a page of a million lines takes a good part of a second; a large
// document that is done with is freed on a pool thread, so that opening the next
// page does not freeze the window.
constexpr int kFreeAwayBlocks = 20000;

void discard(QTextDocument* doc) {
    doc->setParent(nullptr);
    if (doc->blockCount() < kFreeAwayBlocks) {
        delete doc;
        return;
    }
    // No thread may deliver events to it any more; the pool thread owns it.
    doc->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([doc] { delete doc; });
}

} // namespace

void TRichEdit::adoptDocument(std::unique_ptr<QTextDocument> document) {
    // Qt deletes its own first document; the ones adopted here are ours.
    const QPointer<QTextDocument> previous = this->document();
    // The new text starts with no formatting; without this reset the caret's
    // format would carry the old document's formatting over New and Open.
    QTextDocument* doc = document.release();
    if (!doc->findChild<QPlainTextDocumentLayout*>(QString(), Qt::FindDirectChildrenOnly))
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    doc->setParent(this);
    {
        // What is beside the text (the line numbers) may take its room for the
        // new text before it is laid out, so that it is laid out only once.
        const QScopedValueRollback adopting(m_adopting, true);
        emit documentComing(doc);
    }
    setDocument(doc);
    m_colours->setDocument(doc);
    // A page is laid in the encoding it is read in.
    m_mayHoldLacked = false;
    watchForLacked(doc);
    watchLongLines(doc);
    if (previous && previous->parent() == this)
        discard(previous);
    setCurrentCharFormat(QTextCharFormat());
    moveCursor(QTextCursor::Start);
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    setModified(false);
}

void TRichEdit::replaceText(const QString& text) {
    adoptDocument(layText(text, documentSettings()));
}

QString TRichEdit::documentText() const {
    // Blocks are separated by paragraph separators in the raw text.
    return EditorText::fromRawDocument(document()->toRawText());
}

TRichEdit::SliceSource TRichEdit::textPieces() const {
    // The raw text in one go, then pieces of it: asking each block for its text
    // walks the document's trees once a line, which on a page of a million
    // lines takes several times as long as the disk takes the bytes.
    return [raw = document()->toRawText(), from = qsizetype(0)]() mutable {
        if (from >= raw.size())
            return QString();
        qsizetype length = std::min(kSliceChars, raw.size() - from);
        // A character beyond the basic plane is never cut in two.
        if (from + length < raw.size() && raw.at(from + length - 1).isHighSurrogate())
            --length;
        // Blocks are separated by paragraph separators in the raw text.
        QString piece = EditorText::fromRawDocument(QStringView(raw).sliced(from, length));
        from += length;
        if (from >= raw.size())
            raw = QString(); // done with: the memory goes before the save ends
        return piece;
    };
}

QString TRichEdit::selectedText() const {
    const QTextCursor cursor = textCursor();
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    const int start = cursor.selectionStart();
    return EditorText::fromDocument(text, start > 0 &&
                                              document()->characterAt(start - 1).isHighSurrogate());
}

QMimeData* TRichEdit::createMimeDataFromSelection() const {
    // Qt's own text goes through a fragment's toPlainText(), which turns a
    // no-break space into a blank; copy, cut and drag carry the exact characters.
    // Qt's own mime data makes its text on demand, over anything set on it.
    const std::unique_ptr<QMimeData> qt(QPlainTextEdit::createMimeDataFromSelection());
    auto* data = new QMimeData;
    data->setHtml(EditorText::fromDocument(qt->html()));
    data->setText(selectedText());
    return data;
}

QString TRichEdit::admitted(const QString& text) const {
    return DocumentFile::sanitize(text, m_encoding);
}

QString TRichEdit::incoming(const QString& text) const {
    return EditorText::toDocument(admitted(text));
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        // Qt would put a line separator inside the line: it looks like a line
        // break but is none in the file. A page only knows one kind of break.
        QKeyEvent enter(event->type(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QPlainTextEdit::keyPressEvent(&enter);
        event->setAccepted(enter.isAccepted());
        return;
    }
    const QString text = event->text();
    const QString clean = incoming(text);
    if (clean == text) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (clean != admitted(text) && !isReadOnly()) {
        // Qt types only printable characters, and a stand-in is none: the
        // character goes in as an input method would commit it.
        QInputMethodEvent commit;
        commit.setCommitString(clean);
        QPlainTextEdit::inputMethodEvent(&commit);
        event->accept();
        return;
    }
    QKeyEvent replaced(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                       event->nativeVirtualKey(), event->nativeModifiers(), clean,
                       event->isAutoRepeat(), quint16(event->count()));
    QPlainTextEdit::keyPressEvent(&replaced);
    event->setAccepted(replaced.isAccepted());
}

void TRichEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    const QString clean = incoming(commit);
    if (clean == commit) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent replaced(event->preeditString(), event->attributes());
    replaced.setCommitString(clean, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&replaced);
    event->setAccepted(replaced.isAccepted());
}

void TRichEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QMimeData plain;
    plain.setText(incoming(source->text()));
    QPlainTextEdit::insertFromMimeData(&plain);
}

} // namespace taviro

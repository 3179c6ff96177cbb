#include "RichEdit.h"

#include "DocumentFile.h"
#include "EditorText.h"
#include "LongLines.h"
#include "PageHighlighter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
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
    if (lineWrapMode() != NoWrap || !m_longLinesInPart) {
        QPlainTextEdit::paintEvent(event);
        return;
    }
    // Without wrapping, Qt draws a line whole at every paint, the caret's
    // blink and each step of a horizontal scroll included: for a minified
    // page of one 1 MB line that is a million glyphs each time, where the
    // window shows a few hundred. While a long line is in view the window is
    // drawn here, as Qt draws it, but long lines from the characters in view.
    const QRect exposed = event->rect();
    const qreal viewportHeight = viewport()->height();
    bool longInView = false;
    {
        QPointF offset = contentOffset();
        for (QTextBlock block = firstVisibleBlock(); block.isValid() && !longInView;
             block = block.next()) {
            longInView = block.length() >= LongLines::KeptGlyphsFrom;
            offset.ry() += blockBoundingRect(block).height();
            if (offset.y() > viewportHeight)
                break;
        }
    }
    if (!longInView || overwriteMode()) {
        QPlainTextEdit::paintEvent(event);
        return;
    }

    QPainter painter(viewport());
    const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
    QPointF offset = contentOffset();
    // Qt keeps the right margin clear of a full-width selection.
    const qreal widest =
        std::max<qreal>(viewport()->width(), document()->documentLayout()->documentSize().width());
    QRect clip = exposed;
    clip.setRight(std::min<int>(
        clip.right(), int(offset.x() + widest - document()->documentMargin() + cursorWidth())));
    painter.setBrushOrigin(offset);
    painter.setClipRect(clip);
    painter.setPen(context.palette.text().color());
    const bool caret = caretShown();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF r = blockBoundingRect(block).translated(offset);
        if (block.isVisible() && r.bottom() >= clip.top() && r.top() <= clip.bottom()) {
            const QBrush background = block.blockFormat().background();
            if (background != Qt::NoBrush) {
                QRectF area = r;
                area.setWidth(std::max(r.width(), widest));
                painter.fillRect(area, background);
            }
            if (block.length() < LongLines::KeptGlyphsFrom ||
                !paintLongLinePart(painter, block, r, clip, context)) {
                QTextLayout* layout = block.layout();
                layout->draw(&painter, r.topLeft(), blockSelections(block, context), clip);
                const int cursor = context.cursorPosition - block.position();
                if (caret && cursor >= 0 && cursor < block.length())
                    layout->drawCursor(&painter, r.topLeft(), cursor, cursorWidth());
                else if (!isReadOnly() && context.cursorPosition < -1 &&
                         !layout->preeditAreaText().isEmpty())
                    // The caret inside an input method's text being composed.
                    layout->drawCursor(&painter, r.topLeft(),
                                       layout->preeditAreaPosition() - (context.cursorPosition + 2),
                                       cursorWidth());
            }
        }
        offset.ry() += r.height();
        if (offset.y() > viewportHeight)
            break;
    }
}

QList<QTextLayout::FormatRange>
TRichEdit::blockSelections(const QTextBlock& block,
                           const QAbstractTextDocumentLayout::PaintContext& context) const {
    QList<QTextLayout::FormatRange> selections;
    const int start = block.position();
    const int length = block.length();
    for (const QAbstractTextDocumentLayout::Selection& range : context.selections) {
        const int from = range.cursor.selectionStart() - start;
        const int to = range.cursor.selectionEnd() - start;
        if (from < length && to > 0 && to > from) {
            selections.append({from, to - from, range.format});
        } else if (!range.cursor.hasSelection() &&
                   range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                   block.contains(range.cursor.position())) {
            // A full-width selection marks the line of its position.
            const QTextLine line =
                block.layout()->lineForTextPosition(range.cursor.position() - start);
            QTextLayout::FormatRange o{line.textStart(), line.textLength(), range.format};
            if (o.start + o.length == length - 1)
                ++o.length; // the line break too
            selections.append(o);
        }
    }
    return selections;
}

bool TRichEdit::caretShown() const {
    return !isReadOnly() || (textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

bool TRichEdit::holdsRightToLeft(const QTextBlock& block, const QString& text) const {
    const RightToLeftSeen key{block.document(), block.blockNumber(), block.revision(),
                              block.length()};
    if (key.document == m_rtlSeen.document && key.block == m_rtlSeen.block &&
        key.revision == m_rtlSeen.revision && key.length == m_rtlSeen.length)
        return m_rtlSeen.answer;
    bool rtl = false;
    for (qsizetype i = 0; i < text.size() && !rtl; ++i) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : text.at(i).unicode();
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirAN:
            rtl = true;
            break;
        default:
            break;
        }
    }
    m_rtlSeen = key;
    m_rtlSeen.answer = rtl;
    return rtl;
}

namespace {
// More characters than any view shows across.
constexpr int MostCharactersInView = 65536;
} // namespace

// The characters in view get a small layout of their own, drawn where the
// line's own layout has them, with the same formats (the document's, the
// colours', the selection's), so that it shows exactly what Qt would. Lines
// where a part could lay out otherwise than the whole are left to Qt: text
// that runs right to left (its order on screen is not the order in the
// line), a tab in view (its stop counts from the line's start), more than one
// line in the block, an input method's text being composed, a line too wide
// for Qt's positions, and a selection or background where the line is taller
// than the part.
bool TRichEdit::paintLongLinePart(QPainter& painter, const QTextBlock& block, const QRectF& rect,
                                  const QRect& clip,
                                  const QAbstractTextDocumentLayout::PaintContext& context) {
    QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() != 1 || !layout->preeditAreaText().isEmpty())
        return false;
    const QString text = block.text();
    if (holdsRightToLeft(block, text))
        return false;
    const QTextLine line = layout->lineAt(0);
    // Some characters either side of the view, so that a glyph reaching in
    // from outside is drawn and each shown character has its neighbours.
    const qreal slack = 8 * QFontMetricsF(document()->defaultFont()).maxWidth() + 64;
    int from = line.xToCursor(clip.left() - rect.left() - slack);
    int to = line.xToCursor(clip.right() + 1 - rect.left() + slack);
    // Never between the halves of a character or before a combining mark.
    while (from > 0 && (text.at(from).isLowSurrogate() || text.at(from).isMark()))
        --from;
    while (to < text.size() && (text.at(to).isLowSurrogate() || text.at(to).isMark()))
        ++to;
    if (to <= from)
        return true; // nothing of the line is in view
    // A view is a few thousand characters wide at most. Far more means Qt's
    // positions no longer hold (past about 33 million pixels, some 4 million
    // characters, they overflow), and the line is left to Qt as it is.
    if (to - from > MostCharactersInView)
        return false;
    const QStringView part = QStringView(text).sliced(from, to - from);
    if (part.contains(u'\t'))
        return false;

    // A selection that runs on past the line's end shows so at its end.
    const int selectionEnd = to == text.size() ? to + 1 : to;
    const auto clipped = [from](int start, int length, int end, const QTextCharFormat& format,
                                QList<QTextLayout::FormatRange>& into) {
        const int s = std::max(start, from), e = std::min(start + length, end);
        if (e > s)
            into.append({s - from, e - s, format});
    };
    // The document's own formats (the Font command's), then the colours over
    // them, as the line's layout merges them.
    QList<QTextLayout::FormatRange> formats;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        clipped(fragment.position() - block.position(), fragment.length(), to,
                fragment.charFormat(), formats);
    }
    for (const QTextLayout::FormatRange& range : layout->formats())
        clipped(range.start, range.length, to, range.format, formats);
    QList<QTextLayout::FormatRange> selections;
    for (const QTextLayout::FormatRange& range : blockSelections(block, context))
        clipped(range.start, range.length, selectionEnd, range.format, selections);

    QTextLayout partLayout(part.toString(), document()->defaultFont());
    QTextOption option = layout->textOption();
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(Qt::AlignLeft);
    partLayout.setTextOption(option);
    partLayout.setFormats(formats);
    partLayout.setCacheEnabled(true);
    partLayout.beginLayout();
    QTextLine partLine = partLayout.createLine();
    partLine.setLeadingIncluded(true);
    partLayout.endLayout();

    // The whole line may hold a taller font elsewhere (a larger size from the
    // Font command, another script's font, an emoji): the part's text then
    // goes on the line's baseline, and the caret comes from the whole line.
    // Selections and backgrounds fill the height of their line, which the
    // part cannot take on: those the whole line draws.
    const bool asTall = partLine.ascent() == line.ascent() &&
                        partLine.descent() == line.descent() && partLine.height() == line.height();
    const auto fillsBackground = [](const QList<QTextLayout::FormatRange>& ranges) {
        return std::any_of(ranges.begin(), ranges.end(), [](const QTextLayout::FormatRange& r) {
            return r.format.hasProperty(QTextFormat::BackgroundBrush);
        });
    };
    if (!asTall && (fillsBackground(selections) || fillsBackground(formats)))
        return false;

    // The part's first character where the line has it.
    const QPointF at(rect.left() + line.cursorToX(from),
                     rect.top() + line.y() + line.ascent() - partLine.ascent());
    partLayout.draw(&painter, at, selections, clip);

    // The caret: where it is out of view there is nothing to draw; in view,
    // the part places it without another pass over the whole line.
    const int cursor = context.cursorPosition - block.position();
    if (caretShown() && cursor >= from && cursor <= to) {
        if (asTall)
            partLayout.drawCursor(&painter, at, cursor - from, cursorWidth());
        else
            layout->drawCursor(&painter, rect.topLeft(), cursor, cursorWidth());
    }
    return true;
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
    connect(doc, &QTextDocument::contentsChange, this, [this, doc](int from, int, int added) {
        // A line too wide to show unwrapped turns wrap back on, after the
        // change is done with: a change of wrap relays the document out, which
        // must not happen in the middle of the change.
        bool lookForTooWide = lineWrapMode() == NoWrap && !m_rewrapQueued && doc == document();
        const QTextBlock last = doc->findBlock(from + std::max(added, 0));
        for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next()) {
            LongLines::keepGlyphs(block);
            if (lookForTooWide && LongLines::tooWideUnwrapped(block)) {
                lookForTooWide = false;
                m_rewrapQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this, doc = QPointer<QTextDocument>(doc), at = block.position()] {
                        m_rewrapQueued = false;
                        if (!doc || doc != document() || lineWrapMode() != NoWrap)
                            return;
                        // The line as it is now: the text may have changed since.
                        const QTextBlock line = doc->findBlock(at);
                        if (LongLines::tooWideUnwrapped(line))
                            keepWrapped(line);
                    },
                    Qt::QueuedConnection);
            }
            if (block == last)
                break;
        }
    });
}

void TRichEdit::keepWrapped(const QTextBlock& tooWide) {
    setLineWrapMode(WidgetWidth);
    emit wrapKeptOn(tooWide.length() - 1);
}

bool TRichEdit::keepWrappedIfTooWide(const QTextDocument* doc) {
    const QTextBlock tooWide = LongLines::firstTooWideUnwrapped(doc);
    if (tooWide.isValid())
        keepWrapped(tooWide);
    return tooWide.isValid();
}

void TRichEdit::setWordWrap(bool on) {
    if (!on && keepWrappedIfTooWide(document()))
        return;
    setLineWrapMode(on ? WidgetWidth : NoWrap);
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
    // Before anything lays the new text out (the caret's move below does).
    if (lineWrapMode() == NoWrap)
        keepWrappedIfTooWide(doc);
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

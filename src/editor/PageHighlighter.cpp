#include "PageHighlighter.h"

#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextLayout>
#include <QVarLengthArray>

#include <array>
#include <climits>

namespace taviro {

using PageSyntax::Kind;
using PageSyntax::Span;

namespace {

// An edit waits for the states of the lines below it this long at most; a
// slice of the reading while idle takes about this long. Both stay well within
// a frame of a 60 Hz screen, the paint included.
constexpr qint64 kEditBudgetNs = 3'000'000;
constexpr qint64 kSliceBudgetNs = 6'000'000;
// The clock is read after about this many characters.
constexpr int kCheckEveryChars = 16 * 1024;
// How much of the page's start tells its language.
constexpr int kHeadChars = 2048;

using Ranges = QList<QTextLayout::FormatRange>;

// The stretches of `block` (block positions) whose text has a colour of its
// own, which the Font command gave it: they show that colour.
QVarLengthArray<std::pair<int, int>, 4> ownColours(const QTextBlock& block) {
    QVarLengthArray<std::pair<int, int>, 4> own;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid() && fragment.charFormat().hasProperty(QTextFormat::ForegroundBrush)) {
            const int start = fragment.position() - block.position();
            own.append({start, start + fragment.length()});
        }
    }
    return own;
}

// The colour ranges of `spans` in `block`, around its own colours.
Ranges rangesFor(const QTextBlock& block, const std::vector<Span>& spans) {
    Ranges ranges;
    const auto own = ownColours(block);
    qsizetype hole = 0;
    for (const Span& span : spans) {
        int start = span.start;
        const int end = span.start + span.length;
        while (start < end) {
            while (hole < own.size() && own[hole].second <= start)
                ++hole;
            if (hole < own.size() && own[hole].first <= start) {
                start = own[hole].second;
                continue;
            }
            const int stop = hole < own.size() ? std::min(end, own[hole].first) : end;
            ranges.append({start, stop - start, TPageHighlighter::format(span.kind)});
            start = stop;
        }
    }
    return ranges;
}

// What an input method shows while it composes lives in the layout too: its
// text is not in the block, and its formats are among the layout's.
void keepPreedit(const QTextLayout* layout, Ranges& ranges) {
    const int length = int(layout->preeditAreaText().size());
    if (length == 0)
        return;
    const int at = layout->preeditAreaPosition();
    for (QTextLayout::FormatRange& range : ranges) {
        if (range.start >= at)
            range.start += length;
        else if (range.start + range.length > at)
            range.length += length;
    }
    for (const QTextLayout::FormatRange& range : layout->formats()) {
        if (range.start >= at && range.start + range.length <= at + length)
            ranges.append(range);
    }
}

int lastPosition(const QTextDocument* doc) {
    return doc->characterCount() - 1;
}

} // namespace

TPageHighlighter::TPageHighlighter(ShownBlocks shown, QObject* parent)
    : QObject(parent), m_shown(std::move(shown)) {
    m_slices.setSingleShot(true);
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &TPageHighlighter::slice);
}

TPageHighlighter::~TPageHighlighter() = default;

QTextCharFormat TPageHighlighter::format(Kind kind) {
    // Colours only: they change no glyph's width, so a line keeps its layout.
    static const std::array<QTextCharFormat, 14> formats = [] {
        const std::array<QRgb, 14> colours = {
            0x1a4fa0, // Tag
            0x985400, // Attribute
            0x1b7a3a, // Value
            0x6e7781, // Comment
            0xb0127a, // Entity
            0x6f42c1, // Declaration
            0x1a4fa0, // Selector
            0x985400, // Property
            0x6f42c1, // AtRule
            0x8a1fa8, // Keyword
            0x1b7a3a, // String
            0x0a6c74, // Number
            0xa33d00, // Variable
            0xc4001a, // Delimiter
        };
        std::array<QTextCharFormat, 14> out;
        for (size_t i = 0; i < colours.size(); ++i)
            out[i].setForeground(QColor(colours[i]));
        return out;
    }();
    return formats[size_t(kind)];
}

void TPageHighlighter::setDocument(QTextDocument* document) {
    disconnect(m_changes);
    m_slices.stop();
    // Cursors of a document that is thrown away must not outlive it here.
    m_dirty = m_forcedTo = m_colouredFrom = m_colouredTo = QTextCursor();
    m_guessedShown = false;
    m_doc = document;
    if (!m_doc)
        return;
    m_changes =
        connect(m_doc, &QTextDocument::contentsChange, this, &TPageHighlighter::contentsChanged);
    if (!m_enabled)
        return;
    m_start = detectStart();
    markDirty(0, lastPosition(m_doc));
    readStates(kEditBudgetNs);
    colourShown();
    if (!isComplete())
        m_slices.start();
}

void TPageHighlighter::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (!m_doc)
        return;
    if (!enabled) {
        m_slices.stop();
        m_dirty = m_forcedTo = QTextCursor();
        clearColours();
        return;
    }
    // The states were not kept up while off.
    m_start = detectStart();
    markDirty(0, lastPosition(m_doc));
    readStates(kEditBudgetNs);
    colourShown();
    if (!isComplete())
        m_slices.start();
}

void TPageHighlighter::setPaused(bool paused) {
    m_paused = paused;
    if (!paused && m_enabled && m_doc && !isComplete())
        m_slices.start();
}

void TPageHighlighter::shownChanged() {
    colourShown();
}

int TPageHighlighter::detectStart() const {
    QString head;
    for (QTextBlock block = m_doc->begin(); block.isValid() && head.size() < kHeadChars;
         block = block.next()) {
        head += QStringView(block.text()).left(kHeadChars);
        head += u'\n';
    }
    return PageSyntax::startState(PageSyntax::detectLanguage(head));
}

void TPageHighlighter::markDirty(int from, int to) {
    const int last = lastPosition(m_doc);
    from = m_doc->findBlock(std::clamp(from, 0, last)).position();
    to = std::clamp(to, 0, last);
    if (m_dirty.isNull()) {
        m_dirty = QTextCursor(m_doc);
        m_dirty.setPosition(from);
        m_forcedTo = QTextCursor(m_doc);
        m_forcedTo.setPosition(to);
        return;
    }
    if (from < m_dirty.position())
        m_dirty.setPosition(from);
    if (to > m_forcedTo.position())
        m_forcedTo.setPosition(to);
}

void TPageHighlighter::contentsChanged(int from, int removed, int added) {
    if (!m_enabled || sender() != m_doc)
        return;
    QTextBlock last = m_doc->findBlock(from + added + (removed > 0 ? 1 : 0));
    if (!last.isValid())
        last = m_doc->lastBlock();
    if (from < kHeadChars) {
        // The page may have become another language.
        const int start = detectStart();
        if (start != m_start) {
            m_start = start;
            markDirty(0, 0);
        }
    }
    markDirty(from, last.position() + last.length() - 1);
    readStates(kEditBudgetNs);
    // Inside the change, so the edited line is laid out once, with its colours.
    colourShown();
    if (!isComplete())
        m_slices.start();
}

bool TPageHighlighter::readStates(qint64 budgetNs) {
    if (m_dirty.isNull())
        return true;
    QElapsedTimer timer;
    timer.start();
    QTextBlock block = m_doc->findBlock(m_dirty.position());
    const QTextBlock previous = block.previous();
    int state = previous.isValid() ? previous.userState() : m_start;
    if (state < 0)
        state = m_start;
    const int forcedTo = m_forcedTo.position();
    int read = 0;
    while (block.isValid()) {
        const QTextBlock next = block.next();
        const int before = block.userState();
        const QString text = block.text();
        // No line follows the last one, whose end state matters to none: only
        // what is coloured of it needs reading.
        state = PageSyntax::lexLine(
            next.isValid() ? QStringView(text) : QStringView(text).left(ColouredLineLength), state);
        block.setUserState(state);
        if (!next.isValid() || (next.position() > forcedTo && state == before)) {
            m_dirty = m_forcedTo = QTextCursor();
            return true;
        }
        block = next;
        read += int(text.size()) + 64;
        if (read >= kCheckEveryChars) {
            read = 0;
            if (timer.nsecsElapsed() > budgetNs) {
                m_dirty.setPosition(block.position());
                return false;
            }
        }
    }
    m_dirty = m_forcedTo = QTextCursor();
    return true;
}

void TPageHighlighter::slice() {
    if (!m_enabled || !m_doc || m_paused)
        return;
    const bool done = readStates(kSliceBudgetNs);
    if (m_guessedShown)
        colourShown();
    if (!done)
        m_slices.start();
}

void TPageHighlighter::colourShown() {
    if (!m_enabled || !m_doc || !m_shown)
        return;
    const auto [first, last] = m_shown();
    if (!first.isValid() || first.document() != m_doc)
        return;
    const int dirtyAt = m_dirty.isNull() ? INT_MAX : m_dirty.position();
    bool guessed = false;
    int guess = -1;
    int from = -1;
    int to = -1;
    std::vector<Span> spans;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const QTextBlock previous = block.previous();
        int state = previous.isValid() ? previous.userState() : m_start;
        if (block.position() >= dirtyAt) {
            // Not known yet: the line above's state, as far as it goes.
            guessed = true;
            if (guess >= 0)
                state = guess;
        }
        if (state < 0)
            state = m_start;
        spans.clear();
        const QString text = block.text();
        guess = PageSyntax::lexLine(QStringView(text).left(ColouredLineLength), state, &spans);
        Ranges ranges = rangesFor(block, spans);
        QTextLayout* layout = block.layout();
        keepPreedit(layout, ranges);
        if (ranges != layout->formats()) {
            layout->setFormats(ranges);
            if (from < 0)
                from = block.position();
            to = block.position() + block.length();
        }
        if (block == last)
            break;
    }
    m_guessedShown = guessed;
    if (from < 0)
        return;
    if (m_colouredFrom.isNull()) {
        m_colouredFrom = QTextCursor(m_doc);
        m_colouredFrom.setPosition(from);
        m_colouredTo = QTextCursor(m_doc);
        m_colouredTo.setPosition(std::min(to, lastPosition(m_doc)));
    } else {
        if (from < m_colouredFrom.position())
            m_colouredFrom.setPosition(from);
        if (to > m_colouredTo.position())
            m_colouredTo.setPosition(std::min(to, lastPosition(m_doc)));
    }
    // Lays the changed lines out again; no signal, nothing for undo.
    m_doc->markContentsDirty(from, to - from);
}

void TPageHighlighter::clearColours() {
    if (m_colouredFrom.isNull())
        return;
    const int from = m_colouredFrom.position();
    const QTextBlock last = m_doc->findBlock(m_colouredTo.position());
    int to = -1;
    for (QTextBlock block = m_doc->findBlock(from); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        Ranges kept;
        keepPreedit(layout, kept);
        if (layout->formats() != kept) {
            layout->setFormats(kept);
            to = block.position() + block.length();
        }
        if (block == last)
            break;
    }
    m_colouredFrom = m_colouredTo = QTextCursor();
    if (to > from)
        m_doc->markContentsDirty(from, to - from);
}

void TPageHighlighter::colourAsFormats(QTextDocument* document) {
    QString head;
    for (QTextBlock block = document->begin(); block.isValid() && head.size() < kHeadChars;
         block = block.next()) {
        head += QStringView(block.text()).left(kHeadChars);
        head += u'\n';
    }
    int state = PageSyntax::startState(PageSyntax::detectLanguage(head));
    QTextCursor cursor(document);
    std::vector<Span> spans;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        spans.clear();
        // As the screen shows it: a long line's start only.
        const int in = state;
        state = PageSyntax::lexLine(QStringView(text).left(ColouredLineLength), in, &spans);
        if (text.size() > ColouredLineLength)
            state = PageSyntax::lexLine(text, in);
        for (const QTextLayout::FormatRange& range : rangesFor(block, spans)) {
            cursor.setPosition(block.position() + range.start);
            cursor.setPosition(block.position() + range.start + range.length,
                               QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(range.format);
        }
    }
}

} // namespace taviro

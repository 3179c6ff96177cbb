#include "LineNumbers.h"

#include "RichEdit.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace taviro {

namespace {

// Room on either side of the numbers, in pixels.
constexpr int kPadding = 6;
// Numbers get room for this many digits at least, so that the text does not
// move sideways while the first hundred lines are typed.
constexpr int kMinimumDigits = 3;

QFont boldOf(QFont font) {
    font.setBold(true);
    return font;
}

} // namespace

TLineNumbers::TLineNumbers(TRichEdit* editor) : QWidget(editor), m_editor(editor) {
    setObjectName(QStringLiteral("LineNumbers"));
    setFont(editor->font());
    // The numbers are a view of the text, never a place to type.
    setFocusPolicy(Qt::NoFocus);
    editor->installEventFilter(this);
    editor->viewport()->installEventFilter(this);
    connect(editor, &QPlainTextEdit::blockCountChanged, this,
            qOverload<int>(&TLineNumbers::fitWidth));
    connect(editor, &TRichEdit::documentComing, this,
            [this](const QTextDocument* document) { fitWidth(document->blockCount()); });
    connect(editor, &QPlainTextEdit::updateRequest, this, &TLineNumbers::followScroll);
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, qOverload<>(&QWidget::update));
    setShown(true);
}

void TLineNumbers::setShown(bool shown) {
    setVisible(shown);
    m_width = -1;
    fitWidth();
}

QSize TLineNumbers::sizeHint() const {
    return QSize(gutterWidth(m_editor->blockCount()), 0);
}

int TLineNumbers::gutterWidth(int lines) const {
    int digits = 1;
    for (lines = std::max(1, lines); lines >= 10; lines /= 10)
        ++digits;
    digits = std::max(digits, kMinimumDigits);
    // The caret's line is bold, which may be wider.
    const QFontMetrics metrics(boldOf(font()));
    return 2 * kPadding + digits * metrics.horizontalAdvance(u'9');
}

void TLineNumbers::fitWidth() {
    fitWidth(m_editor->blockCount());
}

void TLineNumbers::fitWidth(int lines) {
    const int width = isHidden() ? 0 : gutterWidth(lines);
    if (width == m_width)
        return;
    m_width = width;
    m_editor->setViewportMargins(width, 0, 0, 0);
    placeBesideText();
}

void TLineNumbers::placeBesideText() {
    const QRect text = m_editor->viewport()->geometry();
    setGeometry(text.left() - m_width, text.top(), m_width, text.height());
}

void TLineNumbers::followScroll(const QRect& rect, int dy) {
    if (dy != 0)
        scroll(0, dy);
    else
        update(0, rect.y(), width(), rect.height());
    // A whole new view: a page may have been opened, with another line count.
    if (rect.contains(m_editor->viewport()->rect()))
        fitWidth();
}

QList<TLineNumbers::Number> TLineNumbers::shownNumbers() const {
    QList<Number> numbers;
    const int currentLine = m_editor->textCursor().blockNumber();
    const QFontMetrics metrics(font());
    const QPointF offset = m_editor->contentOffset();
    for (QTextBlock block = m_editor->firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF bounds = m_editor->blockBoundingGeometry(block).translated(offset);
        if (bounds.top() > height())
            break;
        if (!block.isVisible() || bounds.bottom() < 0)
            continue;
        // The number stands on the first row of the line, however many rows
        // word wrap gives it.
        int rowHeight = metrics.height();
        const QTextLayout* layout = block.layout();
        if (layout && layout->lineCount() > 0)
            rowHeight = qRound(layout->lineAt(0).height());
        const int top = qRound(bounds.top());
        numbers.append({block.blockNumber() + 1, QRect(0, top, m_width - kPadding, rowHeight),
                        block.blockNumber() == currentLine});
    }
    return numbers;
}

void TLineNumbers::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(width() - 1, event->rect().top(), width() - 1, event->rect().bottom());
    const QFont bold = boldOf(font());
    for (const Number& number : shownNumbers()) {
        if (!number.rect.intersects(event->rect()))
            continue;
        painter.setFont(number.current ? bold : font());
        painter.setPen(
            palette().color(number.current ? QPalette::Text : QPalette::PlaceholderText));
        painter.drawText(number.rect, Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(number.line));
    }
}

bool TLineNumbers::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::FontChange) {
        // The numbers are in the editor's font.
        setFont(m_editor->font());
        m_width = -1;
        fitWidth();
        update();
    } else if (watched == m_editor->viewport() &&
               (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeBesideText();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace taviro

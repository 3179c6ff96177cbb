#include "LongLines.h"

#include <algorithm>
#include <limits>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace taviro::LongLines {

namespace {

// The widest a line may be in Qt's 26.6 fixed point.
constexpr qreal kWidestLaidOut = qreal(std::numeric_limits<int>::max() / 64);
// Shorter lines are not looked at: even at 100 pixels a character (a font of
// some 150 points) they stay well within reach.
constexpr int kLookedAtFrom = 100000;
// Spread over the line, so a line of mixed scripts is seen as mixed.
constexpr int kSamples = 16;
constexpr int kSampleChars = 128;
// For characters wider than the samples' mean where no sample fell.
constexpr qreal kMargin = 1.5;

} // namespace

QFont shownFont(QFont font) {
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}

void keepGlyphs(const QTextBlock& block) {
    if (block.length() >= KeptGlyphsFrom) {
        QTextLayout* layout = block.layout();
        if (layout && !layout->cacheEnabled())
            layout->setCacheEnabled(true);
    }
}

bool tooWideUnwrapped(const QTextBlock& block) {
    const int length = block.length() - 1;
    if (length < kLookedAtFrom)
        return false;
    const QTextDocument* doc = block.document();
    const QFont base = doc->defaultFont();
    const QFontMetricsF metrics(base);
    // The Font command may have made any part of the line larger.
    qreal scale = 1;
    const QList<QTextLayout::FormatRange> formats = block.textFormats();
    for (const QTextLayout::FormatRange& range : formats) {
        const QFont font = range.format.font().resolve(base);
        scale = std::max(scale, QFontMetricsF(font).height() / metrics.height());
    }
    // Text averages well under two line heights a character (a CJK ideograph
    // is about one): a line that fits even so needs no closer look. This is
    // what a key in a line of a megabyte or two costs, in the usual font.
    const qreal generous = 2 * metrics.height() * scale;
    if (generous * length <= kWidestLaidOut)
        return false;
    QString sample;
    sample.reserve(kSamples * kSampleChars);
    for (int i = 0; i < kSamples; ++i) {
        const int from = block.position() + int(qint64(length - kSampleChars) * i / (kSamples - 1));
        for (int at = from; at < from + kSampleChars; ++at)
            sample += doc->characterAt(at);
    }
    const qreal estimate = metrics.horizontalAdvance(sample) / qreal(sample.size()) * length * scale;
    return estimate * kMargin > kWidestLaidOut;
}

QTextBlock firstTooWideUnwrapped(const QTextDocument* document) {
    if (document->characterCount() > kLookedAtFrom) {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (tooWideUnwrapped(block))
                return block;
        }
    }
    return QTextBlock();
}

} // namespace taviro::LongLines

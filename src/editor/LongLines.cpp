#include "LongLines.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace taviro::LongLines {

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

void keepGlyphs(QTextDocument* document, int from, int added) {
    const QTextBlock last = document->findBlock(from + std::max(added, 0));
    for (QTextBlock block = document->findBlock(from); block.isValid(); block = block.next()) {
        keepGlyphs(block);
        if (block == last)
            break;
    }
}

} // namespace taviro::LongLines

#pragma once

#include <QFont>

class QTextBlock;
class QTextDocument;

namespace taviro::LongLines {

// Qt lays a line out whole on every change of it: a key typed in a page of one
// 1 MB line makes it break, itemise and shape all of that line again. These
// keep that work as small as Qt lets it be, without changing the text.

// The font the editor's text is shown in: `font` without OpenType shaping for
// scripts that need none (Latin and the like, what a page's markup is written
// in), so that a line's glyphs come straight from the font's character map.
// Scripts that need shaping (Arabic, the Indic scripts, ...) are still shaped.
// Kerning pairs and ligatures such as "fi" are not applied, which suits source
// text, where every character should stand on its own.
QFont shownFont(QFont font);

// Lines at least this long keep their glyphs between layouts.
constexpr int KeptGlyphsFrom = 10000;

// A long line keeps the glyphs of its last layout: otherwise Qt shapes it
// whole again for every caret position, cursor blink and paint after a key.
// A change of the line drops them and the next layout makes them anew.
void keepGlyphs(const QTextBlock& block);

// Qt places the glyphs of a line in 26.6 fixed point, so a line laid out
// unwrapped overflows it past 2^25 pixels (some 33.5 million: three to four
// million characters of a page in the editor's font). Qt then draws the line's
// end over its start and puts clicks in the wrong places. Such lines are shown
// wrapped, where no row comes near that width.
//
// Whether `block` unwrapped may come near that width: its length times the
// mean advance of samples of its text, in the largest font any part of it
// has, with a margin for what the samples miss.
bool tooWideUnwrapped(const QTextBlock& block);

// The first line of `document` that is, or an invalid block.
QTextBlock firstTooWideUnwrapped(const QTextDocument* document);

} // namespace taviro::LongLines

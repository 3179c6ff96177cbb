#pragma once

#include <QString>

namespace taviro::EditorText {

// Qt's text document keeps three characters for its own structure: U+2029 is
// the break between its blocks, U+FDD0 and U+FDD1 open and close a frame. Put
// into a document as they are, each would become a line break. A page may hold
// them all the same (minified JavaScript and JSON often carry U+2029), so inside
// the editor's document each stands for a lone low surrogate that no page text
// holds: U+2029 for U+DC00, U+FDD0 for U+DC01, U+FDD1 for U+DC02. (Page text
// holds lone low surrogates only as U+DC80..U+DCFF, the bytes of a page read as
// UTF-8 that are not UTF-8.) The user sees the stand-in as the replacement
// glyph, and every way text leaves the editor turns it back.
//
// Both functions keep the length and every position of the text, and return it
// shared, without a copy, when there is nothing to turn.

// Page text as the document keeps it.
QString toDocument(const QString& text);

// The document's text as page text. `afterHighSurrogate`: the character just
// before `text` in the document is the first half of a pair, so a low surrogate
// at the start of `text` is its second half and no stand-in.
QString fromDocument(const QString& text, bool afterHighSurrogate = false);

// A stretch of the document's raw text (QTextDocument::toRawText(), where the
// break between blocks is U+2029) as page text, "\n" between lines, in one
// pass and one copy.
QString fromRawDocument(QStringView raw, bool afterHighSurrogate = false);

} // namespace taviro::EditorText

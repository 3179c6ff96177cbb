#pragma once

#include "PageSyntax.h"

#include <functional>
#include <QObject>
#include <QPointer>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

class QTextDocument;

namespace taviro {

// Syntax colours for the page an editor shows (PageSyntax tells what each
// stretch is). Like QSyntaxHighlighter it keeps each line's end state in its
// text block's user state and puts the colours into the blocks' layouts, never
// into the document: they are not saved, copied or undone, and a stretch the
// Font command formatted keeps its own colour.
//
// Unlike QSyntaxHighlighter, which colours a whole document in one go when it
// is attached and after an edit colours on synchronously until the state stops
// changing, it never holds the event loop for long on a large page:
//  - the line states are read through in slices of a few milliseconds while
//    the program is idle; an edit re-reads from its line down to where the
//    state stops changing, the part beyond a short budget in the same slices;
//  - only the lines on screen get colours, when they come into view, so a page
//    of a million lines costs no colours for lines nobody looks at. A line
//    shown before the states reach it is coloured from the state of the line
//    above, and again once the states are known.
// Only the first `ColouredLineLength` characters of a line are coloured: Qt lays
// out a line whole, and each colour change is one more piece to lay out.
class TPageHighlighter : public QObject {
    Q_OBJECT
public:
    // The first and last blocks on screen, in the document shown.
    using ShownBlocks = std::function<std::pair<QTextBlock, QTextBlock>()>;

    explicit TPageHighlighter(ShownBlocks shown, QObject* parent = nullptr);
    ~TPageHighlighter() override;

    // The document shown from now on. The previous one is left as it is: it is
    // being thrown away.
    void setDocument(QTextDocument* document);
    QTextDocument* document() const { return m_doc; }

    // Off takes the colours away from the document at once; on reads the
    // page's states afresh and colours what is shown.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    // Whether every line's state is known.
    bool isComplete() const { return m_dirty.isNull(); }

    // Paused, the states are not read on while idle: a page being opened in
    // the background is about to replace this one, and needs the processor.
    // Edits and lines coming into view are still coloured.
    void setPaused(bool paused);

    // To be called when other lines come into view (scrolling, resizing, a
    // change of word wrap): colours them.
    void shownChanged();

    static constexpr int ColouredLineLength = 20000;

    // The colour of a kind of stretch.
    static QTextCharFormat format(PageSyntax::Kind kind);

    // Puts the colours of the whole text into `document`'s own character
    // formats, except where its text has a colour of its own: for a copy of the
    // page that is printed as the screen shows it.
    static void colourAsFormats(QTextDocument* document);

private:
    void contentsChanged(int from, int removed, int added);
    // Reads the states on from the first line not known, for up to `budgetNs`;
    // true when they are all known.
    bool readStates(qint64 budgetNs);
    void slice();
    void colourShown();
    // The state the page starts in: its language, told from its start.
    int detectStart() const;
    void markDirty(int from, int to);
    void clearColours();

    ShownBlocks m_shown;
    QPointer<QTextDocument> m_doc;
    QMetaObject::Connection m_changes;
    bool m_enabled = true;
    bool m_paused = false;
    int m_start = 0;
    // The first block whose state may be wrong (null when none is), and the
    // position up to which every block must be read again, whatever its state.
    QTextCursor m_dirty;
    QTextCursor m_forcedTo;
    // Blocks from here to there may hold colours.
    QTextCursor m_colouredFrom;
    QTextCursor m_colouredTo;
    // The shown lines were coloured from guessed states.
    bool m_guessedShown = false;
    QTimer m_slices;
};

} // namespace taviro

#pragma once

#include "DocumentFile.h"

#include <atomic>
#include <functional>
#include <memory>
#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>
#include <utility>

class QPainter;
class QTextDocument;

namespace taviro {

class TPageHighlighter;

// The document's edit control. Every line of the text is one block of its text
// document, whether it was typed or loaded, so Qt's own idea of a line (word
// moves, paging, triple click, accessibility, the clipboard) is the user's.
//
// Characters the document's encoding cannot hold are turned into "?" as they
// come in (typing, input methods, paste, drop): the screen never shows what the
// file will not keep. The characters Qt's document reserves for itself are kept
// there as stand-ins (EditorText.h); every text in and out of this control
// goes through that mapping, so the rest of the program sees page text only.
class TRichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TRichEdit(QWidget* parent = nullptr);

    bool Modified() const;
    // Clearing the flag marks the text as it stands now as the saved one.
    void setModified(bool modified);

    // Formats the selection (or the caret's next text) as one undoable step.
    // Formatting is never saved: it leaves a page whose text is the saved one
    // clean, and undoing or redoing it does too.
    void applyFormatting(const QTextCharFormat& format);

    // What a fresh text document needs in order to look like this editor's own:
    // read on the GUI thread, used on any thread.
    struct DocumentSettings {
        QFont font;
        QTextOption option;
        qreal margin = 0;
    };
    DocumentSettings documentSettings() const;

    // Hands out the next slice of a text, "\n" between lines and never a CR
    // before the slice's end; an empty slice ends the text.
    using SliceSource = std::function<QString()>;

    // Lays the text `next` hands out into a new document, one block per line,
    // ready for adoptDocument(). Safe on a worker thread: the document belongs to
    // the calling thread, and nothing of it is shown yet. A set `cancel` stops
    // the work and returns null.
    static std::unique_ptr<QTextDocument> layText(const SliceSource& next,
                                                  const DocumentSettings& settings,
                                                  const std::atomic<bool>* cancel = nullptr);
    // The same for a whole text at hand.
    static std::unique_ptr<QTextDocument> layText(QStringView text,
                                                  const DocumentSettings& settings);

    // Shows `document` (made by layText, and living on this thread) in place of
    // the current text: formatting and undo history go, the caret and the view
    // are at the start, and the modified flag is clear.
    void adoptDocument(std::unique_ptr<QTextDocument> document);

    // Replaces the whole text at once; as layText followed by adoptDocument.
    void replaceText(const QString& text);

    // The whole text with "\n" between lines, every character kept as stored
    // (unlike toPlainText(), which turns no-break spaces into blanks).
    QString documentText() const;

    // The same text a piece of whole lines at a time, for a save that need not
    // hold the whole text at once. The editor must not change meanwhile.
    SliceSource textPieces() const;

    // The selected text with "\n" between lines, every character kept.
    QString selectedText() const;

    // The encoding the document is saved in; it decides which incoming characters
    // become "?" (in UTF-8 none do).
    DocumentFile::TextEncoding encoding() const { return m_encoding; }
    // The caller vouches that the text fits the new encoding, as a load in it
    // or the status line's switch makes sure.
    void setEncoding(DocumentFile::TextEncoding encoding) { m_encoding = encoding; }

    // What the page keeps of text that an edit brings in: the text itself, with
    // "?" for each character the encoding cannot hold and for each unpaired
    // surrogate (the escape of a byte comes from the page's own file only).
    // Every way of editing passes its new text through here (typing, input
    // methods, paste, drop, Replace and Replace All), so the screen never shows
    // what the file will not keep.
    QString admitted(const QString& text) const;

    // For the line-number gutter beside the text: where the shown lines are,
    // and room for it at the left of the text area.
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::contentOffset;
    using QPlainTextEdit::firstVisibleBlock;
    using QPlainTextEdit::setViewportMargins;

    // Whether the text may hold characters the encoding cannot: what the user
    // types or pastes never does, but other edits may (an undo of text typed
    // under another encoding, an accessibility tool writing into the text).
    // Every change is looked at as it happens; a save then looks through the
    // whole text only when this is set, and clears it once it has.
    bool mayHoldLacked() const { return m_mayHoldLacked; }
    void setMayHoldLacked(bool may) { m_mayHoldLacked = may; }

    // Syntax colours (PageHighlighter.h), on unless switched off. They follow
    // every document the editor is given.
    void setSyntaxColours(bool on);
    bool syntaxColours() const;
    // While a page is opened in the background, the colours of the one it
    // replaces wait (TPageHighlighter::setPaused).
    void pauseColours(bool paused);

    // With Word Wrap off, a long line is drawn from the characters in view
    // only (on by default; off draws it as Qt does, for comparison).
    void setLongLinesInPart(bool on) { m_longLinesInPart = on; }

    // Word Wrap as the user switches it. While a line is too wide for Qt to
    // lay out unwrapped (LongLines::tooWideUnwrapped), wrap stays on and
    // wrapKeptOn() says so; wrap also comes back on by itself when such a line
    // is opened, typed, pasted or enlarged with wrap off.
    void setWordWrap(bool on);
    bool wordWrap() const { return lineWrapMode() != NoWrap; }

signals:
    // `document` is about to be shown in place of the current one.
    void documentComing(const QTextDocument* document);
    // Wrap is on although the user switched it off: a line of `length`
    // characters is too wide to show unwrapped.
    void wrapKeptOn(int length);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Long lines keep their glyphs between layouts, and lines too wide to
    // show unwrapped turn wrap back on (LongLines.h).
    void watchLongLines(QTextDocument* doc);
    // Wrap on, and wrapKeptOn() for `tooWide`, a line too wide to show unwrapped.
    void keepWrapped(const QTextBlock& tooWide);
    // The same for the first line of `doc` too wide to show unwrapped; whether
    // there is one.
    bool keepWrappedIfTooWide(const QTextDocument* doc);
    bool m_rewrapQueued = false;
    // Text the user brings in, as the document keeps it: admitted(), and
    // reserved characters as their stand-ins.
    QString incoming(const QString& text) const;
    // Looks at every change of `doc` for characters the encoding cannot hold.
    void watchForLacked(QTextDocument* doc);

    DocumentFile::TextEncoding m_encoding = DocumentFile::TextEncoding::Windows1252;
    bool m_mayHoldLacked = false;

    // Undo positions (QTextDocument::availableUndoSteps()) at which the text is
    // the saved text: where it was loaded or saved, and where only formatting
    // was done since. Qt knows a single such position, so undoing a format step
    // would look like a change to it.
    void watchUndoSteps();
    void undoStepAdded();
    void modifiedFlagChanged(bool modified);
    QList<int> m_savedTextSteps;

    // The first and last blocks on screen.
    std::pair<QTextBlock, QTextBlock> shownBlocks() const;
    // Draws the part of the long `block` at `rect` (viewport coordinates)
    // inside `clip`, with its caret; false, having drawn nothing, where the
    // line needs Qt's whole-line drawing (see the definition).
    bool paintLongLinePart(QPainter& painter, const QTextBlock& block, const QRectF& rect,
                           const QRect& clip,
                           const QAbstractTextDocumentLayout::PaintContext& context);
    // The selections of `context` that fall in `block`, as Qt draws them.
    QList<QTextLayout::FormatRange>
    blockSelections(const QTextBlock& block,
                    const QAbstractTextDocumentLayout::PaintContext& context) const;
    bool m_longLinesInPart = true;
    // Whether `text`, the text of `block`, holds right-to-left text; the
    // answer for the line last asked about is kept until that line changes.
    bool holdsRightToLeft(const QTextBlock& block, const QString& text) const;
    struct RightToLeftSeen {
        const QTextDocument* document = nullptr;
        int block = -1, revision = -1, length = -1;
        bool answer = false;
    };
    mutable RightToLeftSeen m_rtlSeen;
    // Whether the caret is drawn at all: in an editable text, or where the
    // keyboard can select.
    bool caretShown() const;
    TPageHighlighter* m_colours = nullptr;
    // A new document is being shown; it is laid out at the text area's width
    // once it is, so the old one need not be laid out again meanwhile.
    bool m_adopting = false;
};

} // namespace taviro

#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

namespace taviro {

class TRichEdit;

// The gutter at the left of the editor's text that numbers its lines, in the
// editor's font, the caret's line in bold. A line is a line of the file: one
// that word wrap spreads over several rows is numbered once, on its first row.
class TLineNumbers : public QWidget {
    Q_OBJECT
public:
    explicit TLineNumbers(TRichEdit* editor);

    // Shows or hides the gutter; the text area takes the room it leaves.
    void setShown(bool shown);

    // What the gutter shows now: each number where it is drawn (in the
    // gutter's own coordinates), and whether it is the caret's line.
    struct Number {
        int line = 0;
        QRect rect;
        bool current = false;
    };
    QList<Number> shownNumbers() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int gutterWidth(int lines) const;
    // Makes room for the gutter beside the text, as wide as the largest number
    // of the text shown, or of a text of `lines` lines.
    void fitWidth();
    void fitWidth(int lines);
    void placeBesideText();
    void followScroll(const QRect& rect, int dy);

    TRichEdit* m_editor;
    int m_width = 0;
};

} // namespace taviro

#include "PageSearch.h"

#include "EditorText.h"
#include "RichEdit.h"

#include <QTextCursor>
#include <QTextDocument>

namespace taviro {

namespace {

// How many characters `a` and `b` have in common at their start and, in what
// is left, at their end; never half of a surrogate pair.
std::pair<qsizetype, qsizetype> commonEnds(QStringView a, QStringView b) {
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype start = 0;
    while (start < shorter && a[start] == b[start])
        ++start;
    if (start > 0 && a[start - 1].isHighSurrogate())
        --start;
    qsizetype end = 0;
    while (end < shorter - start && a[a.size() - 1 - end] == b[b.size() - 1 - end])
        ++end;
    if (end > 0 && a[a.size() - end].isLowSurrogate())
        --end;
    return {start, end};
}

} // namespace

PageSearch::PageSearch(TRichEdit* edit) : QObject(edit), m_edit(edit) {}

void PageSearch::takeText() {
    QTextDocument* document = m_edit->document();
    if (document != m_document) {
        // A page opened since: the document is another one.
        m_document = document;
        m_stale = true;
        m_emptyAt = -1;
        connect(document, &QTextDocument::contentsChange, this, [this, document] {
            if (document != m_document)
                return;
            m_stale = true;
            m_emptyAt = -1;
        });
    }
    if (!m_stale)
        return;
    m_text = m_edit->documentText();
    m_subject = TextSearch::searchable(m_text);
    m_stale = false;
}

void PageSearch::select(qsizetype start, qsizetype end) {
    QTextCursor cursor(m_edit->document());
    cursor.setPosition(int(start));
    cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    m_edit->setTextCursor(cursor);
    m_edit->ensureCursorVisible();
    m_emptyAt = start == end ? start : -1;
}

void PageSearch::admit(ReplaceTemplate& with) const {
    with.admitOwnText([this](const QString& text) { return m_edit->admitted(text); });
}

PageSearch::Outcome PageSearch::find(const TextSearch& search, bool forward) {
    takeText();
    const QString& text = m_subject;
    const QTextCursor cursor = m_edit->textCursor();
    Outcome outcome;
    QRegularExpressionMatch match;
    if (forward) {
        qsizetype from = cursor.selectionEnd();
        match = search.next(text, from);
        if (match.hasMatch() && match.capturedLength() == 0 && match.capturedStart() == m_emptyAt) {
            // Past the empty match found last time, a whole character on.
            from += from + 1 < text.size() && text[from].isHighSurrogate() &&
                            text[from + 1].isLowSurrogate()
                        ? 2
                        : 1;
            match = from <= text.size() ? search.next(text, from) : QRegularExpressionMatch();
        }
        if (!match.hasMatch()) {
            match = search.next(text, 0);
            outcome.wrapped = match.hasMatch();
        }
    } else {
        match = search.previous(text, cursor.selectionStart());
        if (!match.hasMatch()) {
            match = search.previous(text, text.size() + 1);
            outcome.wrapped = match.hasMatch();
        }
    }
    if (!match.hasMatch())
        return outcome;
    outcome.found = true;
    select(match.capturedStart(), match.capturedEnd());
    return outcome;
}

PageSearch::Outcome PageSearch::replace(const TextSearch& search, ReplaceTemplate with,
                                        bool& replaced) {
    replaced = false;
    takeText();
    QTextCursor cursor = m_edit->textCursor();
    const qsizetype start = cursor.selectionStart();
    const qsizetype end = cursor.selectionEnd();
    if (start != end || start == m_emptyAt) {
        const QRegularExpressionMatch match = search.exactly(m_subject, start, end);
        if (match.hasMatch()) {
            admit(with);
            const QString by = EditorText::toDocument(with.expand(match, m_text));
            cursor.beginEditBlock();
            cursor.insertText(by);
            cursor.endEditBlock();
            m_edit->setTextCursor(cursor);
            replaced = true;
            // What was put in is not searched again: an empty match replaced by
            // nothing is still there, and the next find moves on from it.
            if (by.isEmpty())
                m_emptyAt = start;
        }
    }
    return find(search, true);
}

qsizetype PageSearch::replaceAll(const TextSearch& search, ReplaceTemplate with) {
    takeText();
    admit(with);
    // Held here: the edits below make the page's own copies stale.
    const QString text = m_text;
    const QString subject = m_subject;
    QTextCursor cursor(m_edit->document());
    qsizetype count = 0;
    // How far the replacements so far have moved the text after them.
    qsizetype shift = 0;
    QRegularExpressionMatchIterator it = search.all(subject);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // One step for undo, begun only when there is something to replace.
        if (count == 0)
            cursor.beginEditBlock();
        ++count;
        const QString by = with.expand(match, text);
        const QStringView old =
            QStringView(text).sliced(match.capturedStart(), match.capturedLength());
        // Only what differs is edited: a replacement that adds to the match
        // (or takes from it) is one insertion (or removal) rather than both,
        // which on a large page halves the work of each edit.
        const auto [same, sameEnd] = commonEnds(old, by);
        const qsizetype at = match.capturedStart() + shift + same;
        cursor.setPosition(int(at));
        cursor.setPosition(int(at + old.size() - same - sameEnd), QTextCursor::KeepAnchor);
        const QString middle = EditorText::toDocument(by.sliced(same, by.size() - same - sameEnd));
        if (middle.isEmpty())
            cursor.removeSelectedText();
        else
            cursor.insertText(middle);
        shift += by.size() - match.capturedLength();
    }
    if (count > 0)
        cursor.endEditBlock();
    return count;
}

} // namespace taviro

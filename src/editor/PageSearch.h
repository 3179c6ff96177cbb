#pragma once

#include "TextSearch.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QTextDocument;

namespace taviro {

class TRichEdit;

// Find and replace in the editor's page. The search reads page text, as a save
// would write it: "\n" between lines, a no-break space as U+00A0, the
// characters Qt's document reserves as themselves. Positions in that text are
// positions in the document, so a match is selected where it was found.
class PageSearch : public QObject {
    Q_OBJECT
public:
    explicit PageSearch(TRichEdit* edit);

    struct Outcome {
        bool found = false;
        // The search passed an end of the page and went on from the other.
        bool wrapped = false;
    };

    // Selects the first match after the selection (or the last before it),
    // going round the end of the page once, and shows it.
    Outcome find(const TextSearch& search, bool forward);

    // When the selection is a match (or the caret stands where the last find
    // found an empty one), puts the replacement in its place as one step for
    // undo; then finds the next match. `replaced` tells whether it did.
    Outcome replace(const TextSearch& search, ReplaceTemplate with, bool& replaced);

    // Replaces every match in the page as one step for undo, and tells how many.
    qsizetype replaceAll(const TextSearch& search, ReplaceTemplate with);

private:
    // The page text and the same text as the search reads it, taken again
    // only after the document has changed.
    void takeText();
    void select(qsizetype start, qsizetype end);
    // The template's own text obeys the page's encoding, as typing does.
    void admit(ReplaceTemplate& with) const;

    TRichEdit* m_edit;
    QPointer<QTextDocument> m_document;
    bool m_stale = true;
    QString m_text;
    QString m_subject;
    // Where the last find selected an empty match: the next find moves on from
    // there rather than finding it again.
    qsizetype m_emptyAt = -1;
};

} // namespace taviro

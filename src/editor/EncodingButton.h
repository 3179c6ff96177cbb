#pragma once

#include "DocumentFile.h"

#include <QHash>
#include <QToolButton>

class QAction;

namespace taviro {

// The document's encoding at the right end of the status line. A click offers
// the encodings; the choice is announced, and what the document then is comes
// back through showEncoding().
class TEncodingButton : public QToolButton {
    Q_OBJECT
public:
    explicit TEncodingButton(QWidget* parent = nullptr);

    void showEncoding(DocumentFile::TextEncoding encoding);

    // The menu entry for `encoding`.
    QAction* actionFor(DocumentFile::TextEncoding encoding) const;

signals:
    void chosen(DocumentFile::TextEncoding encoding);

private:
    QHash<DocumentFile::TextEncoding, QAction*> m_actions;
};

} // namespace taviro

/*
 * A status-line button that names the document's encoding and offers all four in a popup menu.
 * Each menu entry is a checkable action in one exclusive QActionGroup, stored in m_actions by its
 * encoding. Choosing an entry only emits chosen(). The button's text, accessible name and checked
 * entry change only through showEncoding(), which the handler calls with what the document really
 * is.
 */
#include "EncodingButton.h"

#include <QActionGroup>
#include <QMenu>

namespace taviro {

using DocumentFile::TextEncoding;

TEncodingButton::TEncodingButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("EncodingButton"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setPopupMode(QToolButton::InstantPopup);
    // The style draws the menu arrow over the end of the text in so small a button.
    setStyleSheet(QStringLiteral("QToolButton { padding: 0 6px; }"
                                 "QToolButton::menu-indicator { image: none; }"));
    setToolTip(QStringLiteral("Encoding the page is saved in; click to change it"));
    setAccessibleDescription(QStringLiteral("Click to choose the encoding of the page"));

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("EncodingMenu"));
    auto* group = new QActionGroup(menu);
    const auto entry = [&](TextEncoding encoding) {
        QAction* action = menu->addAction(DocumentFile::encodingName(encoding));
        action->setCheckable(true);
        group->addAction(action);
        // The encoding is captured by value, so each entry announces its own choice even after the
        // constructor's loop ends.
        connect(action, &QAction::triggered, this, [this, encoding] { emit chosen(encoding); });
        return action;
    };
    for (const TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Windows1252,
                                        TextEncoding::Utf16LE, TextEncoding::Utf16BE})
        m_actions.insert(encoding, entry(encoding));
    setMenu(menu);
    // Starts on Windows-1252, the DocumentFormat default, until the owner reports otherwise.
    showEncoding(TextEncoding::Windows1252);
}

void TEncodingButton::showEncoding(TextEncoding encoding) {
    const QString name = DocumentFile::encodingName(encoding);
    setText(name);
    // A screen reader says what the button is as well as what it shows.
    setAccessibleName(QStringLiteral("Encoding: %1").arg(name));
    // The action group is exclusive, so this also unchecks the entry checked before.
    actionFor(encoding)->setChecked(true);
}

QAction* TEncodingButton::actionFor(TextEncoding encoding) const {
    // The constructor adds all four encodings, so this never returns null.
    return m_actions.value(encoding);
}

} // namespace taviro

// The document's encoding: what load, New and the status line's choice set, and
// what every save of the document uses.

#include "Application.h"
#include "EditorText.h"
#include "EncodingButton.h"
#include "Exceptions.h"
#include "Guard.h"
#include "MainForm.h"
#include "Prompts.h"
#include "RichEdit.h"

#include <QAbstractUndoItem>
#include <QPointer>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace taviro {

using DocumentFile::DocumentFormat;
using DocumentFile::TextEncoding;

namespace {

// How many of the characters an encoding lacks a question names.
constexpr int kNamedCharacters = 5;

// A character as the user can recognise it in a message: itself when it is
// visible, its number otherwise, and an escaped byte as that byte.
QString characterName(char32_t c) {
    if (c >= 0xDC80 && c <= 0xDCFF)
        return QStringLiteral("byte 0x") + QString::number(uint(c - 0xDC00), 16).toUpper();
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return QString::fromUcs4(&c, 1);
    default:
        return QStringLiteral("U+") +
               QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
    }
}

// "Windows-1252 cannot hold 3 characters of this page: Ж у к. They will become
// "?". " followed by `question`.
QString lackedQuestion(TextEncoding encoding, const DocumentFile::LackedCharacters& lacked,
                       const QString& question) {
    const QList<char32_t>& characters = lacked.characters();
    QStringList names;
    for (qsizetype i = 0; i < characters.size() && i < kNamedCharacters; ++i)
        names << characterName(characters[i]);
    QString list = names.join(u' ');
    if (characters.size() > kNamedCharacters)
        list += QStringLiteral(" and %1 more").arg(characters.size() - kNamedCharacters);
    const bool one = lacked.count() == 1;
    return QStringLiteral("%1 cannot hold %2 %3 of this page: %4. %5 will become \"?\". %6")
        .arg(DocumentFile::encodingName(encoding))
        .arg(lacked.count())
        .arg(one ? QStringLiteral("character") : QStringLiteral("characters"), list,
             one ? QStringLiteral("It") : QStringLiteral("They"), question);
}

// The encoding switch as a step of the undo history, together with the "?"
// it put in: undo takes the text and the encoding back as one, so the screen
// and the next save never disagree.
class EncodingSwitch : public QAbstractUndoItem {
public:
    EncodingSwitch(TMainForm* form, DocumentFormat before, DocumentFormat after)
        : m_form(form), m_before(before), m_after(after) {}
    void undo() override {
        if (m_form)
            m_form->setDocumentFormat(m_before);
    }
    void redo() override {
        if (m_form)
            m_form->setDocumentFormat(m_after);
    }

private:
    QPointer<TMainForm> m_form;
    DocumentFormat m_before;
    DocumentFormat m_after;
};

} // namespace

void TMainForm::setUpEncodingChoice() {
    EncodingButton = new TEncodingButton(StatusLine);
    // A permanent widget: the menu hints written to the line never cover it.
    StatusLine->addPermanentWidget(EncodingButton);
    connect(EncodingButton, &TEncodingButton::chosen, this, [this](TextEncoding encoding) {
        // A command like any other: none starts while a page loads.
        if (!CommandHold::active())
            runGuarded([&] { ChooseEncoding(encoding); });
        // A question cancelled or a failed read leaves the document as it was.
        EncodingButton->showEncoding(m_format.encoding);
    });
    setDocumentFormat(DocumentFile::newDocumentFormat());
}

void TMainForm::setDocumentFormat(const DocumentFile::DocumentFormat& format) {
    m_format = format;
    RichEdit1->setEncoding(format.encoding);
    EncodingButton->showEncoding(format.encoding);
}

void TMainForm::ChooseEncoding(TextEncoding encoding) {
    if (encoding == m_format.encoding)
        return;
    if (m_documentName.isEmpty()) {
        // Nothing to read again: the next save uses the new encoding, and the
        // text loses at once, after a question, what that encoding will not keep.
        const DocumentFormat after = DocumentFile::formatFor(encoding);
        if (!replaceLacked(encoding, QStringLiteral("Change the encoding?"), &after))
            return;
        setDocumentFormat(after);
        return;
    }
    // The file is read again in the chosen encoding, which would drop the changes.
    PromptSaveChanges();
    loadPage(m_documentPath, encoding);
}

void TMainForm::keepOnlyWhatTheEncodingHolds() {
    if (!RichEdit1->mayHoldLacked())
        return;
    if (!replaceLacked(m_format.encoding, QStringLiteral("Save anyway?"), nullptr))
        Abort();
    RichEdit1->setMayHoldLacked(false);
}

bool TMainForm::replaceLacked(TextEncoding encoding, const QString& question,
                              const DocumentFormat* switchTo) {
    DocumentFile::LackedCharacters lacked(encoding);
    const TRichEdit::SliceSource pieces = RichEdit1->textPieces();
    for (QString piece = pieces(); !piece.isEmpty(); piece = pieces())
        lacked.add(piece);
    if (lacked.count() == 0)
        return true;

    MessageRequest box;
    box.owner = this;
    box.text = lackedQuestion(encoding, lacked, question);
    box.caption = Application().Title;
    box.buttons = MsgButtons::YesNo;
    box.icon = MsgIcon::Question;
    box.defaultButton = MsgResult::No;
    if (prompts().messageBox(box) != MsgResult::Yes)
        return false;

    QTextDocument* document = RichEdit1->document();
    QTextCursor cursor(document);
    // One step for undo.
    cursor.beginEditBlock();
    // From the end, so that a replacement never moves what is still to come.
    for (QTextBlock block = document->lastBlock(); block.isValid(); block = block.previous()) {
        const QString text = EditorText::fromDocument(block.text());
        for (qsizetype i = text.size() - 1; i >= 0; --i) {
            // The start of the character that ends at `i`.
            const qsizetype start =
                text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate() ? i - 1
                                                                                         : i;
            if (DocumentFile::lackedAt(text, start, encoding) > 0) {
                cursor.setPosition(block.position() + int(start));
                cursor.setPosition(block.position() + int(i) + 1, QTextCursor::KeepAnchor);
                cursor.insertText(QStringLiteral("?"));
            }
            i = start;
        }
    }
    if (switchTo)
        document->appendUndoItem(new EncodingSwitch(this, m_format, *switchTo));
    cursor.endEditBlock();
    return true;
}

} // namespace taviro

// The View menu: line numbers beside the text and syntax colours, both on until
// the user turns them off, and remembered beside the font preferences.

#include "Exceptions.h"
#include "LineNumbers.h"
#include "MainForm.h"
#include "RichEdit.h"
#include "RsRegistry.h"
#include "ui_MainForm.h"

namespace taviro {

namespace {

const QString kViewKey = QStringLiteral("view");
const QString kLineNumbersValue = QStringLiteral("lineNumbers");
const QString kSyntaxColoursValue = QStringLiteral("syntaxColours");

const QString kWrapKeptOn =
    QStringLiteral("Word Wrap is on: a line of %L1 characters is too long to show unwrapped.");

} // namespace

void TMainForm::setUpView() {
    LineNumbers1 = ui->LineNumbers1;
    SyntaxColours1 = ui->SyntaxColours1;
    LineNumbers = new TLineNumbers(RichEdit1);
    // The gutter follows the switch however it is set: by the user, or by
    // the stored preference at start-up.
    connect(LineNumbers1, &QAction::toggled, LineNumbers, &TLineNumbers::setShown);
    LineNumbers->setShown(LineNumbers1->isChecked());
    connect(SyntaxColours1, &QAction::toggled, RichEdit1, &TRichEdit::setSyntaxColours);
    RichEdit1->setSyntaxColours(SyntaxColours1->isChecked());
    // Word Wrap (Edit menu) refused, or back on by itself: the user is told
    // why the page does not look as they asked.
    connect(RichEdit1, &TRichEdit::wrapKeptOn, this,
            [this](int length) { StatusLine->showMessage(kWrapKeptOn.arg(length)); });
}

void TMainForm::applyStoredView() {
    try {
        ApplyViewPreferences();
    } catch (const Exception&) {
        // No preference stored, or none readable: both stay on. A store that
        // cannot be read has been reported by the font preferences already.
    }
}

void TMainForm::ApplyViewPreferences() {
    // Anything but "0" leaves a switch on, the way it was designed.
    const auto read = [this](const QString& value) {
        reg->TargetKey = kViewKey;
        reg->TargetValue = value;
        return reg->ReadString() != QLatin1String("0");
    };
    const bool lineNumbers = read(kLineNumbersValue);
    const bool syntaxColours = read(kSyntaxColoursValue);
    LineNumbers1->setChecked(lineNumbers);
    SyntaxColours1->setChecked(syntaxColours);
}

void TMainForm::storeViewSwitch(const QString& value, bool on) {
    reg->TargetKey = kViewKey;
    reg->TargetValue = value;
    reg->WriteString(on ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMainForm::LineNumbers1Click() {
    storeViewSwitch(kLineNumbersValue, LineNumbers1->isChecked());
}

void TMainForm::SyntaxColours1Click() {
    storeViewSwitch(kSyntaxColoursValue, SyntaxColours1->isChecked());
}

} // namespace taviro

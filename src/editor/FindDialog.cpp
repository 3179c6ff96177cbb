#include "FindDialog.h"

#include "ui_FindDialog.h"

#include <algorithm>
#include <QLayout>
#include <QScreen>

namespace taviro {

TFindDialog::TFindDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TFindDialog>()) {
    ui->setupUi(this);
    FindText = ui->FindText;
    ReplaceText = ui->ReplaceText;
    MatchCase = ui->MatchCase;
    WholeWord = ui->WholeWord;
    RegularExpression = ui->RegularExpression;
    FindNextButton = ui->FindNextButton;
    FindPreviousButton = ui->FindPreviousButton;
    ReplaceButton = ui->ReplaceButton;
    ReplaceAllButton = ui->ReplaceAllButton;
    CloseButton = ui->CloseButton;
    Message = ui->Message;
    // It stays open while the user goes on in the page.
    setModal(false);

    connect(FindNextButton, &QPushButton::clicked, this, &TFindDialog::findNextClicked);
    connect(FindPreviousButton, &QPushButton::clicked, this, &TFindDialog::findPreviousClicked);
    connect(ReplaceButton, &QPushButton::clicked, this, &TFindDialog::replaceClicked);
    connect(ReplaceAllButton, &QPushButton::clicked, this, &TFindDialog::replaceAllClicked);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    // A message is about what was searched for; once that changes it is stale.
    connect(FindText, &QLineEdit::textChanged, this, &TFindDialog::fieldsChanged);
    connect(ReplaceText, &QLineEdit::textChanged, this, [this] { say(QString()); });
    for (QCheckBox* box : {MatchCase, WholeWord, RegularExpression})
        connect(box, &QCheckBox::toggled, this, &TFindDialog::fieldsChanged);
    fieldsChanged();
}

TFindDialog::~TFindDialog() = default;

void TFindDialog::showFor(Mode mode, const QString& seed) {
    m_mode = mode;
    const bool replacing = mode == Mode::Replace;
    setWindowTitle(replacing ? QStringLiteral("Replace") : QStringLiteral("Find"));
    ui->ReplaceLabel->setVisible(replacing);
    ReplaceText->setVisible(replacing);
    ReplaceButton->setVisible(replacing);
    ReplaceAllButton->setVisible(replacing);
    if (!seed.isEmpty())
        FindText->setText(seed);
    say(QString());
    // The shown rows decide the size: a Find after a Replace is shorter.
    layout()->activate();
    adjustSize();
    show();
    raise();
    activateWindow();
    FindText->setFocus();
    FindText->selectAll();
    // Enter in the field finds the next match. Showing the dialog again gave
    // the focus back, for a moment, to the button last used (Close, Replace
    // All), which made that button the one Enter presses.
    FindNextButton->setDefault(true);
}

void TFindDialog::stayClearOf(const QRect& area) {
    if (!isVisible())
        return;
    // The frame counts: a title bar over the match hides it as well.
    const QRect frame = frameGeometry();
    if (!frame.intersects(area))
        return;
    const QRect screenArea = screen()->availableGeometry();
    // A line's height of room between the match and the dialog.
    const int gap = area.height();
    int top = frame.top();
    if (area.bottom() + gap + frame.height() <= screenArea.bottom())
        top = area.bottom() + gap;
    else if (area.top() - gap - frame.height() >= screenArea.top())
        top = area.top() - gap - frame.height();
    else
        return;
    // move() places the frame's top left corner.
    move(frame.left(), top);
}

QString TFindDialog::findText() const {
    return FindText->text();
}

QString TFindDialog::replaceText() const {
    return ReplaceText->text();
}

SearchOptions TFindDialog::options() const {
    SearchOptions options;
    options.matchCase = MatchCase->isChecked();
    options.wholeWord = WholeWord->isChecked();
    options.regularExpression = RegularExpression->isChecked();
    return options;
}

void TFindDialog::say(const QString& message) {
    Message->setText(message);
    // A long message (a pattern's error) wraps onto more lines than the
    // dialog had room for when it was sized: it grows to show all of them.
    if (isVisible()) {
        layout()->activate();
        const int needed = std::max(heightForWidth(width()), sizeHint().height());
        if (needed > height())
            resize(width(), needed);
    }
}

QString TFindDialog::message() const {
    return Message->text();
}

void TFindDialog::sayPatternError(const QString& message, qsizetype offset) {
    say(message);
    if (offset >= 0) {
        FindText->setFocus();
        FindText->setCursorPosition(int(offset));
    }
}

void TFindDialog::fieldsChanged() {
    say(QString());
    // Nothing to look for: every search would match everywhere.
    const bool any = !FindText->text().isEmpty();
    for (QPushButton* button :
         {FindNextButton, FindPreviousButton, ReplaceButton, ReplaceAllButton})
        button->setEnabled(any);
}

} // namespace taviro

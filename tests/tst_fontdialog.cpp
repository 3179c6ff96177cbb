// The real font dialog, with its colour choice, as the Font command shows it.

#include "Application.h"
#include "FontDialog.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "Prefs.h"
#include "RichEdit.h"
#include "TestMain.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

class FontDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any test; the title is set on the object returned by Application().
    void initTestCase() { Application().Title = "Taviro"; }
    // Clears stored preferences before every test function, so each form starts from the default
    // face and size unless the test writes its own.
    void init() { Prefs::clear(); }
    void filledFromSelectionAndConfirmed();
    void cancelledLeavesTextAsItWas();
    void enterInTheSizeBoxConfirms();
    void colourFromElsewhereIsOffered();
    void opensOnTheFormatsStyle_data();
    void opensOnTheFormatsStyle();
    void sizeChangeKeepsThePlainStyle();
    void faceOrSizeAloneKeepsTheStyle_data();
    void faceOrSizeAloneKeepsTheStyle();
    void pickedStyleGoesToTheNextFace();
};

void FontDialogTest::filledFromSelectionAndConfirmed() {
    TMainForm form;
    form.show();
    form.RichEdit1->replaceText("pick me");
    form.RichEdit1->selectAll();

    QFont offered;
    QColor offeredColor;
    // The handler is registered before the Font1 action is triggered. It first records what the
    // dialog offers, then sets a new face, size, underline and colour and presses OK.
    const auto answer = whenModal<TFontDialog>([&](TFontDialog* d) {
        offered = d->fontPanel()->currentFont();
        offeredColor = d->colorBox()->currentData().value<QColor>();
        QFont f("DejaVu Serif");
        f.setPointSize(16);
        f.setUnderline(true);
        d->fontPanel()->setCurrentFont(f);
        d->colorBox()->setCurrentIndex(d->colorBox()->findText("Navy"));
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    form.findChild<QAction*>("Font1")->trigger();

    // The dialog opens on the editor's own font and text colour, not on a stored choice.
    QCOMPARE(offered.family(), form.RichEdit1->font().family());
    // With nothing stored, the expected size is 13 times 72 divided by the editor's vertical DPI,
    // rounded. At 96 DPI that is 9.75, which rounds to 10.
    QCOMPARE(offered.pointSize(), qRound(13 * 72.0 / form.RichEdit1->logicalDpiY()));
    QCOMPARE(offeredColor, form.RichEdit1->palette().color(QPalette::Text));

    QTextCursor c(form.RichEdit1->document());
    // Position 2 is inside the selected text "pick me", so its character format shows what OK
    // applied to the selection.
    c.setPosition(2);
    QCOMPARE(c.charFormat().font().family(), QString("DejaVu Serif"));
    QCOMPARE(c.charFormat().font().pointSize(), 16);
    QVERIFY(c.charFormat().font().underline());
    // The expected value is RGB 0, 0, 128, the colour chosen through the box entry named Navy.
    QCOMPARE(c.charFormat().foreground().color(), QColor(0x00, 0x00, 0x80));
    // The picked face and size are also stored, as text, under the keys "font" and "size".
    QCOMPARE(Prefs::read("font"), QString("DejaVu Serif"));
    QCOMPARE(Prefs::read("size"), QString("16"));
    // Only the look changed: the text is as clean as it was.
    QVERIFY(!form.RichEdit1->Modified());
}

void FontDialogTest::cancelledLeavesTextAsItWas() {
    TMainForm form;
    form.show();
    form.RichEdit1->replaceText("stay");
    form.RichEdit1->selectAll();
    const auto answer = whenModal<TFontDialog>([](TFontDialog* d) {
        QFont f("DejaVu Serif");
        f.setPointSize(30);
        // A 30-point font is set so that, if cancel leaked through, position 2 would carry a size.
        d->fontPanel()->setCurrentFont(f);
        // Esc where the user is: in the font panel's name box.
        QTest::keyClick(d->fontPanel()->focusWidget() ? d->fontPanel()->focusWidget() : d,
                        Qt::Key_Escape);
        rejectIfStillOpen(d);
        // The dialog must be hidden by the time the handler returns.
        QVERIFY(!d->isVisible());
    });
    form.findChild<QAction*>("Font1")->trigger();
    QTextCursor c(form.RichEdit1->document());
    c.setPosition(2);
    // Cancel leaves the character with no point-size property at all, not merely the old size.
    QVERIFY(!c.charFormat().hasProperty(QTextFormat::FontPointSize));
    // The stored size stays the default derived from the DPI, because cancel writes nothing.
    QCOMPARE(Prefs::read("size"),
             QString::number(qRound(13 * 72.0 / form.RichEdit1->logicalDpiY())));
    // No modal widget may remain open once the action has returned.
    QVERIFY(!QApplication::activeModalWidget());
}

void FontDialogTest::enterInTheSizeBoxConfirms() {
    TMainForm form;
    form.show();
    form.RichEdit1->replaceText("big");
    form.RichEdit1->selectAll();
    const auto answer = whenModal<TFontDialog>([](TFontDialog* d) {
        QLineEdit* size = nullptr;
        // The loop keeps the last line edit that has a validator, not the first.
        for (QLineEdit* e : d->fontPanel()->findChildren<QLineEdit*>()) {
            if (e->validator())
                size = e; // the size box is the one that takes numbers only
        }
        QVERIFY(size);
        size->setFocus();
        size->selectAll();
        // Selecting everything first makes the typed "22" replace the old size instead of adding
        // to it.
        QTest::keyClicks(size, "22");
        // Return in the size box must act as OK: the checks below expect size 22 stored and
        // applied.
        QTest::keyClick(size, Qt::Key_Return);
        rejectIfStillOpen(d);
        QVERIFY(!d->isVisible());
    });
    form.findChild<QAction*>("Font1")->trigger();
    QCOMPARE(Prefs::read("size"), QString("22"));
    QTextCursor c(form.RichEdit1->document());
    c.setPosition(1);
    QCOMPARE(c.charFormat().font().pointSize(), 22);
}

void FontDialogTest::colourFromElsewhereIsOffered() {
    TFontDialog dialog;
    // The colour 0x123456 has no named entry in the box, yet choice() must still return it
    // unchanged.
    dialog.setChoice({QFont("DejaVu Sans"), QColor(0x12, 0x34, 0x56)});
    QCOMPARE(dialog.choice().color, QColor(0x12, 0x34, 0x56));
    // A colour that does have a name makes the box select that entry, here "Red".
    dialog.setChoice({QFont("DejaVu Sans"), QColor(Qt::red)});
    QCOMPARE(dialog.colorBox()->currentText(), QString("Red"));
    QCOMPARE(dialog.choice().color, QColor(Qt::red));
}

void FontDialogTest::opensOnTheFormatsStyle_data() {
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("style");
    // DejaVu Serif lists "Condensed Italic" first; a plain format is its "Book".
    QTest::newRow("plain") << false << false << "Book";
    QTest::newRow("bold") << true << false << "Bold";
    QTest::newRow("italic") << false << true << "Italic";
    QTest::newRow("bold italic") << true << true << "Bold Italic";
}

void FontDialogTest::opensOnTheFormatsStyle() {
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QString, style);
    // These stored values are read when the form is built, which is why the next check finds
    // DejaVu Serif as the editor's font.
    Prefs::write("font", "DejaVu Serif");
    Prefs::write("size", "12");
    TMainForm form;
    form.show();
    QCOMPARE(form.RichEdit1->font().family(), QString("DejaVu Serif"));
    form.RichEdit1->replaceText("abc");
    form.RichEdit1->moveCursor(QTextCursor::End);
    // A plain row merges nothing, so the current format stays empty as it was after the text was
    // set.
    if (bold || italic) {
        QTextCharFormat look;
        look.setFontWeight(bold ? QFont::Bold : QFont::Normal);
        look.setFontItalic(italic);
        form.RichEdit1->mergeCurrentCharFormat(look);
    }
    // The cursor sits at the end of "abc", so this is the format that newly typed text would
    // receive.
    const QTextCharFormat before = form.RichEdit1->currentCharFormat();

    QFont offered;
    const auto answer = whenModal<TFontDialog>([&](TFontDialog* d) {
        offered = d->fontPanel()->currentFont();
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    form.findChild<QAction*>("Font1")->trigger();

    QCOMPARE(offered.styleName(), style);
    QCOMPARE(offered.italic(), italic);
    QCOMPARE(offered.weight(), bold ? QFont::Bold : QFont::Normal);
    // OK without a change changes nothing, and new text looks like the old.
    QCOMPARE(form.RichEdit1->currentCharFormat(), before);
    // "de" is typed after OK; position 5 is the end of "abcde", so the cursor reads the format of
    // the last typed character.
    QTest::keyClicks(form.RichEdit1, "de");
    QTextCursor c(form.RichEdit1->document());
    c.setPosition(5);
    QCOMPARE(c.charFormat().font().italic(), italic);
    QCOMPARE(c.charFormat().font().bold(), bold);
    // Typed text carries weight and italic only, never a named style from the panel.
    QVERIFY(c.charFormat().font().styleName().isEmpty());
    QCOMPARE(form.RichEdit1->documentText(), QString("abcde"));
}

void FontDialogTest::sizeChangeKeepsThePlainStyle() {
    Prefs::write("font", "DejaVu Serif");
    Prefs::write("size", "12");
    TMainForm form;
    form.show();
    // Only the point size is changed; face and style are kept as the panel opened them.
    const auto answer = whenModal<TFontDialog>([&](TFontDialog* d) {
        QFont f = d->fontPanel()->currentFont();
        f.setPointSize(20);
        d->fontPanel()->setCurrentFont(f);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    form.findChild<QAction*>("Font1")->trigger();
    QTest::keyClicks(form.RichEdit1, "new");
    QTextCursor c(form.RichEdit1->document());
    c.setPosition(2);
    const QFont typed = c.charFormat().font();
    QCOMPARE(typed.pointSize(), 20);
    QVERIFY(!typed.italic());
    QCOMPARE(typed.weight(), QFont::Normal);
    // Since DejaVu Serif lists a condensed style first, this check catches a plain start that
    // falls to that first entry.
    QVERIFY(!typed.styleName().contains("Condensed"));
}

namespace {

// The panel's list that offers `entry` (a face, or a style of the face shown).
QListView* listOffering(QFontDialog* panel, const QString& entry) {
    // Returns the first list view whose string model contains `entry`, or null when none does.
    for (QListView* view : panel->findChildren<QListView*>()) {
        const auto* model = qobject_cast<QStringListModel*>(view->model());
        if (model && model->stringList().contains(entry))
            return view;
    }
    return nullptr;
}

// Clicks `entry` in the panel's list of faces or styles, as the user picks one.
void clickEntry(QFontDialog* panel, const QString& entry) {
    QListView* list = listOffering(panel, entry);
    QVERIFY(list);
    const auto* model = static_cast<QStringListModel*>(list->model());
    // The cast to int is needed because indexOf returns a size type, while index() takes an int
    // row.
    const QModelIndex index = model->index(int(model->stringList().indexOf(entry)));
    // The row is scrolled into view first, so its visual rectangle lies inside the viewport and
    // the click lands on it.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    // The click must make the clicked row current, which proves the panel received the pick.
    QCOMPARE(list->currentIndex(), index);
}

// Types `points` into the panel's size box, as the user does.
void typeSize(QFontDialog* panel, int points) {
    // As in enterInTheSizeBoxConfirms, the last line edit with a validator is taken as the size
    // box.
    QLineEdit* size = nullptr;
    for (QLineEdit* e : panel->findChildren<QLineEdit*>()) {
        if (e->validator())
            size = e; // the size box is the one that takes numbers only
    }
    QVERIFY(size);
    size->setFocus();
    size->selectAll();
    QTest::keyClicks(size, QString::number(points));
}

} // namespace

void FontDialogTest::faceOrSizeAloneKeepsTheStyle_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("newFace");
    QTest::addColumn<int>("newSize");

    // DejaVu Sans and Sans Mono call their slanted styles "Oblique", Serif
    // "Italic", and Sans lists "Oblique" first. The design font (no stored face;
    // Impact is missing, so the desktop's general font) has styles named
    // "Normal" and "Italic", which no DejaVu face has.
    struct Start {
        const char* name;
        bool bold;
        bool italic;
    };
    // Each of the four starting styles is combined with each of the four face pairs below.
    const Start starts[] = {
        {"regular", false, false},
        {"bold", true, false},
        {"italic", false, true},
        {"bold italic", true, true},
    };
    // Each pair holds a starting face and the face to switch to. An empty first entry leaves no
    // face stored, so the form starts on its design font.
    const char* faces[][2] = {
        {"", "DejaVu Serif"},
        {"DejaVu Sans", "DejaVu Serif"},
        {"DejaVu Serif", "DejaVu Sans Mono"},
        {"DejaVu Sans Mono", "DejaVu Sans"},
    };
    for (const Start& s : starts) {
        for (const auto& pair : faces) {
            // An empty starting face is labelled "design font" in the row name.
            const char* from = *pair[0] ? pair[0] : "design font";
            // Each start and face pair gives two rows, 32 in all. The face-only row passes size 0,
            // meaning the size is left alone, and the size-only row passes no new face and size
            // 19.
            QTest::addRow("%s %s, face only -> %s", s.name, from, pair[1])
                << pair[0] << s.bold << s.italic << pair[1] << 0;
            QTest::addRow("%s %s, size only", s.name, from)
                << pair[0] << s.bold << s.italic << QString() << 19;
        }
    }
}

void FontDialogTest::faceOrSizeAloneKeepsTheStyle() {
    QFETCH(QString, face);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QString, newFace);
    QFETCH(int, newSize);
    // Preferences are written only for rows with a stored face; the design-font rows keep the
    // cleared defaults.
    if (!face.isEmpty()) {
        Prefs::write("font", face);
        Prefs::write("size", "12");
    }
    TMainForm form;
    form.show();
    const QString startFace = form.RichEdit1->font().family();
    // The expected starting size is the DPI-derived default when no face is stored, else the
    // stored 12.
    const int startPoints = face.isEmpty() ? qRound(13 * 72.0 / form.RichEdit1->logicalDpiY()) : 12;
    // The stored face must actually be the editor's font, or the row would test the wrong start.
    if (!face.isEmpty())
        QCOMPARE(startFace, face);
    form.RichEdit1->replaceText("some text");
    form.RichEdit1->selectAll();
    QTextCharFormat look;
    look.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    look.setFontItalic(italic);
    form.RichEdit1->mergeCurrentCharFormat(look);

    QFont shown;
    const auto answer = whenModal<TFontDialog>([&](TFontDialog* d) {
        // A face row clicks the new face in the list; a size row types the new size. The other
        // value stays as the panel showed it.
        if (!newFace.isEmpty())
            clickEntry(d->fontPanel(), newFace);
        else
            typeSize(d->fontPanel(), newSize);
        shown = d->fontPanel()->currentFont();
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        rejectIfStillOpen(d);
    });
    form.findChild<QAction*>("Font1")->trigger();
    QVERIFY(!QApplication::activeModalWidget());
    if (!newFace.isEmpty()) {
        // Every DejaVu face has all four styles: the panel shows the one kept.
        QCOMPARE(shown.family(), newFace);
        QCOMPARE(shown.weight(), bold ? QFont::Bold : QFont::Normal);
        QCOMPARE(shown.italic(), italic);
    }

    // Positions 1 and 8 fall in the first and last words of "some text", both inside the
    // selection.
    for (int at : {1, 8}) {
        QTextCursor c(form.RichEdit1->document());
        c.setPosition(at);
        // resolve() fills any property the character format leaves unset from the editor's font.
        // That is how face and size come out right where only weight and italic were merged.
        const QFont result = c.charFormat().font().resolve(form.RichEdit1->font());
        QCOMPARE(result.family(), newFace.isEmpty() ? startFace : newFace);
        // A newSize of 0 marks a face-only row, which must keep the starting size.
        QCOMPARE(result.pointSize(), newSize ? newSize : startPoints);
        QCOMPARE(result.weight(), bold ? QFont::Bold : QFont::Normal);
        QCOMPARE(result.italic(), italic);
        QVERIFY(!result.styleName().contains("Condensed"));
    }
}

void FontDialogTest::pickedStyleGoesToTheNextFace() {
    Prefs::write("font", "DejaVu Serif");
    Prefs::write("size", "12");
    TMainForm form;
    form.show();
    form.RichEdit1->replaceText("plain");
    form.RichEdit1->selectAll();
    QFont shown;
    const auto answer = whenModal<TFontDialog>([&](TFontDialog* d) {
        // The style is picked before the face, so the test checks that the chosen style carries
        // over to a face that names it differently.
        clickEntry(d->fontPanel(), "Bold Italic");
        clickEntry(d->fontPanel(), "DejaVu Sans");
        shown = d->fontPanel()->currentFont();
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        rejectIfStillOpen(d);
    });
    form.findChild<QAction*>("Font1")->trigger();
    // DejaVu Sans names it "Bold Oblique".
    QCOMPARE(shown.styleName(), QString("Bold Oblique"));
    QTextCursor c(form.RichEdit1->document());
    // Position 3 is inside "plain", which was selected before the dialog opened.
    c.setPosition(3);
    const QFont result = c.charFormat().font();
    QCOMPARE(result.family(), QString("DejaVu Sans"));
    QCOMPARE(result.weight(), QFont::Bold);
    QVERIFY(result.italic());
}

TAVIRO_TEST_MAIN(FontDialogTest)
#include "tst_fontdialog.moc"

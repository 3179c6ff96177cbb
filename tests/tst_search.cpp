// Find, Replace and Go to Line, through the Search menu and the dialog the user
// works with; and the rule that every way of bringing text into the page keeps
// only what the page's encoding holds.

#include "Application.h"
#include "FindDialog.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UserInput.h"

#include <QCheckBox>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;
using DocumentFile::TextEncoding;

Q_DECLARE_METATYPE(taviro::DocumentFile::TextEncoding)

namespace {

const QString kWrappedToTop =
    QStringLiteral("Passed the end of the page; searched on from the top");
const QString kWrappedToBottom =
    QStringLiteral("Passed the start of the page; searched on from the bottom");

// The dialog's fields as a user fills them in; `flags` names the boxes to tick:
// "case", "word", "regex".
void fillIn(TFindDialog* dialog, const QString& find, const QString& flags,
            const QString& replace = QString()) {
    dialog->FindText->setText(find);
    dialog->ReplaceText->setText(replace);
    dialog->MatchCase->setChecked(flags.contains("case"));
    dialog->WholeWord->setChecked(flags.contains("word"));
    dialog->RegularExpression->setChecked(flags.contains("regex"));
}

// The selection as "start:length".
QString selection(const TRichEdit* edit) {
    const QTextCursor c = edit->textCursor();
    return QStringLiteral("%1:%2")
        .arg(c.selectionStart())
        .arg(c.selectionEnd() - c.selectionStart());
}

void placeCaret(TRichEdit* edit, int position) {
    QTextCursor c = edit->textCursor();
    c.setPosition(position);
    edit->setTextCursor(c);
}

} // namespace

class SearchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup() { m_form.reset(); }
    void findAndReplaceAll_data();
    void findAndReplaceAll();
    void searchesGoRoundTheEnds();
    void replaceOneAtATime();
    void invalidPatternIsSaidInTheDialog_data();
    void invalidPatternIsSaidInTheDialog();
    void replaceAllIsOneStepForUndo();
    void replaceKeepsWhatTheEncodingHolds();
    void everyEditPathKeepsTheSameText_data();
    void everyEditPathKeepsTheSameText();
    void keysOpenTheDialogAndFindAgain();
    void enterInTheFieldFindsNext();
    void dialogMovesOffTheMatch();
    void goToLine();

private:
    TFindDialog* dialog() const { return m_form->FindDialog; }
    // The dialog's message is on screen with all its lines, none cut off.
    bool messageShownWhole() const {
        const QLabel* label = dialog()->Message;
        const QRect inDialog(label->mapTo(dialog(), QPoint(0, 0)), label->size());
        return label->isVisible() && label->height() >= label->heightForWidth(label->width()) &&
               dialog()->rect().contains(inDialog);
    }
    TRichEdit* edit() const { return m_form->RichEdit1; }
    std::unique_ptr<TMainForm> m_form;
};

void SearchTest::initTestCase() {
    Application().Title = "Taviro";
}

void SearchTest::init() {
    m_form = std::make_unique<TMainForm>();
    m_form->resize(570, 505);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// Each row: a page, what is sought and how, the matches Find Next selects one
// after the other from the top, and the page after Replace All.
void SearchTest::findAndReplaceAll_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("replace");
    QTest::addColumn<QString>("matches");
    QTest::addColumn<QString>("replaced");

    QTest::newRow("any case by default") << "Cat cat CAT"
                                         << "cat"
                                         << ""
                                         << "dog"
                                         << "0:3 4:3 8:3"
                                         << "dog dog dog";
    QTest::newRow("match case") << "Cat cat CAT"
                                << "cat"
                                << "case"
                                << "dog"
                                << "4:3"
                                << "Cat dog CAT";
    QTest::newRow("case beyond ASCII") << QString::fromUtf8("\u00C9T\u00C9 \u00E9t\u00E9")
                                       << QString::fromUtf8("\u00E9t\u00E9") << ""
                                       << "x"
                                       << "0:3 4:3"
                                       << "x x";
    QTest::newRow("whole word at line ends") << "cat\ncats cat\nbobcat cat"
                                             << "cat"
                                             << "word"
                                             << "X"
                                             << "0:3 9:3 20:3"
                                             << "X\ncats X\nbobcat X";
    QTest::newRow("whole word: letters of any script")
        << QString::fromUtf8("caf\u00E9 caf\u00E9s \u00E9caf\u00E9")
        << QString::fromUtf8("caf\u00E9") << "word"
        << "tea"
        << "0:4" << QString::fromUtf8("tea caf\u00E9s \u00E9caf\u00E9");
    QTest::newRow("plain text: dots and backslashes are themselves") << "a.b axb"
                                                                     << "a.b"
                                                                     << ""
                                                                     << "\\1\\n"
                                                                     << "0:3"
                                                                     << "\\1\\n axb";
    QTest::newRow("regex captures") << "<b>a</b> and <b>bc</b>"
                                    << "<b>(.*?)</b>"
                                    << "regex"
                                    << "<strong>\\1</strong>"
                                    << "0:8 13:9"
                                    << "<strong>a</strong> and <strong>bc</strong>";
    QTest::newRow("regex groups swapped, whole match") << "key=value"
                                                       << "(\\w+)=(\\w+)"
                                                       << "regex"
                                                       << "\\2=\\1 (\\0)"
                                                       << "0:9"
                                                       << "value=key (key=value)";
    QTest::newRow("regex any case") << "Foo fOO"
                                    << "f(o+)"
                                    << "regex"
                                    << "b\\1"
                                    << "0:3 4:3"
                                    << "boo bOO";
    QTest::newRow("regex \\12 with one group is group 1 and 2") << "ab"
                                                                << "(a)"
                                                                << "regex"
                                                                << "\\12"
                                                                << "0:1"
                                                                << "a2b";
    QTest::newRow("regex: a line break is \\n") << "one\ntwo\nthree"
                                                << "\\n"
                                                << "regex"
                                                << " "
                                                << "3:1 7:1"
                                                << "one two three";
    QTest::newRow("regex: \\n in the replacement breaks the line") << "a,b"
                                                                   << ","
                                                                   << "regex"
                                                                   << "\\n"
                                                                   << "1:1"
                                                                   << "a\nb";
    QTest::newRow("regex: ^ at every line") << "one\ntwo"
                                            << "^"
                                            << "regex"
                                            << "> "
                                            << "0:0 4:0"
                                            << "> one\n> two";
    QTest::newRow("regex: a pair is one character") << QString::fromUtf8("\U0001F600x") << "."
                                                    << "regex"
                                                    << "-"
                                                    << "0:2 2:1"
                                                    << "--";
    // A replacement that shares its start or end with the match changes only
    // the rest, and never half of a pair.
    QTest::newRow("replacement adds to the match") << "<a href=\"x\"> <a href=\"y\">"
                                                   << "href=\"([a-z])\""
                                                   << "regex"
                                                   << "href=\"/new/\\1\""
                                                   << "3:8 16:8"
                                                   << "<a href=\"/new/x\"> <a href=\"/new/y\">";
    QTest::newRow("replacement takes from the match") << "abcabc"
                                                      << "abc"
                                                      << ""
                                                      << "ac"
                                                      << "0:3 3:3"
                                                      << "acac";
    QTest::newRow("pairs with the same first half")
        << QString::fromUtf8("\U0001F600 \U0001F600") << QString::fromUtf8("\U0001F600") << ""
        << QString::fromUtf8("\U0001F601") << "0:2 3:2"
        << QString::fromUtf8("\U0001F601 \U0001F601");
    QTest::newRow("pairs with the same second half")
        << QString::fromUtf8("a\U0001F600") << QString::fromUtf8("\U0001F600") << ""
        << QString::fromUtf8("\U0001FA00") << "1:2" << QString::fromUtf8("a\U0001FA00");
    QTest::newRow("a no-break space is itself")
        << QString::fromUtf8("a\u00A0b a b") << QString::fromUtf8("\u00A0") << ""
        << "&nbsp;"
        << "1:1" << QString::fromUtf8("a&nbsp;b a b");
    QTest::newRow("a blank is no no-break space") << QString::fromUtf8("a\u00A0b a b") << " "
                                                  << ""
                                                  << "_"
                                                  << "3:1 5:1" << QString::fromUtf8("a\u00A0b_a_b");
    QTest::newRow("characters Qt reserves are themselves")
        << QString::fromUtf8("a\u2029b\uFDD0c") << QString::fromUtf8("\u2029") << ""
        << "-"
        << "1:1" << QString::fromUtf8("a-b\uFDD0c");
    // A UTF-8 page read with a byte that is not UTF-8: found, and kept by a
    // group that copies it.
    const QChar byteE9(0xDCE9);
    QTest::newRow("a kept byte is found and copied") << QString("x") + byteE9 + "y"
                                                     << "x(.)y"
                                                     << "regex"
                                                     << "[\\1]"
                                                     << "0:3" << QString("[") + byteE9 + "]";
    QTest::newRow("no match") << "abc"
                              << "x"
                              << ""
                              << "y"
                              << ""
                              << "abc";
}

void SearchTest::findAndReplaceAll() {
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(QString, flags);
    QFETCH(QString, replace);
    QFETCH(QString, matches);
    QFETCH(QString, replaced);
    ScriptedPrompts prompts;
    edit()->replaceText(text);
    QCOMPARE(m_form->documentFormat().encoding, TextEncoding::Utf8);

    m_form->Replace1Click();
    fillIn(dialog(), find, flags, replace);
    QStringList found;
    for (int i = 0; i < 10; ++i) {
        dialog()->FindNextButton->click();
        if (m_form->StatusLine->currentMessage() == kWrappedToTop ||
            dialog()->message() == "not found")
            break;
        found << selection(edit());
    }
    QCOMPARE(found.join(' '), matches);
    QCOMPARE(dialog()->message(), matches.isEmpty() ? QString("not found") : QString());

    dialog()->ReplaceAllButton->click();
    QCOMPARE(edit()->documentText(), replaced);
    const qsizetype count = matches.isEmpty() ? 0 : matches.count(' ') + 1;
    QCOMPARE(dialog()->message(), count == 0   ? QString("not found")
                                  : count == 1 ? QString("Replaced 1 occurrence")
                                               : QString("Replaced %1 occurrences").arg(count));
    // The text a replacement put in was typed as it is: nothing left over for
    // the save to question.
    QVERIFY(!edit()->mayHoldLacked());
    QVERIFY(prompts.boxes.isEmpty());
}

void SearchTest::searchesGoRoundTheEnds() {
    edit()->replaceText("one two one two one");
    m_form->Find1Click();
    QVERIFY(dialog()->isVisible());
    QVERIFY(!dialog()->isModal());
    QCOMPARE(dialog()->windowTitle(), QString("Find"));
    fillIn(dialog(), "one", "");

    // From the last match onwards: round to the first, and the line says so.
    placeCaret(edit(), 16);
    dialog()->FindNextButton->click();
    QCOMPARE(selection(edit()), QString("16:3"));
    QCOMPARE(m_form->StatusLine->currentMessage(), QString());
    dialog()->FindNextButton->click();
    QCOMPARE(selection(edit()), QString("0:3"));
    QCOMPARE(m_form->StatusLine->currentMessage(), kWrappedToTop);
    // A find that does not pass the end takes the note away.
    dialog()->FindNextButton->click();
    QCOMPARE(selection(edit()), QString("8:3"));
    QCOMPARE(m_form->StatusLine->currentMessage(), QString());

    // Backwards, round the start to the last.
    dialog()->FindPreviousButton->click();
    QCOMPARE(selection(edit()), QString("0:3"));
    dialog()->FindPreviousButton->click();
    QCOMPARE(selection(edit()), QString("16:3"));
    QCOMPARE(m_form->StatusLine->currentMessage(), kWrappedToBottom);

    // Nothing anywhere: said in the dialog, the selection stays.
    fillIn(dialog(), "three", "");
    dialog()->FindPreviousButton->click();
    QCOMPARE(dialog()->message(), QString("not found"));
    QCOMPARE(selection(edit()), QString("16:3"));
    QVERIFY(dialog()->isVisible());

    // A note is about the page it was found in: another page starts without it.
    fillIn(dialog(), "two", "");
    placeCaret(edit(), 0);
    dialog()->FindPreviousButton->click();
    QCOMPARE(selection(edit()), QString("12:3"));
    QCOMPARE(m_form->StatusLine->currentMessage(), kWrappedToBottom);
    edit()->replaceText("another page");
    QCOMPARE(m_form->StatusLine->currentMessage(), QString());
}

void SearchTest::replaceOneAtATime() {
    edit()->replaceText("<i>a</i> <i>b</i>");
    m_form->Replace1Click();
    QCOMPARE(dialog()->windowTitle(), QString("Replace"));
    QVERIFY(dialog()->ReplaceText->isVisible());
    fillIn(dialog(), "<i>(\\w)</i>", "regex", "<em>\\1</em>");
    // Nothing selected: Replace finds first.
    dialog()->ReplaceButton->click();
    QCOMPARE(edit()->documentText(), QString("<i>a</i> <i>b</i>"));
    QCOMPARE(selection(edit()), QString("0:8"));
    // The selection is a match: replaced, and the next one selected.
    dialog()->ReplaceButton->click();
    QCOMPARE(edit()->documentText(), QString("<em>a</em> <i>b</i>"));
    QCOMPARE(selection(edit()), QString("11:8"));
    dialog()->ReplaceButton->click();
    QCOMPARE(edit()->documentText(), QString("<em>a</em> <em>b</em>"));
    QCOMPARE(dialog()->message(), QString("not found"));
    // Each replacement is a step of its own.
    edit()->undo();
    QCOMPARE(edit()->documentText(), QString("<em>a</em> <i>b</i>"));

    // A selection that is no match is not replaced.
    edit()->selectAll();
    dialog()->ReplaceButton->click();
    QCOMPARE(edit()->documentText(), QString("<em>a</em> <i>b</i>"));
    QCOMPARE(selection(edit()), QString("11:8"));
}

void SearchTest::invalidPatternIsSaidInTheDialog_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replace");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("caret");
    QTest::newRow("unclosed group") << "a(b"
                                    << "x"
                                    << "Invalid regular expression at character 4: "
                                       "missing closing parenthesis"
                                    << 3;
    QTest::newRow("quantifier first") << "*a"
                                      << "x"
                                      << "Invalid regular expression at character 1: "
                                         "quantifier does not follow a repeatable item"
                                      << 0;
    QTest::newRow("unbalanced, though balanced once wrapped")
        << "a)(b"
        << "x"
        << "Invalid regular expression at character 2: "
           "unmatched closing parenthesis"
        << 1;
    QTest::newRow("group the expression lacks")
        << "(a)"
        << "\\2"
        << "The regular expression has no group \\2 for Replace with" << -1;
}

void SearchTest::invalidPatternIsSaidInTheDialog() {
    QFETCH(QString, find);
    QFETCH(QString, replace);
    QFETCH(QString, message);
    QFETCH(int, caret);
    ScriptedPrompts prompts;
    const QString text = "a(b a)(b *a";
    edit()->replaceText(text);
    m_form->Replace1Click();
    fillIn(dialog(), find, "regex", replace);

    const bool patternIsWrong = caret >= 0;
    for (QPushButton* button : {dialog()->FindNextButton, dialog()->FindPreviousButton,
                                dialog()->ReplaceButton, dialog()->ReplaceAllButton}) {
        const bool reportsIt = patternIsWrong || button == dialog()->ReplaceButton ||
                               button == dialog()->ReplaceAllButton;
        dialog()->say(QString());
        button->click();
        if (reportsIt) {
            QCOMPARE(dialog()->message(), message);
            QTRY_VERIFY(messageShownWhole());
        }
        QCOMPARE(edit()->documentText(), text);
    }
    if (patternIsWrong) {
        QCOMPARE(dialog()->FindText->cursorPosition(), caret);
        // From the keyboard with the dialog closed, it opens to say so, in
        // the smaller Find dialog too.
        for (const auto mode : {TFindDialog::Mode::Replace, TFindDialog::Mode::Find}) {
            dialog()->hide();
            dialog()->showFor(mode);
            dialog()->hide();
            m_form->FindNext1Click();
            QVERIFY(dialog()->isVisible());
            QCOMPARE(dialog()->message(), message);
            QTRY_VERIFY(messageShownWhole());
        }
    }
    QVERIFY(prompts.boxes.isEmpty());
}

void SearchTest::replaceAllIsOneStepForUndo() {
    WorkDir dir;
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("<td>cell %1</td>").arg(i);
    const QString text = lines.join('\n');
    writeBytes(dir.file("page.htm"), text.toUtf8());
    m_form->LoadDocumentFrom(dir.file("page.htm"));
    edit()->setModified(false);

    m_form->Replace1Click();
    fillIn(dialog(), "<td>cell (\\d+)</td>", "regex", "<td class=\"c\">\\1</td>");
    dialog()->ReplaceAllButton->click();
    QCOMPARE(dialog()->message(), QString("Replaced 300 occurrences"));
    QVERIFY(edit()->documentText().startsWith("<td class=\"c\">0</td>\n<td class=\"c\">1</td>"));
    QVERIFY(edit()->Modified());

    // One Ctrl+Z takes back every replacement, and the page is its saved self.
    QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(edit()->documentText(), text);
    QVERIFY(!edit()->Modified());
    QVERIFY(!edit()->document()->isUndoAvailable());
    edit()->redo();
    QCOMPARE(edit()->documentText().count("class=\"c\""), 300);
}

// In a Windows-1252 page what the code page lacks becomes "?" whichever way it
// comes in: replaced text and typed text alike, and the save asks nothing.
void SearchTest::replaceKeepsWhatTheEncodingHolds() {
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("page.htm"), "caf\xE9 X and X");
    m_form->LoadDocumentFrom(dir.file("page.htm"));
    m_form->AssignDocumentName(dir.file("page.htm"));
    QCOMPARE(m_form->documentFormat().encoding, TextEncoding::Windows1252);
    const QString with = QString::fromUtf8("\u0416\u20AC\U0001F600\u00E9");

    m_form->Replace1Click();
    fillIn(dialog(), "X", "case", with);
    dialog()->ReplaceAllButton->click();
    QCOMPARE(edit()->documentText(),
             QString::fromUtf8("caf\u00E9 ?\u20AC?\u00E9 and ?\u20AC?\u00E9"));
    // A group copies page text, the template's own text obeys the code page.
    fillIn(dialog(), "(and)", "regex", "\\1\u0416");
    dialog()->ReplaceAllButton->click();
    QCOMPARE(edit()->documentText(),
             QString::fromUtf8("caf\u00E9 ?\u20AC?\u00E9 and? ?\u20AC?\u00E9"));

    // Typed, the same characters come out the same.
    edit()->moveCursor(QTextCursor::End);
    typeText(edit(), with);
    QVERIFY(edit()->documentText().endsWith(QString::fromUtf8("?\u20AC?\u00E9?\u20AC?\u00E9")));

    QVERIFY(!edit()->mayHoldLacked());
    m_form->FileSave();
    QVERIFY(prompts.boxes.isEmpty());
    QCOMPARE(readBytes(dir.file("page.htm")),
             QByteArray("caf\xE9 ?\x80?\xE9 and? ?\x80?\xE9?\x80?\xE9"));
}

// The same text brought in by every way of editing gives the same page: what
// the encoding cannot hold is "?" whichever way it came, and nothing is left
// for the save's question to find. A way of editing added later belongs here.
void SearchTest::everyEditPathKeepsTheSameText_data() {
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // A letter Windows-1252 lacks, one it has, a no-break space, a character
    // Qt reserves, one beyond the basic plane, NUL and a lone surrogate.
    const QString cp1252 = QString::fromUtf8("[a?\u20AC\u00A0????b]");
    const QString utf8 = QString::fromUtf8("[a\u0416\u20AC\u00A0\u2029\U0001F600??b]");
    for (const char* path : {"type", "input method", "paste", "drop", "replace", "replace all"}) {
        QTest::addRow("Windows-1252, %s", path)
            << TextEncoding::Windows1252 << QString(path) << cp1252;
        QTest::addRow("UTF-8, %s", path) << TextEncoding::Utf8 << QString(path) << utf8;
    }
}

void SearchTest::everyEditPathKeepsTheSameText() {
    QFETCH(TextEncoding, encoding);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString incoming = QStringLiteral("a\u0416\u20AC\u00A0\u2029") +
                             QString::fromUtf8("\U0001F600") + QChar(0) + QChar(0xDC80) + "b";
    m_form->setDocumentFormat(DocumentFile::formatFor(encoding));
    const bool replacing = path.startsWith("replace");
    edit()->replaceText(replacing ? "[X]" : "[]");
    placeCaret(edit(), 1);
    edit()->setFocus();

    if (path == "type") {
        typeText(edit(), incoming);
    } else if (path == "input method") {
        QInputMethodEvent commit;
        commit.setCommitString(incoming);
        QApplication::sendEvent(edit(), &commit);
    } else if (path == "paste") {
        auto* data = new QMimeData;
        data->setText(incoming);
        QGuiApplication::clipboard()->setMimeData(data);
        edit()->paste();
    } else if (path == "drop") {
        QMimeData data;
        data.setText(incoming);
        QWidget* viewport = edit()->viewport();
        const QPoint at = edit()->cursorRect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
    } else {
        m_form->Replace1Click();
        fillIn(dialog(), "X", "", incoming);
        QCOMPARE(dialog()->replaceText(), incoming);
        if (path == "replace") {
            dialog()->FindNextButton->click();
            dialog()->ReplaceButton->click();
        } else {
            dialog()->ReplaceAllButton->click();
        }
    }
    QCOMPARE(edit()->documentText(), expected);
    QVERIFY2(!edit()->mayHoldLacked(), "text came in past the encoding's rule");
    DocumentFile::LackedCharacters lacked(encoding);
    lacked.add(edit()->documentText());
    QCOMPARE(lacked.count(), 0);
}

void SearchTest::keysOpenTheDialogAndFindAgain() {
    edit()->replaceText("alpha beta alpha beta");
    edit()->setFocus();
    QTest::keyClick(edit(), Qt::Key_F6);
    // Nothing sought yet: the key asks what.
    QTRY_VERIFY(dialog()->isVisible());
    QCOMPARE(dialog()->windowTitle(), QString("Find"));
    QVERIFY(!dialog()->ReplaceText->isVisible());
    dialog()->FindText->setText("beta");
    dialog()->hide();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));

    QTest::keyClick(edit(), Qt::Key_F6);
    QCOMPARE(selection(edit()), QString("6:4"));
    QTest::keyClick(edit(), Qt::Key_F6);
    QCOMPARE(selection(edit()), QString("17:4"));
    QTest::keyClick(edit(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selection(edit()), QString("6:4"));
    QVERIFY(!dialog()->isVisible());
    // Not found with the dialog closed: the status line says it.
    dialog()->FindText->setText("gamma");
    QTest::keyClick(edit(), Qt::Key_F6);
    QCOMPARE(m_form->StatusLine->currentMessage(), QString("not found"));

    // Ctrl+F opens the dialog on the selected text; Ctrl+H the same dialog for
    // replacing.
    QTest::keyClick(edit(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(dialog()->isVisible());
    QCOMPARE(dialog()->findText(), QString("beta"));
    // The dialog knows the keys that find again.
    QTest::keyClick(dialog()->FindText, Qt::Key_F6);
    QCOMPARE(selection(edit()), QString("17:4"));
    dialog()->hide();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QTest::keyClick(edit(), Qt::Key_H, Qt::ControlModifier);
    QTRY_VERIFY(dialog()->isVisible());
    QCOMPARE(dialog()->windowTitle(), QString("Replace"));
    QVERIFY(dialog()->ReplaceText->isVisible());
    QVERIFY(dialog()->ReplaceAllButton->isVisible());
    // Ctrl+H typed nothing into the page.
    QCOMPARE(edit()->documentText(), QString("alpha beta alpha beta"));
}

// Enter in "Find what" finds the next match, however the dialog was last
// closed: a button that had the focus then (Close, Replace All) must not be
// the one Enter presses when the dialog is opened again.
void SearchTest::enterInTheFieldFindsNext() {
    edit()->replaceText("alpha beta alpha beta");
    for (QPushButton* last : {dialog()->CloseButton, dialog()->ReplaceAllButton,
                              dialog()->FindPreviousButton}) {
        m_form->activateWindow();
        QTRY_VERIFY(m_form->isActiveWindow());
        placeCaret(edit(), 0);
        QTest::keyClick(edit(), Qt::Key_H, Qt::ControlModifier);
        QTRY_VERIFY(dialog()->isActiveWindow());
        dialog()->FindText->setText("zeta");
        // The button last used, with the focus, as a click leaves it.
        last->setFocus();
        QTRY_VERIFY(last->hasFocus());
        QTest::mouseClick(last, Qt::LeftButton);
        dialog()->hide();
        m_form->activateWindow();
        QTRY_VERIFY(m_form->isActiveWindow());

        QTest::keyClick(edit(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(dialog()->isActiveWindow());
        QTRY_VERIFY(dialog()->FindText->hasFocus());
        dialog()->FindText->setText("beta");
        QTest::keyClick(dialog()->FindText, Qt::Key_Return);
        QVERIFY2(dialog()->isVisible(), qPrintable(last->text()));
        QCOMPARE(selection(edit()), QString("6:4"));
        QTest::keyClick(dialog()->FindText, Qt::Key_Enter);
        QCOMPARE(selection(edit()), QString("17:4"));
        QCOMPARE(edit()->documentText(), QString("alpha beta alpha beta"));
        dialog()->hide();
    }
}

// A match in the middle of the window is where the dialog opens; the dialog
// then moves aside so that what was found shows. Where it covers no match it
// stays where the user put it.
void SearchTest::dialogMovesOffTheMatch() {
    QStringList lines;
    for (int i = 0; i < 24; ++i)
        lines << (i == 12 ? QStringLiteral("<p>needle</p>") : QStringLiteral("<p>hay %1</p>").arg(i));
    edit()->replaceText(lines.join('\n'));
    QTest::keyClick(edit(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(dialog()->isActiveWindow());
    // Over the middle of the window, as a dialog first opens.
    const QRect window = m_form->frameGeometry();
    dialog()->move(window.center() - dialog()->rect().center());
    dialog()->FindText->setText("needle");
    const auto matchOnScreen = [this] {
        QTextCursor start = edit()->textCursor();
        start.setPosition(start.selectionStart());
        QTextCursor end = edit()->textCursor();
        end.setPosition(end.selectionEnd());
        const QRect shown = edit()->cursorRect(start).united(edit()->cursorRect(end));
        return QRect(edit()->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    };

    QTest::mouseClick(dialog()->FindNextButton, Qt::LeftButton);
    QCOMPARE(edit()->textCursor().selectedText(), QString("needle"));
    const QRect match = matchOnScreen();
    QVERIFY(edit()->viewport()->rect().contains(edit()->viewport()->mapFromGlobal(match.center())));
    // The page is not scrolled: the match stays under where the dialog opened.
    QCOMPARE(edit()->verticalScrollBar()->value(), 0);
    QTRY_VERIFY2(!dialog()->frameGeometry().intersects(match),
                 qPrintable(QStringLiteral("dialog %1,%2 %3x%4 over match at %5,%6")
                                .arg(dialog()->frameGeometry().x())
                                .arg(dialog()->frameGeometry().y())
                                .arg(dialog()->width())
                                .arg(dialog()->height())
                                .arg(match.x())
                                .arg(match.y())));
    QVERIFY(dialog()->screen()->availableGeometry().contains(dialog()->frameGeometry()));

    // Put by the user where it covers nothing: found again, it stays.
    const QPoint aside = dialog()->pos();
    placeCaret(edit(), 0);
    QTest::mouseClick(dialog()->FindNextButton, Qt::LeftButton);
    QCOMPARE(edit()->textCursor().selectedText(), QString("needle"));
    QVERIFY(!dialog()->frameGeometry().intersects(matchOnScreen()));
    QCOMPARE(dialog()->pos(), aside);
}

void SearchTest::goToLine() {
    QStringList lines;
    for (int i = 1; i <= 500; ++i)
        lines << QStringLiteral("line %1").arg(i);
    edit()->replaceText(lines.join('\n'));
    edit()->setFocus();

    QString label;
    {
        const auto answer = whenModal<QInputDialog>([&](QInputDialog* box) {
            label = box->labelText();
            box->setIntValue(300);
            box->accept();
        });
        QTest::keyClick(edit(), Qt::Key_L, Qt::ControlModifier);
    }
    QCOMPARE(label, QString("Line number (1 to 500):"));
    const QTextCursor caret = edit()->textCursor();
    QCOMPARE(caret.blockNumber(), 299);
    QCOMPARE(caret.positionInBlock(), 0);
    QVERIFY(!caret.hasSelection());
    QVERIFY(edit()->viewport()->rect().contains(edit()->cursorRect()));

    // Cancel leaves the caret; the dialog offers the caret's own line.
    int offered = 0;
    {
        const auto answer = whenModal<QInputDialog>([&](QInputDialog* box) {
            offered = box->intValue();
            box->setIntValue(3);
            box->reject();
        });
        m_form->GoToLine1Click();
    }
    QCOMPARE(offered, 300);
    QCOMPARE(edit()->textCursor().blockNumber(), 299);

    // The first line and the last.
    m_form->goToLine(500);
    QCOMPARE(edit()->textCursor().blockNumber(), 499);
    QVERIFY(edit()->viewport()->rect().contains(edit()->cursorRect()));
    m_form->goToLine(1);
    QCOMPARE(edit()->textCursor().position(), 0);
    QVERIFY(edit()->viewport()->rect().contains(edit()->cursorRect()));
}

TAVIRO_TEST_MAIN(SearchTest)
#include "tst_search.moc"

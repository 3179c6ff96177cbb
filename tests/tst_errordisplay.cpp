// The default error display: what a failure looks like to the user, and the
// silent abort that shows nothing.

#include "Application.h"
#include "Exceptions.h"
#include "Guard.h"
#include "ModalDriver.h"
#include "ScriptedPrompts.h"
#include "TestMain.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

// Checks how runGuarded turns an exception that escapes its lambda into a message box: the text
// the user reads, the box's caption, icon and buttons, and that Abort shows nothing.
class ErrorDisplay : public QObject {
    Q_OBJECT
private slots:
    // Every error box takes the application title as its caption, so the title is set once before
    // any row runs.
    void initTestCase() { Application().Title = "Taviro"; }
    void fullStopRule_data();
    void fullStopRule();
    void silentAbortShowsNothing();
    void otherFailuresAreShown_data();
    void otherFailuresAreShown();
    void realBoxIsTitledWithStopIconAndOk();
};

// The full stop goes on only when the last character's code is above 0x2E.
void ErrorDisplay::fullStopRule_data() {
    // Each row pairs a raw message with the text that must be shown. "Done." ends in 0x2E, which
    // is not above it, so it stays as it is. "why?" ends in 0x3F, so it becomes "why?.".
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // An empty message has no last character and is shown unchanged.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letter") << "Cannot open file x"
                            << "Cannot open file x.";
    QTest::newRow("full stop 0x2E") << "Done."
                                    << "Done.";
    QTest::newRow("slash 0x2F") << "path/"
                                << "path/.";
    QTest::newRow("digit") << "code 5"
                           << "code 5.";
    QTest::newRow("minus 0x2D") << "a -"
                                << "a -";
    QTest::newRow("comma 0x2C") << "a,"
                                << "a,";
    QTest::newRow("exclamation 0x21") << "Stop!"
                                      << "Stop!";
    QTest::newRow("blank 0x20") << "trailing "
                                << "trailing ";
    QTest::newRow("closing quote 0x27") << "'x' is not a valid integer value"
                                        << "'x' is not a valid integer value.";
    // Here the last character is the quote itself (0x27, below 0x2E), so no stop is added; in the
    // row before, the message ends in a letter.
    QTest::newRow("quote 0x27 last") << "name 'x'"
                                     << "name 'x'";
    QTest::newRow("question mark 0x3F") << "why?"
                                        << "why?.";
    QTest::newRow("colon 0x3A") << "reason:"
                                << "reason:.";
    // The last character here is 0xE9, above 0x2E, so a non-ASCII ending takes the stop too.
    QTest::newRow("non-ASCII") << QString::fromUtf8("caf\u00E9") << QString::fromUtf8("caf\u00E9.");
    // A trailing line break (0x0A) stops the full stop, even though the text before it ends in a
    // letter.
    QTest::newRow("line break 0x0A") << "two\nlines\n"
                                     << "two\nlines\n";
}

void ErrorDisplay::fullStopRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The rule is checked twice, and both must agree: once through displayText directly, and once
    // through the whole path from a thrown Exception to the box that the prompts record.
    QCOMPARE(TApplication::displayText(message), shown);

    // The prompts record each requested box in boxes. They must exist before runGuarded, so that
    // the failure is captured there.
    ScriptedPrompts prompts;
    runGuarded([&] { throw Exception(message); });
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes[0].text, shown);
}

void ErrorDisplay::silentAbortShowsNothing() {
    ScriptedPrompts prompts;
    bool after = false;
    runGuarded([&] {
        // Abort leaves the lambda at once, so after stays false. runGuarded absorbs it without
        // asking for any box.
        Abort();
        after = true;
    });
    QVERIFY(!after);
    QVERIFY(prompts.boxes.isEmpty());
}

void ErrorDisplay::otherFailuresAreShown_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    // An EAbortError thrown directly is shown like any other failure; only Abort() is silent.
    QTest::newRow("socket wait cancelled is not silent") << 0 << "Cancelled.";
    QTest::newRow("conversion") << 1 << "'x' is not a valid integer value.";
    QTest::newRow("standard exception") << 2 << "std failure.";
}

void ErrorDisplay::otherFailuresAreShown() {
    QFETCH(int, kind);
    QFETCH(QString, shown);
    ScriptedPrompts prompts;
    // kind picks the exception type. The exception inside runGuarded makes the switch needs no
    // break.
    runGuarded([&] {
        switch (kind) {
        case 0:
            throw EAbortError("Cancelled");
        case 1:
            throw EConvertError("'x' is not a valid integer value");
        default:
            throw std::runtime_error("std failure");
        }
    });
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes[0].text, shown);
    QCOMPARE(prompts.boxes[0].caption, QString("Taviro"));
    QCOMPARE(prompts.boxes[0].icon, MsgIcon::Stop);
    QVERIFY(prompts.boxes[0].buttons == MsgButtons::Ok);
    // The error box is tied to no window, unlike the save question, which is owned by the form.
    QCOMPARE(prompts.boxes[0].owner, nullptr);
}

// No ScriptedPrompts here, so the real QMessageBox is shown. whenModal is armed before runGuarded
// because the box runs modally inside it, and only the callback answers it.
void ErrorDisplay::realBoxIsTitledWithStopIconAndOk() {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    const auto answer = whenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        // Counting the buttons proves that Ok is the only one.
        buttons = box->buttons().size();
        // Clicking Ok ends the modal box so that runGuarded can return.
        box->button(QMessageBox::Ok)->click();
    });
    runGuarded([] { throw Exception("Cannot open file /x/y.htm"); });
    QCOMPARE(title, QString("Taviro"));
    QCOMPARE(text, QString("Cannot open file /x/y.htm."));
    // A Stop icon appears as QMessageBox::Critical on the real box.
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
}

TAVIRO_TEST_MAIN(ErrorDisplay)
#include "tst_errordisplay.moc"

// The document text file format as the editor reads and writes it, and what a
// failing save leaves behind.

#include "AnsiCodec.h"
#include "Application.h"
#include "DocumentFile.h"
#include "Exceptions.h"
#include "MainForm.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QClipboard>
#include <QMimeData>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace taviro;
using namespace taviro::test;

// Registers the encoding enum with Qt's meta-type system, so that data rows can carry it through
// QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(taviro::DocumentFile::TextEncoding)

namespace {

// QTest::keyClicks knows only ASCII; a keyboard layout delivers any character
// as the key event's text.
void typeText(QWidget* target, const QString& text) {
    // Steps one character at a time. A character beyond the basic plane is two UTF-16 units, high
    // half first, and goes out as a single key event holding both. For "x😀y" (four units), at i =
    // 1 n is 2, the pair is sent, i moves to 2 and the loop goes on to 'y' at 3. A high surrogate
    // as the last unit is sent alone, since mid stops at the string's end.
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype n = text.at(i).isHighSurrogate() ? 2 : 1;
        const QString one = text.mid(i, n);
        i += n - 1;
        // sendEvent delivers at once, so the text is in the editor when the function returns.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(target, &release);
    }
}

} // namespace

class DocumentFileTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test function, so every form made below sees this Title.
    void initTestCase() { Application().Title = "Taviro"; }
    void loadThenSave_data();
    void loadThenSave();
    void everyByteRoundTrips();
    void typedAndPastedCharacters_data();
    void typedAndPastedCharacters();
    void loadLeavesFlagClearAndUndoEmpty();
    void failedWriteKeepsOldFile();
    void readOnlyFileIsNotReplaced();
    void pairAcrossPiecesIsOneCharacter_data();
    void pairAcrossPiecesIsOneCharacter();
};

// Each row: the bytes of a file, the text the editor then shows, and the bytes
// the editor writes back.
void DocumentFileTest::loadThenSave_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("written");

    // Every break the file holds, in any form, shows as one "\n" and is written back as CR LF. A
    // CR pairs only with an LF that follows it, so LF then CR counts as two breaks.
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << "a\nb" << QByteArray("a\r\nb");
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << "a\nb\n" << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb") << "a\nb" << QByteArray("a\r\nb");
    QTest::newRow("LF then CR is two breaks")
        << QByteArray("a\n\rb") << "a\n\nb" << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << "a\n\nb" << QByteArray("a\r\n\r\nb");
    QTest::newRow("final break kept") << QByteArray("x\r\n") << "x\n" << QByteArray("x\r\n");
    QTest::newRow("no final break added") << QByteArray("x") << "x" << QByteArray("x");
    QTest::newRow("only breaks") << QByteArray("\r\n\n\r") << "\n\n\n"
                                 << QByteArray("\r\n\r\n\r\n");
    // Nothing in, nothing out: a save adds no mark and no break of its own.
    QTest::newRow("empty file") << QByteArray() << "" << QByteArray();
    QTest::newRow("tabs and blanks untouched")
        << QByteArray("\t a  \t\r\n  ") << "\t a  \t\n  " << QByteArray("\t a  \t\r\n  ");
    QTest::newRow("no-break space stays") << QByteArray("a\xA0"
                                                        "b")
                                          << QString("a") + QChar(0xA0) + "b"
                                          << QByteArray("a\xA0"
                                                        "b");
    QTest::newRow("code page letters")
        << QByteArray("\x80 \xE9\x9F\x81") << QString::fromUtf8("\u20AC \u00E9\u0178\u0081")
        << QByteArray("\x80 \xE9\x9F\x81");
    // The UTF-8 mark is left out of the text but remembered, and the save writes it again.
    QTest::newRow("byte-order mark kept, not shown") << QByteArray("\xEF\xBB\xBFx\n") << "x\n"
                                                     << QByteArray("\xEF\xBB\xBFx\r\n");
}

void DocumentFileTest::loadThenSave() {
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QFETCH(QByteArray, written);

    WorkDir dir;
    writeBytes(dir.file("in.htm"), file);
    TMainForm form;
    form.LoadDocumentFrom(dir.file("in.htm"));
    QCOMPARE(form.RichEdit1->documentText(), shown);
    form.SaveDocumentTo(dir.file("out.htm"));
    QCOMPARE(readBytes(dir.file("out.htm")), written);
    // Checks, beside the bytes read back, the size the file system reports for the written file.
    QCOMPARE(QFileInfo(dir.file("out.htm")).size(), qint64(written.size()));
}

void DocumentFileTest::everyByteRoundTrips() {
    // Every value but NUL, with the line-break bytes as one CR LF.
    QByteArray all;
    for (int b = 1; b <= 0xFF; ++b) {
        if (b != '\r' && b != '\n')
            all.append(char(b));
    }
    all = all + "\r\n" + all;
    WorkDir dir;
    writeBytes(dir.file("all.bin"), all);
    TMainForm form;
    form.show();
    form.LoadDocumentFrom(dir.file("all.bin"));
    // Loading counts as no edit.
    QVERIFY(!form.RichEdit1->Modified());
    form.SaveDocumentTo(dir.file("back.bin"));
    // Compared as hex, so a failure shows which byte changed.
    QCOMPARE(readBytes(dir.file("back.bin")).toHex(), all.toHex());

    // The mapping itself, byte by byte, both ways.
    for (int b = 1; b <= 0xFF; ++b) {
        // Every byte from 0x01 to 0xFF maps to a character that encodes back to the same byte, the
        // undefined 0x81, 0x8D, 0x8F, 0x90 and 0x9D included.
        const QChar ch = AnsiCodec::toUnicode(uchar(b));
        QCOMPARE(AnsiCodec::fromUnicode(ch), b);
    }
}

// What a user types or pastes is kept as far as the document's encoding can
// hold it; the rest becomes "?" at once, so the screen shows what the file gets.
void DocumentFileTest::typedAndPastedCharacters_data() {
    QTest::addColumn<DocumentFile::TextEncoding>("encoding");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("written");
    const auto cp1252 = DocumentFile::TextEncoding::Windows1252;
    const auto utf8 = DocumentFile::TextEncoding::Utf8;
    QTest::newRow("1252: in code page") << cp1252 << QString::fromUtf8("caf\u00E9 \u20AC5")
                                        << QString::fromUtf8("caf\u00E9 \u20AC5")
                                        << QByteArray("caf\xE9 \x80"
                                                      "5");
    QTest::newRow("1252: outside")
        << cp1252 << QString::fromUtf8("a\u2713b\u0416") << "a?b?" << QByteArray("a?b?");
    QTest::newRow("1252: l with stroke, snowman, emoji")
        << cp1252 << QString::fromUtf8("\u00E9\u0142\u2603\U0001F600")
        << QString::fromUtf8("\u00E9???") << QByteArray("\xE9???");
    QTest::newRow("1252: beyond the basic plane is one ?")
        << cp1252 << QString::fromUtf8("x\U0001F600y") << "x?y" << QByteArray("x?y");
    // U+0080 has no byte in Windows-1252, because 0x80 is the euro sign there.
    QTest::newRow("1252: C1 control that is no code page byte")
        << cp1252 << QString(QChar(0x80)) << "?" << QByteArray("?");
    QTest::newRow("UTF-8: e acute, l with stroke, snowman, emoji")
        << utf8 << QString::fromUtf8("\u00E9\u0142\u2603\U0001F600")
        << QString::fromUtf8("\u00E9\u0142\u2603\U0001F600")
        << QByteArray("\xC3\xA9\xC5\x82\xE2\x98\x83\xF0\x9F\x98\x80");
    QTest::newRow("UTF-8: euro sign and Cyrillic")
        << utf8 << QString::fromUtf8("\u20AC\u0416") << QString::fromUtf8("\u20AC\u0416")
        << QByteArray("\xE2\x82\xAC\xD0\x96");
    // The characters Qt's document reserves for itself stay what they are.
    const QString reserved = QString::fromUtf8("a\u2029b\uFDD0c\uFDD1");
    QTest::newRow("UTF-8: paragraph separator, frame marks") << utf8 << reserved << reserved
                                                             << QByteArray("a\xE2\x80\xA9"
                                                                           "b\xEF\xB7\x90"
                                                                           "c\xEF\xB7\x91");
    // The same reserved characters are outside Windows-1252, so each becomes "?".
    QTest::newRow("1252: paragraph separator, frame marks")
        << cp1252 << reserved << "a?b?c?" << QByteArray("a?b?c?");
    // A NUL would make the file no text: it is refused on opening.
    QTest::newRow("UTF-8: NUL") << utf8 << QString("a") + QChar(0) + "b"
                                << "a?b" << QByteArray("a?b");
    QTest::newRow("1252: NUL") << cp1252 << QString("a") + QChar(0) + "b"
                               << "a?b" << QByteArray("a?b");
    // Half a character is nothing a file can hold.
    QTest::newRow("UTF-8: lone surrogates")
        << utf8 << (QString("a") + QChar(0xDCE9) + "b" + QChar(0xD800)) << "a?b?"
        << QByteArray("a?b?");
}

void DocumentFileTest::typedAndPastedCharacters() {
    QFETCH(DocumentFile::TextEncoding, encoding);
    QFETCH(QString, input);
    QFETCH(QString, shown);
    QFETCH(QByteArray, written);
    WorkDir dir;
    TMainForm form;
    // No mark is asked for, which is why the UTF-8 rows expect no EF BB BF at the start of the
    // file.
    form.setDocumentFormat({encoding, false});
    form.show();
    form.RichEdit1->setFocus();

    // Typed.
    typeText(form.RichEdit1, input);
    QCOMPARE(form.RichEdit1->documentText(), shown);
    form.SaveDocumentTo(dir.file("typed.htm"));
    QCOMPARE(readBytes(dir.file("typed.htm")), written);

    // Pasted.
    form.RichEdit1->replaceText(QString());
    auto* mime = new QMimeData;
    mime->setText(input);
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    form.RichEdit1->paste();
    QCOMPARE(form.RichEdit1->documentText(), shown);
    // A paste counts as an edit, unlike a load.
    QVERIFY(form.RichEdit1->Modified());
    form.SaveDocumentTo(dir.file("pasted.htm"));
    QCOMPARE(readBytes(dir.file("pasted.htm")), written);
}

void DocumentFileTest::loadLeavesFlagClearAndUndoEmpty() {
    WorkDir dir;
    writeBytes(dir.file("a.htm"), "abc");
    TMainForm form;
    // Text typed before the load must not survive it. After the load the flag is clear, and undo
    // has nothing to take back: the text stays "abc".
    QTest::keyClicks(form.RichEdit1, "typed");
    form.LoadDocumentFrom(dir.file("a.htm"));
    QVERIFY(!form.RichEdit1->Modified());
    form.RichEdit1->undo();
    QCOMPARE(form.RichEdit1->documentText(), QString("abc"));
}

// A real write failure: the file size limit of this process, lowered for the
// save alone, makes the write fail part-way.
void DocumentFileTest::failedWriteKeepsOldFile() {
    WorkDir dir;
    // About 16.9 KB of old file (14 bytes a line plus 2,890 digits), well under the 64 KiB limit
    // below. The 200,000 characters added afterwards push the save past it part-way through.
    QByteArray old;
    for (int i = 0; i < 1000; ++i)
        old += "<p>line " + QByteArray::number(i) + "</p>\r\n";
    writeBytes(dir.file("page.htm"), old);

    ScriptedPrompts prompts;
    TMainForm form({dir.file("page.htm")});
    QTest::keyClicks(form.RichEdit1, "changed ");
    form.RichEdit1->appendPlainText(QStringLiteral("xxxxxxx ").repeated(25000));

    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it turns that
    // write into a failed call, which the save must report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set back.
    small.rlim_cur = 64 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    QAction* save = form.findChild<QAction*>("FileSaveItem");
    save->trigger();
    // Limit and handler are restored straight after the save and before any check. A failing
    // QCOMPARE returns at once and would otherwise leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(prompts.errors(), QStringList{"Failed to Save Stream."});
    QCOMPARE(readBytes(dir.file("page.htm")), old);
    QVERIFY(form.RichEdit1->Modified());
    // The failed save leaves no temporary or partial file beside the page.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"page.htm"});

    // With room again, the same save goes through.
    save->trigger();
    QVERIFY(!form.RichEdit1->Modified());
    // The keys were typed at the start of the opened page, so the new file begins with them
    // followed by the old first line.
    QVERIFY(readBytes(dir.file("page.htm")).startsWith("changed <p>line 0</p>\r\n"));
}

void DocumentFileTest::readOnlyFileIsNotReplaced() {
    WorkDir dir;
    writeBytes(dir.file("ro.htm"), "keep");
    // Read permission only, for everyone; the save must refuse with an exception rather than
    // replace the file.
    QFile::setPermissions(dir.file("ro.htm"),
                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    try {
        DocumentFile::save(dir.file("ro.htm"), u"new");
        QFAIL("a read-only file was replaced");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QString("Cannot create file %1").arg(dir.file("ro.htm")));
    }
    QCOMPARE(readBytes(dir.file("ro.htm")), QByteArray("keep"));
    // No temporary file is left behind either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"ro.htm"});
}

// A save encodes its text a slice at a time, and the editor hands its text out a
// piece at a time: a character beyond the basic plane that falls across either
// edge is still one character, written whole.
void DocumentFileTest::pairAcrossPiecesIsOneCharacter_data() {
    // Index, in UTF-16 units, of the pair's high half.
    QTest::addColumn<qsizetype>("at"); // where the pair's first half is
    QTest::addColumn<DocumentFile::TextEncoding>("encoding");
    for (const qsizetype edge : {qsizetype(128 * 1024), qsizetype(256 * 1024)}) {
        // At edge − 2 the pair ends just before the edge, at edge − 1 it straddles it, and at edge
        // it begins on it. Two edges times three places times two encodings make twelve rows.
        for (const qsizetype at : {edge - 2, edge - 1, edge}) {
            QTest::addRow("UTF-8, at %lld", qlonglong(at))
                << at << DocumentFile::TextEncoding::Utf8;
            QTest::addRow("UTF-16LE, at %lld", qlonglong(at))
                << at << DocumentFile::TextEncoding::Utf16LE;
        }
    }
}

void DocumentFileTest::pairAcrossPiecesIsOneCharacter() {
    QFETCH(qsizetype, at);
    QFETCH(DocumentFile::TextEncoding, encoding);
    const QString pair = QString::fromUtf8("\U0001F600");
    // Short lines: a line of hundreds of thousands of characters is slow to lay out.
    const QString line = QString(99, u'a') + u'\n';
    // Lines are 100 units long, so whole lines fill up to at, and the rest is padded with 'a'. For
    // at = 131070 that is 1,310 lines plus 70 'a', with the pair at 131070. The 3,000 lines after
    // it carry the text past both edges.
    QString text = line.repeated(at / line.size());
    text += QString(at - text.size(), u'a') + pair + line.repeated(3000);
    const DocumentFile::DocumentFormat format = DocumentFile::formatFor(encoding);
    // Written out here without the program's encoder, which slices too.
    QByteArray expected;
    // The expected bytes turn LF into CR LF. For UTF-8 they add no mark; for UTF-16LE they write
    // FF FE, then each unit low byte first. This assumes formatFor gives those marks.
    QString written = text;
    written.replace(u'\n', QStringLiteral("\r\n"));
    if (encoding == DocumentFile::TextEncoding::Utf8) {
        expected = written.toUtf8();
    } else {
        expected = "\xFF\xFE";
        for (const QChar unit : written)
            expected += char(unit.unicode() & 0xFF) + QByteArray(1, char(unit.unicode() >> 8));
    }

    WorkDir dir;
    // First the file layer's own save, then the same text saved through the editor, which hands
    // its text out in pieces.
    DocumentFile::save(dir.file("direct.htm"), text, format);
    QVERIFY(readBytes(dir.file("direct.htm")) == expected);

    ScriptedPrompts prompts;
    TMainForm form;
    form.RichEdit1->replaceText(text);
    form.setDocumentFormat(format);
    form.SaveDocumentTo(dir.file("editor.htm"));
    QVERIFY(readBytes(dir.file("editor.htm")) == expected);
    // UTF-8 and UTF-16 both hold the pair, so the save must ask nothing.
    QCOMPARE(prompts.boxes.size(), 0);
}

TAVIRO_TEST_MAIN(DocumentFileTest)
#include "tst_documentfile.moc"

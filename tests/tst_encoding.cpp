// The document's encoding: how it is found from a file's bytes, what new
// documents get, and the status line's choice.

#include "Application.h"
#include "DocumentFile.h"
#include "EncodingButton.h"
#include "MainForm.h"
#include "PageLoad.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UserInput.h"

#include <QAccessible>
#include <QMenu>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QtTest>

#include <limits>
#include <optional>

using namespace taviro;
using namespace taviro::test;
using DocumentFile::DocumentFormat;
using DocumentFile::TextEncoding;

Q_DECLARE_METATYPE(taviro::DocumentFile::TextEncoding)
Q_DECLARE_METATYPE(taviro::MsgResult)

namespace {

constexpr auto kUtf8 = TextEncoding::Utf8;
constexpr auto kCp1252 = TextEncoding::Windows1252;
constexpr auto kUtf16LE = TextEncoding::Utf16LE;
constexpr auto kUtf16BE = TextEncoding::Utf16BE;

QString cp1252Text(const QByteArray& bytes) {
    return DocumentFile::decodeAs(bytes, kCp1252).text;
}

// `text` in UTF-16 of the given byte order, with a mark and CR LF breaks, as
// Windows Notepad writes it.
QByteArray utf16(const QString& text, bool bigEndian, bool mark = true) {
    QByteArray bytes;
    if (mark)
        bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    QString crlf = text;
    crlf.replace(u'\n', QStringLiteral("\r\n"));
    for (const QChar ch : crlf) {
        const char hi = char(ch.unicode() >> 8);
        const char lo = char(ch.unicode() & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// Where the piece of `bytes` that starts at `from` ends when a page is read a
// piece at a time: just after the first line feed of `encoding` at least
// `pieceBytes` on, or at the page's end.
qsizetype pieceEnd(const QByteArray& bytes, qsizetype from, TextEncoding encoding,
                   qsizetype pieceBytes) {
    qsizetype to = std::min(bytes.size(), from + pieceBytes);
    if (to == bytes.size())
        return to;
    const qsizetype lines =
        DocumentFile::wholeLines(QByteArrayView(bytes).sliced(from, to - from), encoding);
    if (lines > 0)
        return from + lines;
    // No line break in the piece yet: on to the next one.
    return pieceEnd(bytes, from, encoding, 2 * pieceBytes);
}

// The format the pieces of `bytes` give when handed in order.
DocumentFile::FormatDetector detectorOver(const QByteArray& bytes, qsizetype pieceBytes) {
    DocumentFile::FormatDetector detector;
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype to = pieceEnd(bytes, from, kUtf8, pieceBytes);
        detector.add(QByteArrayView(bytes).sliced(from, to - from));
        from = to;
    }
    return detector;
}

// The text of `bytes` in `format`, decoded a piece at a time; nothing when a
// piece is no text in that format.
std::optional<QString> textOver(const QByteArray& bytes, DocumentFile::DocumentFormat format,
                                qsizetype pieceBytes) {
    QString text;
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype to = pieceEnd(bytes, from, format.encoding, pieceBytes);
        const std::optional<QString> piece = DocumentFile::decodePiece(
            QByteArrayView(bytes).sliced(from, to - from), from == 0, format);
        if (!piece)
            return std::nullopt;
        text += *piece;
        from = to;
    }
    return text;
}

// A page read as the editor reads a file: its format from all its pieces, then
// its text.
DocumentFile::DecodedText readPage(const QByteArray& bytes, qsizetype pieceBytes = 1024 * 1024) {
    const DocumentFile::FormatDetector detector = detectorOver(bytes, pieceBytes);
    DocumentFile::DecodedText page;
    page.format = detector.format();
    page.readable = detector.readable();
    page.text = textOver(bytes, page.format, pieceBytes).value_or(QString());
    return page;
}

void chooseEncoding(TMainForm& form, TextEncoding encoding) {
    form.EncodingButton->actionFor(encoding)->trigger();
}

// The locale's character set is the one given while this lives.
struct LocaleCodeset {
    explicit LocaleCodeset(const QByteArray& codeset) { DocumentFile::setLocaleCodeset(codeset); }
    ~LocaleCodeset() { DocumentFile::setLocaleCodeset(std::nullopt); }
};

} // namespace

class EncodingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void detectedOnLoad_data();
    void detectedOnLoad();
    void randomFilesRoundTrip();
    void piecesMakeTheWholeText_data();
    void piecesMakeTheWholeText();
    void notTextIsRefused_data();
    void notTextIsRefused();
    void utf16PageTypedIntoAndSaved();
    void chooseUtf16_data();
    void chooseUtf16();
    void whatEachEncodingHolds_data();
    void whatEachEncodingHolds();
    void readAsUtf8KeepsEveryByte_data();
    void readAsUtf8KeepsEveryByte();
    void rereadAsUtf8AndSavedKeepsEveryByte();
    void newDocumentFollowsLocale_data();
    void newDocumentFollowsLocale();
    void shownAtRightOfStatusLine();
    void switchRereadsCleanFile();
    void switchOnModifiedDocumentAsksFirst_data();
    void switchOnModifiedDocumentAsksFirst();
    void switchOnUntitledDocumentSetsNextSave();
    void switchNamesWhatTheEncodingLacks_data();
    void switchNamesWhatTheEncodingLacks();
    void saveAsksBeforeWritingQuestionMarks();
    void lackedCharacterNotedWhateverTheChangesSize_data();
    void lackedCharacterNotedWhateverTheChangesSize();
    void everySaveUsesTheDocumentsFormat_data();
    void everySaveUsesTheDocumentsFormat();
};

// Each row: a file's bytes, the encoding the editor then takes it in, whether a
// byte-order mark was seen, and the text shown. Loading and saving again must
// give the same bytes, so every row uses CR LF breaks.
void EncodingTest::detectedOnLoad_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<bool>("mark");
    QTest::addColumn<QString>("shown");

    const QByteArray page = "<p>plain</p>\r\n";
    const auto ascii = [&](const char* name, const QByteArray& head, TextEncoding encoding) {
        const QByteArray file = head + "\r\n" + page;
        QTest::newRow(name) << file << encoding << false
                            << QString::fromLatin1(file).replace("\r\n", "\n");
    };
    ascii("ASCII", "<html>", kUtf8);
    ascii("ASCII, meta charset windows-1252", "<meta charset=\"windows-1252\">", kCp1252);
    ascii("ASCII, meta charset unquoted ISO-8859-1", "<META CHARSET=ISO-8859-1>", kCp1252);
    ascii("ASCII, meta charset us-ascii in single quotes", "<meta charset='us-ascii' />", kCp1252);
    ascii("ASCII, meta charset utf-8", "<meta charset=\"utf-8\">", kUtf8);
    ascii("ASCII, http-equiv windows-1252",
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
          kCp1252);
    ascii("ASCII, http-equiv after content, iso-8859-1",
          "<meta content='text/html;charset=iso-8859-1' http-equiv=content-type>", kCp1252);
    // Within one <meta> its charset attribute decides, before or after a content
    // that names another set; a repeated attribute counts the first time only;
    // the first <meta> that declares a set wins.
    ascii("ASCII, charset before an http-equiv content",
          "<meta charset=\"windows-1252\" http-equiv=\"Content-Type\" "
          "content=\"text/html; charset=utf-8\">",
          kCp1252);
    ascii("ASCII, charset after an http-equiv content",
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" "
          "charset=\"windows-1252\">",
          kCp1252);
    ascii("ASCII, charset given twice", "<meta charset=\"windows-1252\" charset=\"utf-8\">",
          kCp1252);
    ascii("ASCII, http-equiv given twice",
          "<meta http-equiv=\"Content-Type\" http-equiv=\"refresh\" "
          "content=\"text/html; charset=windows-1252\">",
          kCp1252);
    ascii("ASCII, two metas", "<meta charset=\"windows-1252\"><meta charset=\"utf-8\">", kCp1252);
    ascii("ASCII, http-equiv utf-8",
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">", kUtf8);
    ascii("ASCII, content charset without http-equiv",
          "<meta name=\"x\" content=\"charset=windows-1252\">", kUtf8);
    ascii("ASCII, declaration inside a comment", "<!-- <meta charset=\"windows-1252\"> -->", kUtf8);
    ascii("ASCII, declaration inside an attribute", "<a title='<meta charset=windows-1252>'>x</a>",
          kUtf8);
    ascii("ASCII, declaration beyond 1,024 bytes",
          QByteArray(1024, ' ') + "<meta charset=\"windows-1252\">", kUtf8);
    ascii("ASCII, declaration just inside 1,024 bytes",
          QByteArray(990, ' ') + "<meta charset=\"windows-1252\">", kCp1252);
    QTest::newRow("empty file") << QByteArray() << kUtf8 << false << QString();

    const QString international = QString::fromUtf8("caf\u00E9 \u2013 \u2603 \u0142\u00F3d\u017A "
                                                    "\u65E5\u672C \U0001F600\n<p>\u00A0</p>\n");
    QByteArray utf8Bytes = international.toUtf8().replace("\n", "\r\n");
    QTest::newRow("UTF-8") << utf8Bytes << kUtf8 << false << international;
    QTest::newRow("UTF-8 with a mark")
        << "\xEF\xBB\xBF" + utf8Bytes << kUtf8 << true << international;
    QTest::newRow("mark, ASCII declaring windows-1252")
        << QByteArray("\xEF\xBB\xBF<meta charset=windows-1252>") << kUtf8 << true
        << "<meta charset=windows-1252>";
    QTest::newRow("UTF-8 C1 control and line separators are characters")
        << QByteArray("a\xC2\x85"
                      "b")
        << kUtf8 << false << QString::fromUtf8("a\u0085b");

    const auto single = [&](const char* name, const QByteArray& file) {
        QTest::newRow(name) << file << kCp1252 << false << cp1252Text(file);
    };
    QByteArray stray = utf8Bytes;
    stray.insert(10, '\xE9');
    single("UTF-8 with one stray byte", stray);
    single("UTF-8 cut short at the end", "caf\xC3");
    single("UTF-8 declared, 0xE9 alone", "<meta charset=\"utf-8\">\r\ncaf\xE9");
    single("mark, then not UTF-8", "\xEF\xBB\xBF"
                                   "caf\xE9");
    single("Windows-1252 page", "<p>caf\xE9 \x80 \x93quoted\x94 \x81</p>\r\n");
    single("overlong slash", "a\xC0\xAF"
                             "b");
    single("encoded surrogate", "a\xED\xA0\x80"
                                "b");
    single("beyond U+10FFFF", "a\xF4\x90\x80\x80"
                              "b");
    // UTF-16 with a mark is UTF-16 only when all of it is.
    single("UTF-16LE mark, odd length", "\xFF\xFEh\x01i");
    single("UTF-16LE mark, lone high surrogate", "\xFF\xFE\x01\xD8h\x01");
    single("UTF-16LE mark, lone low surrogate", "\xFF\xFEh\x01\x01\xDC");
    single("UTF-16LE mark, high surrogate at the end", "\xFF\xFEh\x01\x01\xD8");
    single("UTF-16BE mark, pair in the wrong order", "\xFE\xFF\xDC\x01\xD8\x01");

    const QString notepad = QString::fromUtf8("<p>caf\u00E9 \u20AC \u0416 \U0001F600</p>\n"
                                              "<p>\u2029\uFEFF</p>\n\nlast");
    const auto both = [&](const char* name, const QString& text) {
        for (const bool big : {false, true}) {
            QTest::newRow(qPrintable(QString::fromLatin1(name) + (big ? " BE" : " LE")))
                << utf16(text, big) << (big ? kUtf16BE : kUtf16LE) << true << text;
        }
    };
    both("UTF-16", notepad);
    both("UTF-16, a break at the end", notepad + "\n");
    both("UTF-16, U+0000 inside", QString("a") + QChar(0) + "b");
    both("UTF-16, only the mark", QString());
    both("UTF-16, no byte that is NUL", QString::fromUtf8("\u4E2D\u6587"));
    QByteArray all;
    for (int b = 1; b <= 0xFF; ++b) {
        if (b != '\r' && b != '\n')
            all.append(char(b));
    }
    single("every byte value", all + "\r\n" + all);
}

void EncodingTest::detectedOnLoad() {
    QFETCH(QByteArray, file);
    QFETCH(TextEncoding, encoding);
    QFETCH(bool, mark);
    QFETCH(QString, shown);

    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("in.htm"), file);
    TMainForm form({dir.file("in.htm")});
    QVERIFY(prompts.boxes.isEmpty());
    QCOMPARE(form.documentFormat(), (DocumentFormat{encoding, mark}));
    QCOMPARE(form.EncodingButton->text(), DocumentFile::encodingName(encoding));
    QCOMPARE(form.RichEdit1->documentText(), shown);
    QVERIFY(!form.RichEdit1->Modified());
    form.SaveDocumentTo(dir.file("out.htm"));
    QCOMPARE(readBytes(dir.file("out.htm")).toHex(' '), file.toHex(' '));
}

// Pieces of UTF-8, of Windows-1252 and of page heads, mixed at random: whatever
// encoding a file is taken in, saving it gives back its bytes.
void EncodingTest::randomFilesRoundTrip() {
    const QList<QByteArray> pieces = {"<p>",          "\xC3\xA9",
                                      "\xE2\x98\x83", "\xF0\x9F\x98\x80",
                                      "\xE9",         "\x80",
                                      "\xC3",         "\xE2\x98",
                                      "\xED\xA0\x80", "\xEF\xBB\xBF",
                                      "\r\n",         "<meta charset=\"",
                                      "windows-1252", "utf-8",
                                      "\">",          "<!--",
                                      "-->",          "'",
                                      "\"",           "\x00",
                                      "\xFF\xFE",     "\xC0\xAF",
                                      "\xF4\x90",     "\xC2\x85",
                                      "\xE2\x80\x8B"};
    QRandomGenerator rng(20261211);
    WorkDir dir;
    for (int round = 0; round < 200; ++round) {
        QByteArray file;
        const int count = rng.bounded(1, 30);
        for (int i = 0; i < count; ++i)
            file += pieces[rng.bounded(int(pieces.size()))];
        const DocumentFile::DecodedText decoded = readPage(file);
        DocumentFile::save(dir.file("out.htm"), decoded.text, decoded.format);
        const QByteArray back = readBytes(dir.file("out.htm"));
        if (back != file)
            QFAIL(qPrintable("changed on the way through: " + file.toHex(' ') + " -> " +
                             back.toHex(' ')));
        // A decode of the same bytes always gives the same answer.
        QCOMPARE(readPage(file).format, decoded.format);
        // Read in either encoding on request, the bytes come back too.
        for (const TextEncoding encoding : {kUtf8, kCp1252}) {
            const DocumentFile::DecodedText as = DocumentFile::decodeAs(file, encoding);
            const QByteArray again = DocumentFile::encode(as.text, as.format);
            if (again != file)
                QFAIL(qPrintable("changed as " + DocumentFile::encodingName(encoding) + ": " +
                                 file.toHex(' ') + " -> " + again.toHex(' ')));
        }
    }
}

void EncodingTest::newDocumentFollowsLocale_data() {
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << kUtf8;
    QTest::newRow("utf8") << QByteArray("utf8") << kUtf8;
    QTest::newRow("C locale") << QByteArray("ANSI_X3.4-1968") << kCp1252;
    QTest::newRow("Latin-1") << QByteArray("ISO-8859-1") << kCp1252;
    QTest::newRow("Latin-2") << QByteArray("ISO-8859-2") << kCp1252;
}

// At start-up, after New, and after Get File's reset to an empty document.
void EncodingTest::newDocumentFollowsLocale() {
    QFETCH(QByteArray, codeset);
    QFETCH(TextEncoding, encoding);
    LocaleCodeset locale(codeset);
    WorkDir dir;
    ScriptedPrompts prompts;

    TMainForm form;
    QCOMPARE(form.documentFormat().encoding, encoding);
    QCOMPARE(form.RichEdit1->encoding(), encoding);

    // A file in the other encoding, then New.
    const TextEncoding other = encoding == kUtf8 ? kCp1252 : kUtf8;
    writeBytes(dir.file("other.htm"),
               other == kUtf8 ? QByteArray("\xEF\xBB\xBFx") : QByteArray("caf\xE9"));
    form.LoadDocumentFrom(dir.file("other.htm"));
    QCOMPARE(form.documentFormat().encoding, other);
    form.findChild<QAction*>("FileNewItem")->trigger();
    QCOMPARE(form.documentFormat(), (DocumentFormat{encoding, false}));
    QCOMPARE(form.EncodingButton->text(), DocumentFile::encodingName(encoding));

    form.LoadDocumentFrom(dir.file("other.htm"));
    form.ClearDocument();
    QCOMPARE(form.documentFormat(), (DocumentFormat{encoding, false}));
    QVERIFY(!prompts.unexpected);
}

void EncodingTest::shownAtRightOfStatusLine() {
    LocaleCodeset locale("UTF-8");
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TEncodingButton* button = form.EncodingButton;
    QCOMPARE(button->parentWidget(), form.StatusLine);
    QCOMPARE(button->text(), QString("UTF-8"));
    QVERIFY(button->accessibleName().contains("Encoding"));
    QVERIFY(
        QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).contains("UTF-8"));

    // A menu hint takes the line, not the encoding.
    Application().setHint("Opens an existing file");
    QCOMPARE(form.StatusLine->currentMessage(), QString("Opens an existing file"));
    QVERIFY(button->isVisible());
    QVERIFY(button->geometry().left() > form.StatusLine->width() / 2);

    // A click offers both encodings, the document's own checked.
    QMenu* menu = button->menu();
    QVERIFY(menu);
    QStringList offered;
    for (QAction* action : menu->actions())
        offered << action->text() + (action->isChecked() ? "*" : "");
    QCOMPARE(offered, (QStringList{"UTF-8*", "Windows-1252", "UTF-16LE", "UTF-16BE"}));
    Application().setHint(QString());

    // Clicked as a user does: the menu opens under the mouse, and choosing
    // "Windows-1252" there makes this untitled page Windows-1252.
    QStringList shown;
    QTimer pick;
    pick.setInterval(10);
    connect(&pick, &QTimer::timeout, this, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup || !popup->isVisible())
            return;
        pick.stop();
        for (QAction* action : popup->actions())
            shown << action->text();
        QTest::mouseClick(popup, Qt::LeftButton, {},
                          popup->actionGeometry(popup->actions().value(1)).center());
        popup->close();
    });
    pick.start();
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(form.documentFormat().encoding, kCp1252);
    QCOMPARE(shown, (QStringList{"UTF-8", "Windows-1252", "UTF-16LE", "UTF-16BE"}));
    QCOMPARE(button->text(), QString("Windows-1252"));
    QVERIFY(button->accessibleName().contains("Windows-1252"));
}

void EncodingTest::switchRereadsCleanFile() {
    WorkDir dir;
    ScriptedPrompts prompts;
    const QByteArray bytes("caf\xC3\xA9\r\n\xE2\x98\x83");
    writeBytes(dir.file("page.htm"), bytes);
    TMainForm form({dir.file("page.htm")});
    QCOMPARE(form.RichEdit1->documentText(), QString::fromUtf8("caf\u00E9\n\u2603"));

    chooseEncoding(form, kCp1252);
    QCOMPARE(form.documentFormat(), (DocumentFormat{kCp1252, false}));
    QCOMPARE(form.EncodingButton->text(), QString("Windows-1252"));
    QVERIFY(form.EncodingButton->actionFor(kCp1252)->isChecked());
    QCOMPARE(form.RichEdit1->documentText(), cp1252Text("caf\xC3\xA9\n\xE2\x98\x83"));
    QVERIFY(!form.RichEdit1->Modified());
    QCOMPARE(form.DocumentName(), dir.file("page.htm"));
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("page.htm")), bytes);

    chooseEncoding(form, kUtf8);
    QCOMPARE(form.RichEdit1->documentText(), QString::fromUtf8("caf\u00E9\n\u2603"));
    QCOMPARE(form.documentFormat(), (DocumentFormat{kUtf8, false}));

    // A file that is gone: the error, and the document as it was.
    QFile::remove(dir.file("page.htm"));
    chooseEncoding(form, kCp1252);
    QCOMPARE(prompts.errors(),
             QStringList{QString("Cannot open file %1.").arg(dir.file("page.htm"))});
    QCOMPARE(form.documentFormat().encoding, kUtf8);
    QVERIFY(form.EncodingButton->actionFor(kUtf8)->isChecked());
    QCOMPARE(form.RichEdit1->documentText(), QString::fromUtf8("caf\u00E9\n\u2603"));
    QCOMPARE(prompts.questions(), 0);
}

void EncodingTest::switchOnModifiedDocumentAsksFirst_data() {
    QTest::addColumn<TextEncoding>("chosen");
    QTest::addColumn<MsgResult>("answer");
    // What the document then holds, in which encoding, and the file's bytes.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QByteArray>("file");
    const QByteArray original("\xC5\x82\xC3\xB3"
                              "d\xC5\xBA");
    // The encoding it already has: nothing to read again, so nothing to ask.
    QTest::newRow("the same encoding")
        << kUtf8 << MsgResult::Cancel << QString::fromUtf8("\u00E9 \u0142\u00F3d\u017A") << kUtf8
        << true << original;
    QTest::newRow("Cancel") << kCp1252 << MsgResult::Cancel
                            << QString::fromUtf8("\u00E9 \u0142\u00F3d\u017A") << kUtf8 << true
                            << original;
    QTest::newRow("No: read again")
        << kCp1252 << MsgResult::No << cp1252Text(original) << kCp1252 << false << original;
    // The save is all that happens; the user chooses again.
    QTest::newRow("Yes: saved as it was")
        << kCp1252 << MsgResult::Yes << QString::fromUtf8("\u00E9 \u0142\u00F3d\u017A") << kUtf8
        << false << "\xC3\xA9 " + original;
}

void EncodingTest::switchOnModifiedDocumentAsksFirst() {
    QFETCH(TextEncoding, chosen);
    QFETCH(MsgResult, answer);
    QFETCH(QString, shown);
    QFETCH(TextEncoding, encoding);
    QFETCH(bool, modified);
    QFETCH(QByteArray, file);

    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("lodz.htm"), "\xC5\x82\xC3\xB3"
                                     "d\xC5\xBA");
    TMainForm form({dir.file("lodz.htm")});
    form.RichEdit1->insertPlainText(QString::fromUtf8("\u00E9 "));
    QVERIFY(form.RichEdit1->Modified());

    prompts.boxAnswers = {answer};
    chooseEncoding(form, chosen);
    if (chosen == kUtf8) {
        QCOMPARE(prompts.boxes.size(), 0);
    } else {
        QCOMPARE(prompts.boxes.size(), 1);
        QCOMPARE(prompts.boxes[0].text, QString("Do you want to save this file?"));
        QCOMPARE(prompts.boxes[0].caption, QString("Do you want to save this file?"));
        QCOMPARE(prompts.boxes[0].buttons, MsgButtons::YesNoCancel);
        QCOMPARE(prompts.boxes[0].defaultButton, MsgResult::Yes);
    }
    QVERIFY(prompts.errors().isEmpty());

    QCOMPARE(form.RichEdit1->documentText(), shown);
    QCOMPARE(form.documentFormat().encoding, encoding);
    QCOMPARE(form.EncodingButton->text(), DocumentFile::encodingName(encoding));
    QVERIFY(form.EncodingButton->actionFor(encoding)->isChecked());
    QCOMPARE(form.RichEdit1->Modified(), modified);
    QCOMPARE(readBytes(dir.file("lodz.htm")), file);
}

// An untitled document has no file to read again: its text stays, less what the
// new encoding cannot hold, and its first save uses the new encoding.
void EncodingTest::switchOnUntitledDocumentSetsNextSave() {
    LocaleCodeset locale("UTF-8");
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form;
    form.RichEdit1->insertPlainText(QString::fromUtf8("caf\u00E9 \u2603\n\U0001F600!"));

    prompts.boxAnswers = {MsgResult::Yes};
    chooseEncoding(form, kCp1252);
    QCOMPARE(prompts.questions(), 1);
    QCOMPARE(form.RichEdit1->documentText(), QString::fromUtf8("caf\u00E9 ?\n?!"));
    QCOMPARE(form.EncodingButton->text(), QString("Windows-1252"));

    prompts.dialogAnswers = {{dir.file("new.htm")}};
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("new.htm")), QByteArray("caf\xE9 ?\r\n?!"));

    // And back: a new page typed, then UTF-8 chosen before its first save.
    form.findChild<QAction*>("FileNewItem")->trigger();
    chooseEncoding(form, kCp1252);
    form.RichEdit1->insertPlainText(QString::fromUtf8("\u00E9"));
    chooseEncoding(form, kUtf8);
    QVERIFY(form.RichEdit1->Modified());
    prompts.dialogAnswers = {{dir.file("again.htm")}};
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("again.htm")), QByteArray("\xC3\xA9"));
    QCOMPARE(prompts.questions(), 1);
    QVERIFY(!prompts.unexpected);
}

// The characters an encoding lacks are named before any of them is replaced,
// and undo takes the replacement and the encoding back together.
void EncodingTest::switchNamesWhatTheEncodingLacks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("question");
    const QString tail = QStringLiteral(" They will become \"?\". Change the encoding?");
    QTest::newRow("three letters")
        << QString::fromUtf8("\u0416\u0443\u043A caf\u00E9")
        << "Windows-1252 cannot hold 3 characters of this page: \u0416 \u0443 \u043A." + tail;
    QTest::newRow("one, twice") << QString::fromUtf8("\u2603 \u2603")
                                << "Windows-1252 cannot hold 2 characters of this page: \u2603." +
                                       tail;
    QTest::newRow("one beyond the basic plane")
        << QString::fromUtf8("x\U0001F600")
        << QString::fromUtf8("Windows-1252 cannot hold 1 character of this page: \U0001F600. It "
                             "will become \"?\". Change the encoding?");
    QTest::newRow("many")
        << QString::fromUtf8("\u0410\u0411\u0412\u0413\u0414\u0415\u0416\u0417\u0410")
        << "Windows-1252 cannot hold 9 characters of this page: \u0410 \u0411 \u0412 \u0413 "
           "\u0414 and 3 more." +
               tail;
    QTest::newRow("reserved and invisible characters by their number")
        << QString::fromUtf8("a\u2029b\u200B")
        << "Windows-1252 cannot hold 2 characters of this page: U+2029 U+200B." + tail;
}

void EncodingTest::switchNamesWhatTheEncodingLacks() {
    QFETCH(QString, text);
    QFETCH(QString, question);
    LocaleCodeset locale("UTF-8");
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form;
    typeText(form.RichEdit1, text);
    const QString replaced = DocumentFile::sanitize(text, kCp1252);

    // No, the default, changes nothing.
    prompts.boxAnswers = {MsgResult::No};
    chooseEncoding(form, kCp1252);
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes[0].text, question);
    QCOMPARE(prompts.boxes[0].buttons, MsgButtons::YesNo);
    QCOMPARE(prompts.boxes[0].defaultButton, MsgResult::No);
    QCOMPARE(prompts.boxes[0].icon, MsgIcon::Question);
    QCOMPARE(form.RichEdit1->documentText(), text);
    QCOMPARE(form.documentFormat().encoding, kUtf8);
    QCOMPARE(form.EncodingButton->text(), QString("UTF-8"));
    QVERIFY(form.EncodingButton->actionFor(kUtf8)->isChecked());

    prompts.boxAnswers = {MsgResult::Yes};
    chooseEncoding(form, kCp1252);
    QCOMPARE(form.RichEdit1->documentText(), replaced);
    QCOMPARE(form.documentFormat().encoding, kCp1252);

    // Undo: the text and its encoding as they were; what is saved is what is shown.
    form.findChild<QAction*>("EditUndoItem")->trigger();
    QCOMPARE(form.RichEdit1->documentText(), text);
    QCOMPARE(form.documentFormat().encoding, kUtf8);
    QCOMPARE(form.EncodingButton->text(), QString("UTF-8"));
    QVERIFY(form.EncodingButton->actionFor(kUtf8)->isChecked());
    prompts.dialogAnswers = {{dir.file("page.htm")}};
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("page.htm")), text.toUtf8());

    // Redo: replaced again, and Windows-1252 again.
    form.RichEdit1->redo();
    QCOMPARE(form.RichEdit1->documentText(), replaced);
    QCOMPARE(form.documentFormat().encoding, kCp1252);
    QCOMPARE(form.EncodingButton->text(), QString("Windows-1252"));
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("page.htm")), DocumentFile::encode(replaced, {kCp1252, false}));

    // Undone, then typed into: the switch is gone from the history for good.
    form.RichEdit1->undo();
    form.RichEdit1->moveCursor(QTextCursor::End);
    typeText(form.RichEdit1, u"!");
    QVERIFY(!form.RichEdit1->document()->isRedoAvailable());
    QCOMPARE(form.documentFormat().encoding, kUtf8);
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("page.htm")), (text + "!").toUtf8());
    QCOMPARE(prompts.questions(), 2);
    QVERIFY(prompts.errors().isEmpty());
    QVERIFY(!prompts.unexpected);
}

// Whatever way a character the encoding lacks got into the text, a save asks
// before it writes "?" for it, and then shows what it wrote.
void EncodingTest::saveAsksBeforeWritingQuestionMarks() {
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("page.htm"), "caf\xE9");
    TMainForm form({dir.file("page.htm")});
    QCOMPARE(form.documentFormat().encoding, kCp1252);
    // Past the input filter, as an accessibility tool inserts text.
    QTextCursor end(form.RichEdit1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromUtf8(" \u0416"));

    prompts.boxAnswers = {MsgResult::No};
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes[0].text,
             QString::fromUtf8("Windows-1252 cannot hold 1 character of this page: \u0416. It will "
                               "become \"?\". Save anyway?"));
    QCOMPARE(prompts.boxes[0].defaultButton, MsgResult::No);
    QCOMPARE(readBytes(dir.file("page.htm")), QByteArray("caf\xE9"));
    QVERIFY(form.RichEdit1->Modified());
    QCOMPARE(form.RichEdit1->documentText(), QString::fromUtf8("caf\u00E9 \u0416"));

    prompts.boxAnswers = {MsgResult::Yes};
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("page.htm")), QByteArray("caf\xE9 ?"));
    QCOMPARE(form.RichEdit1->documentText(), QString::fromUtf8("caf\u00E9 ?"));
    QVERIFY(!form.RichEdit1->Modified());

    // Nothing to ask about: a plain save.
    typeText(form.RichEdit1, u"x");
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(prompts.boxes.size(), 2);
    QVERIFY(prompts.errors().isEmpty());
}

// A change that brings in a character the encoding lacks is noticed whether it
// is small beside the page (a word put in) or spans most of it (one edit block
// of edits from top to bottom, as Replace All makes): the save asks.
void EncodingTest::lackedCharacterNotedWhateverTheChangesSize_data() {
    QTest::addColumn<bool>("acrossThePage");
    QTest::newRow("a word in a long page") << false;
    QTest::newRow("edits from top to bottom in one step") << true;
}

void EncodingTest::lackedCharacterNotedWhateverTheChangesSize() {
    QFETCH(bool, acrossThePage);
    WorkDir dir;
    ScriptedPrompts prompts;
    QByteArray page;
    for (int i = 0; i < 400; ++i)
        page += "<p>caf\xE9 line</p>\r\n";
    writeBytes(dir.file("page.htm"), page);
    TMainForm form({dir.file("page.htm")});
    QCOMPARE(form.documentFormat().encoding, kCp1252);
    QTextDocument* doc = form.RichEdit1->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (acrossThePage) {
        cursor.setPosition(1);
        cursor.insertText("P");
    }
    // Past the input filter, in the middle of the page.
    cursor.setPosition(doc->findBlockByNumber(200).position());
    cursor.insertText(QString::fromUtf8("\u0416"));
    if (acrossThePage) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText("P");
    }
    cursor.endEditBlock();
    QVERIFY(form.RichEdit1->mayHoldLacked());

    prompts.boxAnswers = {MsgResult::No};
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(prompts.boxes.size(), 1);
    QVERIFY(prompts.boxes[0].text.contains(QString::fromUtf8("\u0416")));
    QCOMPARE(readBytes(dir.file("page.htm")), page);
}

void EncodingTest::everySaveUsesTheDocumentsFormat_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Save") << "save";
    QTest::newRow("Save As") << "save as";
    QTest::newRow("exit save") << "exit";
}

// A page with a byte-order mark, opened in a locale whose new documents are
// Windows-1252: whichever way it is saved, it stays UTF-8 with its mark.
void EncodingTest::everySaveUsesTheDocumentsFormat() {
    QFETCH(QString, how);
    LocaleCodeset locale("ANSI_X3.4-1968");
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("page.htm"), "\xEF\xBB\xBF<p>\xC3\xA9</p>");
    TMainForm form({dir.file("page.htm")});
    QSignalSpy closed(&form, &TMainForm::closed);
    form.show();
    QTextCursor end = form.RichEdit1->textCursor();
    end.movePosition(QTextCursor::End);
    form.RichEdit1->setTextCursor(end);
    form.RichEdit1->insertPlainText(QString::fromUtf8("\n\u2603"));

    QString target = dir.file("page.htm");
    if (how == "save") {
        form.findChild<QAction*>("FileSaveItem")->trigger();
    } else if (how == "save as") {
        target = dir.file("copy.htm");
        prompts.dialogAnswers = {{target}};
        form.findChild<QAction*>("FileSaveAsItem")->trigger();
    } else {
        prompts.boxAnswers = {MsgResult::Yes};
        form.close();
        QVERIFY(closed.wait(5000));
    }
    QCOMPARE(readBytes(target), QByteArray("\xEF\xBB\xBF<p>\xC3\xA9</p>\r\n\xE2\x98\x83"));
    QVERIFY(prompts.errors().isEmpty());
    QVERIFY(!prompts.unexpected);
}

// A large page is read a piece at a time; the pieces must be the text and the
// format of a decode in one go, wherever the pieces end.
void EncodingTest::piecesMakeTheWholeText_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Lines of every length around the piece size, multi-byte characters and
    // each kind of line break close to where pieces end.
    QByteArray utf8;
    int n = 0;
    while (utf8.size() < 3 * 1024 * 1024 + 777) {
        utf8 += QByteArray("caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80 ").repeated(1 + n % 50);
        utf8 += n % 3 == 0 ? "\r\n" : n % 3 == 1 ? "\n" : "\r";
        ++n;
    }
    QByteArray cp1252 = utf8;
    cp1252.replace("\xC3\xA9", "\xE9");
    QByteArray oneLine = QByteArray("\xC3\xA9x").repeated(900 * 1024) + "\r\nend";
    QTest::newRow("UTF-8") << utf8;
    QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF") + utf8;
    QTest::newRow("Windows-1252") << cp1252;
    QTest::newRow("one line over two pieces") << oneLine;
    QTest::newRow("a stray byte at the end") << utf8 + "\xFF";
    QTest::newRow("ASCII declared as Windows-1252")
        << QByteArray("<meta charset=\"windows-1252\">\r\n") +
               QByteArray("ab\r\n").repeated(600000);
    // UTF-16 with every kind of line break, and pairs of surrogates, near
    // where pieces end.
    QString wide;
    for (int i = 0; wide.size() < 1600 * 1024; ++i) {
        wide += QString::fromUtf8("caf\u00E9 \u2603 \U0001F600 ").repeated(1 + i % 50);
        wide += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
    }
    QTest::newRow("UTF-16LE") << utf16(wide, false);
    QTest::newRow("UTF-16BE") << utf16(wide, true);
    QTest::newRow("UTF-16LE, one line over two pieces")
        << utf16(QString::fromUtf8("\U0001F600x").repeated(400 * 1024) + "\nend", false);
    QTest::newRow("UTF-16LE, odd length") << utf16(wide, false) + "x";
    QTest::newRow("only a mark") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("empty") << QByteArray();
}

void EncodingTest::piecesMakeTheWholeText() {
    QFETCH(QByteArray, bytes);
    // The whole page as one piece beside the pieces a load reads.
    const qsizetype whole = bytes.size() + 1;
    const DocumentFile::DecodedText one = readPage(bytes, whole);
    const DocumentFile::FormatDetector detector = detectorOver(bytes, 1024 * 1024);
    QCOMPARE(detector.format(), one.format);
    QCOMPARE(detector.readable(), one.readable);
    const std::optional<QString> all = textOver(bytes, one.format, 1024 * 1024);
    QCOMPARE(all.has_value(), one.readable);
    if (all)
        QVERIFY(*all == one.text);
    for (const TextEncoding encoding : {kUtf8, kCp1252, kUtf16LE, kUtf16BE}) {
        const DocumentFile::DecodedText as = DocumentFile::decodeAs(bytes, encoding);
        QCOMPARE(DocumentFile::formatAs(bytes, encoding), as.format);
        QCOMPARE(textOver(bytes, as.format, whole).has_value(), as.readable);
        const std::optional<QString> pieces = textOver(bytes, as.format, 1024 * 1024);
        QCOMPARE(pieces.has_value(), as.readable);
        if (pieces)
            QVERIFY(*pieces == as.text);
    }
}

// A page that holds NUL bytes and is not UTF-16 with a mark is no text: it is
// left untouched, with the reason, and the editor keeps what it had. UTF-16
// without a mark looks just like that.
void EncodingTest::notTextIsRefused_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("background");
    const QList<std::pair<const char*, QByteArray>> files = {
        {"NUL in ASCII", QByteArray("a\0b", 3)},
        {"NUL in UTF-8", QByteArray("caf\xC3\xA9\0", 6)},
        {"UTF-16LE without a mark", utf16(QStringLiteral("<p>x</p>\n"), false, false)},
        {"UTF-16BE without a mark", utf16(QStringLiteral("<p>x</p>\n"), true, false)},
        {"UTF-32LE mark", QByteArray("\xFF\xFE\0\0h\0\0\0", 8)},
        {"UTF-32BE mark", QByteArray("\0\0\xFE\xFF\0\0\0h", 8)},
        {"UTF-16LE mark, odd length", utf16(QStringLiteral("ab"), false) + "c"},
        {"UTF-16LE mark, lone surrogate", utf16(QString("a") + QChar(0xD800) + "b", false)},
        {"NUL far into a large page", QByteArray("<p>line</p>\r\n").repeated(100000) + '\0'},
    };
    for (const auto& [name, bytes] : files) {
        QTest::newRow(qPrintable(QString::fromLatin1(name) + ", on the spot")) << bytes << false;
        QTest::newRow(qPrintable(QString::fromLatin1(name) + ", in the background"))
            << bytes << true;
    }
}

void EncodingTest::notTextIsRefused() {
    QFETCH(QByteArray, file);
    QFETCH(bool, background);
    const qint64 threshold = PageLoad::backgroundThreshold;
    PageLoad::backgroundThreshold = background ? 0 : std::numeric_limits<qint64>::max();
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("old.htm"), utf16(QStringLiteral("old"), false));
    writeBytes(dir.file("binary.htm"), file);
    TMainForm form({dir.file("old.htm")});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    prompts.dialogAnswers = {{dir.file("binary.htm")}};
    form.findChild<QAction*>("FileOpenItem")->trigger();
    PageLoad::backgroundThreshold = threshold;
    QCOMPARE(prompts.errors(), QStringList{QString("Cannot open file %1: it holds NUL bytes, so it "
                                                   "is not a text page Taviro can edit.")
                                               .arg(dir.file("binary.htm"))});
    QCOMPARE(form.RichEdit1->documentText(), QString("old"));
    QCOMPARE(form.DocumentName(), dir.file("old.htm"));
    QCOMPARE(form.documentFormat(), (DocumentFormat{kUtf16LE, true}));
    QCOMPARE(readBytes(dir.file("binary.htm")), file);
    QVERIFY(!prompts.unexpected);
}

// A page as Windows Notepad writes it, typed into and saved: UTF-16 all
// through, its mark and its line breaks included.
void EncodingTest::utf16PageTypedIntoAndSaved() {
    for (const bool big : {false, true}) {
        WorkDir dir;
        ScriptedPrompts prompts;
        writeBytes(dir.file("page.htm"), utf16(QStringLiteral("<p>one</p>\n<p>two</p>\n"), big));
        TMainForm form({dir.file("page.htm")});
        QCOMPARE(form.documentFormat(), (DocumentFormat{big ? kUtf16BE : kUtf16LE, true}));
        QCOMPARE(form.EncodingButton->text(), big ? QString("UTF-16BE") : QString("UTF-16LE"));
        QVERIFY(form.EncodingButton->actionFor(big ? kUtf16BE : kUtf16LE)->isChecked());
        form.show();
        form.RichEdit1->moveCursor(QTextCursor::End);
        typeText(form.RichEdit1, QString::fromUtf8("caf\u00E9 \u0416 \U0001F600"));
        QTest::keyClick(form.RichEdit1, Qt::Key_Return);
        typeText(form.RichEdit1, u"end");
        form.findChild<QAction*>("FileSaveItem")->trigger();
        QCOMPARE(
            readBytes(dir.file("page.htm")).toHex(' '),
            utf16(QString::fromUtf8("<p>one</p>\n<p>two</p>\ncaf\u00E9 \u0416 \U0001F600\nend"),
                  big)
                .toHex(' '));
        QVERIFY(prompts.boxes.isEmpty());
    }
}

// Choosing UTF-16 reads a named page again in it; a page that is not UTF-16
// is left as it was, with the reason. An untitled page keeps its text.
void EncodingTest::chooseUtf16_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TextEncoding>("chosen");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("ASCII read as UTF-16LE")
        << QByteArray("AB") << kUtf16LE << QString(QChar(0x4241))
        << QByteArray("\xFF\xFE"
                      "AB");
    QTest::newRow("ASCII read as UTF-16BE")
        << QByteArray("AB") << kUtf16BE << QString(QChar(0x4142))
        << QByteArray("\xFE\xFF"
                      "AB");
    QTest::newRow("UTF-16LE read as UTF-16BE")
        << utf16(QStringLiteral("A"), false) << kUtf16BE << QString(QChar(0xFFFE)) + QChar(0x4100)
        << QByteArray("\xFE\xFF\xFF\xFE"
                      "A\0",
                      6);
    QTest::newRow("odd length as UTF-16LE")
        << QByteArray("ABC") << kUtf16LE << QString() << QByteArray();
    QTest::newRow("lone surrogate as UTF-16BE") << QByteArray("\xD8\x01"
                                                              "AB")
                                                << kUtf16BE << QString() << QByteArray();
    QTest::newRow("UTF-16LE read as UTF-8")
        << utf16(QStringLiteral("A"), false) << kUtf8 << QString() << QByteArray();
}

void EncodingTest::chooseUtf16() {
    QFETCH(QByteArray, file);
    QFETCH(TextEncoding, chosen);
    QFETCH(QString, shown);
    QFETCH(QByteArray, saved);
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("page.htm"), file);
    TMainForm form({dir.file("page.htm")});
    const DocumentFormat before = form.documentFormat();
    const QString text = form.RichEdit1->documentText();

    chooseEncoding(form, chosen);
    if (saved.isEmpty()) {
        const QString reason =
            chosen == kUtf8
                ? QString("it holds NUL bytes, so it is not a text page Taviro can edit")
                : "its bytes are not valid " + DocumentFile::encodingName(chosen);
        QCOMPARE(
            prompts.errors(),
            QStringList{QString("Cannot open file %1: %2.").arg(dir.file("page.htm"), reason)});
        QCOMPARE(form.documentFormat(), before);
        QVERIFY(form.EncodingButton->actionFor(before.encoding)->isChecked());
        QCOMPARE(form.RichEdit1->documentText(), text);
        return;
    }
    QVERIFY(prompts.errors().isEmpty());
    QCOMPARE(form.documentFormat(), (DocumentFormat{chosen, true}));
    QCOMPARE(form.EncodingButton->text(), DocumentFile::encodingName(chosen));
    QCOMPARE(form.RichEdit1->documentText(), shown);
    form.RichEdit1->document()->setModified(true);
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("page.htm")).toHex(' '), saved.toHex(' '));

    // An untitled page: nothing is read, and UTF-16 holds every character.
    form.findChild<QAction*>("FileNewItem")->trigger();
    typeText(form.RichEdit1, QString::fromUtf8("\u0416\U0001F600"));
    chooseEncoding(form, chosen);
    QCOMPARE(form.documentFormat(), (DocumentFormat{chosen, true}));
    prompts.dialogAnswers = {{dir.file("new.htm")}};
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("new.htm")),
             utf16(QString::fromUtf8("\u0416\U0001F600"), chosen == kUtf16BE));
    QVERIFY(prompts.boxes.isEmpty());
}

// One character of page text in each encoding: whether a save can write it, and
// what it becomes when the user types or pastes it. Pairs of rows sit on either
// side of a boundary.
void EncodingTest::whatEachEncodingHolds_data() {
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QString>("character");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("typed");
    const auto row = [](const char* name, TextEncoding encoding, const QString& character,
                        bool held, const QString& typed) {
        QTest::newRow(name) << encoding << character << held << typed;
    };
    const QString nul(QChar(0));
    const QString escape80(QChar(0xDC80));
    const QString pair = QString::fromUtf8("\U0001F600");
    row("1252: U+007F", kCp1252, QString(QChar(0x7F)), true, QString(QChar(0x7F)));
    row("1252: U+0080 (no byte)", kCp1252, QString(QChar(0x80)), false, "?");
    row("1252: U+0081 (its own byte)", kCp1252, QString(QChar(0x81)), true, QString(QChar(0x81)));
    row("1252: euro sign", kCp1252, QString(QChar(0x20AC)), true, QString(QChar(0x20AC)));
    row("1252: U+00FF", kCp1252, QString(QChar(0xFF)), true, QString(QChar(0xFF)));
    row("1252: U+0100", kCp1252, QString(QChar(0x100)), false, "?");
    row("1252: a pair is one character", kCp1252, pair, false, "?");
    row("1252: NUL", kCp1252, nul, false, "?");
    row("1252: byte escape", kCp1252, escape80, false, "?");
    row("UTF-8: NUL", kUtf8, nul, false, "?");
    // The last character of each length of UTF-8 sequence and the first of the next.
    row("UTF-8: U+007F, one byte", kUtf8, QString(QChar(0x7F)), true, QString(QChar(0x7F)));
    row("UTF-8: U+0080, two bytes", kUtf8, QString(QChar(0x80)), true, QString(QChar(0x80)));
    row("UTF-8: U+07FF, two bytes", kUtf8, QString(QChar(0x7FF)), true, QString(QChar(0x7FF)));
    row("UTF-8: U+0800, three bytes", kUtf8, QString(QChar(0x800)), true, QString(QChar(0x800)));
    row("UTF-8: U+10000, four bytes", kUtf8, QString::fromUtf8("\U00010000"), true,
        QString::fromUtf8("\U00010000"));
    row("UTF-8: U+0001", kUtf8, QString(QChar(1)), true, QString(QChar(1)));
    row("UTF-8: a pair", kUtf8, pair, true, pair);
    row("UTF-8: U+DC7F (no escape)", kUtf8, QString(QChar(0xDC7F)), false, "?");
    row("UTF-8: U+DC80 (escape of 0x80)", kUtf8, escape80, true, "?");
    row("UTF-8: U+DCFF (escape of 0xFF)", kUtf8, QString(QChar(0xDCFF)), true, "?");
    row("UTF-8: U+DD00 (no escape)", kUtf8, QString(QChar(0xDD00)), false, "?");
    row("UTF-8: lone high surrogate", kUtf8, QString(QChar(0xD800)), false, "?");
    row("UTF-8: U+FFFF", kUtf8, QString(QChar(0xFFFF)), true, QString(QChar(0xFFFF)));
    row("UTF-16: NUL", kUtf16LE, nul, true, nul);
    row("UTF-16: a pair", kUtf16BE, pair, true, pair);
    row("UTF-16: byte escape", kUtf16LE, escape80, false, "?");
    row("UTF-16: lone high surrogate", kUtf16BE, QString(QChar(0xDBFF)), false, "?");
}

void EncodingTest::whatEachEncodingHolds() {
    QFETCH(TextEncoding, encoding);
    QFETCH(QString, character);
    QFETCH(bool, held);
    QFETCH(QString, typed);
    const QString text = "a" + character + "b";
    QCOMPARE(DocumentFile::lackedAt(text, 1, encoding), held ? 0 : character.size());
    DocumentFile::LackedCharacters lacked(encoding);
    lacked.add(text + text);
    QCOMPARE(lacked.count(), held ? 0 : 2);
    QCOMPARE(lacked.characters().size(), held ? 0 : 1);
    QCOMPARE(DocumentFile::sanitize(text, encoding), "a" + typed + "b");
    // What a save writes: the character, or "?" for one it cannot hold.
    const QByteArray written = DocumentFile::encode(text, {encoding, false});
    const QByteArray expected =
        DocumentFile::encode(held ? text : QStringLiteral("a?b"), {encoding, false});
    QCOMPARE(written.toHex(' '), expected.toHex(' '));
    if (held) {
        const DocumentFile::DecodedText back = DocumentFile::decodeAs(written, encoding);
        QCOMPARE(back.text, text);
    }
}

// Bytes read as UTF-8 on request that are not UTF-8: each stands in the text as
// the lone surrogate U+DC80 + (byte - 0x80), and is written back as that byte.
// Pairs of rows: a valid sequence beside the nearest invalid one.
void EncodingTest::readAsUtf8KeepsEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const auto escaped = [](std::initializer_list<int> bytes) {
        QString out;
        for (const int b : bytes)
            out += QChar(0xDC00 + b);
        return out;
    };
    QTest::newRow("Windows-1252 letters")
        << QByteArray("caf\xE9 \x80\x93q\x94\r\n")
        << "caf" + escaped({0xE9}) + " " + escaped({0x80, 0x93}) + "q" + escaped({0x94}) + "\n";
    QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << QString::fromUtf8("\u00E9");
    QTest::newRow("two bytes, cut at the end") << QByteArray("a\xC3") << "a" + escaped({0xC3});
    QTest::newRow("two bytes, second not a continuation")
        << QByteArray("\xC3(") << escaped({0xC3}) + "(";
    QTest::newRow("U+0080") << QByteArray("\xC2\x80") << QString(QChar(0x80));
    QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF") << escaped({0xC1, 0xBF});
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << QString::fromUtf8("\u20AC");
    QTest::newRow("three bytes, cut") << QByteArray("\xE2\x82") << escaped({0xE2, 0x82});
    QTest::newRow("U+0800") << QByteArray("\xE0\xA0\x80") << QString(QChar(0x800));
    QTest::newRow("overlong three bytes")
        << QByteArray("\xE0\x9F\xBF") << escaped({0xE0, 0x9F, 0xBF});
    QTest::newRow("U+D7FF") << QByteArray("\xED\x9F\xBF") << QString(QChar(0xD7FF));
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << escaped({0xED, 0xA0, 0x80});
    QTest::newRow("U+10000") << QByteArray("\xF0\x90\x80\x80") << QString::fromUtf8("\U00010000");
    QTest::newRow("overlong four bytes")
        << QByteArray("\xF0\x8F\xBF\xBF") << escaped({0xF0, 0x8F, 0xBF, 0xBF});
    QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << QString::fromUtf8("\U0010FFFF");
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << escaped({0xF4, 0x90, 0x80, 0x80});
    QTest::newRow("bytes no UTF-8 has")
        << QByteArray("\xFE\xFF\xC0\xF8") << escaped({0xFE, 0xFF, 0xC0, 0xF8});
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xBF") << escaped({0x80, 0xBF});
    QTest::newRow("a mark, then a stray byte")
        << QByteArray("\xEF\xBB\xBF\xE9\r") << escaped({0xE9}) + "\n";
    QTest::newRow("a valid character after a broken one")
        << QByteArray("\xE2\x82\xC3\xA9") << escaped({0xE2, 0x82}) + QString::fromUtf8("\u00E9");
}

void EncodingTest::readAsUtf8KeepsEveryByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const DocumentFile::DecodedText decoded = DocumentFile::decodeAs(bytes, kUtf8);
    QCOMPARE(decoded.text, text);
    QCOMPARE(textOver(bytes, decoded.format, 1024 * 1024), text);
    // Every line break is written as CR LF.
    QByteArray expected = bytes;
    expected.replace("\r\n", "\r").replace("\r", "\r\n");
    QCOMPARE(DocumentFile::encode(decoded.text, decoded.format).toHex(' '), expected.toHex(' '));
}

// A Windows-1252 page read again as UTF-8, typed into and saved: the bytes that
// are not UTF-8 go back into the file as they were.
void EncodingTest::rereadAsUtf8AndSavedKeepsEveryByte() {
    WorkDir dir;
    ScriptedPrompts prompts;
    const QByteArray bytes("<p>caf\xE9 \x80 \x93quoted\x94</p>\r\n");
    writeBytes(dir.file("page.htm"), bytes);
    TMainForm form({dir.file("page.htm")});
    QCOMPARE(form.documentFormat().encoding, kCp1252);

    chooseEncoding(form, kUtf8);
    QCOMPARE(form.documentFormat(), (DocumentFormat{kUtf8, false}));
    QVERIFY(!form.RichEdit1->documentText().contains(QChar::ReplacementCharacter));
    QTextCursor end = form.RichEdit1->textCursor();
    end.movePosition(QTextCursor::End);
    form.RichEdit1->setTextCursor(end);
    typeText(form.RichEdit1, QString::fromUtf8("\u2603"));
    form.findChild<QAction*>("FileSaveItem")->trigger();
    QCOMPARE(readBytes(dir.file("page.htm")).toHex(' '), (bytes + "\xE2\x98\x83").toHex(' '));

    // Read again in the page's own encoding, every letter is back.
    chooseEncoding(form, kCp1252);
    QCOMPARE(form.RichEdit1->documentText(),
             cp1252Text(bytes + "\xE2\x98\x83").replace("\r\n", "\n"));
    QVERIFY(prompts.errors().isEmpty());
    QVERIFY(!prompts.unexpected);
}

TAVIRO_TEST_MAIN(EncodingTest)
#include "tst_encoding.moc"

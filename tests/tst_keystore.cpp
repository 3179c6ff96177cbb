/*
 * Tests KeyStore, a settings store kept as REGEDIT4 text under HKEY_CURRENT_USER, together with
 * parseRegFile, the parser beneath it. Before each test, init gives it a fresh temporary folder.
 * seed writes raw bytes at the store path, and a KeyStore opened on that file is then checked for
 * its reads, writes, key creation and exact error messages. Results are usually confirmed by
 * opening a second KeyStore on the same file. messageOf turns a thrown Exception into its message,
 * so success and failure are both compared as plain strings.
 */
#include "Exceptions.h"
#include "KeyStore.h"
#include "RegFile.h"
#include "TestDirs.h"

#include <QtTest>

#include <sys/stat.h>

using namespace taviro;
using taviro::test::readBytes;
using taviro::test::writeBytes;

namespace {

const QByteArray kHeader = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Data]\n";

// Returns the Message of a taviro Exception thrown by action, or the marker "<no exception>" when
// action returns normally. Exceptions of any other type are not caught and propagate out of the
// test.
QString messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

class TestKeyStore : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function, so each function starts with its own empty
    // folder and no store file.
    void init();

    void syntaxErrorsNameTheLine_data();
    void syntaxErrorsNameTheLine();
    void unreadableFileNamesFileAndLine_data();
    void unreadableFileNamesFileAndLine();
    void corruptFileIsNeverOverwritten_data();
    void corruptFileIsNeverOverwritten();

    void readString_data();
    void readString();
    void writeStringRoundTrip_data();
    void writeStringRoundTrip();
    void writeKeepsEverythingElse();
    void namesIgnoreCaseAndKeepIt();
    void invalidKeyPaths();
    void unwritableLocation();
    void storeFileModeIsKept_data();
    void storeFileModeIsKept();

    void limitsOfTheFile_data();
    void limitsOfTheFile();
    void keyPathsDeeperThanTheFileKeeps_data();
    void keyPathsDeeperThanTheFileKeeps();
    void fileThatIsNoRegularFile_data();
    void fileThatIsNoRegularFile();

private:
    // The store lies in a "taviro" subfolder that does not exist until seed or the store creates
    // it; unwritableLocation puts a plain file at that name to block it.
    QString storePath() const { return m_dir->filePath(QStringLiteral("taviro/registry.reg")); }
    // Makes the parent folder, then writes the bytes exactly as given, so a test can place
    // malformed, oversized or hand-written content that the store itself would never produce.
    void seed(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        writeBytes(storePath(), bytes);
    }

    // Replaced in each init; the previous temporary folder is removed when its QTemporaryDir is
    // destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestKeyStore::init() {
    // QStandardPaths test mode makes any standard location looked up during the test point to Qt's
    // test folders instead of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestKeyStore::syntaxErrorsNameTheLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");

    const QString key = QStringLiteral("REGEDIT4\n[HKEY_CURRENT_USER\\A]\n");
    QTest::newRow("no signature") << "[HKEY_CURRENT_USER\\A]\n" << 1;
    QTest::newRow("other signature") << "Windows Registry Editor Version 5.00\n" << 1;
    QTest::newRow("signature after blanks and comments")
        << "\n; note\nREGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"b\n"
        << 6;
    QTest::newRow("value before any key") << "REGEDIT4\n\"a\"=\"b\"\n" << 2;
    QTest::newRow("stray text") << "REGEDIT4\nhello\n" << 2;
    QTest::newRow("other hive") << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n" << 2;
    QTest::newRow("missing bracket") << "REGEDIT4\n[HKEY_CURRENT_USER\\A\n" << 2;
    QTest::newRow("empty key name") << "REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n" << 2;
    QTest::newRow("key deletion") << "REGEDIT4\n[-HKEY_CURRENT_USER\\A]\n" << 2;
    QTest::newRow("value deletion") << key + "\"a\"=-\n" << 3;
    QTest::newRow("missing closing quote") << key + "\"a\"=\"b\n" << 3;
    QTest::newRow("unknown escape") << key + "\"a\"=\"\\t\"\n" << 3;
    QTest::newRow("text after closing quote") << key + "\"a\"=\"b\" c\n" << 3;
    QTest::newRow("missing equals") << key + "\"a\" \"b\"\n" << 3;
    QTest::newRow("unterminated name") << key + "\"a=\"b\"\n" << 3;
    QTest::newRow("unknown value kind") << key + "\"a\"=str:x\n" << 3;
    QTest::newRow("dword with nine digits") << key + "\"a\"=dword:123456789\n" << 3;
    QTest::newRow("dword not hexadecimal") << key + "\"a\"=dword:xyz\n" << 3;
    QTest::newRow("hex type not closed") << key + "\"a\"=hex(2:41\n" << 3;
    QTest::newRow("bad byte on a continuation line")
        << key + "\"a\"=hex:01,02,\\\n  03,\\\n  zz\n\"b\"=\"ok\"\n"
        << 5;
    QTest::newRow("three-digit byte") << key + "\"a\"=hex:123\n" << 3;
    QTest::newRow("continuation past the end") << key + "\"a\"=hex:01,\\" << 3;
}

// Only the line and a non-empty reason are checked here; the wording of the reason is pinned by
// the file tests that follow.
void TestKeyStore::syntaxErrorsNameTheLine() {
    QFETCH(QString, text);
    QFETCH(int, line);

    RegSyntaxError error;
    QVERIFY(!parseRegFile(text, &error));
    QCOMPARE(error.line, line);
    QVERIFY(!error.reason.isEmpty());
}

void TestKeyStore::unreadableFileNamesFileAndLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("detail");

    QTest::newRow("syntax") << kHeader + "\"a\"=\"b\n"
                            << "line 4: missing closing quote";
    QTest::newRow("not UTF-8") << kHeader + "\"a\"=\"ok\"\n\"b\"=\"\xe9t\xe9\"\n"
                               << "line 5: not UTF-8 text";
}

void TestKeyStore::unreadableFileNamesFileAndLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, detail);

    seed(bytes);
    QCOMPARE(messageOf([&] { KeyStore store(storePath()); }),
             QStringLiteral("Cannot read settings file %1: %2").arg(storePath(), detail));
    // A constructor that throws must leave no open handle counted.
    QCOMPARE(KeyStore::liveHandles(), 0);
}

// change selects the mutation to try: 0 is createKey, 1 is setCurrentKey with creation allowed, 2
// is writeString.
void TestKeyStore::corruptFileIsNeverOverwritten_data() {
    QTest::addColumn<int>("change");
    QTest::newRow("create key") << 0;
    QTest::newRow("create key through setCurrentKey") << 1;
    QTest::newRow("write value") << 2;
}

// The file turns bad after the handle was opened (another program, a hand edit): the write
// re-reads it under the lock and must stop there instead of writing its stale snapshot.
void TestKeyStore::corruptFileIsNeverOverwritten() {
    QFETCH(int, change);

    seed(kHeader + "\"a\"=\"b\"\n");
    // The store and the key handle are taken while the file is still valid. The file is then
    // replaced behind the store's back.
    KeyStore store(storePath());
    const std::optional<KeyStore::Key> data = store.openKey(QStringLiteral("Data"));
    QVERIFY(data);

    const QByteArray corrupt = kHeader + "\"a\"=\"b\n";
    seed(corrupt);
    const QString expected =
        QStringLiteral("Cannot read settings file %1: line 4: missing closing quote")
            .arg(storePath());
    // createKey and writeString throw the read error, while setCurrentKey reports the same failure
    // only by returning false.
    switch (change) {
    case 0:
        QCOMPARE(messageOf([&] { store.createKey(QStringLiteral("New")); }), expected);
        break;
    case 1:
        QVERIFY(!store.setCurrentKey(QStringLiteral("New"), true));
        break;
    case 2:
        QCOMPARE(
            messageOf([&] { store.writeString(*data, QStringLiteral("a"), QStringLiteral("c")); }),
            expected);
        break;
    }
    // The corrupt file must be byte-for-byte unchanged, and no ".lock" file may remain: the lock
    // taken for the write is released on the failing path as well.
    QCOMPARE(readBytes(storePath()), corrupt);
    QVERIFY(!QFile::exists(storePath() + QStringLiteral(".lock")));
}

// Each row gives a value line for the Data key, the name to read, the expected text, and the
// expected error message (empty when the read succeeds).
void TestKeyStore::readString_data() {
    QTest::addColumn<QByteArray>("valueLines");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("text") << QByteArray("\"v\"=\"plain\"") << "v"
                          << "plain"
                          << "";
    QTest::newRow("escapes") << QByteArray(R"("v"="say \"hi\" C:\\dir")") << "v"
                             << R"(say "hi" C:\dir)"
                             << "";
    QTest::newRow("line breaks") << QByteArray(R"("v"="a\r\nb")") << "v"
                                 << "a\r\nb"
                                 << "";
    QTest::newRow("empty text") << QByteArray("\"v\"=\"\"") << "v"
                                << ""
                                << "";
    QTest::newRow("unnamed value") << QByteArray("@=\"unnamed\"") << ""
                                   << "unnamed"
                                   << "";
    QTest::newRow("quoted empty name") << QByteArray("\"\"=\"unnamed\"") << ""
                                       << "unnamed"
                                       << "";
    QTest::newRow("name in other case") << QByteArray("\"Font\"=\"x\"") << "FONT"
                                        << "x"
                                        << "";
    QTest::newRow("spaces around equals") << QByteArray("\"v\" = \"x\"") << "v"
                                          << "x"
                                          << "";
    QTest::newRow("non-ASCII") << QByteArray("\"v\"=\"caf\xc3\xa9 \xe2\x82\xac\"") << "v"
                               << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac") << "";
    // The expected text keeps its percent signs: the stored text is returned as is, with nothing
    // substituted from the environment.
    QTest::newRow("expandable text is not expanded")
        << QByteArray("\"v\"=hex(2):25,50,41,54,48,25,00") << "v"
        << "%PATH%"
        << "";
    // Reading stops at the first zero byte, so the byte after it is not part of the returned text.
    QTest::newRow("typed text is 8-bit and ends at NUL")
        << QByteArray("\"v\"=hex(1):80,41,00,42") << "v"
        << QString::fromUtf8("\xe2\x82\xac"
                             "A")
        << "";
    QTest::newRow("typed text over lines")
        << QByteArray("\"v\"=hex(2):41,\\\n  42,\\\n  43,00") << "v"
        << "ABC"
        << "";
    QTest::newRow("binary without data") << QByteArray("\"v\"=hex:") << "v"
                                         << ""
                                         << "";
    QTest::newRow("multi-text without data") << QByteArray("\"v\"=hex(7):") << "v"
                                             << ""
                                             << "";
    // These kinds exist, so valueExists is true for them, but readString refuses them as not text.
    QTest::newRow("dword") << QByteArray("\"num\"=dword:0000000c") << "num"
                           << ""
                           << "Invalid data type for 'num'";
    QTest::newRow("binary") << QByteArray("\"bin\"=hex:01,02") << "bin"
                            << ""
                            << "Invalid data type for 'bin'";
    QTest::newRow("multi-text") << QByteArray("\"m\"=hex(7):41,00,00") << "m"
                                << ""
                                << "Invalid data type for 'm'";
    QTest::newRow("no such value") << QByteArray("\"v\"=\"x\"") << "w"
                                   << ""
                                   << "Failed to get data for 'w'";
}

void TestKeyStore::readString() {
    QFETCH(QByteArray, valueLines);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, error);

    seed(kHeader + valueLines + "\n");
    KeyStore store(storePath());
    const std::optional<KeyStore::Key> key = store.openKey(QStringLiteral("\\Data"));
    QVERIFY(key);
    // valueExists is expected to be false only for the row whose error is the missing-value
    // message, and true for all other rows.
    QCOMPARE(store.valueExists(*key, name), error != QStringLiteral("Failed to get data for 'w'"));
    if (error.isEmpty())
        QCOMPARE(store.readString(*key, name), text);
    else
        QCOMPARE(messageOf([&] { store.readString(*key, name); }), error);
}

// Each row gives the name, the text written, the text expected back, and the exact value line the
// file must contain.
void TestKeyStore::writeStringRoundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("plain") << "font"
                           << "Courier New"
                           << "Courier New" << QByteArray("\"font\"=\"Courier New\"");
    QTest::newRow("quote and backslash")
        << "q"
        << R"(say "hi" C:\dir\)"
        << R"(say "hi" C:\dir\)" << QByteArray(R"("q"="say \"hi\" C:\\dir\\")");
    QTest::newRow("quote in the name") << "a\"b"
                                       << "x"
                                       << "x" << QByteArray(R"("a\"b"="x")");
    QTest::newRow("unnamed value") << ""
                                   << "x"
                                   << "x" << QByteArray("@=\"x\"");
    // The line break is written as an escape inside one quoted line, so a value never spans lines
    // of the file.
    QTest::newRow("line breaks stay on one line") << "v"
                                                  << "a\r\nb"
                                                  << "a\r\nb" << QByteArray(R"("v"="a\r\nb")");
    QTest::newRow("blanks kept") << "v"
                                 << "  padded  "
                                 << "  padded  " << QByteArray("\"v\"=\"  padded  \"");
    QTest::newRow("8-bit text") << "v" << QString::fromUtf8("\xc3\xa9\xe2\x82\xac")
                                << QString::fromUtf8("\xc3\xa9\xe2\x82\xac")
                                << QByteArray("\"v\"=\"\xc3\xa9\xe2\x82\xac\"");
    // The written text is cut at the embedded zero character, both in the file and in what is read
    // back.
    QTest::newRow("text ends at NUL")
        << "v" << QString::fromUtf16(u"abc\0def", 7) << "abc" << QByteArray("\"v\"=\"abc\"");
    QTest::newRow("comment-like and bracket text") << "v"
                                                   << "; [x]"
                                                   << "; [x]" << QByteArray("\"v\"=\"; [x]\"");
}

void TestKeyStore::writeStringRoundTrip() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    QFETCH(QByteArray, line);

    {
        KeyStore store(storePath());
        store.createKey(QStringLiteral("\\Data"));
        store.writeString(*store.openKey(QStringLiteral("Data")), name, text);
    }
    const QByteArray file = readBytes(storePath());
    QVERIFY2(file.startsWith("REGEDIT4\n"), file.constData());
    // The key header must be followed directly by the expected value line.
    QVERIFY2(file.contains("[HKEY_CURRENT_USER\\Data]\n" + line + "\n"), file.constData());

    KeyStore store(storePath());
    const std::optional<KeyStore::Key> key = store.openKey(QStringLiteral("Data"));
    QVERIFY(key);
    // valueNames must list exactly the one name written, in the case it was written.
    QCOMPARE(store.valueNames(*key), QStringList{name});
    QCOMPARE(store.readString(*key, name), readBack);
}

// A write rewrites the whole file from what it parsed: values of other kinds, keys
// without values and long binary data must come back unchanged.
void TestKeyStore::writeKeepsEverythingElse() {
    // Builds 60 bytes as two-digit hex joined by commas, about 180 characters in all, which forces
    // the writer to wrap the binary value over several lines.
    QByteArray longHex;
    for (int i = 0; i < 60; ++i)
        longHex += QByteArray::number(i % 256, 16).rightJustified(2, '0') + (i < 59 ? "," : "");
    // The seed holds a comment, a root key with an unnamed value, a key known only through its
    // deeper subkey, and several values that are not text.
    seed("REGEDIT4\n\n; written by hand\n[HKEY_CURRENT_USER]\n@=\"root\"\n\n"
         "[HKEY_CURRENT_USER\\Empty\\Deeper]\n\n"
         "[HKEY_CURRENT_USER\\Data]\n\"num\"=dword:0000000c\n\"bin\"=hex:" +
         longHex + "\n\"exp\"=hex(2):41,00\n\"other\"=dword:ffffffff\n");

    KeyStore store(storePath());
    const KeyStore::Key data = *store.openKey(QStringLiteral("Data"));
    store.writeString(data, QStringLiteral("added"), QStringLiteral("text"));
    // "NUM" matches the existing dword "num" regardless of case, so the dword is replaced by the
    // text "5" rather than a second value being added.
    store.writeString(data, QStringLiteral("NUM"), QStringLiteral("5"));

    const QByteArray file = readBytes(storePath());
    // The rewrite emits a header for the parent Empty as well, though the seed only named
    // Empty\Deeper.
    QVERIFY2(file.contains("[HKEY_CURRENT_USER\\Empty]\n"), file.constData());
    QVERIFY2(file.contains("[HKEY_CURRENT_USER\\Empty\\Deeper]\n"), file.constData());
    // Long binary data is wrapped the way regedit does it.
    for (const QByteArray& line : file.split('\n'))
        QVERIFY2(line.size() < 80, line.constData());

    KeyStore again(storePath());
    // An empty key path and an empty value name reach the root key's unnamed value.
    QCOMPARE(again.readString(*again.openKey(QString()), QString()), QStringLiteral("root"));
    const KeyStore::Key reread = *again.openKey(QStringLiteral("data"));
    // Existing values keep their file order and their original spelling, and the new value is
    // appended last.
    QCOMPARE(again.valueNames(reread), QStringList({"num", "bin", "exp", "other", "added"}));
    QCOMPARE(again.readString(reread, QStringLiteral("num")), QStringLiteral("5"));
    QCOMPARE(again.readString(reread, QStringLiteral("exp")), QStringLiteral("A"));
    QCOMPARE(messageOf([&] { again.readString(reread, QStringLiteral("other")); }),
             QStringLiteral("Invalid data type for 'other'"));

    // The binary bytes themselves, through the parser.
    RegSyntaxError error;
    // The file is parsed directly to compare the wrapped binary bytes. Removing the commas from
    // longHex leaves plain hex digits for fromHex.
    const std::optional<RegKey> root = parseRegFile(QString::fromUtf8(file), &error);
    QVERIFY2(root, qPrintable(error.reason));
    const RegValue* bin = findKey(*root, {"Data"})->findValue(u"bin");
    QVERIFY(bin);
    QCOMPARE(bin->data, QByteArray::fromHex(longHex.replace(",", "")));
    QCOMPARE(findKey(*root, {"Data"})->findValue(u"other")->data, QByteArray(4, '\xff'));
}

void TestKeyStore::namesIgnoreCaseAndKeepIt() {
    KeyStore store(storePath());
    // The second call names the same keys in other case and with a trailing backslash, so it must
    // reuse them rather than make new ones.
    store.createKey(QStringLiteral("\\Software\\Dizez"));
    store.createKey(QStringLiteral("\\SOFTWARE\\dizez\\Font\\"));
    // Without a leading backslash and with creation off, this only succeeds because the path
    // matches the keys created above, regardless of case.
    QVERIFY(store.setCurrentKey(QStringLiteral("software\\DIZEZ"), false));
    const std::optional<KeyStore::Key> font = store.openKey(QStringLiteral("FONT"));
    QVERIFY(font);
    // The handle's path keeps the case in which each key was first created.
    QCOMPARE(font->path(), QStringList({"Software", "Dizez", "Font"}));

    store.writeString(*font, QStringLiteral("Size"), QStringLiteral("10"));
    // Overwrites "Size" in place: the value count stays at one and the first spelling is kept.
    store.writeString(*font, QStringLiteral("SIZE"), QStringLiteral("12"));
    QCOMPARE(store.valueNames(*font), QStringList{"Size"});
    QCOMPARE(store.readString(*font, QStringLiteral("size")), QStringLiteral("12"));

    const QByteArray file = readBytes(storePath());
    QVERIFY2(file.contains("[HKEY_CURRENT_USER\\Software\\Dizez\\Font]\n\"Size\"=\"12\"\n"),
             file.constData());
    // No other spelling of the key or the value reached the file.
    QVERIFY2(!file.contains("SOFTWARE") && !file.contains("SIZE"), file.constData());
}

void TestKeyStore::invalidKeyPaths() {
    KeyStore store(storePath());
    // The empty name between the two backslashes makes the path invalid. A line break inside a
    // name is refused as well.
    QCOMPARE(messageOf([&] { store.createKey(QStringLiteral("\\A\\\\B")); }),
             QStringLiteral("Failed to create key \\A\\\\B"));
    QVERIFY(!store.setCurrentKey(QStringLiteral("A\\\\B"), true));
    QVERIFY(!store.openKey(QStringLiteral("A\\\\B")));
    QVERIFY(!store.openKey(QStringLiteral("A\nB")));
    // None of the failing calls created the store file.
    QVERIFY(!QFile::exists(storePath()));
}

// The folder of the store cannot be made (a file is in the way): every change fails with
// its own message and nothing is left behind.
void TestKeyStore::unwritableLocation() {
    // A plain file takes the folder's name, so the store's folder can never be made.
    writeBytes(m_dir->filePath(QStringLiteral("taviro")), "a file, not a folder");
    KeyStore store(storePath());
    QVERIFY(!store.setCurrentKey(QStringLiteral("\\Software"), true));
    QCOMPARE(messageOf([&] { store.createKey(QStringLiteral("Software")); }),
             QStringLiteral("Failed to create key Software"));
    QCOMPARE(messageOf([&] {
                 // A handle to the root is still given without any file, so it is the write itself
                 // that fails here.
                 store.writeString(*store.openKey(QString()), QStringLiteral("v"), QString());
             }),
             QStringLiteral("Failed to set data for 'v'"));
}

// A store file without write bits is refused with the store's own message, even for root,
// and no change of the store ever changes the file's mode.
void TestKeyStore::storeFileModeIsKept_data() {
    // Each row gives a permission mode and whether writes under that mode are expected to succeed.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("writable");
    QTest::newRow("read-only for all") << 0444 << false;
    QTest::newRow("read-only for the owner") << 0400 << false;
    QTest::newRow("private") << 0600 << true;
    QTest::newRow("shared with the group") << 0660 << true;
}

void TestKeyStore::storeFileModeIsKept() {
    QFETCH(int, mode);
    QFETCH(bool, writable);
    const QByteArray old = kHeader + "\"v\"=\"old\"\n";
    seed(old);
    // The mode is applied after seeding, so the store opens a file that already has it.
    QVERIFY(::chmod(QFile::encodeName(storePath()).constData(), mode_t(mode)) == 0);

    KeyStore store(storePath());
    const QString write = messageOf([&] {
        store.writeString(*store.openKey(QStringLiteral("\\Data")), QStringLiteral("v"),
                          QStringLiteral("new"));
    });
    const QString create = messageOf([&] { store.createKey(QStringLiteral("\\Data\\Sub")); });

    // Masking with 07777 keeps the permission and special bits and drops the file-type bits. The
    // result must equal the mode set, so a rewrite neither widens nor narrows the file's
    // permissions.
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(storePath()).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
    if (writable) {
        QCOMPARE(write, QStringLiteral("<no exception>"));
        QCOMPARE(create, QStringLiteral("<no exception>"));
        QVERIFY(readBytes(storePath()).contains("\"v\"=\"new\""));
    } else {
        QCOMPARE(write, QStringLiteral("Failed to set data for 'v'"));
        QCOMPARE(create, QStringLiteral("Failed to create key \\Data\\Sub"));
        QCOMPARE(readBytes(storePath()), old);
    }
}

namespace {

// A store whose one key lies `depth` levels below the root, each level named `name`,
// holding "v"="deep".
QByteArray deepStore(int depth, const QByteArray& name = "k") {
    QByteArray bytes = "REGEDIT4\n\n[HKEY_CURRENT_USER";
    // Reserves room for the header, one backslash plus name per level, and the tail, so 300,000
    // levels do not reallocate over and over. For example, depth 3 with "k" gives
    // "[HKEY_CURRENT_USER\k\k\k]".
    bytes.reserve(bytes.size() + depth * (name.size() + 1) + 16);
    for (int i = 0; i < depth; ++i)
        bytes += '\\' + name;
    return bytes + "]\n\"v\"=\"deep\"\n";
}

// Builds a relative path without a leading backslash; depth 3 gives "k\k\k".
QString deepPath(int depth, const QString& name = QStringLiteral("k")) {
    QStringList names;
    for (int i = 0; i < depth; ++i)
        names << name;
    return names.join(u'\\');
}

// A store of exactly `size` bytes: the key Data holding "v"="deep" and a value padded
// to the size.
QByteArray storeOfSize(qsizetype size) {
    // The prefix is 53 bytes, and two more are kept for the closing quote and the newline. For a
    // size of 100 the padding is 100 - 53 - 2 = 45, and the result is 53 + 45 + 2 = 100 bytes.
    QByteArray bytes = kHeader + "\"v\"=\"deep\"\n\"pad\"=\"";
    bytes += QByteArray(size - bytes.size() - 2, 'x');
    return bytes + "\"\n";
}

} // namespace

// What a store file may hold at most: every file within the limits is read whole and
// written back whole, unless the result would pass the size limit; one beyond them is
// refused with the line and the reason, before anything of it is built. Within the limits, nothing
// takes more than linear work: many values in a key, many keys, long lines, long binary data.
void TestKeyStore::limitsOfTheFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("key");    // where "v"="deep" is
    QTest::addColumn<QString>("detail"); // empty when the file is accepted
    QTest::addColumn<QString>("write");  // what adding a value says

    const QString tooDeep =
        QStringLiteral("line 3: the key is nested more than %1 levels deep").arg(kMaxKeyDepth);
    const QString fine = QStringLiteral("<no exception>");
    QTest::newRow("deepest key") << deepStore(kMaxKeyDepth) << deepPath(kMaxKeyDepth) << "" << fine;
    QTest::newRow("one level more")
        << deepStore(kMaxKeyDepth + 1) << QString() << tooDeep << QString();
    // 2,000 levels of 29-character names take 2,000 × 30 = 60,000 bytes. Such a file is still
    // refused for depth, before any nested key is built.
    QTest::newRow("2,000 levels, 60 KB")
        << deepStore(2000, QByteArray(29, 'n')) << QString() << tooDeep << QString();
    QTest::newRow("300,000 levels, 600 KB")
        << deepStore(300000) << QString() << tooDeep << QString();

    // A write that would make the file larger than a read takes is refused.
    QTest::newRow("largest file") << storeOfSize(kMaxStoreFileBytes) << "Data"
                                  << ""
                                  << "Failed to set data for 'added'";
    // A size error carries no line number, only the limit expressed in KiB.
    QTest::newRow("one byte more")
        << storeOfSize(kMaxStoreFileBytes + 1) << QString()
        << QStringLiteral("the file is larger than %1 KiB").arg(kMaxStoreFileBytes / 1024)
        << QString();

    QByteArray values = kHeader;
    for (int i = 0; i < 60000; ++i)
        values += "\"value" + QByteArray::number(i) + "\"=\"\"\n";
    QTest::newRow("60,000 values in one key") << values + "\"v\"=\"deep\"\n"
                                              << "Data"
                                              << "" << fine;
    QByteArray keys = "REGEDIT4\n";
    for (int i = 0; i < 30000; ++i)
        keys += "[HKEY_CURRENT_USER\\key" + QByteArray::number(i) + "]\n";
    QTest::newRow("30,000 keys side by side")
        << keys + "[HKEY_CURRENT_USER\\key29999]\n\"v\"=\"deep\"\n"
        << "key29999"
        << "" << fine;
    QTest::newRow("a text of 900 KB")
        << kHeader + "\"v\"=\"deep\"\n\"t\"=\"" + QByteArray(900 * 1024, 't') + "\"\n"
        << "Data"
        << "" << fine;
    // "00" followed by 100,000 times ",ab" gives 100,001 bytes on a single line.
    QByteArray hexLine = "\"b\"=hex:00";
    for (int i = 0; i < 100000; ++i)
        hexLine += ",ab";
    QTest::newRow("binary data of 100,000 bytes on one line")
        << kHeader + hexLine + "\n\"v\"=\"deep\"\n"
        << "Data"
        << "" << fine;
}

void TestKeyStore::limitsOfTheFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, key);
    QFETCH(QString, detail);
    QFETCH(QString, write);

    seed(bytes);
    // Refused rows end here: the constructor must throw the expected detail and leave no handle
    // open.
    if (!detail.isEmpty()) {
        QCOMPARE(messageOf([&] { KeyStore store(storePath()); }),
                 QStringLiteral("Cannot read settings file %1: %2").arg(storePath(), detail));
        QCOMPARE(KeyStore::liveHandles(), 0);
        return;
    }

    KeyStore store(storePath());
    const std::optional<KeyStore::Key> found = store.openKey(key);
    QVERIFY(found);
    QCOMPARE(store.readString(*found, QStringLiteral("v")), QStringLiteral("deep"));
    // The names are taken before the write, so the reread can show them unchanged with only
    // "added" appended.
    const QStringList names = store.valueNames(*found);
    QCOMPARE(messageOf([&] {
                 store.writeString(*found, QStringLiteral("added"), QStringLiteral("new"));
             }),
             write);
    // A refused write must leave the file byte-for-byte as seeded.
    if (write != QStringLiteral("<no exception>")) {
        QVERIFY(readBytes(storePath()) == bytes);
        return;
    }
    // Everything read comes back, with the new value.
    KeyStore again(storePath());
    const std::optional<KeyStore::Key> reread = again.openKey(key);
    QVERIFY(reread);
    QCOMPARE(again.readString(*reread, QStringLiteral("v")), QStringLiteral("deep"));
    QCOMPARE(again.readString(*reread, QStringLiteral("added")), QStringLiteral("new"));
    QCOMPARE(again.valueNames(*reread), names + QStringList{QStringLiteral("added")});
}

// The store never makes a key deeper than a file may hold, so it never writes a file it
// would then refuse to read.
void TestKeyStore::keyPathsDeeperThanTheFileKeeps_data() {
    QTest::addColumn<int>("current"); // levels of the current key
    QTest::addColumn<int>("levels");  // levels of the path created from there
    QTest::addColumn<bool>("made");

    // A key is made only when current plus levels stays within kMaxKeyDepth. For example, 10 +
    // (kMaxKeyDepth - 10) equals the limit and succeeds, while 10 + (kMaxKeyDepth - 9) is one over
    // and fails.
    QTest::newRow("deepest from the root") << 0 << kMaxKeyDepth << true;
    QTest::newRow("one more from the root") << 0 << kMaxKeyDepth + 1 << false;
    QTest::newRow("deepest below the current key") << 10 << kMaxKeyDepth - 10 << true;
    QTest::newRow("one more below the current key") << 10 << kMaxKeyDepth - 9 << false;
}

void TestKeyStore::keyPathsDeeperThanTheFileKeeps() {
    QFETCH(int, current);
    QFETCH(int, levels);
    QFETCH(bool, made);

    KeyStore store(storePath());
    // The current key is a chain of "c" keys below the root, created here.
    if (current > 0)
        QVERIFY(
            store.setCurrentKey(QLatin1Char('\\') + deepPath(current, QStringLiteral("c")), true));
    const QString path = deepPath(levels);
    QCOMPARE(messageOf([&] { store.createKey(path); }),
             made ? QStringLiteral("<no exception>")
                  : QStringLiteral("Failed to create key %1").arg(path));
    // With creation off and a trailing backslash, the key can be found only if createKey really
    // made it.
    QCOMPARE(store.setCurrentKey(path + QStringLiteral("\\"), false), made);

    KeyStore again(storePath());
    // Rebuilds the created key's path from the root, so the second store can find it without
    // relying on any current key.
    const QString fromRoot =
        (current > 0
             ? QLatin1Char('\\') + deepPath(current, QStringLiteral("c")) + QLatin1Char('\\')
             : QStringLiteral("\\")) +
        path;
    QCOMPARE(again.openKey(fromRoot).has_value(), made);
    // fromRoot is at least kMaxKeyDepth levels deep in every row, so one level more is always
    // refused, even with creation allowed.
    QVERIFY(!again.setCurrentKey(fromRoot + QStringLiteral("\\more"), true));
}

// Something other than a file at the store's place is refused at once: reading a pipe
// would wait for a writer that never comes.
void TestKeyStore::fileThatIsNoRegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("folder") << "folder";
}

void TestKeyStore::fileThatIsNoRegularFile() {
    QFETCH(QString, kind);
    QDir().mkpath(QFileInfo(storePath()).absolutePath());
    // A named pipe or a folder is placed exactly where the store file belongs.
    if (kind == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(storePath()).constData(), 0600) == 0);
    else
        QVERIFY(QDir().mkpath(storePath()));
    const QString expected =
        QStringLiteral("Cannot read settings file %1: not a regular file").arg(storePath());
    // The constructor must refuse with "not a regular file" rather than open the object, and leave
    // no handle counted.
    QCOMPARE(messageOf([&] { KeyStore store(storePath()); }), expected);
    QCOMPARE(KeyStore::liveHandles(), 0);
}

// Runs the tests under a core application, without any GUI.
QTEST_GUILESS_MAIN(TestKeyStore)
#include "tst_keystore.moc"

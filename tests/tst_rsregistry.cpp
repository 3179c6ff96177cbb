/*
 * Checks a registry-style settings object that reads and writes string, boolean and integer values
 * under BaseKey joined with TargetKey in a REGEDIT4-style store file. A failure either throws a
 * taviro Exception or goes to OnReadError or OnWriteError, after which the call returns a fallback
 * value. init gives each row a fresh temporary folder. A test seeds the store there, builds a
 * TRsRegistry on its path, and checks the returned values, the exact file bytes, and that
 * KeyStore::liveHandles is back to zero. perform and resultAfterHandler let one data row drive any
 * of the seven operations. main doubles as a child entry point, so concurrentWriters can run two
 * writers against one store.
 */
#include "Exceptions.h"
#include "KeyStore.h"
#include "RsRegistry.h"
#include "TestDirs.h"

#include <QtTest>

#include <limits>

using namespace taviro;
using taviro::test::readBytes;
using taviro::test::writeBytes;

namespace {

// The seven operations a data row can name; Q_DECLARE_METATYPE below makes it usable as a QTest
// column.
enum class Op {
    ReadString,
    ReadBool,
    ReadInteger,
    ReadSection,
    WriteString,
    WriteBool,
    WriteInteger
};

// Gives the text used in row names, so each row's title says which operation failed.
const char* opName(Op op) {
    switch (op) {
    case Op::ReadString:
        return "ReadString";
    case Op::ReadBool:
        return "ReadBool";
    case Op::ReadInteger:
        return "ReadInteger";
    case Op::ReadSection:
        return "ReadSection";
    case Op::WriteString:
        return "WriteString";
    case Op::WriteBool:
        return "WriteBool";
    case Op::WriteInteger:
        return "WriteInteger";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Picks which handler a row expects to be called, and whether the message says "to read" or "to
// write".
bool isWrite(Op op) {
    return op == Op::WriteString || op == Op::WriteBool || op == Op::WriteInteger;
}

// Runs one operation and returns its result; ReadSection returns the list it was given,
// which starts as {"kept"}.
QVariant perform(TRsRegistry& reg, Op op) {
    switch (op) {
    case Op::ReadString:
        return reg.ReadString();
    case Op::ReadBool:
        return reg.ReadBool();
    case Op::ReadInteger:
        return reg.ReadInteger();
    case Op::ReadSection: {
        // The list is not empty to begin with, so a row can tell a ReadSection that left its
        // argument alone from one that replaced or emptied it.
        QStringList list{QStringLiteral("kept")};
        reg.ReadSection(&list);
        return list;
    }
    case Op::WriteString:
        // Writes report success as a bool, which resultAfterHandler expects to be false once a
        // handler took the failure.
        return reg.WriteString(QStringLiteral("text"));
    case Op::WriteBool:
        return reg.WriteBool(true);
    case Op::WriteInteger:
        return reg.WriteInteger(7);
    }
    return {};
}

// What an operation returns once a handler has taken its failure.
QVariant resultAfterHandler(Op op) {
    switch (op) {
    case Op::ReadString:
        return QString();
    case Op::ReadBool:
        return false;
    case Op::ReadInteger:
        // The same -1 the readInteger rows expect for text that does not parse.
        return -1;
    case Op::ReadSection:
        // ReadSection leaves the caller's list untouched when the handler took the failure.
        return QStringList{QStringLiteral("kept")};
    // Covers the three writes, which all return false after a handler.
    default:
        return false;
    }
}

// Returns the message of a taviro Exception, or a fixed marker when nothing was thrown, so a
// QCOMPARE shows readable text either way; other exception types pass through.
QString messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

// Counts handler calls and remembers who sent them and whether a store handle was open.
struct HandlerLog {
    int calls = 0;
    TRsRegistry* sender = nullptr;
    // Starts at -1 so a handler that never ran is not mistaken for one that saw zero open handles.
    int handlesDuringCall = -1;

    // The lambda captures this, so the log must outlive every call through the registry; in these
    // tests both live in the same scope. Sampling liveHandles inside the call shows whether the
    // store was still open when the handler ran.
    TRsRegistry::TNotifyEvent handler() {
        return [this](TRsRegistry* Sender) {
            ++calls;
            sender = Sender;
            handlesDuringCall = KeyStore::liveHandles();
        };
    }
};

// A store holding only the default BaseKey, which defaults() shows is \Software\Dizez\.
const QByteArray kBase = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Dizez]\n";

// Runs in a child process: writes count integers under its own value names.
int writeLoop(const QString& store, const QString& prefix, int count) {
    TRsRegistry reg(store);
    reg.BaseKey = QStringLiteral("\\Software\\Race\\");
    reg.TargetKey = QStringLiteral("values");
    try {
        for (int i = 0; i < count; ++i) {
            reg.TargetValue = prefix + QString::number(i);
            reg.WriteInteger(i);
        }
    } catch (const Exception& e) {
        qCritical("%s", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}

} // namespace

// Needed for addColumn<Op> and QFETCH(Op, ...).
Q_DECLARE_METATYPE(Op)

class TestRsRegistry : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so no row sees another's files.
    void init();

    void defaults();
    void firstRun();
    void baseKeyMissing_data();
    void baseKeyMissing();
    void dontCreateStillCreatesTargetKey();
    void missingTargetOrValueReadsDefault_data();
    void missingTargetOrValueReadsDefault();
    void paths_data();
    void paths();
    void writtenText_data();
    void writtenText();
    void readInteger_data();
    void readInteger();
    void sectionStepFailure_data();
    void sectionStepFailure();
    void handlerThatRaises_data();
    void handlerThatRaises();
    void readSectionNullList();
    void readSection_data();
    void readSection();
    void concurrentWriters();

private:
    // The config subfolder exists only after seed, so tests that do not seed start without any
    // store file.
    QString storePath() const { return m_dir->filePath(QStringLiteral("config/registry.reg")); }
    void seed(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        writeBytes(storePath(), bytes);
    }

    // Reassigning it in init deletes the previous temporary folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRsRegistry::init() {
    // Test mode points QStandardPaths at a test location, which defaults() relies on for the
    // default store path.
    QStandardPaths::setTestModeEnabled(true);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The registry is made with a parent, so owner deletes it at the end of the scope.
void TestRsRegistry::defaults() {
    QObject owner;
    auto* reg = new TRsRegistry(&owner);
    QCOMPARE(reg->parent(), &owner);
    QCOMPARE(reg->BaseKey, QStringLiteral("\\Software\\Dizez\\"));
    QVERIFY(reg->TargetKey.isEmpty());
    QVERIFY(reg->TargetValue.isEmpty());
    QVERIFY(!reg->OnReadError);
    QVERIFY(!reg->OnWriteError);
    QVERIFY(!reg->DontCreate);
    // Test mode keeps this away from the user's real settings.
    QCOMPARE(reg->storePath(),
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/taviro/registry.reg"));
}

// Starts with no store file at all.
void TestRsRegistry::firstRun() {
    TRsRegistry reg(storePath());
    reg.BaseKey = QStringLiteral("\\Software\\plomix\\taviro\\");
    reg.TargetKey = QStringLiteral("font");
    reg.TargetValue = QStringLiteral("font");

    QCOMPARE(messageOf([&] { reg.ReadString(); }), QStringLiteral("Cannot open key to read"));
    // Its own kind: start-up tells "nothing stored yet" from real failures by it.
    QVERIFY_THROWS_EXCEPTION(EKeyNotFound, reg.ReadString());
    // A failed read does not create the store file.
    QVERIFY(!QFile::exists(storePath()));

    // The write creates the file, BaseKey and TargetKey in one step, since DontCreate is false.
    QVERIFY(reg.WriteString(QStringLiteral("Courier New")));
    QCOMPARE(reg.ReadString(), QStringLiteral("Courier New"));
    // On failure the file bytes are printed as the message.
    QVERIFY2(readBytes(storePath())
                 .contains("[HKEY_CURRENT_USER\\Software\\plomix\\taviro\\font]\n"
                           "\"font\"=\"Courier New\"\n"),
             readBytes(storePath()).constData());
    QCOMPARE(KeyStore::liveHandles(), 0);
}

// Every operation gets two rows: one with no handlers, where it must throw, and one with both
// handlers set.
void TestRsRegistry::baseKeyMissing_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("withHandler");

    for (Op op : {Op::ReadString, Op::ReadBool, Op::ReadInteger, Op::ReadSection, Op::WriteString,
                  Op::WriteBool, Op::WriteInteger}) {
        QTest::addRow("%s raises", opName(op)) << op << false;
        QTest::addRow("%s calls its handler", opName(op)) << op << true;
    }
}

// BaseKey is missing: reads never create it, writes with DontCreate do not either. The
// store stays as it was; the failure goes to the right handler or is raised.
void TestRsRegistry::baseKeyMissing() {
    QFETCH(Op, op);
    QFETCH(bool, withHandler);

    // The file parses but has no \Software\Dizez, so the default BaseKey cannot be opened.
    const QByteArray before = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"v\"=\"1\"\n";
    seed(before);
    TRsRegistry reg(storePath());
    reg.TargetKey = QStringLiteral("font");
    reg.TargetValue = QStringLiteral("font");
    reg.DontCreate = true;
    HandlerLog readLog, writeLog;
    if (withHandler) {
        reg.OnReadError = readLog.handler();
        reg.OnWriteError = writeLog.handler();
    }

    if (withHandler) {
        // With a handler the call does not throw; it returns the fallback value.
        QCOMPARE(perform(reg, op), resultAfterHandler(op));
        HandlerLog& called = isWrite(op) ? writeLog : readLog;
        QCOMPARE(called.calls, 1);
        QCOMPARE(called.sender, &reg);
        // One handle is still open while the handler runs; the check at the end shows it is closed
        // afterwards.
        QCOMPARE(called.handlesDuringCall, 1);
        // The handler of the other kind is never called.
        QCOMPARE((isWrite(op) ? readLog : writeLog).calls, 0);
    } else {
        QCOMPARE(messageOf([&] { perform(reg, op); }),
                 isWrite(op) ? QStringLiteral("Cannot open key to write")
                             : QStringLiteral("Cannot open key to read"));
    }
    // Compared byte for byte, so even a rewrite with the same content would show if the bytes
    // changed.
    QCOMPARE(readBytes(storePath()), before);
    QCOMPARE(KeyStore::liveHandles(), 0);
}

// DontCreate only stops BaseKey being made: both levels of a nested TargetKey are created under an
// existing base.
void TestRsRegistry::dontCreateStillCreatesTargetKey() {
    seed(kBase);
    TRsRegistry reg(storePath());
    reg.DontCreate = true;
    reg.TargetKey = QStringLiteral("new\\deeper");
    reg.TargetValue = QStringLiteral("v");
    QVERIFY(reg.WriteString(QStringLiteral("x")));
    QCOMPARE(reg.ReadString(), QStringLiteral("x"));
    QVERIFY(readBytes(storePath()).contains("[HKEY_CURRENT_USER\\Software\\Dizez\\new\\deeper]\n"));
}

void TestRsRegistry::missingTargetOrValueReadsDefault_data() {
    QTest::addColumn<QString>("targetKey");
    QTest::addColumn<QString>("targetValue");

    QTest::newRow("target key missing") << "absent"
                                        << "v";
    QTest::newRow("value missing") << "font"
                                   << "absent";
}

// Unlike a missing BaseKey, a missing TargetKey or value is not a failure; each read returns its
// default instead.
void TestRsRegistry::missingTargetOrValueReadsDefault() {
    QFETCH(QString, targetKey);
    QFETCH(QString, targetValue);

    // The value v exists only under font, so each row misses exactly one of key or value.
    seed(kBase + "\n[HKEY_CURRENT_USER\\Software\\Dizez\\font]\n\"v\"=\"12\"\n");
    TRsRegistry reg(storePath());
    reg.TargetKey = targetKey;
    reg.TargetValue = targetValue;
    QCOMPARE(reg.ReadString(), QStringLiteral("None"));
    QCOMPARE(reg.ReadInteger(), -1);
    QCOMPARE(reg.ReadBool(), false);
}

// Each row is a spelling of BaseKey and TargetKey and the key, from the root, where the value must
// end up.
void TestRsRegistry::paths_data() {
    QTest::addColumn<QString>("baseKey");
    QTest::addColumn<QString>("targetKey");
    QTest::addColumn<QString>("landsIn"); // from the root
    QTest::addColumn<QString>("notIn");   // a key that must not hold the value

    QTest::newRow("leading and trailing backslash") << "\\Software\\Dizez\\"
                                                    << "font"
                                                    << "\\Software\\Dizez\\font"
                                                    << "";
    QTest::newRow("no trailing backslash") << "\\Software\\Dizez"
                                           << "font"
                                           << "\\Software\\Dizez\\font"
                                           << "";
    QTest::newRow("base without leading backslash is still from the root")
        << "Software\\Dizez\\"
        << "font"
        << "\\Software\\Dizez\\font"
        << "";
    QTest::newRow("other case finds the existing keys") << "\\SOFTWARE\\dizez"
                                                        << "FONT"
                                                        << "\\Software\\Dizez\\font"
                                                        << "";
    // With an empty base the value goes to \font at the root, not into the seeded key of the same
    // name under the default base.
    QTest::newRow("empty base is the root") << ""
                                            << "font"
                                            << "\\font"
                                            << "\\Software\\Dizez\\font";
    QTest::newRow("empty target is the base") << "\\Software\\Dizez\\"
                                              << ""
                                              << "\\Software\\Dizez"
                                              << "";
    QTest::newRow("both empty is the root") << ""
                                            << ""
                                            << "\\"
                                            << "";
    // A TargetKey with a leading backslash ignores BaseKey altogether.
    QTest::newRow("target from the root") << "\\Software\\Dizez\\"
                                          << "\\Other\\Key"
                                          << "\\Other\\Key"
                                          << "\\Software\\Dizez\\Other\\Key";
    QTest::newRow("nested target with trailing backslash") << "\\Software\\Dizez\\"
                                                           << "a\\b\\"
                                                           << "\\Software\\Dizez\\a\\b"
                                                           << "";
    // Two levels of base key, the rest in the target.
    const QString deepest = QStringList(kMaxKeyDepth - 2, QStringLiteral("k")).join(u'\\');
    // Together with the two base levels this is exactly kMaxKeyDepth levels; sectionStepFailure
    // uses one level more.
    QTest::newRow("deepest key the store keeps")
        << "\\Software\\Dizez\\" << deepest << "\\Software\\Dizez\\" + deepest << "";
}

// Writes through the row's spelling and checks, from the root, where the value landed;
// then reads it back through the same spelling.
void TestRsRegistry::paths() {
    QFETCH(QString, baseKey);
    QFETCH(QString, targetKey);
    QFETCH(QString, landsIn);
    QFETCH(QString, notIn);

    // The font key is seeded so the mixed-case row has existing keys to match.
    seed(kBase + "\n[HKEY_CURRENT_USER\\Software\\Dizez\\font]\n");
    TRsRegistry reg(storePath());
    reg.BaseKey = baseKey;
    reg.TargetKey = targetKey;
    reg.TargetValue = QStringLiteral("v");
    QVERIFY(reg.WriteString(QStringLiteral("x")));
    QCOMPARE(reg.ReadString(), QStringLiteral("x"));

    // The value is looked up with KeyStore directly, so the check does not depend on TRsRegistry's
    // own path joining.
    KeyStore store(storePath());
    const std::optional<KeyStore::Key> key = store.openKey(landsIn);
    QVERIFY(key);
    QCOMPARE(store.valueNames(*key), QStringList{"v"});
    if (!notIn.isEmpty()) {
        const std::optional<KeyStore::Key> other = store.openKey(notIn);
        QVERIFY(!other || !store.valueExists(*other, QStringLiteral("v")));
    }
    // The mixed-case spelling matched the existing Software key instead of creating an uppercase
    // one.
    QVERIFY(!readBytes(storePath()).contains("SOFTWARE"));
}

// In bool rows the value is written through WriteBool(value != 0); stored is the text ReadString
// must then return.
void TestRsRegistry::writtenText_data() {
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("stored");

    QTest::newRow("true") << true << 1 << "1";
    QTest::newRow("false") << true << 0 << "0";
    QTest::newRow("negative") << false << -5 << "-5";
    QTest::newRow("zero") << false << 0 << "0";
    QTest::newRow("positive") << false << 12 << "12";
    // The smallest int is written in full as decimal text.
    QTest::newRow("smallest") << false << std::numeric_limits<int>::min() << "-2147483648";
}

void TestRsRegistry::writtenText() {
    QFETCH(bool, asBool);
    QFETCH(int, value);
    QFETCH(QString, stored);

    TRsRegistry reg(storePath());
    reg.TargetKey = QStringLiteral("k");
    reg.TargetValue = QStringLiteral("v");
    QVERIFY(asBool ? reg.WriteBool(value != 0) : reg.WriteInteger(value));
    QCOMPARE(reg.ReadString(), stored);
    // The stored text reads back as the same integer, so a bool written as true comes back as 1.
    QCOMPARE(reg.ReadInteger(), value);
}

// Text is stored through WriteString, then read as an integer and as a bool. The rows show that
// ReadBool is false for zero and for text ReadInteger rejects. "$FFFFFFFF" reads as -1 but true,
// so hex takes all 32 bits as a negative number. The decimal "2147483648" is rejected (-1, false).
void TestRsRegistry::readInteger_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("integer");
    QTest::addColumn<bool>("boolean");

    QTest::newRow("decimal") << "12" << 12 << true;
    QTest::newRow("leading blanks") << "  12" << 12 << true;
    QTest::newRow("dollar hex") << "$1F" << 31 << true;
    QTest::newRow("0x hex") << "0x1F" << 31 << true;
    QTest::newRow("minus zero") << "-0" << 0 << false;
    QTest::newRow("zero") << "0" << 0 << false;
    QTest::newRow("one") << "1" << 1 << true;
    QTest::newRow("negative is true") << "-3" << -3 << true;
    QTest::newRow("trailing blank") << "12 " << -1 << false;
    QTest::newRow("blank after sign") << "- 5" << -1 << false;
    QTest::newRow("letters") << "yes" << -1 << false;
    QTest::newRow("empty") << "" << -1 << false;
    QTest::newRow("one above the largest") << "2147483648" << -1 << false;
    QTest::newRow("eight F") << "$FFFFFFFF" << -1 << true;
}

void TestRsRegistry::readInteger() {
    QFETCH(QString, stored);
    QFETCH(int, integer);
    QFETCH(bool, boolean);

    // No store is seeded; WriteString creates the store, and TargetKey is empty, so the value sits
    // in the base key itself.
    TRsRegistry reg(storePath());
    reg.TargetValue = QStringLiteral("v");
    QVERIFY(reg.WriteString(stored));
    QCOMPARE(reg.ReadInteger(), integer);
    QCOMPARE(reg.ReadBool(), boolean);
}

void TestRsRegistry::sectionStepFailure_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("targetKey");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withHandler");

    // num holds a dword, not text, so every read of it fails with a data-type message.
    const QByteArray withDword = kBase + "\"num\"=dword:00000001\n\"empty\"=hex:\n";
    const QByteArray corrupt = kBase + "\"font\"=\"Courier\n";
    // The folder is made per row, so the path goes in when the row runs.
    const QString corruptMessage =
        QStringLiteral("Cannot read settings file <store>: line 4: missing closing quote");
    // Two levels of base key: the target makes one level more than a store file keeps.
    const QString tooDeepTarget = QStringList(kMaxKeyDepth - 1, QStringLiteral("k")).join(u'\\');
    const QByteArray tooDeepStore =
        kBase + "\n[HKEY_CURRENT_USER" + QByteArray("\\k").repeated(kMaxKeyDepth + 1) + "]\n";
    const QString tooDeepMessage =
        QStringLiteral("Cannot read settings file <store>: line 5: the key is nested more "
                       "than %1 levels deep")
            .arg(kMaxKeyDepth);

    for (bool withHandler : {false, true}) {
        const char* how = withHandler ? "handler" : "raises";
        for (Op op : {Op::ReadString, Op::ReadInteger, Op::ReadBool}) {
            QTest::addRow("%s non-text value, %s", opName(op), how)
                << op << withDword << ""
                << "Invalid data type for 'num'" << withHandler;
        }
        // In the key text the doubled backslash leaves an empty level between a and b, so the key
        // cannot be created.
        QTest::addRow("WriteString bad target key, %s", how)
            << Op::WriteString << kBase << "a\\\\b"
            << "Failed to create key a\\\\b" << withHandler;
        QTest::addRow("WriteInteger bad target key from the root, %s", how)
            << Op::WriteInteger << kBase << "\\x\\\\y"
            << "Failed to create key \\x\\\\y" << withHandler;
        for (Op op : {Op::ReadString, Op::ReadSection, Op::WriteString, Op::WriteBool}) {
            QTest::addRow("%s corrupt store, %s", opName(op), how)
                << op << corrupt << "" << corruptMessage << withHandler;
        }
        QTest::addRow("WriteString target key one level deeper than the store keeps, %s", how)
            << Op::WriteString << kBase << tooDeepTarget << "Failed to create key " + tooDeepTarget
            << withHandler;
        for (Op op : {Op::ReadString, Op::WriteString}) {
            QTest::addRow("%s store with a key too deep, %s", opName(op), how)
                << op << tooDeepStore << "" << tooDeepMessage << withHandler;
        }
    }
}

// Failures after BaseKey was opened (and a store file that does not parse): the caller
// gets the store's message, or the handler takes it; the file is never altered.
void TestRsRegistry::sectionStepFailure() {
    QFETCH(Op, op);
    QFETCH(QByteArray, file);
    QFETCH(QString, targetKey);
    QFETCH(QString, message);
    QFETCH(bool, withHandler);

    seed(file);
    TRsRegistry reg(storePath());
    reg.TargetKey = targetKey;
    reg.TargetValue = QStringLiteral("num");
    HandlerLog log;
    if (withHandler) {
        (isWrite(op) ? reg.OnWriteError : reg.OnReadError) = log.handler();
        QCOMPARE(perform(reg, op), resultAfterHandler(op));
        QCOMPARE(log.calls, 1);
        QCOMPARE(log.sender, &reg);
    } else {
        QCOMPARE(messageOf([&] { perform(reg, op); }),
                 message.replace(QStringLiteral("<store>"), storePath()));
    }
    // Whatever failed, the store file keeps its seeded bytes.
    QCOMPARE(readBytes(storePath()), file);
    QCOMPARE(KeyStore::liveHandles(), 0);
    // The lock file beside the store is removed even when the operation failed.
    QVERIFY(!QFile::exists(storePath() + QStringLiteral(".lock")));
}

// The read row has no store at all, so BaseKey is missing; the write row fails creating the target
// key.
void TestRsRegistry::handlerThatRaises_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("targetKey");

    QTest::newRow("read, BaseKey missing") << Op::ReadString << "k";
    QTest::newRow("write, bad target key") << Op::WriteString << "a\\\\b";
}

void TestRsRegistry::handlerThatRaises() {
    QFETCH(Op, op);
    QFETCH(QString, targetKey);

    TRsRegistry reg(storePath());
    reg.TargetKey = targetKey;
    reg.TargetValue = QStringLiteral("v");
    int handlesDuringCall = -1;
    // Records the open handles, then throws from inside the handler.
    auto raising = [&](TRsRegistry*) {
        handlesDuringCall = KeyStore::liveHandles();
        throw EConvertError(QStringLiteral("from the handler"));
    };
    reg.OnReadError = raising;
    reg.OnWriteError = raising;

    // The handler's exception reaches the caller as it was thrown.
    try {
        perform(reg, op);
        QFAIL("the handler's exception did not reach the caller");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), QStringLiteral("from the handler"));
    }
    // The store was open while the handler ran, and the throw still left no handle open.
    QCOMPARE(handlesDuringCall, 1);
    QCOMPARE(KeyStore::liveHandles(), 0);

    // Nothing is left held: the next operation goes through.
    reg.TargetKey = QStringLiteral("k");
    QVERIFY(reg.WriteString(QStringLiteral("after")));
    QCOMPARE(reg.ReadString(), QStringLiteral("after"));
}

// The null list is rejected before the store is opened: the message is the null-list one, not a
// parse error.
void TestRsRegistry::readSectionNullList() {
    // A store that does not parse: had the store been opened, its message would show.
    seed("not a store file\n");
    TRsRegistry reg(storePath());
    QCOMPARE(messageOf([&] { reg.ReadSection(nullptr); }),
             QStringLiteral("RsRegistry - Read Section retvals is NULL"));

    HandlerLog log;
    reg.OnReadError = log.handler();
    // With a handler set, the same call returns without throwing.
    reg.ReadSection(nullptr);
    QCOMPARE(log.calls, 1);
    QCOMPARE(log.sender, &reg);
    // Zero open handles inside the handler shows the store was never opened.
    QCOMPARE(log.handlesDuringCall, 0);
}

// A key's value names come in file order, the default value @ as an empty name; a missing key
// leaves the caller's list as given.
void TestRsRegistry::readSection_data() {
    QTest::addColumn<QString>("targetKey");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("missing key keeps the list") << "absent" << QStringList{"old", "entries"};
    QTest::newRow("key with values replaces the list") << "font" << QStringList{"size", "Face", ""};
    QTest::newRow("key without values empties the list") << "bare" << QStringList{};
    QTest::newRow("empty target lists the base") << "" << QStringList{"top"};
}

void TestRsRegistry::readSection() {
    QFETCH(QString, targetKey);
    QFETCH(QStringList, names);

    // The base holds top, font holds three values including the default, and bare holds none.
    seed(kBase + "\"top\"=\"1\"\n\n[HKEY_CURRENT_USER\\Software\\Dizez\\font]\n"
                 "\"size\"=\"10\"\n\"Face\"=\"Arial\"\n@=\"\"\n\n"
                 "[HKEY_CURRENT_USER\\Software\\Dizez\\bare]\n");
    TRsRegistry reg(storePath());
    reg.TargetKey = targetKey;
    QStringList list{QStringLiteral("old"), QStringLiteral("entries")};
    reg.ReadSection(&list);
    QCOMPARE(list, names);
}

// Two editors writing at once, from nothing: both create BaseKey and then add their own
// values one by one. Without the lock and the re-read under it, values would be lost.
void TestRsRegistry::concurrentWriters() {
    // Each child writes this many values, so no lost write means 200 names at the end.
    const int count = 100;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString& prefix : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto process = std::make_unique<QProcess>();
        // A child's qCritical message shows in this test's output.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same test binary; main sees --write-loop and runs writeLoop instead of the
        // tests.
        process->start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--write-loop"), storePath(), prefix, QString::number(count)});
        writers.push_back(std::move(process));
    }
    for (auto& process : writers) {
        // Both children must finish with exit code 0, which writeLoop gives only if none of its
        // writes threw.
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }

    TRsRegistry reg(storePath());
    reg.BaseKey = QStringLiteral("\\Software\\Race\\");
    reg.TargetKey = QStringLiteral("values");
    QStringList names;
    reg.ReadSection(&names);
    // Fewer than 200 names would mean one writer's save overwrote values the other had added.
    QCOMPARE(names.size(), 2 * count);
    for (const QString& prefix : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (int i = 0; i < count; ++i) {
            reg.TargetValue = prefix + QString::number(i);
            QCOMPARE(reg.ReadInteger(), i);
        }
    }
    // Neither child left its lock file behind.
    QVERIFY(!QFile::exists(storePath() + QStringLiteral(".lock")));
}

// The child-process check comes before the tests run.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exactly five arguments: the program, the flag, the store path, the prefix and the count; any
    // other command line runs the test suite.
    if (args.size() == 5 && args[1] == QStringLiteral("--write-loop"))
        return writeLoop(args[2], args[3], args[4].toInt());
    TestRsRegistry test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rsregistry.moc"

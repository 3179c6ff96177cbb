/*
 * Tests an incremental FTP reply parser and the readers for EPSV and PASV replies. The parse
 * helper feeds an input to a fresh FtpReplyParser in pieces and reports the state, code, first
 * line, text and bytes the parser took. Each row of replies_data must give the same outcome
 * whether the input is fed whole, one byte at a time or split at any single offset. Other tests
 * check that the length limits give the LineTooLong and ReplyTooLong states whether the input is
 * fed whole or in 1000-byte pieces. They also check that a finished parser takes only its own
 * reply's bytes and nothing more until reset(), and that the passive-mode readers reject malformed
 * replies.
 */
#include "FtpDataAddress.h"
#include "FtpReply.h"

#include <QtTest>

using namespace taviro;

using State = FtpReplyParser::State;

namespace {

// The result of one parse run; parse returns it with these defaults when a piece is not taken
// whole.
struct Outcome {
    State state = State::NeedMore;
    int code = 0;
    QByteArray firstLine;
    QByteArray text;
    qsizetype used = 0; // bytes taken before the parser stopped
};

// Feeds `input` in the pieces given by `cuts` (offsets where a piece ends).
Outcome parse(const QByteArray& input, const QList<qsizetype>& cuts) {
    FtpReplyParser parser;
    Outcome out;
    qsizetype from = 0;
    // Appending the input's size makes the last piece run to the end, so empty cuts feed the input
    // whole; for a 10-byte input and cuts {4} the pieces are bytes 0..3 and 4..9.
    QList<qsizetype> ends = cuts;
    ends << input.size();
    for (qsizetype to : ends) {
        // Skips a cut at offset 0 or a repeated cut, so feed is never given an empty piece.
        if (to <= from)
            continue;
        const qsizetype taken = parser.feed(QByteArrayView(input).sliced(from, to - from));
        out.used += taken;
        // Once the parser leaves NeedMore the remaining pieces are not fed, so used counts only
        // the bytes up to where it stopped.
        if (parser.state() != State::NeedMore)
            break;
        if (taken != to - from) // a parser still wanting more takes everything
            return {};
        from = to;
    }
    // Read even when the loop ran out of input in NeedMore, so an unfinished reply still reports
    // its code and partial text.
    out.state = parser.state();
    out.code = parser.code();
    out.firstLine = parser.firstLine();
    out.text = parser.text();
    return out;
}

} // namespace

class TestFtpReply : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void wholeBytewiseAndEverySplit();
    // Reuses the reply rows so each one is run in every way of feeding it.
    void wholeBytewiseAndEverySplit_data() { replies_data(); }
    void limits_data();
    void limits();
    void nextReplyStaysUnread();
    void resetStartsOver();
    void passiveReplies_data();
    void passiveReplies();
};

// The code is the run of leading digits as a number. A code followed by '-' opens a multi-line
// reply, which ends only at a line holding the same code followed by a blank or by the line break.
void TestFtpReply::replies_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("one line") << QByteArray("220 Service ready\r\n") << State::Complete << 220
                              << QByteArray("220 Service ready\r\n")
                              << QByteArray("220 Service ready\r\n");
    QTest::newRow("bare LF") << QByteArray("331 Password required\n") << State::Complete << 331
                             << QByteArray("331 Password required\n")
                             << QByteArray("331 Password required\n");
    QTest::newRow("code alone") << QByteArray("200\r\n") << State::Complete << 200
                                << QByteArray("200\r\n") << QByteArray("200\r\n");
    const QByteArray multi = "220-Welcome\r\n"
                             "220-to this server\r\n"
                             "220 ready\r\n";
    QTest::newRow("multi-line") << multi << State::Complete << 220 << QByteArray("220-Welcome\r\n")
                                << multi;
    // Inner lines may start with other codes, or with the same code and no
    // blank after it: neither ends the reply.
    const QByteArray tricky = "230-Logged in\r\n"
                              "  indented text\r\n"
                              "500 not the end\r\n"
                              "230-still going\r\n"
                              "2301 nor this\r\n"
                              "\r\n"
                              "230 done\r\n";
    QTest::newRow("multi-line with look-alike lines")
        << tricky << State::Complete << 230 << QByteArray("230-Logged in\r\n") << tricky;
    QTest::newRow("multi-line ended by the code alone")
        << QByteArray("211-Features\r\n MDTM\r\n211\r\n") << State::Complete << 211
        << QByteArray("211-Features\r\n") << QByteArray("211-Features\r\n MDTM\r\n211\r\n");
    // Servers that end their lines with a bare LF end multi-line replies the same way.
    QTest::newRow("multi-line, bare LF")
        << QByteArray("220-Welcome\n220-more\n220 ready\n") << State::Complete << 220
        << QByteArray("220-Welcome\n") << QByteArray("220-Welcome\n220-more\n220 ready\n");
    QTest::newRow("multi-line, bare LF, ended by the code alone")
        << QByteArray("211-Features\n MDTM\n211\n") << State::Complete << 211
        << QByteArray("211-Features\n") << QByteArray("211-Features\n MDTM\n211\n");
    // The code and first line are known once the first line is in, even while more lines are
    // awaited.
    QTest::newRow("multi-line unfinished")
        << QByteArray("220-Welcome\r\n220-more\r\n") << State::NeedMore << 220
        << QByteArray("220-Welcome\r\n") << QByteArray("220-Welcome\r\n220-more\r\n");
    // With no line break yet there is no code and no first line.
    QTest::newRow("line unfinished")
        << QByteArray("220 Serv") << State::NeedMore << 0 << QByteArray() << QByteArray();
    // All leading digits count, so the code is 4501 and not 450.
    QTest::newRow("leading digits beyond three")
        << QByteArray("4501 odd\r\n") << State::Complete << 4501 << QByteArray("4501 odd\r\n")
        << QByteArray("4501 odd\r\n");
    QTest::newRow("no digits") << QByteArray("hello\r\n") << State::Complete << 0
                               << QByteArray("hello\r\n") << QByteArray("hello\r\n");
    // A hyphen after only two digits opens no multi-line reply, so the one line completes it.
    QTest::newRow("two-digit hyphen is one line")
        << QByteArray("22-x\r\n") << State::Complete << 22 << QByteArray("22-x\r\n")
        << QByteArray("22-x\r\n");
    // The digit run would overflow an int; the code stops growing at 999999999.
    QTest::newRow("digits saturate")
        << QByteArray("99999999999999999999 x\r\n") << State::Complete << 999999999
        << QByteArray("99999999999999999999 x\r\n") << QByteArray("99999999999999999999 x\r\n");
    QTest::newRow("bytes above 0x7f")
        << QByteArray("550 \xe9t\xe9\xa0\r\n") << State::Complete << 550
        << QByteArray("550 \xe9t\xe9\xa0\r\n") << QByteArray("550 \xe9t\xe9\xa0\r\n");
    // The length 9 is passed so the literal keeps the NUL and the bytes after it.
    QTest::newRow("NUL inside") << QByteArray("550 a\0b\r\n", 9) << State::Complete << 550
                                << QByteArray("550 a\0b\r\n", 9) << QByteArray("550 a\0b\r\n", 9);
}

void TestFtpReply::wholeBytewiseAndEverySplit() {
    QFETCH(QByteArray, input);
    QFETCH(State, state);
    QFETCH(int, code);
    QFETCH(QByteArray, firstLine);
    QFETCH(QByteArray, text);

    // The how text names the feeding run that failed. The code and first line are compared only
    // for complete rows.
    auto check = [&](const Outcome& out, const QByteArray& how) {
        QVERIFY2(out.state == state, how.constData());
        if (state == State::Complete) {
            QVERIFY2(out.code == code, how.constData());
            QVERIFY2(out.firstLine == firstLine, how.constData());
        }
        // Text is skipped only for an unfinished row that expects none, as in "line unfinished".
        if (state != State::NeedMore || !text.isEmpty())
            QVERIFY2(out.text == text, how.constData());
    };

    check(parse(input, {}), "whole");
    // Cuts at every offset from 1 to size-1 give one-byte pieces.
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < input.size(); ++i)
        everyByte << i;
    check(parse(input, everyByte), "byte by byte");
    // One cut at each inner offset, giving two pieces per run.
    for (qsizetype at = 1; at < input.size(); ++at)
        check(parse(input, {at}), "split at " + QByteArray::number(at));
}

void TestFtpReply::limits_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<State>("state");

    // The limit counts the line break. "500 " (4 bytes) plus line-6 letters plus CR LF (2 bytes)
    // is exactly line bytes; one more letter exceeds it.
    const qsizetype line = FtpReplyParser::MaxLineLength;
    const qsizetype reply = FtpReplyParser::MaxReplyLength;
    QTest::newRow("line at the limit")
        << QByteArray("500 " + QByteArray(line - 6, 'a') + "\r\n") << State::Complete;
    QTest::newRow("line one over the limit")
        << QByteArray("500 " + QByteArray(line - 5, 'a') + "\r\n") << State::LineTooLong;
    // With no line break at all, the line must still be refused once it passes the limit.
    QTest::newRow("endless line, no break")
        << QByteArray("500 " + QByteArray(3 * line, 'a')) << State::LineTooLong;

    // Short lines adding up: the reply stops at its own limit.
    auto multi = [](qsizetype total) {
        // Builds a reply of exactly total bytes. Filler lines of 16 bytes are added while there is
        // room for another one plus a 2-byte line break and the last line. Then a line of 0 to 15
        // 'x' bytes makes up the rest.
        QByteArray text = "220-start\r\n";
        const QByteArray last = "220 end\r\n";
        while (text.size() + last.size() + 16 + 2 <= total)
            text += "220-0123456789\r\n";
        text += QByteArray(total - text.size() - last.size() - 2, 'x') + "\r\n";
        return text + last;
    };
    QTest::newRow("multi-line at the limit") << multi(reply) << State::Complete;
    // The same construction one byte longer must pass the reply limit.
    QTest::newRow("multi-line one over the limit") << multi(reply + 1) << State::ReplyTooLong;
    // Short inner lines with no closing line, four times the reply limit long.
    QByteArray endless = "220-start\r\n";
    while (endless.size() < 4 * reply)
        endless += "220-more\r\n";
    QTest::newRow("endless multi-line") << endless << State::ReplyTooLong;
}

void TestFtpReply::limits() {
    QFETCH(QByteArray, input);
    QFETCH(State, state);
    QCOMPARE(parse(input, {}).state, state);
    // Fed in pieces of 1000 bytes, the outcome is the same.
    QList<qsizetype> cuts;
    // Cuts at 1000, 2000 and so on, so a limit can be passed inside a piece.
    for (qsizetype i = 1000; i < input.size(); i += 1000)
        cuts << i;
    QCOMPARE(parse(input, cuts).state, state);
}

void TestFtpReply::nextReplyStaysUnread() {
    // "150" and "226" in one write: the first reply takes only its own bytes.
    const QByteArray both = "150 Opening data connection\r\n226 Transfer complete\r\n";
    FtpReplyParser parser;
    // The 150 line is 29 bytes, so feed returns 29 of the 52 and leaves the 226 reply unread.
    const qsizetype used = parser.feed(both);
    QVERIFY(parser.complete());
    QCOMPARE(parser.code(), 150);
    QCOMPARE(used, qsizetype(QByteArray("150 Opening data connection\r\n").size()));
    // A finished parser takes nothing more.
    QCOMPARE(parser.feed(QByteArrayView(both).sliced(used)), qsizetype(0));
    // Without reset the parser stays complete and would keep taking 0 bytes; after it, all 23
    // bytes of the 226 line are taken.
    parser.reset();
    QCOMPARE(parser.feed(QByteArrayView(both).sliced(used)), both.size() - used);
    QCOMPARE(parser.code(), 226);
}

void TestFtpReply::resetStartsOver() {
    FtpReplyParser parser;
    // Without the reset, the 530 line below would be an inner line of this open 220 reply and
    // would not complete it.
    parser.feed("220-partial\r\n");
    QVERIFY(!parser.complete());
    parser.reset();
    parser.feed("530 Login incorrect.\r\n");
    QVERIFY(parser.complete());
    QCOMPARE(parser.code(), 530);
    QCOMPARE(parser.firstLine(), QByteArray("530 Login incorrect.\r\n"));
}

void TestFtpReply::passiveReplies_data() {
    // The port an EPSV reply names, and the address and port a PASV reply
    // names; 0 where the reply names none.
    QTest::addColumn<QByteArray>("reply");
    // A row with 0 here expects EpsvPort to give no port or 0.
    QTest::addColumn<int>("epsvPort");
    QTest::addColumn<QString>("pasvAddress");
    QTest::addColumn<int>("pasvPort");

    QTest::newRow("EPSV") << QByteArray("229 Entering Extended Passive Mode (|||6446|)\r\n") << 6446
                          << "" << 0;
    QTest::newRow("EPSV, another delimiter") << QByteArray("229 ok (!!!21!)\r\n") << 21 << "" << 0;
    QTest::newRow("EPSV, lowest port") << QByteArray("229 (|||1|)\r\n") << 1 << "" << 0;
    QTest::newRow("EPSV, highest port") << QByteArray("229 (|||65535|)\r\n") << 65535 << "" << 0;
    // Port 0 and ports above 65535 are expected to give 0.
    QTest::newRow("EPSV, port 0") << QByteArray("229 (|||0|)\r\n") << 0 << "" << 0;
    QTest::newRow("EPSV, port 65536") << QByteArray("229 (|||65536|)\r\n") << 0 << "" << 0;
    // The three leading delimiters must be one character that is not a digit, with nothing between
    // them.
    QTest::newRow("EPSV, mixed delimiters") << QByteArray("229 (|!|21|)\r\n") << 0 << "" << 0;
    QTest::newRow("EPSV, digit as delimiter") << QByteArray("229 (111211)\r\n") << 0 << "" << 0;
    QTest::newRow("EPSV, an address given")
        << QByteArray("229 (|1|10.0.0.1|21|)\r\n") << 0 << "" << 0;
    QTest::newRow("EPSV, unclosed") << QByteArray("229 (|||21|\r\n") << 0 << "" << 0;
    QTest::newRow("EPSV, cut short") << QByteArray("229 (||") << 0 << "" << 0;

    // The port is the fifth number times 256 plus the sixth: 18*256+52 = 4660.
    QTest::newRow("PASV") << QByteArray("227 Entering Passive Mode (192,0,2,7,18,52).\r\n") << 0
                          << "192.0.2.7" << 4660;
    QTest::newRow("PASV without parentheses")
        << QByteArray("227 =127,0,0,1,0,21\r\n") << 0 << "127.0.0.1" << 21;
    // The "2" before the parentheses does not start the six numbers; 255*256+255 gives 65535.
    QTest::newRow("PASV after other numbers")
        << QByteArray("227 Mode 2 on (10,1,2,3,255,255)\r\n") << 0 << "10.1.2.3" << 65535;
    QTest::newRow("PASV, a part over 255")
        << QByteArray("227 (10,1,2,3,256,1)\r\n") << 0 << "" << 0;
    // A port of 0 and a part with four digits are expected to give no target.
    QTest::newRow("PASV, port 0") << QByteArray("227 (10,1,2,3,0,0)\r\n") << 0 << "" << 0;
    QTest::newRow("PASV, five numbers") << QByteArray("227 (10,1,2,3,4)\r\n") << 0 << "" << 0;
    QTest::newRow("PASV, four-digit part")
        << QByteArray("227 (10,1,2,3,0001,1)\r\n") << 0 << "" << 0;
}

void TestFtpReply::passiveReplies() {
    QFETCH(QByteArray, reply);
    QFETCH(int, epsvPort);
    QFETCH(QString, pasvAddress);
    QFETCH(int, pasvPort);
    QCOMPARE(int(EpsvPort(reply).value_or(0)), epsvPort);
    const std::optional<PasvTarget> pasv = PasvReply(reply);
    // A pasvPort of 0 marks the rows where PasvReply must give no value.
    QCOMPARE(pasv.has_value(), pasvPort != 0);
    if (pasv) {
        QCOMPARE(pasv->address, QHostAddress(pasvAddress));
        QCOMPARE(int(pasv->port), pasvPort);
    }
}

// Runs the slots without creating a QApplication.
QTEST_APPLESS_MAIN(TestFtpReply)
#include "tst_ftpreply.moc"

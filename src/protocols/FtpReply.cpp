/*
 * Implements the incremental reply reader. `feed` cuts incoming bytes at each LF, checks the line
 * limit before appending, and hands each finished line to `finishLine`. `finishLine` checks the
 * whole-reply limit, records the first line and its code, and decides when the reply ends. Once
 * the state leaves NeedMore, `feed` takes no more bytes, so whatever follows stays with the
 * caller; `reset` is needed before the next reply can be read.
 */
#include "FtpReply.h"

#include <algorithm>
#include <utility>

namespace taviro {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool startsWithThreeDigits(QByteArrayView line) {
    return line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]);
}

} // namespace

int FtpReplyParser::leadingCode(QByteArrayView line) {
    // Digits accumulate in 64 bits and are clamped to 999999999 after every step, so even
    // thousands of digits cannot overflow: "226 OK" gives 226, "abc" gives 0.
    constexpr int Saturated = 999999999;
    qint64 code = 0;
    for (char c : line) {
        if (!isDigit(c))
            break;
        code = std::min<qint64>(code * 10 + (c - '0'), Saturated);
    }
    return int(code);
}

bool FtpReplyParser::hasReplyCode() const {
    return startsWithThreeDigits(m_firstLine);
}

qsizetype FtpReplyParser::feed(QByteArrayView bytes) {
    qsizetype used = 0;
    while (m_state == State::NeedMore && used < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', used);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        // The check counts the bytes already held plus this slice, so a line is judged the same
        // whether it arrives in one piece or in many.
        if (m_line.size() + (end - used) > MaxLineLength) {
            m_state = State::LineTooLong;
            break;
        }
        m_line.append(bytes.sliced(used, end - used));
        used = end;
        if (lf >= 0)
            finishLine();
    }
    return used;
}

void FtpReplyParser::finishLine() {
    const QByteArray line = std::exchange(m_line, QByteArray());
    if (m_text.size() + line.size() > MaxReplyLength) {
        m_state = State::ReplyTooLong;
        return;
    }
    const bool first = m_text.isEmpty();
    m_text += line;

    if (first) {
        m_firstLine = line;
        m_code = leadingCode(line);
        // "220-Welcome" opens a multi-line reply with prefix "220"; "220 Ready", "22x" or a line
        // without digits completes the reply at once.
        if (startsWithThreeDigits(line) && line.size() > 3 && line[3] == '-')
            m_multiLinePrefix = line.left(3);
        else
            m_state = State::Complete;
        return;
    }

    // Inside a multi-line reply only "xyz " (or "xyz" alone) with the first
    // line's code ends it; other lines, even ones starting with digits, are text.
    if (line.startsWith(m_multiLinePrefix)) {
        const QByteArrayView rest = QByteArrayView(line).sliced(3);
        // `rest` is what follows the three digits: "220 Bye" or a bare "220" line ends the reply,
        // while "220-more" or "2201 x" does not.
        if (rest.startsWith(' ') || rest == "\r\n" || rest == "\n")
            m_state = State::Complete;
    }
}

} // namespace taviro

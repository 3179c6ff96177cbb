/*
 * Reads and writes the REGEDIT4 text of the key store and holds it as a tree of RegKey objects.
 * parseRegFile goes through the text line by line. Each [section] line picks its key through
 * ensureKey, and each value line that follows is stored in that key through setValue.
 * formatRegFile walks the tree depth-first and writes each key's section, then its subkeys. RegKey
 * keeps values and subkeys in vectors in the order they were added, plus hashes from the
 * case-folded name to a vector position. Non-text values keep their raw bytes.
 */
#include "RegFile.h"

#include "AnsiCodec.h"
#include "NumberConvert.h"

namespace taviro {

namespace {

const QString kRootName = QStringLiteral("HKEY_CURRENT_USER");

// Reads 1 to maxDigits hexadecimal digits making up the whole of text.
std::optional<quint32> parseHexNumber(QStringView text, int maxDigits) {
    // At most maxDigits digits are taken, and callers pass 8 or 2, so the 4-bit shifts below
    // cannot push a digit out of the 32 bits; "1A" gives 1, then 0x1A = 26.
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : text) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        value = (value << 4) | quint32(d);
    }
    return value;
}

// A quoted string starting at text[pos] == '"'. Besides REGEDIT4's \\ and \" it takes \n
// and \r, so that a text with line breaks still fits on one line of the file.
bool parseQuoted(QStringView text, qsizetype& pos, QString* out, QString* reason) {
    out->clear();
    // Steps over the opening quote. On success pos ends just past the closing quote, which the
    // caller uses to look for trailing text.
    ++pos;
    while (pos < text.size()) {
        const QChar c = text[pos++];
        if (c == u'"')
            return true;
        if (c != u'\\') {
            out->append(c);
            continue;
        }
        // A backslash as the last character ends the loop and is reported as a missing closing
        // quote.
        if (pos >= text.size())
            break;
        const QChar e = text[pos++];
        if (e == u'\\' || e == u'"')
            out->append(e);
        else if (e == u'n')
            out->append(u'\n');
        else if (e == u'r')
            out->append(u'\r');
        else {
            *reason = QStringLiteral("unknown escape \\%1").arg(e);
            return false;
        }
    }
    *reason = QStringLiteral("missing closing quote");
    return false;
}

// Escapes exactly the four characters parseQuoted unescapes, so a round trip returns the same
// text; a"b is written as "a\"b".
QString quoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (QChar c : text) {
        if (c == u'\\')
            out.append(u"\\\\");
        else if (c == u'"')
            out.append(u"\\\"");
        else if (c == u'\n')
            out.append(u"\\n");
        else if (c == u'\r')
            out.append(u"\\r");
        else
            out.append(c);
    }
    out.append(u'"');
    return out;
}

void skipSpaces(QStringView text, qsizetype& pos) {
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t'))
        ++pos;
}

// The cast makes bytes at 0x80 and above print as two digits, so 0xFF gives "ff" instead of a
// negative number.
QString hexByte(char byte) {
    return QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'));
}

// Binary data the way regedit lays it out: comma-separated bytes, lines kept under 80
// columns by a trailing backslash and an indented continuation line.
void appendHexData(QString& out, QString line, const QByteArray& data) {
    int bytesOnLine = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        QString piece = hexByte(data[i]);
        if (i + 1 < data.size())
            piece.append(u',');
        // A line longer than 77 would leave no room for the trailing backslash within 80 columns.
        // A continuation line holds "  " plus 25 pieces of 3 characters, which is 77; the 26th
        // would reach 80 and starts a new line. bytesOnLine > 0 keeps at least one byte on a line
        // even after a long value name.
        if (bytesOnLine > 0 && line.size() + piece.size() > 77) {
            out.append(line).append(u"\\\n");
            line = QStringLiteral("  ");
            bytesOnLine = 0;
        }
        line.append(piece);
        ++bytesOnLine;
    }
    out.append(line).append(u'\n');
}

void appendValue(QString& out, const RegValue& value) {
    QString line = value.name.isEmpty() ? QStringLiteral("@") : quoted(value.name);
    line.append(u'=');
    switch (value.kind) {
    case RegValue::Kind::Text:
        out.append(line).append(quoted(value.text)).append(u'\n');
        return;
    case RegValue::Kind::DWord: {
        quint32 number = 0;
        // The bytes are little-endian, so they are read from the last to the first: data 0a 00 00
        // 00 gives 0x0000000a and is written as dword:0000000a.
        for (qsizetype i = qMin<qsizetype>(value.data.size(), 4) - 1; i >= 0; --i)
            number = (number << 8) | static_cast<unsigned char>(value.data[i]);
        out.append(line)
            .append(QStringLiteral("dword:%1").arg(number, 8, 16, QLatin1Char('0')))
            .append(u'\n');
        return;
    }
    case RegValue::Kind::Hex:
        // The type number is written in hexadecimal, as the parser reads it back, so type 2 gives
        // "hex(2):" and type 10 gives "hex(a):".
        line.append(value.hexType == 3 ? QStringLiteral("hex:")
                                       : QStringLiteral("hex(%1):").arg(value.hexType, 0, 16));
        appendHexData(out, line, value.data);
        return;
    }
}

// Recursion is safe here: no tree is deeper than kMaxKeyDepth.
void appendKey(QString& out, const RegKey& key, const QString& path, bool isRoot) {
    // The root's section is only needed for values kept directly in it.
    if (!isRoot || !key.values().empty()) {
        // A blank line comes before each section.
        out.append(u'\n').append(u'[').append(path).append(u"]\n");
        for (const RegValue& value : key.values())
            appendValue(out, value);
    }
    // Each subkey's section path is its parent's path plus a backslash and its own name, so the
    // full path is rebuilt at every level.
    for (const RegKey& subkey : key.subkeys())
        appendKey(out, subkey, path + u'\\' + subkey.name(), false);
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The case-folded name is the key of both name indexes, so "Color" and "COLOR" find the same
// entry.
QString folded(QStringView name) {
    return name.toString().toCaseFolded();
}

} // namespace

QString upToNul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

bool RegValue::readsAsText() const {
    switch (kind) {
    case Kind::Text:
        return true;
    case Kind::DWord:
        return data.isEmpty();
    case Kind::Hex:
        // hex(1) and hex(2) values read as text, and a value of any kind with no data reads as
        // empty text.
        return data.isEmpty() || hexType == 1 || hexType == 2;
    }
    return false;
}

QString RegValue::asText() const {
    if (kind == Kind::Text)
        return upToNul(text);
    // Bytes stop at the first NUL, so a terminating NUL stored in hex(1) data is not part of the
    // text.
    const qsizetype nul = data.indexOf('\0');
    // Typed strings (hex(1), hex(2)) hold 8-bit text in the Windows-1252 code page.
    return AnsiCodec::decode(nul < 0 ? data : data.left(nul));
}

const RegKey* RegKey::findSubkey(QStringView wanted) const {
    const auto at = m_subkeyAt.constFind(folded(wanted));
    return at == m_subkeyAt.cend() ? nullptr : &m_subkeys[size_t(*at)];
}

RegKey* RegKey::findSubkey(QStringView wanted) {
    return const_cast<RegKey*>(std::as_const(*this).findSubkey(wanted));
}

// The index entry takes the current vector size, which is the new subkey's position. The returned
// reference points into m_subkeys and is invalidated when the next subkey is added to this same
// key.
RegKey& RegKey::addSubkey(QString name) {
    m_subkeyAt.insert(folded(name), qsizetype(m_subkeys.size()));
    return m_subkeys.emplace_back(std::move(name));
}

const RegValue* RegKey::findValue(QStringView wanted) const {
    const auto at = m_valueAt.constFind(folded(wanted));
    return at == m_valueAt.cend() ? nullptr : &m_values[size_t(*at)];
}

// An existing value keeps its position and the case of its first name while taking the new kind
// and data. Storing "COLOR" over "Color" keeps the name "Color".
void RegKey::setValue(RegValue value) {
    const QString key = folded(value.name);
    const auto at = m_valueAt.constFind(key);
    if (at != m_valueAt.cend()) {
        RegValue& existing = m_values[size_t(*at)];
        value.name = existing.name;
        existing = std::move(value);
        return;
    }
    m_valueAt.insert(key, qsizetype(m_values.size()));
    m_values.push_back(std::move(value));
}

// An empty path returns root itself.
const RegKey* findKey(const RegKey& root, const QStringList& path) {
    const RegKey* key = &root;
    for (const QString& name : path) {
        key = key->findSubkey(name);
        if (!key)
            return nullptr;
    }
    return key;
}

RegKey* findKey(RegKey& root, const QStringList& path) {
    return const_cast<RegKey*>(findKey(std::as_const(root), path));
}

// *created is set when any key on the path was added, not only the last one.
RegKey& ensureKey(RegKey& root, const QStringList& path, bool* created) {
    Q_ASSERT(path.size() <= kMaxKeyDepth);
    if (created)
        *created = false;
    RegKey* key = &root;
    for (const QString& name : path) {
        RegKey* subkey = key->findSubkey(name);
        if (!subkey) {
            subkey = &key->addSubkey(name);
            if (created)
                *created = true;
        }
        key = subkey;
    }
    return *key;
}

bool isValidKeyName(QStringView name) {
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        // Rejects the backslash, which separates path levels, control characters below 0x20 and
        // DEL. Characters above 0x7F are allowed.
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

std::optional<RegKey> parseRegFile(QStringView text, RegSyntaxError* error) {
    RegKey root;
    RegKey* current = nullptr;
    bool sawSignature = false;
    // Lines are split on LF only; the CR of a CRLF file is removed by trimmed() below.
    const QList<QStringView> lines = text.split(u'\n');

    int lineNo = 0;
    auto fail = [&](QString reason) -> std::optional<RegKey> {
        if (error)
            *error = RegSyntaxError{lineNo, std::move(reason)};
        return std::nullopt;
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        lineNo = int(i + 1);
        QStringView line = lines[i];
        // A byte-order mark is stripped only from the first line.
        if (i == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;

        // Blank lines and ; comments may come before the signature. A text with nothing else in it
        // never needs one and yields an empty store.
        if (!sawSignature) {
            if (line != u"REGEDIT4")
                return fail(QStringLiteral("the file does not start with REGEDIT4"));
            sawSignature = true;
            continue;
        }

        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return fail(QStringLiteral("missing ] after the key name"));
            // Drops the brackets. "[]" leaves an empty path, whose one empty name is not the root
            // name and fails below.
            const QStringView path = line.mid(1, line.size() - 2);
            if (path.startsWith(u'-'))
                return fail(QStringLiteral("deleting keys is not supported here"));
            // Counted before anything is built: one backslash a level.
            if (path.count(u'\\') > kMaxKeyDepth)
                return fail(
                    QStringLiteral("the key is nested more than %1 levels deep").arg(kMaxKeyDepth));
            const QList<QStringView> names = path.split(u'\\');
            // The root name matches without regard to case; formatRegFile always writes kRootName
            // back.
            if (!sameName(names.front(), kRootName))
                return fail(QStringLiteral("only keys under %1 belong here").arg(kRootName));
            QStringList keyPath;
            for (qsizetype n = 1; n < names.size(); ++n) {
                if (!isValidKeyName(names[n]))
                    return fail(QStringLiteral("invalid key name"));
                keyPath.append(names[n].toString());
            }
            // A section naming a key that already exists reuses it, so a key listed twice in the
            // file merges its values.
            current = &ensureKey(root, keyPath);
            continue;
        }

        if (!line.startsWith(u'"') && !line.startsWith(u'@'))
            return fail(QStringLiteral("expected a [key] or a value"));
        if (!current)
            return fail(QStringLiteral("value before the first [key]"));

        RegValue value;
        QString reason;
        qsizetype pos = 0;
        // "@" stands for the empty value name.
        if (line.startsWith(u'@'))
            pos = 1;
        else if (!parseQuoted(line, pos, &value.name, &reason))
            return fail(reason);
        skipSpaces(line, pos);
        if (pos >= line.size() || line[pos] != u'=')
            return fail(QStringLiteral("missing = after the value name"));
        ++pos;
        skipSpaces(line, pos);
        const QStringView data = line.mid(pos);

        if (data.startsWith(u'"')) {
            qsizetype end = 0;
            if (!parseQuoted(data, end, &value.text, &reason))
                return fail(reason);
            // end counts from the start of data, so data.mid(end) is whatever follows the closing
            // quote.
            if (!data.mid(end).trimmed().isEmpty())
                return fail(QStringLiteral("text after the closing quote"));
            value.kind = RegValue::Kind::Text;
        } else if (data == u"-") {
            return fail(QStringLiteral("deleting values is not supported here"));
        } else if (data.startsWith(u"dword:", Qt::CaseInsensitive)) {
            // Skips the six characters of "dword:".
            const auto number = parseHexNumber(data.mid(6).trimmed(), 8);
            if (!number)
                return fail(QStringLiteral("dword needs 1 to 8 hexadecimal digits"));
            value.kind = RegValue::Kind::DWord;
            // The number is stored little-endian, so 0000000a becomes the bytes 0a 00 00 00.
            for (int b = 0; b < 4; ++b)
                value.data.append(char((*number >> (8 * b)) & 0xFF));
        } else if (data.startsWith(u"hex", Qt::CaseInsensitive)) {
            QStringView rest = data.mid(3);
            value.kind = RegValue::Kind::Hex;
            if (rest.startsWith(u'(')) {
                // For "hex(2):41,00" this reads type 2 and leaves ":41,00" in rest.
                const qsizetype close = rest.indexOf(u')');
                const auto type =
                    close < 0 ? std::nullopt : parseHexNumber(rest.mid(1, close - 1), 8);
                if (!type)
                    return fail(QStringLiteral("hex( needs a hexadecimal type number and )"));
                value.hexType = *type;
                rest = rest.mid(close + 1);
            }
            if (!rest.startsWith(u':'))
                return fail(QStringLiteral("missing : after hex"));
            rest = rest.mid(1).trimmed();
            // The bytes may go on over lines that end in a backslash.
            for (;;) {
                const bool continues = rest.endsWith(u'\\');
                if (continues)
                    rest = rest.chopped(1).trimmed();
                if (!rest.isEmpty()) {
                    const QList<QStringView> bytes = rest.split(u',');
                    for (qsizetype b = 0; b < bytes.size(); ++b) {
                        const QStringView token = bytes[b].trimmed();
                        // An empty token is allowed only as the last one of a line, so "41,42,"
                        // gives 41 42, while "41,,42" fails on the empty middle token.
                        if (token.isEmpty() && b > 0 && b == bytes.size() - 1)
                            break; // the comma before a line break
                        const auto byte = parseHexNumber(token, 2);
                        if (!byte)
                            return fail(QStringLiteral("invalid hex byte '%1'").arg(token));
                        value.data.append(char(*byte));
                    }
                }
                if (!continues)
                    break;
                // Takes the next line from the outer loop's own index, so the outer loop resumes
                // after the continuation. Errors then report the continuation line's number.
                if (++i >= lines.size())
                    return fail(QStringLiteral("hex data goes on past the end of the file"));
                lineNo = int(i + 1);
                rest = lines[i].trimmed();
            }
        } else {
            return fail(QStringLiteral("unknown kind of value"));
        }
        // A later value of the same name replaces an earlier one.
        current->setValue(std::move(value));
    }
    return root;
}

QString formatRegFile(const RegKey& root) {
    // An empty tree is written as the signature alone, which parses back as an empty store.
    QString out = QStringLiteral("REGEDIT4\n");
    appendKey(out, root, kRootName, true);
    return out;
}

} // namespace taviro

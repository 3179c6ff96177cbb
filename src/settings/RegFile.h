#pragma once

#include <optional>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace taviro {

// The deepest key a store file may hold, in levels below the root. The program's own
// keys are four levels deep, and keys in real registries rarely go beyond a dozen or two
// (Windows itself allows 512), so no real store comes near it. It keeps the work a file can cause
// in proportion to the file: every section line names its key's whole path, so a key path of n
// levels written back costs about n times its own length, and a file with a path of thousands of
// levels would be written back many hundred times larger than it was read. It also keeps the walks
// over the tree (destruction, writing) short enough to recurse.
constexpr int kMaxKeyDepth = 64;
// The largest store file read, about a thousand times what the program stores; the file
// is read whole, so a larger one (or a device behind the name) is refused before that.
constexpr qsizetype kMaxStoreFileBytes = 1024 * 1024;

// One value of a key as the store file holds it. Text values are kept as text; the other
// kinds are kept as their raw bytes so that rewriting the file never alters them.
struct RegValue {
    enum class Kind {
        Text,  // "name"="text"
        DWord, // "name"=dword:0000000a (data: 4 bytes, little-endian)
        Hex,   // "name"=hex:..  or  "name"=hex(N):..  (data: the bytes, hexType: N)
    };

    QString name;
    Kind kind = Kind::Text;
    quint32 hexType = 3; // 3 is written as plain "hex:"
    QString text;
    QByteArray data;

    // Whether the value reads as text: text values, typed strings (hex(1), hex(2)) and any
    // value without data.
    bool readsAsText() const;
    // The text it reads as, up to the first NUL; only meaningful when readsAsText().
    QString asText() const;
};

// A key and everything below it. Names compare without regard to case and keep the case
// they were created with; values and subkeys keep the order in which they were added.
// Names are found through an index, so that a key with very many values or subkeys is
// still read in time proportional to its size.
class RegKey {
public:
    RegKey() = default;
    explicit RegKey(QString name) : m_name(std::move(name)) {}

    const QString& name() const { return m_name; }
    const std::vector<RegValue>& values() const { return m_values; }
    const std::vector<RegKey>& subkeys() const { return m_subkeys; }

    const RegKey* findSubkey(QStringView name) const;
    RegKey* findSubkey(QStringView name);
    // Adds a subkey of a name none of the subkeys has yet.
    RegKey& addSubkey(QString name);
    const RegValue* findValue(QStringView name) const;
    // Replaces any value of the same name, whatever its kind, keeping the name's first case.
    void setValue(RegValue value);

private:
    QString m_name;
    std::vector<RegValue> m_values;
    std::vector<RegKey> m_subkeys;
    // Case-folded name -> position in m_values and m_subkeys.
    QHash<QString, qsizetype> m_valueAt;
    QHash<QString, qsizetype> m_subkeyAt;
};

// Follows a path of key names from root; null when a key on the way is missing.
const RegKey* findKey(const RegKey& root, const QStringList& path);
RegKey* findKey(RegKey& root, const QStringList& path);
// Creates every missing key on the path, which is at most kMaxKeyDepth names long;
// returns the last one. *created tells whether anything was added.
RegKey& ensureKey(RegKey& root, const QStringList& path, bool* created = nullptr);

// The text before its first NUL (all of it when there is none): a store value ends there.
QString upToNul(const QString& text);

// A key name the file can hold: not empty, no backslash, no control characters.
bool isValidKeyName(QStringView name);

struct RegSyntaxError {
    int line = 0; // 1-based
    QString reason;
};

// Reads the text of a store file: "REGEDIT4", then [HKEY_CURRENT_USER\...] sections with
// their value lines. An empty text is an empty store. On failure returns nothing and
// fills *error with the line and the reason.
std::optional<RegKey> parseRegFile(QStringView text, RegSyntaxError* error);

// Writes the whole tree back as REGEDIT4 text, every key as its own section so that keys
// without values survive, lines separated by LF.
QString formatRegFile(const RegKey& root);

} // namespace taviro

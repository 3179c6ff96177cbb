#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace taviro {

// How a search reads its pattern.
struct SearchOptions {
    bool matchCase = false;
    // The match neither starts right after nor ends right before a letter,
    // digit or underscore.
    bool wholeWord = false;
    // The pattern is a Perl-style regular expression rather than plain text.
    bool regularExpression = false;
};

// One pattern, searched for in page text ("\n" between lines). Plain text and
// regular expressions both become one QRegularExpression: "^" and "$" match at
// every line, "." never matches a line break.
class TextSearch {
public:
    TextSearch(const QString& pattern, SearchOptions options);

    // Empty when the pattern can be searched for; otherwise what is wrong with
    // it, naming the character where the expression goes wrong.
    const QString& error() const { return m_error; }
    bool isValid() const { return m_error.isEmpty(); }
    // Where in the pattern the error is (0 for the first character), or -1.
    qsizetype errorOffset() const { return m_errorOffset; }
    int captureCount() const { return m_regex.captureCount(); }

    // Page text as a search reads it: the same text, of the same length, with
    // each unpaired surrogate (the escape of a byte that was not UTF-8) read as
    // U+FFFD, since the expression engine takes only well-formed UTF-16. Shared
    // when there is none. Every function below searches such a text.
    static QString searchable(const QString& pageText);

    // The first match that starts at or after `from`.
    QRegularExpressionMatch next(QStringView text, qsizetype from) const;
    // The last match that starts before `before`.
    QRegularExpressionMatch previous(QStringView text, qsizetype before) const;
    // A match of exactly text[start, end), as a replace checks what it replaces.
    QRegularExpressionMatch exactly(QStringView text, qsizetype start, qsizetype end) const;
    // Every match, from the start, none overlapping the one before.
    QRegularExpressionMatchIterator all(QStringView text) const;

private:
    QRegularExpression m_regex;
    QString m_error;
    qsizetype m_errorOffset = -1;
};

// The "Replace with" text: written as is for a plain search; for a regular
// expression "\1" ... "\99" stand for the groups of the match ("\0" for all of
// it), "\n" for a line break, "\t" for a tab and "\\" for a backslash; any
// other character after a backslash stands for itself.
class ReplaceTemplate {
public:
    ReplaceTemplate(const QString& replacement, const TextSearch& search, SearchOptions options);

    // Empty when usable; otherwise what is wrong (a group the expression lacks).
    const QString& error() const { return m_error; }
    bool isValid() const { return m_error.isEmpty(); }

    // Passes each of the template's own texts through `admit` once, so that what
    // the user typed there obeys the same rules as typing into the page, while
    // the text a group copies from the page is taken as the page holds it.
    template <class Admit> void admitOwnText(Admit admit) {
        for (Piece& piece : m_pieces) {
            if (piece.group < 0)
                piece.text = admit(piece.text);
        }
    }

    // The text that takes the place of `match`; a group copies its part of
    // `pageText` (the text that was searched, as the page holds it).
    QString expand(const QRegularExpressionMatch& match, QStringView pageText) const;

private:
    struct Piece {
        QString text;
        int group = -1;
    };
    QList<Piece> m_pieces;
    QString m_error;
};

} // namespace taviro

#pragma once

#include <QStringView>

#include <vector>

namespace taviro::PageSyntax {

// What a stretch of a page is, for its colour.
enum class Kind : unsigned char {
    Tag,         // "<p", "</div", ">" and "/>"
    Attribute,   // an attribute's name in a tag
    Value,       // an attribute's value, with its quotes
    Comment,     // of HTML, CSS, JavaScript, PHP and ASP alike
    Entity,      // "&amp;", "&#160;", "&#xA0;"
    Declaration, // "<!DOCTYPE html>", "<?xml ...?>"
    Selector,    // CSS: what a rule applies to
    Property,    // CSS: a property's name
    AtRule,      // CSS: "@media", "@import"
    Keyword,     // JavaScript, PHP and ASP
    String,      // a quoted string or a regular expression
    Number,      // a number, or a CSS colour such as "#fff"
    Variable,    // PHP: "$name"
    Delimiter,   // "<?php", "<?", "<?=", "?>", "<%", "<%=", "%>"
};

struct Span {
    int start = 0;
    int length = 0;
    Kind kind = Kind::Tag;

    bool operator==(const Span&) const = default;
};

// What a page is, as it starts: markup, or a style sheet or script of its own.
enum class Language : unsigned char { Html, Css, JavaScript };

// The language a page starts in, told from its first characters: markup starts
// with "<", or a style sheet or script shows itself in its first statements.
// Anything else is taken as markup (text with perhaps a tag later on).
Language detectLanguage(QStringView head);

// Lexer states are whole numbers of 0 and above, so that a text block's user
// state (-1 when unset) can keep the state at its line's end.
int startState(Language language);

// Lexes one line of the page, which begins in `state` (the previous line's end
// state, or startState() for the first), and returns the state at its end.
// With `spans`, the coloured stretches are appended to it in order; plain text
// gets none.
//
// A line break ends only what cannot go on over lines: a JavaScript line
// comment, an ASP comment or string, an unquoted attribute value. Markup,
// comments, strings, style sheets, scripts and server code all may.
int lexLine(QStringView line, int state, std::vector<Span>* spans = nullptr);

} // namespace taviro::PageSyntax

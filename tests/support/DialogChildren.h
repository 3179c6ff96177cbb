#pragma once

#include <QList>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace taviro::test {

// The dialog's child of that object name; a test that names a missing one
// stops at once, with the name.
template <class T = QWidget> T* child(QWidget* dialog, const char* name) {
    auto* found = dialog->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// Clicks the dialog's button of that object name.
inline void click(QWidget& dialog, const char* button) {
    child<QPushButton>(&dialog, button)->click();
}

// The first argument of every signal a spy caught, as text: the status texts
// a dialog showed, in order.
inline QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace taviro::test

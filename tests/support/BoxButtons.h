#pragma once

#include <algorithm>
#include <QAbstractButton>
#include <QMessageBox>
#include <QStringList>
#include <QTest>

namespace taviro::test {

// A message box's button texts as the user reads them: left to right as laid
// out, without their accelerator marks.
inline QStringList buttonsAsShown(QMessageBox* box) {
    QList<QAbstractButton*> shown = box->buttons();
    std::sort(shown.begin(), shown.end(), [box](QAbstractButton* a, QAbstractButton* b) {
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
    });
    QStringList texts;
    for (QAbstractButton* b : shown)
        texts << b->text().remove(QLatin1Char('&'));
    return texts;
}

// Answers the box as a user would: "Enter" or "Esc" on the keyboard, or a
// click on the button of that text.
inline void pressInBox(QMessageBox* box, const QString& press) {
    if (press == QLatin1String("Enter") || press == QLatin1String("Esc")) {
        QTest::keyClick(box, press == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
        return;
    }
    for (QAbstractButton* b : box->buttons()) {
        if (b->text().remove(QLatin1Char('&')) == press)
            b->click();
    }
}

} // namespace taviro::test

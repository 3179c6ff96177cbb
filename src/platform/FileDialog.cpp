/*
 * Keeps a file dialog's settings, turns its "|"-separated filter string into Qt name filters, and
 * hands the showing to the installed prompts.
 */
#include "FileDialog.h"

#include "Prompts.h"

#include <QDir>
#include <QFileInfo>

namespace taviro {

bool TFileDialog::Execute(QWidget* owner) {
    return prompts().runFileDialog(owner, *this);
}

void TFileDialog::MoveToChosenFolder() const {
    QDir::setCurrent(QFileInfo(FileName).absolutePath());
}

QStringList TFileDialog::qtNameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Entries are read in pairs; a trailing description without patterns is dropped, so
    // "HTML|*.htm|Text" gives one filter.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            // "*.*" would hide files without a dot here.
            if (p.trimmed() == QLatin1String("*.*"))
                p = QStringLiteral("*");
        }
        result << QStringLiteral("%1 (%2)").arg(parts.at(i), patterns.join(QLatin1Char(' ')));
    }
    return result;
}

} // namespace taviro

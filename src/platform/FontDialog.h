#pragma once

#include "Prompts.h"

#include <QDialog>

class QComboBox;
class QFontDialog;

namespace taviro {

// Qt's font dialog has no colour choice; this one is Qt's font panel with the
// usual sixteen text colours beneath it.
class TFontDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFontDialog(QWidget* parent = nullptr);

    void setChoice(const FontChoice& choice);
    FontChoice choice() const;

    QFontDialog* fontPanel() const { return m_fonts; }
    QComboBox* colorBox() const { return m_colors; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectColor(const QColor& color);
    void panelChanged(const QFont& font);
    void showStyleInEffect(const QString& family);

    QFont m_offered;
    QFont m_shown;
    // The weight and slant the answer keeps until the user picks another style.
    QFont m_inEffect;
    // The panel's font as last seen, to tell a new face from a new style.
    QFont m_lastSeen;
    bool m_filling = false;
    QFontDialog* m_fonts;
    QComboBox* m_colors;
};

} // namespace taviro

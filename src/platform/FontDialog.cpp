#include "FontDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFormLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QStringListModel>
#include <QVBoxLayout>

#include <cstdlib>

namespace taviro {

namespace {

struct NamedColor {
    const char* name;
    QRgb rgb;
};

// The sixteen colours a Windows font dialog offers.
constexpr NamedColor kColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000},  {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080},  {"Teal", 0x008080},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},     {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},  {"White", 0xFFFFFF},
};

QIcon swatch(const QColor& color) {
    QPixmap pixmap(16, 12);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::darkGray);
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

bool slanted(const QString& family, const QString& style) {
    // QFontDatabase::italic() is true for italic styles only; an oblique one
    // ("Oblique" in DejaVu Sans) is just as slanted.
    return QFontDatabase::font(family, style, 12).style() != QFont::StyleNormal;
}

bool sameStyle(const QFont& a, const QFont& b) {
    return a.weight() == b.weight() && a.italic() == b.italic();
}

// The face's own name for the weight and slant of `font`. Qt's panel looks a
// font up by a style name, and a font without one ("Normal") matches none of a
// face's styles, so the panel would fall back to whichever it lists first (for
// DejaVu Serif, "Condensed Italic"). Among the styles of the right slant the
// nearest weight wins; of those, the one without a width in its name ("Bold"
// before "Condensed Bold"), which is the shortest.
QString styleFor(const QString& family, const QFont& font) {
    QString best;
    int bestScore = 0;
    for (const QString& style : QFontDatabase::styles(family)) {
        int score = std::abs(QFontDatabase::weight(family, style) - font.weight()) * 100;
        if (slanted(family, style) != font.italic())
            score += 1000000;
        if (font.stretch() == QFont::AnyStretch || font.stretch() == QFont::Unstretched) {
            for (const char* width : {"Condensed", "Expanded", "Narrow", "Wide", "Compressed"}) {
                if (style.contains(QLatin1String(width), Qt::CaseInsensitive))
                    score += 10000;
            }
        }
        score += int(style.size());
        if (best.isEmpty() || score < bestScore) {
            best = style;
            bestScore = score;
        }
    }
    return best;
}

// The panel's style list: the list view that shows the styles of `family`.
QListView* styleList(QFontDialog* panel, const QString& family) {
    const QStringList styles = QFontDatabase::styles(family);
    for (QListView* view : panel->findChildren<QListView*>()) {
        const auto* model = qobject_cast<QStringListModel*>(view->model());
        if (model && model->stringList() == styles)
            return view;
    }
    return nullptr;
}

} // namespace

TFontDialog::TFontDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Font"));
    m_fonts = new QFontDialog(this);
    m_fonts->setWindowFlags(Qt::Widget);
    m_fonts->setOptions(QFontDialog::DontUseNativeDialog | QFontDialog::NoButtons);
    m_fonts->setSizeGripEnabled(false);
    // The panel is a dialog of its own and takes Enter and Esc for itself; what
    // it means by them is this dialog's answer.
    connect(m_fonts, &QDialog::finished, this,
            [this](int result) { result == QDialog::Accepted ? accept() : reject(); });
    // Without buttons of its own it would swallow Enter, which means OK here.
    m_fonts->installEventFilter(this);
    connect(m_fonts, &QFontDialog::currentFontChanged, this, &TFontDialog::panelChanged);

    m_colors = new QComboBox(this);
    m_colors->setObjectName(QStringLiteral("colorBox"));
    for (const NamedColor& c : kColors)
        m_colors->addItem(swatch(QColor(c.rgb)), tr(c.name), QColor(c.rgb));

    auto* colorRow = new QFormLayout;
    colorRow->addRow(tr("&Color:"), m_colors);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fonts);
    layout->addLayout(colorRow);
    layout->addWidget(buttons);
}

bool TFontDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_fonts && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFontDialog::setChoice(const FontChoice& choice) {
    m_offered = choice.font;
    m_inEffect = choice.font;
    QFont shown = choice.font;
    if (shown.styleName().isEmpty())
        shown.setStyleName(styleFor(shown.family(), shown));
    m_filling = true;
    m_fonts->setCurrentFont(shown);
    m_filling = false;
    // What the panel makes of the offered font; while it still shows that, the
    // answer is the offered font itself, not the panel's rebuilt copy of it.
    m_shown = m_fonts->currentFont();
    m_lastSeen = m_shown;
    selectColor(choice.color.isValid() ? choice.color : QColor(Qt::black));
}

// Picking a face makes the panel look for the old style's name among the new
// face's styles and, where it has none of that name ("Normal", "Book",
// "Oblique" against "Italic"), take the first it lists, often an italic or
// condensed one. The user picked a face, not a style: the panel is set to the
// new face's style nearest the weight and slant in effect. Only a style picked
// in the same face changes what is in effect.
void TFontDialog::panelChanged(const QFont& font) {
    if (m_filling)
        return;
    const QFont previous = m_lastSeen;
    m_lastSeen = font;
    if (font.family() != previous.family()) {
        if (!sameStyle(font, m_inEffect))
            showStyleInEffect(font.family());
    } else if (font.styleName() != previous.styleName()) {
        m_inEffect = font;
    }
}

void TFontDialog::showStyleInEffect(const QString& family) {
    const QString style = styleFor(family, m_inEffect);
    QListView* list = styleList(m_fonts, family);
    if (!list || style.isEmpty())
        return;
    const auto* model = static_cast<QStringListModel*>(list->model());
    const int row = int(model->stringList().indexOf(style));
    if (row < 0 || list->currentIndex().row() == row)
        return;
    // Still the weight and slant in effect, even where the face has only a
    // style near them.
    m_filling = true;
    list->setCurrentIndex(model->index(row));
    m_filling = false;
    m_lastSeen = m_fonts->currentFont();
}

void TFontDialog::selectColor(const QColor& color) {
    int index = m_colors->findData(color);
    if (index < 0) {
        // A colour from elsewhere (a paste, say) is offered as it is.
        m_colors->addItem(swatch(color), color.name(), color);
        index = m_colors->count() - 1;
    }
    m_colors->setCurrentIndex(index);
}

FontChoice TFontDialog::choice() const {
    const QColor color = m_colors->currentData().value<QColor>();
    QFont current = m_fonts->currentFont();
    if (current == m_shown)
        return {m_offered, color};
    // A face without the style in effect (no bold among its styles, say) keeps
    // it all the same: the text is drawn emboldened or slanted.
    if (!sameStyle(current, m_inEffect)) {
        current.setStyleName(QString());
        current.setWeight(m_inEffect.weight());
        current.setItalic(m_inEffect.italic());
    }
    return {current, color};
}

} // namespace taviro

#include "LoadInProgress.h"

#include "MainForm.h"
#include "RichEdit.h"

#include <QPushButton>
#include <QStatusBar>

namespace taviro {

LoadInProgress::LoadInProgress(TMainForm& form, const QString& fileName,
                               std::function<void()> cancel, QWidget* dialog)
    : m_form(form), m_fileName(fileName), m_dialog(dialog) {
    // Made now, shown once the load reports: the load lets it take input while
    // it holds everything else.
    m_cancel = new QPushButton(QStringLiteral("Cancel"), form.StatusLine);
    m_cancel->setObjectName(QStringLiteral("CancelLoad"));
    m_cancel->setToolTip(QStringLiteral("Stop opening the page and keep the one shown"));
    // Clicked or pressed, never the keyboard's target: typing goes to the editor.
    m_cancel->setFocusPolicy(Qt::NoFocus);
    m_cancel->hide();
    QObject::connect(m_cancel, &QPushButton::clicked, m_cancel, std::move(cancel));
}

LoadInProgress::~LoadInProgress() {
    if (m_cancel) {
        m_form.StatusLine->removeWidget(m_cancel);
        delete m_cancel;
    }
    if (!m_started)
        return;
    m_form.RichEdit1->setReadOnly(m_wasReadOnly);
    // Back to the hint the line follows.
    m_form.ShowHint();
}

PageLoad::Feedback LoadInProgress::feedback() {
    return {[this](int percent) { show(percent); },
            m_dialog ? m_dialog.data() : static_cast<QWidget*>(m_cancel)};
}

void LoadInProgress::show(int percent) {
    if (!m_started) {
        m_started = true;
        m_wasReadOnly = m_form.RichEdit1->isReadOnly();
        m_form.RichEdit1->setReadOnly(true);
        // Permanent, so that the progress text does not hide it; left of the
        // encoding button.
        if (!m_dialog) {
            m_form.StatusLine->insertPermanentWidget(0, m_cancel);
            m_cancel->show();
        }
    }
    m_form.StatusLine->showMessage(QStringLiteral("Opening %1: %2%").arg(m_fileName).arg(percent));
}

} // namespace taviro

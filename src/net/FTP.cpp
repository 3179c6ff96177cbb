#include "FTP.h"
#include "ui_FTP.h"

#include "CertificateBox.h"
#include "DocumentHost.h"
#include "Exceptions.h"
#include "FtpSite.h"
#include "Guard.h"
#include "HostKeyBox.h"
#include "NMFTP.h"
#include "NumberConvert.h"
#include "SecretStore.h"
#include "SftpClient.h"

#include <algorithm>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

namespace taviro {

namespace {

// A label in front of its field: where the desktop's font makes the text wider
// than the design allowed, the label grows to the left instead of running into
// the field.
void fitLabelBefore(QLabel* label, const QWidget* field) {
    const QSize hint = label->sizeHint();
    const int right = field->x() - 3;
    const int x = std::min(label->x(), right - hint.width());
    label->setGeometry(x, label->y(), hint.width(), hint.height());
}

// A caption above its field: kept on one line, as designed, by growing it to
// the right where the desktop's font is wider.
void fitCaption(QLabel* label) {
    const int oneLine = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    const int width = std::max(label->wordWrap() ? label->width() : 0, oneLine);
    const int height =
        label->wordWrap() ? label->heightForWidth(width) : label->sizeHint().height();
    label->setGeometry(label->x(), label->y(), width, height);
}

// Room a button's text needs: the text and the style's padding (the style's
// own size hint also imposes a minimum width, which the design does not need).
int buttonTextWidth(const QPushButton* button) {
    return button->fontMetrics().horizontalAdvance(button->text()) + 12;
}

void fitButton(QPushButton* button) {
    button->resize(std::max(button->width(), buttonTextWidth(button)), button->height());
}

} // namespace

TFTP::TFTP(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TFTP>()) {
    ui->setupUi(this);
    move(295, 112);
    setFixedSize(size());
    setModal(true);

    // The client's design settings: active mode, no proxy, no firewall log-in;
    // only Host, Port, UserID and Password change, at each Connect.
    NMFTP1 = new TNMFTP(this);
    NMFTP1->setObjectName(QStringLiteral("NMFTP1"));
    NMFTP1->Trust = &certificateBox();

    m_status = new QLabel(ui->StatusBar1);
    m_status->setObjectName(QStringLiteral("StatusText"));
    // No accessible name of its own: a screen reader then reads the label's
    // text, "Connected", "Done", and hears each change of it.
    ui->StatusBar1->addWidget(m_status, 1);
    m_progress = new QProgressBar(ui->StatusBar1);
    m_progress->setObjectName(QStringLiteral("UploadProgress"));
    m_progress->setAccessibleName(QStringLiteral("Upload progress"));
    m_progress->setRange(0, 1000);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setMaximumWidth(140);
    m_progress->setMaximumHeight(ui->StatusBar1->height() - 4);
    m_progress->hide(); // until the first upload
    ui->StatusBar1->addPermanentWidget(m_progress);
    connect(NMFTP1, &TNMFTP::uploadProgress, this, &TFTP::showProgress);
    connect(NMFTP1, &TNMFTP::uploadSent, this, &TFTP::showWaitingForServer);
    connect(NMFTP1, &TNMFTP::uploadDone, this, &TFTP::showUploadEnded);

    SFTP1 = new SftpClient(this);
    SFTP1->setObjectName(QStringLiteral("SFTP1"));
    SFTP1->Trust = &hostKeyBox();
    connect(SFTP1, &SftpClient::uploadProgress, this, &TFTP::showProgress);
    connect(SFTP1, &SftpClient::uploadSent, this, &TFTP::showWaitingForServer);
    connect(ui->ProtocolBox, &QComboBox::currentIndexChanged, this, &TFTP::protocolChanged);

    // Screen readers name a field by its label; the directory and remote name
    // fields lie outside the page that holds their captions, so say it outright.
    const std::pair<QLabel*, QWidget*> named[] = {
        {ui->Label1, ui->HostTxt},     {ui->Label2, ui->PortTxt}, {ui->Label3, ui->UserTxt},
        {ui->Label4, ui->PassTxt},     {ui->Label7, ui->DirTxt},  {ui->Label8, ui->Edit4},
        {ui->Label9, ui->ProtocolBox},
    };
    for (const auto& [label, field] : named) {
        label->setBuddy(field);
        QString name = label->text();
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        field->setAccessibleName(name);
    }

    // The connection's options follow the remote name, before Abort and Upload.
    QWidget* order[] = {
        ui->PageControl1, ui->HostTxt,    ui->PortTxt,     ui->Button1, ui->Button2, ui->UserTxt,
        ui->PassTxt,      ui->Button3,    ui->Button4,     ui->DirTxt,  ui->Button5, ui->Edit4,
        ui->ProtocolBox,  ui->PassiveBox, ui->RememberBox, ui->Button9, ui->Button10};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connectCommands();
}

TFTP::~TFTP() = default;

void TFTP::fitToFont() {
    // The page's controls are placed from the page's client area, which the
    // design puts at (4, 48) in the window: the window's own controls line up
    // with them on that footing (Upload and Abort in the row of Connect and
    // Disconnect). The style places the page a little differently: make up
    // the difference.
    const QPoint shift = QPoint(4, 48) - ui->TabSheet1->mapTo(this, QPoint(0, 0));
    for (QWidget* w : ui->TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->move(w->pos() + shift);

    // Any port number shows whole, whatever the font.
    QLineEdit* port = ui->PortTxt;
    const int portWidth = port->fontMetrics().horizontalAdvance(QStringLiteral("65535")) + 12;
    port->resize(std::max(port->width(), portWidth), port->height());
    fitLabelBefore(ui->Label1, ui->HostTxt);
    fitLabelBefore(ui->Label2, ui->PortTxt);
    fitLabelBefore(ui->Label3, ui->UserTxt);
    fitLabelBefore(ui->Label4, ui->PassTxt);
    fitLabelBefore(ui->Label9, ui->ProtocolBox);
    QComboBox* protocol = ui->ProtocolBox;
    protocol->resize(std::max(protocol->width(), protocol->sizeHint().width()), protocol->height());
    // A check box as wide as its text; the one in the bottom row keeps clear of
    // Close by starting further left where the font needs it.
    for (QCheckBox* box : {ui->PassiveBox, ui->RememberBox})
        box->resize(box->sizeHint().width(), box->height());
    QCheckBox* remember = ui->RememberBox;
    const int roomLeft = ui->Button4->x() - 4 - remember->width();
    remember->move(std::max(0, std::min(remember->x(), roomLeft)), remember->y());
    fitCaption(ui->Label7);
    fitCaption(ui->Label8);
    // Buttons grow to the right; a button that then runs into its neighbour in
    // the same row (the page's and the window's share rows) pushes it along.
    QList<QPushButton*> buttons = findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
        fitButton(button);
    const auto inWindow = [this](QWidget* w) {
        return QRect(w->mapTo(this, QPoint(0, 0)), w->size());
    };
    std::sort(buttons.begin(), buttons.end(),
              [&](QPushButton* a, QPushButton* b) { return inWindow(a).x() < inWindow(b).x(); });
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        for (qsizetype j = i + 1; j < buttons.size(); ++j) {
            const QRect left = inWindow(buttons[i]);
            const QRect right = inWindow(buttons[j]);
            if (left.intersects(right))
                buttons[j]->move(buttons[j]->x() + left.right() + 1 - right.x(), buttons[j]->y());
        }
    }
}

void TFTP::connectCommands() {
    const auto command = [this](QPushButton* button, void (TFTP::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            guarded([this, handler] { (this->*handler)(); })();
            // A close asked for during the operation happens once it has
            // returned, failed or not, and after its message.
            if (m_closeRequested && !busy())
                close();
        });
    };
    command(ui->Button1, &TFTP::Button1Click);
    command(ui->Button2, &TFTP::Button2Click);
    command(ui->Button5, &TFTP::Button5Click);
    command(ui->Button10, &TFTP::Button10Click);
    command(ui->Button9, &TFTP::Button9Click);
    command(ui->Button3, &TFTP::Button3Click);
    command(ui->Button4, &TFTP::Button4Click);
}

QString TFTP::StatusText() const {
    return m_status->text();
}

void TFTP::setStatus(const QString& text) {
    // A refusal said meanwhile gives way to the operation's own word.
    ui->StatusBar1->clearMessage();
    m_status->setText(text);
    emit statusTextSet(text);
}

bool TFTP::busy() const {
    return NMFTP1->Busy() || SFTP1->Busy();
}

bool TFTP::sftpChosen() const {
    return ui->ProtocolBox->currentText() == QLatin1String("SFTP");
}

void TFTP::protocolChanged(int) {
    // The port follows the protocol while it holds the other one's usual
    // port; a port the user chose stays.
    const bool sftp = sftpChosen();
    QLineEdit* port = ui->PortTxt;
    if (sftp && !m_wasSftp && port->text() == QLatin1String("21"))
        port->setText(QStringLiteral("22"));
    else if (!sftp && m_wasSftp && port->text() == QLatin1String("22"))
        port->setText(QStringLiteral("21"));
    m_wasSftp = sftp;
    // SFTP has one connection for everything: there is no data connection
    // to make either way.
    ui->PassiveBox->setEnabled(!sftp);
}

bool TFTP::refusedWhileBusy() {
    // The buttons stay enabled during a wait; a second operation is turned
    // away before it touches anything. The refusal is said in the status bar
    // for a while: a message box would open a loop of its own inside the
    // running operation's wait, and hold the user's attention while the
    // transfer goes on unseen. The operation's own status text comes back
    // afterwards.
    if (!busy())
        return false;
    const QString& message = SFTP1->Busy() ? SftpClient::BusyMessage : TNMFTP::BusyMessage;
    ui->StatusBar1->showMessage(Application().displayText(message), 5000);
    return true;
}

void TFTP::showProgress(qint64 sent, qint64 total) {
    // What the system took is not yet what the server has: the bar stops
    // short of its end until the server confirms the transfer.
    m_uploadSize = total;
    const qint64 handedOver = total > 0 ? sent * 1000 / total : 0;
    m_progress->setValue(int(std::min<qint64>(handedOver, 999)));
    m_progress->setAccessibleDescription(
        QStringLiteral("%1 of %2 bytes sent").arg(sent).arg(total));
    m_progress->setToolTip(m_progress->accessibleDescription());
}

void TFTP::showWaitingForServer() {
    m_progress->setFormat(WaitingText);
    m_progress->setAccessibleDescription(WaitingText);
    m_progress->setToolTip(WaitingText);
}

void TFTP::showUploadEnded() {
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setValue(m_progress->maximum());
    m_progress->setAccessibleDescription(
        QStringLiteral("%1 of %2 bytes sent").arg(m_uploadSize).arg(m_uploadSize));
    m_progress->setToolTip(m_progress->accessibleDescription());
}

void TFTP::Button1Click() {
    if (refusedWhileBusy())
        return;
    if (sftpChosen()) {
        SFTP1->Host = ui->HostTxt->text();
        SFTP1->Port = StrToInt(ui->PortTxt->text());
        SFTP1->UserID = ui->UserTxt->text();
        SFTP1->Password = ui->PassTxt->text();
        runGuarded([this] { keepOrForgetSite(); });
        setStatus(QStringLiteral("Connecting..."));
        SFTP1->Connect();
        setStatus(QStringLiteral("Connected"));
        return;
    }
    NMFTP1->Host = ui->HostTxt->text();
    NMFTP1->Port = StrToInt(ui->PortTxt->text());
    NMFTP1->UserID = ui->UserTxt->text();
    NMFTP1->Password = ui->PassTxt->text();
    NMFTP1->Passive = ui->PassiveBox->isChecked();
    NMFTP1->Tls =
        ui->ProtocolBox->currentIndex() == 1 ? TNMFTP::TlsMode::Explicit : TNMFTP::TlsMode::None;
    // The settings store failing is reported, but is no reason not to connect.
    runGuarded([this] { keepOrForgetSite(); });
    setStatus(QStringLiteral("Connecting..."));
    NMFTP1->Connect();
    setStatus(QStringLiteral("Connected"));
}

void TFTP::Button2Click() {
    if (refusedWhileBusy())
        return;
    // Whichever protocol was chosen when it connected.
    NMFTP1->Disconnect();
    SFTP1->Disconnect();
    setStatus(QStringLiteral("Disconnected"));
}

void TFTP::Button5Click() {
    if (refusedWhileBusy())
        return;
    if (sftpChosen())
        SFTP1->ChangeDir(ui->DirTxt->text());
    else
        NMFTP1->ChangeDir(ui->DirTxt->text());
    setStatus(QStringLiteral("Dir Changed"));
}

void TFTP::Button10Click() {
    if (refusedWhileBusy())
        return;
    setStatus(QStringLiteral("Uploading"));
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setValue(0);
    m_progress->show();
    if (sftpChosen()) {
        SFTP1->Upload(WorkFile, ui->Edit4->text());
        showUploadEnded();
    } else {
        NMFTP1->Upload(WorkFile, ui->Edit4->text());
    }
    setStatus(QStringLiteral("Done"));
}

void TFTP::Button9Click() {
    NMFTP1->Abort();
    SFTP1->Abort();
    setStatus(QStringLiteral("Aborted"));
}

void TFTP::Button3Click() {
    // The application has no help file: asking it for its contents shows
    // nothing.
}

void TFTP::Button4Click() {
    close();
}

void TFTP::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Fitted once the page has its place in the window, which the style decides
    // when the page control is first shown.
    if (!m_fitted) {
        m_fitted = true;
        fitToFont();
    }
}

void TFTP::closeEvent(QCloseEvent* event) {
    if (busy()) {
        // The running operation is somewhere below on the stack: it is ended at
        // once, as Abort ends it (a server that answers slowly, or not at all,
        // would otherwise keep the dialog open as long as it pleases), and the
        // dialog goes once it has returned.
        m_closeRequested = true;
        NMFTP1->Abort();
        SFTP1->Abort();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFTP::keyPressEvent(QKeyEvent* event) {
    // No default and no cancel button: Enter and Esc do nothing here.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TFTP::keepOrForgetSite() {
    if (!ui->RememberBox->isChecked()) {
        // A settings file that cannot be read holds no site this dialog could
        // have kept; it is no reason to trouble every Connect.
        try {
            FtpSite::forget();
        } catch (const Exception&) {
        }
        return;
    }
    FtpSite site;
    site.host = ui->HostTxt->text();
    site.port = ui->PortTxt->text();
    site.login = ui->UserTxt->text();
    site.directory = ui->DirTxt->text();
    site.remoteName = ui->Edit4->text();
    site.protocol = ui->ProtocolBox->currentText();
    site.passive = ui->PassiveBox->isChecked();
    site.remember();
    SecretStore::keep(site.passwordKey(), ui->PassTxt->text());
}

void TFTP::RestoreRememberedSite() {
    const std::optional<FtpSite> site = FtpSite::remembered();
    if (!site)
        return;
    // The protocol first: choosing it may put its usual port in the field.
    const int protocol = ui->ProtocolBox->findText(site->protocol);
    ui->ProtocolBox->setCurrentIndex(std::max(protocol, 0));
    ui->HostTxt->setText(site->host);
    ui->PortTxt->setText(site->port);
    ui->UserTxt->setText(site->login);
    ui->DirTxt->setText(site->directory);
    ui->Edit4->setText(site->remoteName);
    ui->PassiveBox->setChecked(site->passive);
    ui->RememberBox->setChecked(true);
    SecretStore::find(site->passwordKey(), this, [this](const QString& password) {
        // What the user typed meanwhile stays.
        if (ui->PassTxt->text().isEmpty())
            ui->PassTxt->setText(password);
    });
}

void UploadDocument(IDocumentHost& host) {
    auto dialog = std::make_unique<TFTP>(host.hostWindow());
    dialog->setObjectName(QStringLiteral("FTP"));
    host.SaveDocumentTo(TFTP::WorkFile);
    // A settings file that cannot be read is reported; the dialog then starts
    // with its design values.
    runGuarded([&] { dialog->RestoreRememberedSite(); });
    dialog->exec();
}

} // namespace taviro

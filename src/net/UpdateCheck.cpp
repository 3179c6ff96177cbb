#include "UpdateCheck.h"

#include "Application.h"
#include "NMHTTP.h"
#include "Prompts.h"
#include "Shell.h"

namespace taviro {

namespace {

// A function-local static is shared by the getter and the setter and starts empty, so the maker's
// server answers until a test sets another.
QString& serverOverride() {
    static QString server;
    return server;
}

} // namespace

QString UpdateServer() {
    return serverOverride().isEmpty() ? MakerServer : serverOverride();
}

void setUpdateServer(const QString& server) {
    serverOverride() = server;
}

namespace {

QString updateSite() {
    const QString server = UpdateServer();
    if (server.startsWith(QLatin1String("http://")) || server.startsWith(QLatin1String("https://")))
        return server;
    return QStringLiteral("https://") + server;
}

} // namespace

QString UpdateFileAddress() {
    return updateSite() + QStringLiteral("/updates/taviro15.upd");
}

QString ProductPageAddress() {
    return updateSite() + QStringLiteral("/taviro.htm");
}

void ShowCookieNotice(const QString& cookie, QWidget* owner) {
    MessageRequest box;
    box.owner = owner;
    // "/n" is two characters here, not a line break.
    box.text = QStringLiteral("Cookie:/n") + cookie;
    box.caption = Application().Title;
    box.buttons = MsgButtons::Ok;
    box.icon = MsgIcon::None;
    prompts().messageBox(box);
}

// The client is set up just as the Get File dialog sets it before its own fetch. If Get throws, no
// box below is shown.
void CheckForUpdates(TNMHTTP& http, QWidget* owner) {
    http.TimeOut = 5000;
    http.InputFileMode = false;
    http.OutputFileMode = false;
    http.ReportLevel = 2;
    http.Get(UpdateFileAddress());

    if (!http.ReceivedCookie.isEmpty())
        ShowCookieNotice(http.ReceivedCookie, owner);

    MessageRequest box;
    box.owner = owner;
    box.icon = MsgIcon::Question;
    // Exactly these three bytes: a line break after them, or a capital, is no update.
    if (http.Body != QByteArrayLiteral("new")) {
        box.text = QStringLiteral("No updates available.");
        box.buttons = MsgButtons::Ok;
        prompts().messageBox(box);
        return;
    }
    // Only this box gets a caption; the no-update box keeps the empty one.
    box.text = QStringLiteral("Update Available. Do you want to know more?");
    box.caption = QStringLiteral("Checking for updates");
    box.buttons = MsgButtons::YesNo;
    box.defaultButton = MsgResult::Yes;
    if (prompts().messageBox(box) == MsgResult::Yes)
        ShellOpen(ProductPageAddress());
}

} // namespace taviro

// A child process of the editor that the crash tests kill: it opens a page (or
// none), types into it, lets the editor keep its copy of the unsaved text, and
// then dies without a word, as a crash or a power loss would end it.
//
//   recoverychild PAGE|- TEXT [--big BYTES] [--second] [--stop]
//
// TEXT is typed at the start of the page. --big first puts BYTES of text in the
// editor. Once the copy is written the child kills itself (SIGKILL); with
// --stop it stops (SIGSTOP) instead and, once continued, ends normally; with
// --second it types again, says "second" on stdout and waits to be killed while
// the second copy is written.

#include "MainForm.h"
#include "Recovery.h"
#include "RichEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>

#include <csignal>
#include <cstdio>

using namespace taviro;

namespace {

void type(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    RecoveryKeeper::delayMs = 10;
    const QStringList pages = args.at(1) == "-" ? QStringList() : QStringList{args.at(1)};
    TMainForm form(pages);
    form.show();
    auto* keeper = form.findChild<RecoveryKeeper*>();
    if (!keeper)
        return 2;
    const qsizetype big = args.indexOf("--big");
    if (big > 0) {
        QString text;
        for (int i = 0; text.size() < args.value(big + 1).toLongLong(); ++i)
            text += QStringLiteral("big line %1\n").arg(i);
        QTextCursor(form.RichEdit1->document()).insertText(text);
    }
    form.RichEdit1->moveCursor(QTextCursor::Start);
    type(form.RichEdit1, args.at(2));
    int copies = 0;
    QObject::connect(keeper, &RecoveryKeeper::written, &form, [&] {
        ++copies;
        if (copies == 1 && args.contains("--second")) {
            type(form.RichEdit1, QStringLiteral("second "));
            keeper->copyNow();
            std::fputs("second\n", stdout);
            std::fflush(stdout);
            return;
        }
        if (copies > 1)
            return;
        if (args.contains("--stop")) {
            std::raise(SIGSTOP);
            QCoreApplication::exit(0);
            return;
        }
        std::raise(SIGKILL);
    });
    return QApplication::exec();
}

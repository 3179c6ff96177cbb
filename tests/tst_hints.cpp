// The status line follows the highlighted menu item, through real menus driven
// by keyboard and mouse.

#include "Application.h"
#include "MainForm.h"
#include "RichEdit.h"
#include "TestMain.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QtTest>

using namespace taviro;

class Hints : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void keyboardThroughFileMenu();
    void mouseOverItemsAndSeparators();
    void subMenuItemsWithoutHint();
    void viewAndSearchItems();
    void showHintCopiesOnlyChanges();
    void longFormAfterBar_data();
    void longFormAfterBar();

private:
    QString status() const { return m_form->StatusLine->currentMessage(); }
    QMenu* openMenu(const char* name);
    std::unique_ptr<TMainForm> m_form;
};

void Hints::init() {
    // The hint is application-wide and outlives each form, so it is emptied first. Because an
    // unchanged hint is not copied to the status line (see showHintCopiesOnlyChanges), this makes
    // the first hint in each test count as a change.
    Application().setHint(QString());
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    // Key clicks in these tests reach the menus only once the form is the active window.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void Hints::cleanup() {
    // Hiding any popup still open before the form is destroyed means a test that failed midway
    // leaves no menu showing for the next test.
    for (QMenu* m : m_form->findChildren<QMenu*>())
        m->hide();
    m_form.reset();
}

// Making the menu's title the menu bar's active action opens its popup. The helper then waits
// until the popup is visible. It returns nullptr when no menu has that object name or it never
// shows, and each caller checks that with QVERIFY.
QMenu* Hints::openMenu(const char* name) {
    auto* menu = m_form->findChild<QMenu*>(QLatin1String(name));
    if (!menu)
        return nullptr;
    m_form->MainMenu->setActiveAction(menu->menuAction());
    if (!QTest::qWaitFor([&] { return menu->isVisible(); }))
        return nullptr;
    return menu;
}

void Hints::keyboardThroughFileMenu() {
    QMenu* file = openMenu("FileMenu");
    QVERIFY(file);
    // A top-level menu has no hint.
    QCOMPARE(status(), QString());
    // The first Down highlights the first item.
    QTest::keyClick(file, Qt::Key_Down);
    QCOMPARE(file->activeAction()->objectName(), QString("FileNewItem"));
    QCOMPARE(status(), QString("Create a new file"));
    // Two more steps pass the second item and land on Save, the third one.
    QTest::keyClick(file, Qt::Key_Down);
    QTest::keyClick(file, Qt::Key_Down);
    QCOMPARE(status(), QString("Save current file"));
    // Past the separator to Print.
    QTest::keyClick(file, Qt::Key_Down);
    QTest::keyClick(file, Qt::Key_Down);
    QCOMPARE(status(), QString("Print current file"));
    // Closing the menu empties the line.
    QTest::keyClick(file, Qt::Key_Escape);
    // The popup closes through events, so QTRY_VERIFY polls instead of checking once.
    QTRY_VERIFY(!file->isVisible());
    QCOMPARE(status(), QString());
}

void Hints::mouseOverItemsAndSeparators() {
    QMenu* edit = openMenu("EditMenu");
    QVERIFY(edit);
    QAction* cut = m_form->findChild<QAction*>("EditCutItem");
    // Hovering highlights the item under the pointer. The highlight and the hint arrive through
    // events, hence QTRY_COMPARE.
    QTest::mouseMove(edit, edit->actionGeometry(cut).center());
    QTRY_COMPARE(status(), QString("Cut selected text to clipboard"));

    // This takes the first separator in the Edit menu.
    QAction* separator = nullptr;
    for (QAction* a : edit->actions()) {
        if (a->isSeparator()) {
            separator = a;
            break;
        }
    }
    QVERIFY(separator);
    QTest::mouseMove(edit, edit->actionGeometry(separator).center());
    QTRY_COMPARE(status(), QString());

    QAction* font = m_form->findChild<QAction*>("Font1");
    QTest::mouseMove(edit, edit->actionGeometry(font).center());
    QTRY_COMPARE(status(), QString("Change the Font"));

    // On to the next top-level menu: its title has no hint.
    QMenu* help = openMenu("HelpMenu");
    QVERIFY(help);
    QCOMPARE(status(), QString());
    // Hiding a popup directly, without a key, must also leave the line empty.
    help->hide();
    QCOMPARE(status(), QString());
}

void Hints::subMenuItemsWithoutHint() {
    QMenu* net = openMenu("Net1");
    QVERIFY(net);
    // The first item of this menu is the one that opens the Preview submenu, and that item does
    // carry a hint.
    QTest::keyClick(net, Qt::Key_Down);
    QCOMPARE(status(), QString("Preview the page in a web browser"));
    auto* preview = m_form->findChild<QMenu*>("Preview1");
    // Right opens the submenu of the highlighted item.
    QTest::keyClick(net, Qt::Key_Right);
    QTRY_VERIFY(preview->isVisible());
    // Opening it by keyboard highlights its first item, which has no hint.
    QCOMPARE(preview->activeAction()->objectName(), QString("AsASP1"));
    QCOMPARE(status(), QString());
    QTest::keyClick(preview, Qt::Key_Down);
    QCOMPARE(preview->activeAction()->objectName(), QString("AsHTML1"));
    QCOMPARE(status(), QString());
    // Escape closes only the submenu. The parent menu stays open, so the next Down moves on within
    // it.
    QTest::keyClick(preview, Qt::Key_Escape);
    QTRY_VERIFY(!preview->isVisible());
    QTest::keyClick(net, Qt::Key_Down);
    QCOMPARE(status(), QString("Upload the file to a remote server"));
    net->hide();
    QCOMPARE(status(), QString());
}

// The View and Search items speak in the status line like the others.
void Hints::viewAndSearchItems() {
    QMenu* view = openMenu("ViewMenu");
    QVERIFY(view);
    QCOMPARE(status(), QString());
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->activeAction()->objectName(), QString("LineNumbers1"));
    QCOMPARE(status(), QString("Show line numbers beside the text"));
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(status(), QString("Colour the page's tags, styles and scripts"));
    // Highlighting is not choosing: the switch stays as it was.
    QVERIFY(view->activeAction()->isChecked());
    QTest::keyClick(view, Qt::Key_Escape);
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(status(), QString());

    QMenu* search = openMenu("SearchMenu");
    QVERIFY(search);
    // These hints are in menu order, one Down per item, so after the loop the highlight is on the
    // fifth item.
    const QStringList hints = {"Find text in the current file", "Replace text in the current file",
                               "Find the next occurrence of the text",
                               "Find the previous occurrence of the text",
                               "Go to a line by its number"};
    for (const QString& hint : hints) {
        QTest::keyClick(search, Qt::Key_Down);
        QCOMPARE(status(), hint);
    }
    QCOMPARE(search->activeAction()->objectName(), QString("GoToLine1"));
    // The separator before Go to Line empties the line under the mouse.
    QAction* separator = nullptr;
    // There is no break, so this keeps the last separator, which is the one just above Go to Line.
    for (QAction* a : search->actions()) {
        if (a->isSeparator())
            separator = a;
    }
    QVERIFY(separator);
    QTest::mouseMove(search, search->actionGeometry(separator).center());
    QTRY_COMPARE(status(), QString());
    search->hide();
    QCOMPARE(status(), QString());
}

void Hints::showHintCopiesOnlyChanges() {
    Application().setHint("Save current file");
    QCOMPARE(status(), QString("Save current file"));
    // Someone else writes the line; the same hint again does not overwrite it.
    m_form->StatusLine->showMessage("other");
    Application().setHint("Save current file");
    QCOMPARE(status(), QString("other"));
    Application().setHint("Open an existing file");
    QCOMPARE(status(), QString("Open an existing file"));
}

// The expected long form is the text after the first "|". A hint with no bar is shown whole, so
// "short|" gives an empty line.
void Hints::longFormAfterBar_data() {
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Save current file"
                           << "Save current file";
    QTest::newRow("short|long") << "Save|Save current file"
                                << "Save current file";
    QTest::newRow("first bar only") << "a|b|c"
                                    << "b|c";
    QTest::newRow("empty long form") << "short|"
                                     << "";
}

void Hints::longFormAfterBar() {
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    // longHint is checked on its own first, then through a real menu. The raw hint becomes Save's
    // status tip, and highlighting Save must show only the long form.
    QCOMPARE(longHint(hint), shown);
    QAction* save = m_form->findChild<QAction*>("FileSaveItem");
    save->setStatusTip(hint);
    QMenu* file = openMenu("FileMenu");
    QVERIFY(file);
    // setActiveAction highlights Save directly, with no key or mouse step.
    file->setActiveAction(save);
    QCOMPARE(status(), shown);
}

TAVIRO_TEST_MAIN(Hints)
#include "tst_hints.moc"

// The window's menu bar: the table that orders every command in its menu, the top-level
// captions, and the entries the window adds itself.

#include <algorithm>

#include <QAction>
#include <QMenuBar>
#include <QUrl>

#include "ui/AboutBox.h"
#include "ui/MainWindow.h"
#include "ui/QtText.h"

namespace {

// The order of every command in its menu; an entry added later takes its place by it.
constexpr int kMenuOrder[] = {32771, 32772, 32773,                                           // File
                              32774, 32784, 32776, 32777, 32778, 32781, 32783, 32785, 32786, // Operation
                              32787, 32788, 32789, 32791, 32792, 32793, 32794, 32795,        //
                              32782,                                                         // Settings
                              32780, 32779};                                                 // About

// MenuRank returns a command's index in kMenuOrder, and the rank decides where AddMenuCommand
// inserts it. A command missing from the table gets the table's size, 23, so it lands after every
// listed one. For example, 32773 ranks 2 and 32782 ranks 20.
int MenuRank(int command)
{
    const auto *it = std::find(std::begin(kMenuOrder), std::end(kMenuOrder), command);
    return static_cast<int>(it - std::begin(kMenuOrder));
}

// Each top-level menu's caption in both languages; RetranslateMenus hands the pair to Caption.
struct TopMenuCaption {
    CMainWindow::TopMenu menu;
    const char *english;
    const char *chinese;
};
constexpr TopMenuCaption kTopMenus[] = {
    {CMainWindow::TopMenu::File, "File", "文件"},
    {CMainWindow::TopMenu::Operation, "Operation", "设备操作"},
    {CMainWindow::TopMenu::Settings, "Settings", "设置"},
    {CMainWindow::TopMenu::About, "About", "关于"},
};

// The three entries BuildMenus adds itself; other commands add their own entries through
// AddMenuCommand.
constexpr int kCommandQuit = 32773;
constexpr int kCommandNewVersion = 32780;
constexpr int kCommandAbout = 32779;

} // namespace

// Each entry takes its place by rank, so the order of these calls does not change the menus.
void CMainWindow::BuildMenus()
{
    QAction *quit = AddMenuCommand(TopMenu::File, kCommandQuit, "Quit", "退出");
    connect(quit, &QAction::triggered, this, &QWidget::close);
    QAction *newVersion = AddMenuCommand(TopMenu::About, kCommandNewVersion, "Get new version", "获取新版本");
    connect(newVersion, &QAction::triggered, this,
            [this] { m_openUrl(QUrl(QString::fromLatin1(kDownloadAddress))); });
    QAction *about = AddMenuCommand(TopMenu::About, kCommandAbout, "About Us", "关于");
    connect(about, &QAction::triggered, this, &CMainWindow::ShowAbout);
}

// Looks the menu up first, so each TopMenu gets exactly one QMenu however many commands ask for
// it.
QMenu *CMainWindow::Menu(TopMenu menu)
{
    for (const auto &[which, existing] : m_menus) {
        if (which == menu)
            return existing;
    }
    // Top-level menus keep the bar's fixed order whichever is created first.
    auto *created = new QMenu(menuBar());
    // m_menus is kept sorted by TopMenu, so the first larger entry is the menu to insert before;
    // if none is larger, the null before appends to the bar's end.
    QAction *before = nullptr;
    for (const auto &[which, existing] : m_menus) {
        if (which > menu) {
            before = existing->menuAction();
            break;
        }
    }
    menuBar()->insertMenu(before, created);
    m_menus.emplace_back(menu, created);
    // Re-sorting keeps m_menus ordered, which the search for before relies on in the next call.
    std::sort(m_menus.begin(), m_menus.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The new menu is created without a title; retranslating gives it its caption in the current
    // language.
    RetranslateMenus();
    return created;
}

QAction *CMainWindow::AddMenuCommand(TopMenu menu, int command, const char *english, const char *chinese)
{
    QMenu *target = Menu(menu);
    QAction *before = nullptr;
    // Picks the action in the same menu with the smallest rank above the new command's. For
    // example, adding 32783 (rank 9) to an Operation menu holding 32774 (3), 32785 (10) and 32786
    // (11) picks 32785, so the new action goes between 3 and 10. The data read here is the command
    // id stored by setData.
    for (const MenuCommand &existing : m_commands) {
        if (existing.action->parent() == target && MenuRank(existing.command) > MenuRank(command) &&
            (!before || MenuRank(existing.command) < MenuRank(static_cast<int>(before->data().toInt()))))
            before = existing.action;
    }
    auto *action = new QAction(Caption(english, chinese), target);
    action->setData(command);
    // With no later-ranked action in this menu, before stays null and the action is appended.
    target->insertAction(before, action);
    m_commands.push_back({action, command, english, chinese});
    return action;
}

void CMainWindow::RetranslateMenus()
{
    for (const TopMenuCaption &top : kTopMenus) {
        for (const auto &[which, menu] : m_menus) {
            if (which == top.menu)
                menu->setTitle(Caption(top.english, top.chinese));
        }
    }
    for (const MenuCommand &command : m_commands)
        command.action->setText(Caption(command.english, command.chinese));
}

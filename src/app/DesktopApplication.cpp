#include "app/DesktopApplication.h"

#include "app/CanberraSounds.h"
#include "app/ShortcutRouter.h"
#include "app/TrayLook.h"
#include "pill/FloatingPanel.h"
#include "windows/WindowBehaviour.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <iostream>

namespace tarnwick {

namespace {
constexpr Seconds accountLoopInterval{1800};

// The Ctrl shortcut a menu item names; empty when it has none.
QKeySequence shortcutOf(const MenuItem& item) {
    if (item.keyEquivalent.empty()) return {};
    return QKeySequence(QString("Ctrl+") + QString::fromStdString(item.keyEquivalent).toUpper());
}
}  // namespace

template <typename F>
auto DesktopApplication::weakly(F fn) {
    return [weak = std::weak_ptr<int>(alive_), fn = std::move(fn)](auto&&... args) {
        if (weak.lock()) fn(std::forward<decltype(args)>(args)...);
    };
}

DesktopApplication::DesktopApplication(Parts parts) : p_(std::move(parts)) {}

DesktopApplication::~DesktopApplication() {
    accountTimer_.cancel();
    for (auto& [key, window] : windows_)
        if (window) delete window.data();
    delete menu_;
}

void DesktopApplication::launch() {
    // 1–2. The tray item and its menu. On X11 Qt waits for a tray that comes later; elsewhere
    // only a StatusNotifierItem host can show it, and without one there is nothing to make.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (x11 || trayAvailable_) {
        tray_ = new QSystemTrayIcon(this);
        updateTrayIcon();
        tray_->setToolTip("Tarnwick");
        QObject::connect(tray_, &QSystemTrayIcon::activated, this, [this, x11](QSystemTrayIcon::ActivationReason r) {
            TrayReason reason = TrayReason::trigger;
            switch (r) {
                case QSystemTrayIcon::Context: reason = TrayReason::context; break;
                case QSystemTrayIcon::DoubleClick: reason = TrayReason::doubleClick; break;
                case QSystemTrayIcon::MiddleClick: reason = TrayReason::middleClick; break;
                default: break;
            }
            switch (trayClick(reason, x11)) {
                // A left click opens the menu too, where the user looks for it.
                case TrayClick::showMenu:
                    if (menu_) menu_->popup(QCursor::pos());
                    break;
                case TrayClick::openSettings: p_.queue.post(weakly([this] { showSettings(); })); break;
                case TrayClick::nothing: break;
            }
        });
    }
    // Said once: the tray is where people look for History and Settings.
    if (!trayAvailable_)
        std::cerr << (x11 || p_.controlMenu
                          ? "tarnwick: no system tray on this desktop: right-click the floating button for History, "
                            "Settings and Quit (Settings → Privacy also opens History)\n"
                          : "tarnwick: no system tray on this desktop: run tarnwick again to open Settings; its "
                            "Privacy tab opens History\n");
    QApplication::setWindowIcon(QIcon(QString::fromStdString((programDataDir() / "icons" / "tarnwick.svg").string())));
    buildMenu();
    if (tray_) tray_->show();

    // 3–4. The floating control, and following its style.
    p_.showPill(p_.store.pillStyle() != PillStyle::hidden);
    observers_.push_back(p_.notifications.observe(notification::pillChanged, weakly([this](std::optional<bool>) {
                                                      p_.showPill(p_.store.pillStyle() != PillStyle::hidden);
                                                  })));

    // 5. The shortcut picker pauses the global shortcuts while it records.
    observers_.push_back(p_.notifications.observe(notification::recordingShortcut, weakly([this](std::optional<bool> on) {
                                                      p_.hotkeys->paused = on.value_or(false);
                                                  })));

    // 6–8. Shortcut routing, registration, and re-registration on change.
    p_.hotkeys->onPress =
        weakly([this](Hotkeys::Action action, bool isHold) { shortcutRouting::press(*p_.engine, action, isHold); });
    p_.hotkeys->onRelease =
        weakly([this](Hotkeys::Action action, bool isHold) { shortcutRouting::release(*p_.engine, action, isHold); });
    // A taken default (the window manager's Alt+Space) gives way to a shortcut that works.
    firstShortcut_ = firstShortcut::registerAtLaunch(*p_.hotkeys, p_.store);
    observers_.push_back(p_.notifications.observe(notification::hotkeyChanged, weakly([this](std::optional<bool>) {
                                                      registerHotkeys();
                                                      buildMenu();
                                                  })));

    // The menu follows what it shows as it changes: the shortcuts, the floating control's
    // style, the sign-in and whether a dictation is recording.
    storeWatch_ = p_.store.changed.connect(weakly([this](Store::Property p) {
        if (p == Store::Property::pillStyle || p == Store::Property::dictateTrigger || p == Store::Property::editTrigger)
            refreshMenu();
    }));
    engineWatch_ = p_.engine->changed.connect(weakly([this](Engine::Property p) {
        if (p != Engine::Property::phase) return;
        updateTrayIcon();
        refreshMenu();
    }));
    accountWatch_ = p_.account.changed.connect(weakly([this] { refreshMenu(); }));

    // 9. The account loop: refresh, check for an update, rebuild the menu, sleep, forever.
    accountPass();

    // 10. The engine: microphone and speech model.
    p_.engine->prepare();

    // 11. First run, or the permission is still missing: the Welcome window. Also when the
    // dictation shortcut had to change or cannot be had: Welcome says which, or offers a choice.
    auto& defaults = p_.store.defaults();
    if (!(defaults.boolean("welcomed").value_or(false) && p_.accessibility.isTrusted()) || firstShortcut_) {
        defaults.setBoolean("welcomed", true);
        showWelcome();
    }
}

void DesktopApplication::accountPass() {
    p_.account.refresh(weakly([this] {
        p_.account.checkForUpdate(weakly([this] {
            buildMenu();
            accountTimer_ = p_.queue.after(accountLoopInterval, weakly([this] { accountPass(); }));
        }));
    }));
}

void DesktopApplication::registerHotkeys() {
    p_.hotkeys->registerTriggers(p_.store.dictateTrigger(), p_.store.editTrigger());
}

MenuState DesktopApplication::menuState() const {
    return MenuState{p_.store.dictateTrigger(),
                     p_.store.editTrigger(),
                     p_.store.pillStyle(),
                     p_.keychain.get().has_value(),
                     p_.account.email(),
                     p_.account.updateAvailable(),
                     p_.engine->phase().is(Phase::Kind::listening),
                     p_.keysInForce};
}

void DesktopApplication::updateTrayIcon() {
    const bool recording = p_.engine->phase().is(Phase::Kind::listening);
    if (!tray_ || trayRecording_ == recording) return;
    trayRecording_ = recording;
    tray_->setIcon(trayIcon(recording));
    tray_->setToolTip(recording ? "Tarnwick \u00B7 listening" : "Tarnwick");
}

void DesktopApplication::refreshMenu() {
    if (shown_ && *shown_ == menuState()) return;
    buildMenu();
}

void DesktopApplication::buildMenu() {
    // Replacing the menu under the user's pointer would close it: rebuilt once it closes.
    if (menu_ && menu_->isVisible()) {
        menuStale_ = true;
        return;
    }
    menuStale_ = false;
    MenuState state = menuState();
    shown_ = state;
    menuItems_ = buildMenuItems(state);

    auto* menu = new QMenu();
    for (const auto& item : menuItems_) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        action->setShortcut(shortcutOf(item));
        std::function<void()> run = commandFor(item.action);
        // Rebuilding replaces the menu while it may still be delivering this click: run the
        // command from the queue, after the menu is done with it.
        if (run) QObject::connect(action, &QAction::triggered, this, [this, run] { p_.queue.post(weakly(run)); });
    }
    QObject::connect(menu, &QMenu::aboutToHide, this, [this] {
        if (menuStale_) p_.queue.post(weakly([this] { buildMenu(); }));
    });
    if (tray_) tray_->setContextMenu(menu);
    if (menu_) menu_->deleteLater();
    menu_ = menu;
}

std::function<void()> DesktopApplication::commandFor(MenuItem::Action action) {
    using A = MenuItem::Action;
    switch (action) {
        case A::none: break;
        case A::dictate: return [this] { dictate(); };
        case A::command: return [this] { command(); };
        case A::pasteLast: return [this] { pasteLast(); };
        case A::showSettings: return [this] { showSettings(); };
        case A::openDownload: return [this] { openDownload(); };
        case A::showHistory: return [this] { showHistory(); };
        case A::togglePill: return [this] { togglePill(); };
        case A::quit: return [] { QApplication::quit(); };
    }
    return {};
}

void DesktopApplication::showMenuAt(QPoint global) {
    if (menu_ && !menu_->isVisible()) menu_->popup(global);
}

void DesktopApplication::showMenuOn(FloatingPanel& panel, QPoint global) {
    // The items as the Qt menu shows them, and what each does as it was when the menu opened.
    std::vector<PillMenuItem> items;
    std::vector<std::function<void()>> commands;
    for (const auto& item : menuItems_) {
        PillMenuItem shown;
        shown.title = QString::fromStdString(item.title);
        shown.enabled = item.enabled;
        shown.separator = item.separator;
        shown.shortcut = shortcutOf(item).toString(QKeySequence::NativeText);
        items.push_back(shown);
        commands.push_back(item.separator ? nullptr : commandFor(item.action));
    }
    const bool drawn = panel.popUpMenu(std::move(items), [this, commands](std::size_t index) {
        if (index < commands.size() && commands[index]) p_.queue.post(weakly(commands[index]));
    });
    // A Qt menu with no window to belong to only pops up at the pointer on X11.
    if (!drawn && QGuiApplication::platformName() == QLatin1String("xcb")) showMenuAt(global);
}

void DesktopApplication::dictate() { p_.engine->toggle(); }
void DesktopApplication::command() { p_.engine->press(Mode::command); }
void DesktopApplication::pasteLast() { p_.engine->pasteLast(); }

void DesktopApplication::togglePill() {
    p_.store.setPillStyle(p_.store.pillStyle() == PillStyle::hidden ? PillStyle::button : PillStyle::hidden);
    buildMenu();
}

void DesktopApplication::openDownload() { p_.openUrl(Account::url("download")); }

void DesktopApplication::showSettings() {
    open("settings", "Tarnwick Settings", p_.makeSettings);
    p_.account.refresh(weakly([this] { buildMenu(); }));
}

void DesktopApplication::showHistory() { open("history", "Tarnwick History", p_.makeHistory); }
void DesktopApplication::showWelcome() { open("welcome", "Welcome to Tarnwick", p_.makeWelcome); }

QWidget* DesktopApplication::window(const std::string& key) const {
    auto it = windows_.find(key);
    return it == windows_.end() ? nullptr : it->second.data();
}

QWidget* DesktopApplication::open(const std::string& key, const char* title,
                                  const std::function<QWidget*(DesktopApplication&)>& make) {
    QWidget* w = window(key);
    if (!w) {
        w = make ? make(*this) : new QWidget();
        w->setWindowTitle(title);
        // Closing hides; the same window, with its state, comes back next time.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        ui::closeWithKeys(w);
        w->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            w->move(screen->availableGeometry().center() - w->rect().center());
        windows_[key] = w;
    }
    ui::bringToFront(w);
    return w;
}

}  // namespace tarnwick

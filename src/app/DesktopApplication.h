#pragma once
// The program's shell: the launch sequence, shortcut routing, reactions to settings changes,
// the account loop, the tray menu and the three windows. Everything runs on the main thread.
#include "account/Account.h"
#include "app/FirstShortcut.h"
#include "app/StatusMenu.h"
#include "engine/Engine.h"
#include "platform/Notifications.h"
#include "shortcuts/Hotkeys.h"
#include "store/Store.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tarnwick {

class FloatingPanel;

class DesktopApplication : public QObject {
public:
    struct Parts {
        MainQueue& queue;
        NotificationCenter& notifications;
        Store& store;
        Account& account;
        Keychain& keychain;
        std::shared_ptr<Engine> engine;
        std::shared_ptr<Hotkeys> hotkeys;
        AccessibilityTrust& accessibility;
        // The floating control: shown/hidden by style. Made by the program.
        std::function<void(bool visible)> showPill;
        // Window contents, made on first use: settings, history, welcome.
        std::function<QWidget*(DesktopApplication&)> makeSettings;
        std::function<QWidget*(DesktopApplication&)> makeHistory;
        std::function<QWidget*(DesktopApplication&)> makeWelcome;
        // Opens a web address in the user's browser.
        std::function<void(const std::string& url)> openUrl;
        // False where the desktop binds the keys (Wayland without a shortcut service): the menu
        // then names no keys that would do nothing.
        bool keysInForce = true;
        // The floating control opens this menu on a right click (X11, or a layer surface).
        bool controlMenu = false;
    };

    explicit DesktopApplication(Parts parts);
    ~DesktopApplication() override;

    void launch();
    void buildMenu();
    void registerHotkeys();

    // Menu commands.
    void dictate();
    void command();
    void pasteLast();
    void togglePill();
    void openDownload();
    void showSettings();
    void showHistory();
    void showWelcome();
    // The same menu, opened from the floating control at a point on the screen.
    void showMenuAt(QPoint global);
    // Opened from the floating control: drawn by the control itself where it can (a layer
    // surface, where a Qt menu can't be placed beside it), else the Qt menu at `global` (X11).
    void showMenuOn(FloatingPanel& panel, QPoint global);

    // For tests and the screenshot tool.
    const std::vector<MenuItem>& menuItems() const { return menuItems_; }
    QMenu* menu() const { return menu_; }
    // Whether the tray icon shows a recording.
    // Whether a tray (or StatusNotifierItem host) was there at start.
    bool trayAvailable() const { return trayAvailable_; }
    bool trayRecording() const { return trayRecording_.value_or(false); }
    QWidget* window(const std::string& key) const;
    // What launch did about a default dictation shortcut another program holds.
    const std::optional<firstShortcut::Outcome>& firstShortcut() const { return firstShortcut_; }

private:
    QWidget* open(const std::string& key, const char* title, const std::function<QWidget*(DesktopApplication&)>& make);
    MenuState menuState() const;
    // What a menu item does; empty for none.
    std::function<void()> commandFor(MenuItem::Action action);
    // Rebuilds the menu when what it shows has changed.
    void refreshMenu();
    void accountPass();
    template <typename F>
    auto weakly(F fn);

    Parts p_;
    QSystemTrayIcon* tray_ = nullptr;
    bool trayAvailable_ = false;
    QMenu* menu_ = nullptr;
    std::vector<MenuItem> menuItems_;
    std::optional<MenuState> shown_;     // what the current menu was built from
    bool menuStale_ = false;             // changed while the menu was open
    std::optional<bool> trayRecording_;  // what the tray icon shows
    void updateTrayIcon();
    std::map<std::string, QPointer<QWidget>> windows_;
    std::vector<Subscription> observers_;
    Subscription storeWatch_, engineWatch_, accountWatch_;
    TimerHandle accountTimer_;
    std::optional<firstShortcut::Outcome> firstShortcut_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tarnwick

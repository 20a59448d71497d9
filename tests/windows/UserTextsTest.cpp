// Every text a user can read — windows, tray menu, floating control, help lines — rendered for
// every shortcut the program offers or can record, written the way Linux desktops write them.
#include "WindowsFixture.h"
#include "app/StatusMenu.h"
#include "pill/PillView.h"
#include "shortcuts/Hotkeys.h"
#include "store/InputPreferences.h"
#include "windows/HistoryView.h"
#include "windows/SettingsView.h"
#include "windows/WelcomeView.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>

namespace tarnwick::testing {
namespace {

// Key symbols and names that belong to another desktop system.
const QRegularExpression otherSystem(QStringLiteral(
    "[\\x{2318}\\x{2325}\\x{2303}\\x{21E7}\\x{2326}\\x{1F310}]|\\b(Mac|macOS|Apple|Finder|Dock|Option|Command)\\b|"
    "System Settings|Input Monitoring|Screen Recording|encrypted-at-rest"));

// Goes down into submenus, however deep. An action without a tooltip of its own returns its text
// there, so the same words can be listed twice, which does no harm to a search.
void collect(QStringList& out, QAction* action) {
    out << action->text() << action->toolTip();
    if (action->menu())
        for (QAction* a : action->menu()->actions()) collect(out, a);
}

// findChildren returns descendants at every depth but not the root, so the root's own texts go in
// first. It doesn't ask whether a widget is visible, so hidden notes and tabs not in front are
// read as well.
QStringList textsOf(QWidget& root) {
    QStringList out{root.windowTitle(), root.toolTip()};
    for (QWidget* w : root.findChildren<QWidget*>()) {
        out << w->toolTip() << w->windowTitle() << w->accessibleName();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        // Placeholders are the program's own words. What the fields contain is left out, since
        // that can be user data.
        if (auto* e = qobject_cast<QLineEdit*>(w)) out << e->placeholderText();
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) out << e->placeholderText();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) out << t->tabText(i) << t->tabToolTip(i);
        if (auto* m = qobject_cast<QMenu*>(w)) {
            // Without this signal such a menu would still be empty, and its items would escape the
            // search.
            Q_EMIT m->aboutToShow();  // menus filled on opening
            for (QAction* a : m->actions()) collect(out, a);
        }
    }
    // Catches actions that belong to no menu. Those already read above are simply added again.
    for (QAction* a : root.findChildren<QAction*>()) collect(out, a);
    return out;
}

// Takes one pill view through a list of states and gathers its item texts and tooltips in each,
// together with the hint for the given shortcut.
QStringList pillTexts(const Trigger& dictate) {
    using Phase = PillState::Phase;
    using Item = PillView::Item;
    using Part = PillView::Part;
    QStringList out{PillView::hintText(dictate)};
    PillView view;
    struct State {
        Phase phase;
        PillState::Mode mode;
        PillStyle style;
    };
    // The idle phase is listed in both the button and the bar style, and listening in both modes;
    // the other phases appear once.
    const State states[] = {
        {Phase::idle, PillState::Mode::dictate, PillStyle::button},
        {Phase::idle, PillState::Mode::dictate, PillStyle::bar},
        {Phase::preparing, PillState::Mode::dictate, PillStyle::button},
        {Phase::listening, PillState::Mode::dictate, PillStyle::button},
        {Phase::listening, PillState::Mode::command, PillStyle::button},
        {Phase::working, PillState::Mode::dictate, PillStyle::button},
        {Phase::done, PillState::Mode::dictate, PillStyle::button},
        {Phase::error, PillState::Mode::dictate, PillStyle::button},
    };
    for (const auto& s : states) {
        PillState state;
        state.phase = s.phase;
        state.mode = s.mode;
        state.pillStyle = s.style;
        // The same message goes into every state; it is sample content, not a text chosen by
        // phase.
        state.message = "Pasted";
        state.dictateTrigger = dictate;
        view.setState(state);
        // Brings the view to its settled state at once, so the texts read are not those of a
        // transition still running.
        view.finishAnimations();
        // Every item and part is asked in every state, whether or not that state is expected to
        // show it.
        for (Item item : {Item::hint, Item::liveLine, Item::message, Item::exactWords, Item::errorText})
            out << view.itemText(item);
        for (Part part : {Part::slimBar, Part::micButton, Part::cancelButton, Part::exactWordsButton})
            out << view.toolTip(part);
    }
    return out;
}

// Builds the menu four times: signed out and signed in, each with the button shown and hidden. An
// account name is passed only when signed in.
QStringList menuTexts(const Trigger& dictate, const Trigger& edit) {
    QStringList out;
    for (bool signedIn : {false, true})
        for (PillStyle style : {PillStyle::button, PillStyle::hidden}) {
            MenuState state{dictate,
                            edit,
                            style,
                            signedIn,
                            signedIn ? std::optional<std::string>("sam@example.com") : std::nullopt,
                            std::string("0.2.0")};
            for (const auto& item : buildMenuItems(state)) out << QString::fromStdString(item.title);
        }
    return out;
}

class UserTextsTest : public WindowsTest {};

TEST_F(UserTextsTest, EveryTextForEveryShortcutSpeaksLinux) {
    std::vector<Trigger> triggers = Trigger::dictatePresets();
    for (const auto& t : Trigger::editPresets()) triggers.push_back(t);
    // Some hold keys are presets too, such as Right Ctrl for editing. The repeat costs one more
    // round and changes no result.
    for (HoldKey key : allHoldKeys) triggers.push_back(Trigger::holding(key));
    // Recorded shortcuts on the keys whose stored names are not Linux's.
    triggers.push_back(Trigger::pressing(XKB_KEY_Left, Modifier::super));
    triggers.push_back(Trigger::pressing(XKB_KEY_BackSpace, Modifier::ctrl | Modifier::shift));
    triggers.push_back(Trigger::pressing(XKB_KEY_Delete, Modifier::alt));
    triggers.push_back(Trigger::pressing(XKB_KEY_F5));
    triggers.push_back(Hotkeys::pasteLastTrigger());

    // Gives the history view rows to draw: one entry with an app name, one without.
    addHistory("Slack", "hello there", "Hello there.");
    addHistory("", "make it shorter", "Short.", std::string("make it shorter"));

    for (size_t i = 0; i < triggers.size(); ++i) {
        const Trigger& dictate = triggers[i];
        // Pairs each trigger with the one three places on, wrapping at the end, so each serves
        // once for dictation and once for editing. With 14 triggers, for example, number 12 would
        // be paired with (12 + 3) % 14 = 1.
        const Trigger& edit = triggers[(i + 3) % triggers.size()];
        SCOPED_TRACE(dictate.label() + " / " + edit.label());
        store->setDictateTrigger(dictate);
        store->setEditTrigger(edit);
        // The change notices are delivered before the views are built. The views are made anew in
        // each round, so their texts come from the pair just stored.
        drain();

        QStringList texts;
        InputPreferences input(*defaults);
        input.setMicrophone("bluez_input.gone");  // the note of a missing microphone, too
        FakeInputDevices devices;
        // The list leaves out the microphone stored above, which is what makes it a missing one.
        devices.devices = {{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo"}};
        // Works on a copy of the services. The devices and preferences it points to are declared
        // before the settings view, so they outlive it.
        auto withMicrophone = services();
        withMicrophone.inputDevices = &devices;
        withMicrophone.inputPreferences = &input;
        SettingsView settings(*store, withMicrophone);
        WelcomeView welcome(*store, services());
        HistoryView history(*store);
        texts << textsOf(settings) << textsOf(welcome) << textsOf(history);
        texts << SettingsView::triggerHelp(dictate, edit) << pillTexts(dictate) << menuTexts(dictate, edit);
        texts << QString::fromStdString(dictate.label());

        ASSERT_TRUE(texts.join("\n").contains(QString::fromStdString(dictate.label())));
        // Texts are checked one at a time, so a failure prints the offending one and the rest are
        // still checked. Single words match whole and by case: "Option" is caught, "Options" is
        // not.
        for (const QString& text : texts) EXPECT_FALSE(text.contains(otherSystem)) << text.toStdString();
    }
}

TEST_F(UserTextsTest, PrivacyTextsSayWhatIsTrueHere) {
    const QString privacy = SettingsView::privacyText("PocketSphinx");
    EXPECT_TRUE(privacy.contains("on this computer by PocketSphinx")) << privacy.toStdString();

    // The path is built from the real home folder, so the "~" expected below can only come from
    // historyText() shortening it.
    const QString history =
        SettingsView::historyText(QDir::homePath().toStdString() + "/.local/share/Tarnwick/history.json");
    EXPECT_TRUE(history.contains("~/.local/share/Tarnwick/history.json")) << history.toStdString();
    EXPECT_TRUE(history.contains("not encrypted"));
    EXPECT_TRUE(history.contains("keyring"));
    // A file outside the home folder is shown by its full path.
    EXPECT_TRUE(SettingsView::historyText("/srv/data/history.json").contains("/srv/data/history.json"));

    // The window shows the file this store really writes, and the recognizer it was given.
    auto s = services();
    // A name other than the PocketSphinx used above, to show that the window takes it from the
    // service.
    s.speechEngineName = [] { return std::string("Whisper"); };
    SettingsView settings(*store, s);
    const QString all = textsOf(settings).join("\n");
    EXPECT_TRUE(all.contains("by Whisper:")) << all.toStdString();
    // The expected text is made from the store's own path, so this holds wherever the fixture
    // keeps its history file.
    EXPECT_TRUE(all.contains(SettingsView::historyText(store->historyFile())));
}

}  // namespace
}  // namespace tarnwick::testing

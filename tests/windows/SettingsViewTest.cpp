/*
 * Drives the settings window as a user would: tests look up real widgets by object name, click or
 * type, and compare the store, the fakes or the text shown. Changes are followed both ways, from a
 * control into the store and from the store, the account or the desktop back to the control. State
 * set before the window is built is what it opens with; later changes must reach it through a
 * signal, a poll or a change of tab. Posted work needs drain() before it is checked, and timed
 * work is moved on with queue.advance().
 */
#include "WindowsFixture.h"
#include "cleanup/ModelSettings.h"
#include "windows/AccountSection.h"
#include "windows/SettingsView.h"
#include "windows/TriggerPicker.h"
#include "windows/WindowBehaviour.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace tarnwick::testing {
namespace {

class SettingsViewTest : public WindowsTest {
protected:
    // Builds and shows the window at the first call, with services() as they are at that moment. A
    // test that needs other desktop notes must set them before its first view(), find() or row().
    SettingsView& view() {
        if (!view_) {
            view_ = std::make_unique<SettingsView>(*store, services());
            view_->show();
        }
        return *view_;
    }
    // Uses EXPECT because ASSERT works only in functions that return void. A missing widget is
    // therefore reported by name and null is still returned to the caller.
    template <typename T>
    T* find(const char* name) {
        auto* w = view().findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Unlike find(), reports nothing when the widget is missing, so a test can use it to check
    // that a row is gone.
    QWidget* row(const QString& name) { return view().findChild<QWidget*>(name); }
    // QComboBox emits activated only when a user picks an item, not on setCurrentIndex, so the
    // signal is emitted by hand. The item is found by its data, the tone as an int, and not by its
    // label.
    void chooseTone(QComboBox* combo, Tone tone) {
        int index = combo->findData(int(tone));
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }

    // Being a member of the derived class, it is destroyed before the members of WindowsTest, so
    // the store it refers to outlives it.
    std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsViewTest, WindowHasFiveTabsAtItsFixedSize) {
    EXPECT_EQ(view().windowTitle(), "Tarnwick Settings");
    EXPECT_EQ(view().size(), QSize(600, 520));
    QStringList tabs;
    for (int i = 0; i < view().tabs()->count(); ++i) tabs << view().tabs()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"General", "Styles", "Words", "Snippets", "Privacy"}));
}

// The dictate trigger alone selects the first sentence, tap or hold. The edit trigger changes
// nothing: the first and third cases differ only there and expect the same text.
TEST_F(SettingsViewTest, ShortcutHelpFollowsTheTriggers) {
    const QString tap = "Tap the shortcut to talk hands-free (tap again to finish), or hold it and let go when you're done.";
    const QString hold = "Hold the key while you talk and let go when you're done.";
    const QString tail =
        "\nEdit by voice: select text, use the edit shortcut, and say what to change. Nothing selected? "
        "Say what to write.\nCtrl+Alt+V pastes your last dictation again. Ctrl+Alt+Z swaps it for your exact words.";
    struct Case {
        Trigger dictate, edit;
        QString help;
    };
    const Case cases[] = {
        {Trigger::defaultDictate(), Trigger::defaultEdit(), tap + tail},
        {Trigger::holding(HoldKey::rightAlt), Trigger::defaultEdit(), hold + tail},
        // No instructions for a key this desktop never reports (its picker says so).
        {Trigger::defaultDictate(), Trigger::holding(HoldKey::fn), tap + tail},
        {Trigger::holding(HoldKey::fn), Trigger::holding(HoldKey::fn), hold + tail},
    };
    // triggerHelp is static, so the four combinations are checked without building a window.
    for (const auto& c : cases) EXPECT_EQ(SettingsView::triggerHelp(c.dictate, c.edit), c.help);

    // No window exists yet: the find below builds it, so this checks the text and the button the
    // window opens with.
    store->setDictateTrigger(Trigger::holding(HoldKey::fn));
    EXPECT_EQ(find<QLabel>("triggerHelp")->text(), hold + tail);
    EXPECT_EQ(view().dictatePicker()->button()->text(), "Hold Fn");
}

// A desktop that grabs no keys, knows no focused app and offers no typing says so where each
// matters; a full desktop shows none of it.
TEST_F(SettingsViewTest, DesktopLimitsAreSaidWhereTheyMatter) {
    {
        // A separate window in its own scope, gone before the notes change. Going through view()
        // here would keep a window built for the full desktop for the rest of the test.
        SettingsView full(*store, services());
        EXPECT_EQ(full.findChild<QLabel*>("desktopShortcuts"), nullptr);
        EXPECT_EQ(full.findChild<QLabel*>("desktopStyles"), nullptr);
        EXPECT_TRUE(full.dictatePicker()->isEnabled());
        // isVisible is true only when the ancestors are shown too, so the window must be shown
        // before the help label is checked.
        full.show();
        EXPECT_TRUE(full.findChild<QLabel*>("triggerHelp")->isVisible());
    }
    std::string keys = "Bind keys to: tarnwick --press dictate";
    // Captures the string by reference, so assigning to keys later changes what the next call
    // reports.
    desktopNotes.shortcuts = [&keys] { return keys; };
    desktopNotes.pickersWork = false;
    desktopNotes.styles = "No focused app here.";
    desktopNotes.typing = "Nothing can type here.";
    // With the permission granted the row would normally say that typing works; the desktop's note
    // is expected to win over it.
    trusted = true;
    EXPECT_EQ(find<QLabel>("desktopShortcuts")->text(), "Bind keys to: tarnwick --press dictate");
    EXPECT_FALSE(view().dictatePicker()->isEnabled());
    EXPECT_FALSE(view().editPicker()->isEnabled());
    EXPECT_FALSE(find<QLabel>("triggerHelp")->isVisible());
    EXPECT_EQ(find<QLabel>("desktopStyles")->text(), "No focused app here.");
    EXPECT_EQ(find<QLabel>("trustText")->text(), "Nothing can type here.");
    // The desktop's own report of the keys is read again when the shortcuts change.
    keys = "Dictate: Ctrl+Alt+D (set in your desktop)";
    store->setDictateTrigger(Trigger::holding(HoldKey::rightAlt));
    // Lets posted work finish first, so the check does not depend on the label being refreshed
    // inside the store call.
    drain();
    EXPECT_EQ(find<QLabel>("desktopShortcuts")->text(), "Dictate: Ctrl+Alt+D (set in your desktop)");
}

TEST_F(SettingsViewTest, GeneralControlsWriteTheStore) {
    find<QAbstractButton>("pill_hidden")->click();
    EXPECT_EQ(store->pillStyle(), PillStyle::hidden);
    find<QAbstractButton>("pill_bar")->click();
    EXPECT_EQ(store->pillStyle(), PillStyle::bar);
    drain();
    // One entry for each change of style, in order. The notices are posted, so they are compared
    // only after drain().
    EXPECT_EQ(posted, (std::vector<std::string>{"pillChanged", "pillChanged"}));

    // The box starts checked, so one click turns sounds off in the store.
    find<QCheckBox>("sounds")->click();
    EXPECT_FALSE(store->sounds());
    store->setSounds(true);  // a change made elsewhere shows at once
    EXPECT_TRUE(find<QCheckBox>("sounds")->isChecked());
    store->setPillStyle(PillStyle::button);
    EXPECT_TRUE(find<QAbstractButton>("pill_button")->isChecked());
}

TEST_F(SettingsViewTest, LoginToggleRevertsWhenTheChangeFails) {
    autostart.enabled = true;
    auto* toggle = find<QCheckBox>("atLogin");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(autostart.requests.empty()) << "showing the window changes nothing";
    toggle->click();
    EXPECT_FALSE(autostart.enabled);
    // From here the fake refuses the change. The toggle is off at this point, so the next click
    // asks for on and must end up off again.
    autostart.fails = true;
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    // The refused request is listed as well, and there is no third one: putting the toggle back
    // must not itself send a request.
    EXPECT_EQ(autostart.requests, (std::vector<bool>{false, true}));
}

TEST_F(SettingsViewTest, PermissionRowFollowsTheSystemWhileGeneralIsShown) {
    auto* text = find<QLabel>("trustText");
    EXPECT_EQ(text->text(), "Accessibility is off — Tarnwick can't type for you yet.");

    trusted = true;
    // The poll is due between the two checks: at 1.9 s the old text must still stand, and at 1.9 +
    // 0.2 = 2.1 s the new one must show.
    queue.advance(Seconds(1.9));
    EXPECT_EQ(text->text(), "Accessibility is off — Tarnwick can't type for you yet.");
    queue.advance(Seconds(0.2));
    EXPECT_EQ(text->text(), "Accessibility is on — Tarnwick can type into any app.");

    view().tabs()->setCurrentIndex(1);  // polling stops with the General tab out of sight
    EXPECT_EQ(queue.pendingTimers(), 0u);
    // Starts the polling again, so that the next check is about closing the window and not about
    // the tab change above.
    view().tabs()->setCurrentIndex(0);
    view().close();
    EXPECT_EQ(queue.pendingTimers(), 0u);
}

// No desktop here has a permission to open: whatever the row says, it offers no button (an
// "Open settings" that would open nothing).
TEST_F(SettingsViewTest, PermissionRowOffersNoButtonThatOpensNothing) {
    struct Case {
        const char* name;
        bool trusted;
        std::string typingWorks, typing;
    } cases[] = {
        {"typing not yet possible", false, "", ""},
        {"typing possible", true, "", ""},
        {"X11 without XTest", false, "Tarnwick pastes with simulated keys (XTest).", ""},
        {"a desktop that offers no typing", false, "", "Nothing can type here."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trusted = c.trusted;
        desktopNotes.typingWorks = c.typingWorks;
        // The failure text is set only along with typingWorks, as on X11. In the other cases both
        // stay empty and the row uses its permission wording or the typing note.
        desktopNotes.typingFails = c.typingWorks.empty() ? "" : "No XTest here.";
        desktopNotes.typing = c.typing;
        // A new window for each case, because the notes reach it through the services it is built
        // with.
        SettingsView settings(*store, services());
        settings.show();
        // The label is checked on all buttons and the object name separately below, so a button
        // that kept only one of the two is still caught.
        for (auto* button : settings.findChildren<QPushButton*>())
            EXPECT_NE(button->text(), "Open settings") << button->objectName().toStdString();
        EXPECT_EQ(settings.findChild<QPushButton*>("openSettings"), nullptr);
    }
}

// On X11 there is no permission: the row says how typing works.
TEST_F(SettingsViewTest, PermissionRowSaysWhatIsTrueWhereThereIsNoPermission) {
    desktopNotes.typingWorks = "Tarnwick pastes with simulated keys (XTest).";
    desktopNotes.typingFails = "This X server has no XTest extension.";
    for (bool xtest : {true, false}) {
        SCOPED_TRACE(xtest ? "with XTest" : "without XTest");
        // With typingWorks and typingFails both set, this flag chooses between them: true shows
        // the first, false the second.
        trusted = xtest;
        SettingsView settings(*store, services());
        settings.show();
        EXPECT_EQ(settings.findChild<QLabel*>("trustText")->text().toStdString(),
                  xtest ? desktopNotes.typingWorks : desktopNotes.typingFails);
    }
}

// The Privacy text names the recognizer in use and who polishes, as they change.
TEST_F(SettingsViewTest, PrivacyNamesTheRecognizerAndThePolisherChosen) {
    std::string engine = "PocketSphinx";
    // The keyring and the models come before the window in this scope and so outlive it; the
    // window holds a pointer to the models.
    MemoryKeychain keyring;
    ModelSettings models(*defaults, keyring);
    auto s = services();
    s.speechEngineName = [&] { return engine; };
    s.models = &models;
    SettingsView settings(*store, s);
    settings.show();
    // Looks the label up again at each call, so every check reads the text as it is at that
    // moment.
    auto text = [&] { return settings.findChild<QLabel*>("privacyText")->text(); };
    EXPECT_TRUE(text().contains("on this computer by PocketSphinx")) << text().toStdString();
    EXPECT_TRUE(text().contains("polished by Claude")) << text().toStdString();

    // Whisper chosen in General (it loads in the background), then the Privacy tab.
    engine = "Whisper";
    // Changing the engine string signals nothing. The text is read again on the way to tab 4,
    // Privacy, which is what this step checks.
    settings.tabs()->setCurrentIndex(4);
    EXPECT_TRUE(text().contains("on this computer by Whisper")) << text().toStdString();

    // The user's own model: named, and where it runs.
    ASSERT_TRUE(models.setBaseUrl("http://127.0.0.1:11434/v1"));
    models.setModel("llama3.2");
    models.setProvider(AiProvider::ownModel);
    EXPECT_TRUE(text().contains("polished by your own model llama3.2 on this computer")) << text().toStdString();
    EXPECT_FALSE(text().contains("Claude"));
    ASSERT_TRUE(models.setBaseUrl("https://api.example.com/v1"));
    EXPECT_TRUE(text().contains("polished by your own model llama3.2 at api.example.com")) << text().toStdString();
    // The URL and model name stay set; the provider alone decides who is named.
    models.setProvider(AiProvider::tarnwick);
    EXPECT_TRUE(text().contains("polished by Claude"));
}

TEST_F(SettingsViewTest, StylesTabEditsDefaultAndScripture) {
    chooseTone(find<QComboBox>("defaultTone"), Tone::polished);
    EXPECT_EQ(store->defaultTone(), Tone::polished);
    QStringList labels;
    for (int i = 0; i < find<QComboBox>("defaultTone")->count(); ++i) labels << find<QComboBox>("defaultTone")->itemText(i);
    EXPECT_EQ(labels, (QStringList{"Casual — texts & chat", "Natural — clean, your voice", "Polished — email & docs",
                                   "Exact — punctuation only (code)"}));
    find<QCheckBox>("scripture")->click();
    EXPECT_FALSE(store->scriptureFormatting());
}

TEST_F(SettingsViewTest, PerAppRowsAddChangeAndRemove) {
    store->setAppTones({{"Zed", Tone::literal}});  // not running: still listed and editable
    // The repeated Slack and the empty name test the clean-up of the menu: four entries here must
    // come out as Firefox and Slack.
    runningApps = {"Slack", "Firefox", "Slack", ""};
    ASSERT_NE(row("app:Zed"), nullptr);

    auto* choose = find<QPushButton>("newApp");
    auto* add = find<QPushButton>("addApp");
    EXPECT_EQ(choose->text(), "Choose an app…");
    EXPECT_FALSE(add->isEnabled());
    // The menu is filled when it is about to show. It is not opened here, so the signal is emitted
    // by hand; without it the actions would not match the running apps.
    Q_EMIT choose->menu()->aboutToShow();
    QStringList names;
    for (QAction* a : choose->menu()->actions()) names << a->text();
    EXPECT_EQ(names, (QStringList{"Firefox", "Slack"}));
    // Index 1 is Slack in the sorted list just checked. Choosing it only names the app; nothing is
    // stored until Add is clicked.
    choose->menu()->actions()[1]->trigger();
    EXPECT_EQ(choose->text(), "Slack");
    EXPECT_TRUE(add->isEnabled());
    chooseTone(find<QComboBox>("newAppTone"), Tone::polished);
    add->click();
    EXPECT_EQ(store->appTones(), (std::map<std::string, Tone>{{"Slack", Tone::polished}, {"Zed", Tone::literal}}));
    EXPECT_EQ(choose->text(), "Choose an app…");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(find<QComboBox>("newAppTone")->currentData().toInt(), int(Tone::polished)) << "the style stays";

    // Adding a name again replaces its style.
    Q_EMIT choose->menu()->aboutToShow();
    // Slack is still at index 1 although it now has a row: apps with a style of their own stay in
    // the menu.
    choose->menu()->actions()[1]->trigger();
    chooseTone(find<QComboBox>("newAppTone"), Tone::casual);
    add->click();
    EXPECT_EQ(store->appTones().at("Slack"), Tone::casual);

    chooseTone(row("app:Zed")->findChild<QComboBox*>(), Tone::natural);
    EXPECT_EQ(store->appTones().at("Zed"), Tone::natural);
    EXPECT_EQ(row("app:Zed")->findChild<QComboBox*>()->width(), 240);
    row("app:Zed")->findChild<QToolButton*>()->click();
    EXPECT_EQ(store->appTones(), (std::map<std::string, Tone>{{"Slack", Tone::casual}}));
    // There is no drain() after the click, so the row must be gone by the time click() returns.
    EXPECT_EQ(row("app:Zed"), nullptr);
}

// Application names are read as names: "kitty" among the k's, not after every capital.
TEST_F(SettingsViewTest, PerAppRowsAndTheAppMenuAreInAlphabeticalOrderWhateverTheCase) {
    store->setAppTones(
        {{"ZapZap", Tone::casual}, {"kitty", Tone::literal}, {"Firefox", Tone::polished}, {"emacs", Tone::natural}});
    // The two lists have their own sources: emacs has a style but is not running, so it gets a row
    // and no menu entry, and for alacritty it is the other way round.
    runningApps = {"ZapZap", "kitty", "Firefox", "alacritty"};
    view();
    QStringList rows;  // in the order they were made, which is the order they are shown in
    for (QWidget* w : view().findChildren<QWidget*>())
        if (w->objectName().startsWith("app:")) rows << w->objectName();
    // The style map is a std::map ordered by bytes, with capitals first: Firefox, ZapZap, emacs,
    // kitty. Showing it unsorted would fail here.
    EXPECT_EQ(rows, (QStringList{"app:emacs", "app:Firefox", "app:kitty", "app:ZapZap"}));

    auto* choose = find<QPushButton>("newApp");
    Q_EMIT choose->menu()->aboutToShow();
    QStringList names;
    for (QAction* a : choose->menu()->actions()) names << a->text();
    EXPECT_EQ(names, (QStringList{"alacritty", "Firefox", "kitty", "ZapZap"}));
}

TEST_F(SettingsViewTest, VocabularyIsTrimmedAndKeptFreeOfDuplicates) {
    auto* field = find<QLineEdit>("newWord");
    auto* add = find<QPushButton>("addWord");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClicks(field, " \t ");
    EXPECT_FALSE(add->isEnabled()) << "spaces and tabs alone";
    // Return reaches the field even while the button is disabled, so that path needs its own
    // refusal of blank text.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(store->vocabulary().empty());

    field->setText("  Habakkuk \t");
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(store->vocabulary(), (std::vector<std::string>{"Habakkuk"}));
    EXPECT_TRUE(field->text().isEmpty());

    field->setText("Habakkuk");
    add->click();
    EXPECT_EQ(store->vocabulary(), (std::vector<std::string>{"Habakkuk"}));
    EXPECT_EQ(field->text(), "Habakkuk") << "a duplicate leaves the field filled";
    field->setText("habakkuk");  // case matters
    add->click();
    EXPECT_EQ(store->vocabulary(), (std::vector<std::string>{"Habakkuk", "habakkuk"}));

    // Set directly in the store, since the field would refuse the second Graceloom. Removal goes
    // by the word and not by position: one click takes both and leaves Dalvenport.
    store->setVocabulary({"Graceloom", "Dalvenport", "Graceloom"});
    view().findChildren<QWidget*>("word:Graceloom").first()->findChild<QToolButton*>()->click();
    EXPECT_EQ(store->vocabulary(), (std::vector<std::string>{"Dalvenport"})) << "removes every equal entry";
}

TEST_F(SettingsViewTest, SnippetEditsPersistOnEveryKeystroke) {
    find<QPushButton>("addSnippet")->click();
    ASSERT_EQ(store->snippets().size(), 1u);
    // A copy, because the edits below change the stored snippet and the id is still needed after
    // it has been deleted.
    const Snippet first = store->snippets()[0];
    EXPECT_TRUE(first.trigger.empty() && first.text.empty());
    EXPECT_EQ(first.id.size(), 36u);

    // Blocks are named by snippet id, not by position, so a lookup still finds the right one after
    // others are added or removed.
    QWidget* block = row(QString::fromStdString("snippet:" + first.id));
    ASSERT_NE(block, nullptr);
    auto* trigger = block->findChild<QLineEdit*>("trigger");
    auto* text = block->findChild<QPlainTextEdit*>("text");
    EXPECT_EQ(trigger->placeholderText(), "When I say…");
    EXPECT_EQ(text->height(), 54);
    // The store is compared straight after typing, with no Return and no change of focus, so
    // saving cannot wait for the end of the edit.
    QTest::keyClicks(trigger, "my");
    EXPECT_EQ(store->snippets()[0].trigger, "my");
    QTest::keyClicks(trigger, " zoom");
    EXPECT_EQ(store->snippets()[0].trigger, "my zoom");
    QTest::keyClicks(text, "https://zoom.example/j/1");
    EXPECT_EQ(store->snippets()[0].text, "https://zoom.example/j/1");
    // The same pointer means the block was not rebuilt when the store changed. A rebuild would
    // lose the cursor after a letter and leave the pointers taken above dangling.
    EXPECT_EQ(row(QString::fromStdString("snippet:" + first.id)), block) << "typing keeps the block (and its focus)";
    // A newly made Defaults reads what was saved, where the store could answer from memory.
    EXPECT_EQ(Defaults().data("snippets")->at(0).at("text"), "https://zoom.example/j/1") << "written to disk";

    find<QPushButton>("addSnippet")->click();
    ASSERT_EQ(store->snippets().size(), 2u);
    EXPECT_EQ(store->snippets()[0].trigger, "my zoom");
    block->findChild<QToolButton*>()->click();
    ASSERT_EQ(store->snippets().size(), 1u);
    // Comparing ids shows that the delete button removed its own block's snippet and left the
    // newer one.
    EXPECT_NE(store->snippets()[0].id, first.id);
}

// Scrolling a page over a combo box must not change (and save) its value; once the user has
// clicked or tabbed into it, the wheel is its to use.
TEST_F(SettingsViewTest, WheelChangesAComboOnlyOnceItHasTheFocus) {
    ui::installWheelGuard();
    view().activateWindow();
    // Only a wait: what follows gives the combo the focus itself.
    static_cast<void>(QTest::qWaitForWindowActive(&view()));
    auto* keep = find<QComboBox>("keepHistory");
    // With Qt::WheelFocus, the usual policy of a QComboBox, turning the wheel would itself give
    // the box the focus. StrongFocus leaves that to a click or the Tab key.
    EXPECT_EQ(keep->focusPolicy(), Qt::StrongFocus);
    auto wheel = [&] {
        for (int step = 0; step < 3; ++step) {
            // A delta of -120 is one notch downwards. Sending the event straight to the box still
            // passes through event filters, so a guard installed as one gets to see it.
            QWheelEvent event(QPointF(5, 5), keep->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(keep, &event);
        }
    };
    wheel();
    // 30 days is the third of five choices, so there is room to move further down. An unchanged
    // value here cannot come from being at the end of the list.
    EXPECT_EQ(keep->currentText(), "30 days");
    EXPECT_EQ(store->keepHistoryDays(), 30);

    keep->setFocus();
    ASSERT_TRUE(keep->hasFocus());
    wheel();
    EXPECT_NE(keep->currentText(), "30 days");
}

TEST_F(SettingsViewTest, PrivacyTabAndDeletingAllHistory) {
    find<QCheckBox>("privateMode")->click();
    EXPECT_TRUE(store->privateMode());
    auto* keep = find<QComboBox>("keepHistory");
    QStringList labels;
    for (int i = 0; i < keep->count(); ++i) labels << keep->itemText(i);
    EXPECT_EQ(labels, (QStringList{"1 day", "7 days", "30 days", "1 year", "Forever"}));
    EXPECT_EQ(keep->currentText(), "30 days");
    keep->setCurrentIndex(3);
    // Index 3 is "1 year", stored as 365 days. The activated signal is emitted by hand, as in
    // chooseTone.
    Q_EMIT keep->activated(3);
    EXPECT_EQ(store->keepHistoryDays(), 365);

    addHistory("Slack", "hello there", "Hello there.");
    addHistory("Mail", "one two three", "One two three.");
    // Two words in "Hello there." and three in "One two three." make five; deleting the history
    // must bring this count back to 0 too.
    EXPECT_EQ(store->wordsThisWeek(), 5);
    find<QPushButton>("deleteAllHistory")->click();  // no confirmation
    EXPECT_TRUE(store->history().empty());
    EXPECT_EQ(store->wordsThisWeek(), 0);
}

// A history length written elsewhere (the command line, by hand) while the window is open is
// shown as it is, not as the choice that was selected before.
TEST_F(SettingsViewTest, KeepHistoryShowsALengthSetElsewhere) {
    auto* keep = find<QComboBox>("keepHistory");
    struct Case {
        const char* name;
        int days;
        QString shown;
    } cases[] = {
        {"one of the choices", 7, "7 days"},
        {"a length no choice offers", 3, "3 days"},
        {"back to a choice", 365, "1 year"},
    };
    for (const Case& c : cases) {
        store->setKeepHistoryDays(c.days);
        EXPECT_EQ(keep->currentText(), c.shown) << c.name;
        // The item's data is checked as well as its label, so the box holds the real number of
        // days and not only a matching text.
        EXPECT_EQ(keep->currentData().toInt(), c.days) << c.name;
    }
}

TEST_F(SettingsViewTest, ClosingTheWindowWhileRecordingResumesShortcuts) {
    view().editPicker()->startRecording();
    view().close();
    drain();
    EXPECT_FALSE(view().editPicker()->recording());
    // One true when recording starts and one false when the window closes. Without the second, the
    // shortcuts would stay suspended after the window has gone.
    EXPECT_EQ(recording, (std::vector<std::optional<bool>>{true, false}));
}

TEST_F(SettingsViewTest, AccountSectionSitsAtTheTopOfGeneral) {
    ASSERT_NE(view().accountSection(), nullptr);
    EXPECT_EQ(view().accountSection()->header()->text(), "Tarnwick account");
    EXPECT_FALSE(view().accountSection()->showsSignedIn());
    // The section already exists and must switch by itself when the account changes; nothing is
    // refreshed or drained in between.
    account.setUser(true, "ada@example.com", "Ada");
    EXPECT_TRUE(view().accountSection()->showsSignedIn());
}

}  // namespace
}  // namespace tarnwick::testing

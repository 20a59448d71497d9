/*
 * Tests the shortcut picker: its menu, recording a chord from the keyboard, and the note shown
 * under it when a shortcut can't be used. The picker reads and writes the trigger through
 * callbacks on the fixture's store and asks another callback whether a trigger can be registered.
 * Store changes and the start and end of recording are announced through notifications that arrive
 * later, so tests call drain() before they look at what was posted. A plain text field beside the
 * picker shows who gets the keys while recording is on and after it ends.
 */
#include "WindowsFixture.h"
#include "shortcuts/KeySyms.h"
#include "store/StoredTrigger.h"
#include "windows/TriggerPicker.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace tarnwick::testing {
namespace {

// The window owns the picker and the field through its layout, so the raw pointers need no delete.
// Members of this class go before those of its base, so the picker is gone before the store and
// notifications it uses.
class TriggerPickerTest : public WindowsTest {
protected:
    TriggerPickerTest() {
        window.resize(400, 120);
        auto* layout = new QVBoxLayout(&window);
        // canRegister is looked up at each call, so a test may set it after the picker exists.
        // While it is unset, every trigger counts as free.
        picker = new TriggerPicker(
            "Dictate", [this] { return store->dictateTrigger(); }, [this](Trigger t) { store->setDictateTrigger(t); },
            Trigger::dictatePresets(), &notifications,
            [this](const Trigger& t) { return canRegister ? canRegister(t) : true; });
        field = new QLineEdit;
        layout->addWidget(picker);
        layout->addWidget(field);
        window.show();
    }

    // Separators become "—", so comparing the list checks the grouping as well as the items.
    QStringList menuTitles(TriggerPicker* p) const {
        QStringList titles;
        for (QAction* a : p->menu()->actions()) titles << (a->isSeparator() ? "—" : a->text());
        return titles;
    }
    // Must return void: FAIL() returns from the function it stands in. Triggering the action does
    // what a click on the item would do, without opening the menu.
    void chooseMenuItem(const QString& title) {
        for (QAction* a : picker->menu()->actions())
            if (a->text() == title) return a->trigger();
        FAIL() << "no menu item " << title.toStdString();
    }
    // Keys are sent to the text field, not to the picker, so a recording works only if the picker
    // catches keys meant for other widgets in the window.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(field, Qt::Key(key), modifiers);
    }

    QWidget window;
    TriggerPicker* picker;
    QLineEdit* field;
};

// As in the program: what is held elsewhere is only known once the store's change has been
// registered, which happens after the choice, when the store's announcement is delivered.
TEST_F(TriggerPickerTest, AShortcutAnotherProgramHoldsIsReportedAsSoonAsItIsChosen) {
    std::vector<Trigger> conflicts;
    const Trigger heldByWindowManager = Trigger::dictatePresets().front();  // Alt+Space
    // Starts from a different preset, so that choosing the held one is a real change. Draining
    // here delivers this first announcement before the observer below exists.
    store->setDictateTrigger(Trigger::dictatePresets()[1]);
    drain();
    // Plays the part of registration: the list changes when the announcement is delivered, not
    // when the store is written. Between the choice and drain() it is still out of date.
    Subscription registration = notifications.observe(notification::hotkeyChanged, [&](std::optional<bool>) {
        conflicts.clear();
        if (store->dictateTrigger() == heldByWindowManager) conflicts.push_back(heldByWindowManager);
    });
    // Captures the list by reference, so the row sees the conflicts as they are at each question.
    auto registrable = [&](const Trigger& t) { return std::find(conflicts.begin(), conflicts.end(), t) == conflicts.end(); };
    TriggerPicker row(
        "Dictate", [this] { return store->dictateTrigger(); }, [this](Trigger t) { store->setDictateTrigger(t); },
        Trigger::dictatePresets(), &notifications, registrable);
    row.show();
    EXPECT_TRUE(row.conflictNote()->isHidden());

    for (QAction* a : row.menu()->actions())
        if (a->text() == QString::fromStdString(heldByWindowManager.label())) a->trigger();
    drain();
    ASSERT_EQ(store->dictateTrigger(), heldByWindowManager);
    EXPECT_FALSE(row.conflictNote()->isHidden()) << "the conflict was not shown when the shortcut was chosen";
    EXPECT_EQ(row.conflictNote()->text(),
              "Another program is using Alt+Space, so it won't work here. Choose another shortcut.");

    // And it goes away as soon as a free one is chosen.
    for (QAction* a : row.menu()->actions())
        if (a->text() == "Ctrl+Alt+Space") a->trigger();
    // The chosen trigger is no longer the held one, so delivery empties the list and the note
    // goes.
    drain();
    EXPECT_TRUE(row.conflictNote()->isHidden());
}

// fn never reaches programs on this desktop: it is not offered.
TEST_F(TriggerPickerTest, MenuOffersPresetsThenHoldKeysNotAlreadyOffered) {
    // Right Ctrl is not among the dictation presets, so it stands alone in the middle group. For
    // editing it is a preset, and the middle group holds the other two keys instead.
    EXPECT_EQ(menuTitles(picker),
              (QStringList{"Alt+Space", "Ctrl+Alt+Space", "Shift+Super+Space", "Hold Right Alt", "Hold Right Super", "—",
                           "Hold Right Ctrl", "—", "Record your own shortcut…"}));
    // This picker gets no notifications and an empty registration callback; it must still build
    // its menu and label.
    TriggerPicker edit(
        "Edit by voice", [this] { return store->editTrigger(); }, [this](Trigger t) { store->setEditTrigger(t); },
        Trigger::editPresets(), nullptr, {});
    EXPECT_EQ(menuTitles(&edit), (QStringList{"Alt+Shift+Space", "Hold Right Ctrl", "Ctrl+Alt+Shift+Space", "—",
                                              "Hold Right Alt", "Hold Right Super", "—", "Record your own shortcut…"}));
    EXPECT_EQ(edit.button()->text(), "Alt+Shift+Space");
    EXPECT_EQ(picker->button()->width(), 210);
}

// A fn trigger saved before (or by hand) is shown with a plain note: it can never fire here.
TEST_F(TriggerPickerTest, StoredFnTriggerIsShownAsUnusable) {
    store->setDictateTrigger(Trigger::holding(HoldKey::fn));
    // The store was changed behind the picker's back and its announcement has not been drained, so
    // the picker is told to read the trigger again.
    picker->refresh();
    EXPECT_EQ(picker->button()->text(), "Hold Fn");
    EXPECT_FALSE(picker->conflictNote()->isHidden());
    EXPECT_EQ(picker->conflictNote()->text(),
              "Hold Fn can't be used here: this desktop never reports that key. Choose another shortcut.");
}

TEST_F(TriggerPickerTest, ChoosingAnItemStoresItEvenWhenAlreadySelected) {
    chooseMenuItem("Hold Right Ctrl");
    EXPECT_EQ(store->dictateTrigger(), Trigger::holding(HoldKey::rightCtrl));
    EXPECT_EQ(picker->button()->text(), "Hold Right Ctrl");
    chooseMenuItem("Alt+Space");
    chooseMenuItem("Alt+Space");
    drain();
    // Three choices give three announcements: the second Alt+Space changes nothing in the store's
    // value but is announced all the same.
    EXPECT_EQ(posted, (std::vector<std::string>{"hotkeyChanged", "hotkeyChanged", "hotkeyChanged"}));
    EXPECT_EQ(store->dictateTrigger(), Trigger::defaultDictate());
}

TEST_F(TriggerPickerTest, RecordsAChordWhileShortcutsArePaused) {
    QSignalSpy beeps(picker, &TriggerPicker::beeped);
    chooseMenuItem("Record your own shortcut…");
    drain();
    EXPECT_TRUE(picker->recording());
    EXPECT_EQ(picker->button()->text(), "Press your keys…");
    EXPECT_EQ(recording, (std::vector<std::optional<bool>>{true}));

    press(Qt::Key_D);  // no Command, Option or Control: beep, keep waiting
    press(Qt::Key_D, Qt::ShiftModifier);
    press(Qt::Key_Control, Qt::ControlModifier);  // a modifier on its own completes nothing
    // D and Shift+D each beep once. Control alone is taken as the start of a chord and stays
    // silent, so the count is 2 and not 3.
    EXPECT_EQ(beeps.count(), 2);
    EXPECT_TRUE(picker->recording());
    EXPECT_EQ(picker->button()->text(), "Press your keys…");
    EXPECT_TRUE(field->text().isEmpty()) << "keys go to the recorder, not the window";

    press(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    drain();
    EXPECT_FALSE(picker->recording());
    // The trigger holds the lower-case key symbol, while its stored form and its label use a
    // capital D.
    EXPECT_EQ(store->dictateTrigger(), Trigger::pressing(XKB_KEY_d, Modifier::ctrl | Modifier::alt));
    EXPECT_EQ(toStored(store->dictateTrigger()), (StoredTrigger{2, 0x1800, "D", std::nullopt}));
    EXPECT_EQ(picker->button()->text(), "Ctrl+Alt+D");
    EXPECT_EQ(recording, (std::vector<std::optional<bool>>{true, false}));
    // The end of recording is posted last, so the new shortcut was announced before recording was
    // reported as over.
    EXPECT_EQ(posted.back(), "recordingShortcut");
    EXPECT_NE(std::find(posted.begin(), posted.end(), "hotkeyChanged"), posted.end());

    press(Qt::Key_X);  // recording is over: the window has its keys back
    EXPECT_EQ(field->text(), "x");
}

TEST_F(TriggerPickerTest, RecordingTheCurrentShortcutOrAFunctionKey) {
    picker->startRecording();
    // Recording the shortcut already in use is accepted and ends the recording; the value simply
    // stays the same.
    press(Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(store->dictateTrigger(), Trigger::defaultDictate());
    picker->startRecording();
    // A function key is enough on its own, where a letter without Ctrl or Alt would only beep.
    press(Qt::Key_F5);
    EXPECT_EQ(store->dictateTrigger(), Trigger::pressing(XKB_KEY_F5));
    EXPECT_EQ(toStored(store->dictateTrigger()), (StoredTrigger{96, 0, "F5", std::nullopt}));
    EXPECT_EQ(picker->button()->text(), "F5");
}

TEST_F(TriggerPickerTest, EscapeOrClosingTheWindowEndsRecordingUnchanged) {
    picker->startRecording();
    press(Qt::Key_Escape);
    EXPECT_FALSE(picker->recording());
    picker->startRecording();
    window.close();
    drain();
    EXPECT_FALSE(picker->recording());
    EXPECT_EQ(store->dictateTrigger(), Trigger::defaultDictate());
    // Both ways out give a full true and false pair. A missing false would mean that recording was
    // never announced as over.
    EXPECT_EQ(recording, (std::vector<std::optional<bool>>{true, false, true, false}));
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "hotkeyChanged"), 0);
}

TEST_F(TriggerPickerTest, DestroyingThePickerWhileRecordingResumesShortcuts) {
    picker->startRecording();
    // Deleting a child widget also takes it out of its parent, so the window won't delete it
    // again. The member pointer must not be used after this.
    delete picker;
    drain();
    EXPECT_EQ(recording, (std::vector<std::optional<bool>>{true, false}));
    press(Qt::Key_A);
    EXPECT_EQ(field->text(), "a");
}

TEST_F(TriggerPickerTest, SaysSoUnderTheRowWhenTheShortcutIsTaken) {
    const Modifiers ctrlAlt = Modifier::ctrl | Modifier::alt;
    // Refuses triggers whose modifiers are exactly Ctrl and Alt. Alt+Space has Alt alone, so the
    // refresh below finds no conflict.
    canRegister = [=](const Trigger& t) { return t.chord.modifiers != ctrlAlt; };
    picker->refresh();
    EXPECT_TRUE(picker->conflictNote()->isHidden());
    chooseMenuItem("Ctrl+Alt+Space");
    // No drain() here: the note has to appear with the choice itself, before any announcement is
    // delivered.
    EXPECT_FALSE(picker->conflictNote()->isHidden());
    EXPECT_TRUE(picker->conflictNote()->text().contains("Ctrl+Alt+Space"));
    EXPECT_EQ(store->dictateTrigger().chord.modifiers, ctrlAlt) << "a taken shortcut is still stored";
    chooseMenuItem("Alt+Space");
    EXPECT_TRUE(picker->conflictNote()->isHidden());
}

}  // namespace
}  // namespace tarnwick::testing

#pragma once
// Turns a Qt key press into the key event the shortcut recorder understands: the keysym and
// the modifiers. The key comes from the keyboard layout (QKeyEvent::key), so a recorded letter
// is the letter the user sees; keys a non-Latin layout gives no Latin letter fall back to the
// key's position on the keyboard.
#include "shortcuts/Trigger.h"

#include <QKeyEvent>
#include <optional>

namespace tarnwick {

// Nothing for keys the recorder does not take (media keys, keypad Enter, dead keys...).
std::optional<KeyEvent> keyEventFromQt(const QKeyEvent& event);
// Modifier keys pressed on their own: the recorder waits for the key that completes the chord.
bool isModifierKey(int qtKey);
// Control → Ctrl, Alt → Alt, Shift → Shift, Meta → Super.
Modifiers modifiersFromQt(Qt::KeyboardModifiers modifiers);

}  // namespace tarnwick

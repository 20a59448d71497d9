#pragma once
// Turns a Qt key press into the key event the shortcut recorder understands, in the stored key
// numbering. The key comes from the keyboard layout (QKeyEvent::key), so a recorded letter is
// the letter the user sees; keys a non-Latin layout gives no Latin letter fall back to the
// key's position on the keyboard.
#include "shortcuts/Trigger.h"

#include <QKeyEvent>
#include <optional>

namespace tarnwick {

// Nothing for keys that have no stored key code (media keys, keypad Enter, dead keys...).
std::optional<KeyEvent> keyEventFromQt(const QKeyEvent& event);
// Modifier keys pressed on their own: the recorder waits for the key that completes the chord.
bool isModifierKey(int qtKey);
// Control → control, Alt → option, Shift → shift, Meta (Super) → command.
uint64_t eventFlagsFromQt(Qt::KeyboardModifiers modifiers);

}  // namespace tarnwick

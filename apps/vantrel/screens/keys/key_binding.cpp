#include "screens/keys/key_binding.h"

namespace vantrel::screens {

namespace {

bool fits(Held wanted, bool held)
{
    return wanted == Held::Either || (wanted == Held::Yes) == held;
}

} // namespace

KeyStroke KeyStroke::from(const QKeyEvent& event)
{
    KeyStroke stroke;
    stroke.key = event.key();
    stroke.position = keyPosition(event);
    stroke.modifiers = keyModifiers(event.modifiers());
    stroke.keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    stroke.autoRepeat = event.isAutoRepeat();
    return stroke;
}

bool KeyRow::matches(const KeyStroke& stroke) const
{
    if (!fits(ctrl, stroke.modifiers.ctrl) || !fits(shift, stroke.modifiers.shift) || !fits(alt, stroke.modifiers.alt))
        return false;
    for (const KeySpec& spec : keys) {
        if (spec.position != KeyPosition::None ? spec.position == stroke.position : spec.key == stroke.key)
            return true;
    }
    return false;
}

} // namespace vantrel::screens

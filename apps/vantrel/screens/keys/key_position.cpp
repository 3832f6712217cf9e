#include "screens/keys/key_position.h"

#include <QKeyEvent>

#include <array>
#include <utility>

namespace vantrel::screens {

namespace {

using P = KeyPosition;

// PC set-1 make codes (0x100: the E0 prefix) and their positions.
constexpr std::pair<std::uint16_t, KeyPosition> kSet1[] = {
    {0x01, P::Escape}, {0x02, P::Digit1}, {0x03, P::Digit2}, {0x04, P::Digit3}, {0x05, P::Digit4},
    {0x06, P::Digit5}, {0x07, P::Digit6}, {0x08, P::Digit7}, {0x09, P::Digit8}, {0x0A, P::Digit9},
    {0x0B, P::Digit0}, {0x0C, P::Minus}, {0x0D, P::Equal}, {0x0E, P::Backspace}, {0x0F, P::Tab},
    {0x10, P::KeyQ}, {0x11, P::KeyW}, {0x12, P::KeyE}, {0x13, P::KeyR}, {0x14, P::KeyT},
    {0x15, P::KeyY}, {0x16, P::KeyU}, {0x17, P::KeyI}, {0x18, P::KeyO}, {0x19, P::KeyP},
    {0x1A, P::BracketLeft}, {0x1B, P::BracketRight}, {0x1C, P::Enter}, {0x1D, P::ControlLeft},
    {0x1E, P::KeyA}, {0x1F, P::KeyS}, {0x20, P::KeyD}, {0x21, P::KeyF}, {0x22, P::KeyG},
    {0x23, P::KeyH}, {0x24, P::KeyJ}, {0x25, P::KeyK}, {0x26, P::KeyL}, {0x27, P::Semicolon},
    {0x28, P::Quote}, {0x29, P::Backquote}, {0x2A, P::ShiftLeft}, {0x2B, P::Backslash},
    {0x2C, P::KeyZ}, {0x2D, P::KeyX}, {0x2E, P::KeyC}, {0x2F, P::KeyV}, {0x30, P::KeyB},
    {0x31, P::KeyN}, {0x32, P::KeyM}, {0x33, P::Comma}, {0x34, P::Period}, {0x35, P::Slash},
    {0x36, P::ShiftRight}, {0x37, P::NumpadMultiply}, {0x38, P::AltLeft}, {0x39, P::Space},
    {0x3A, P::CapsLock}, {0x3B, P::F1}, {0x3C, P::F2}, {0x3D, P::F3}, {0x3E, P::F4}, {0x3F, P::F5},
    {0x40, P::F6}, {0x41, P::F7}, {0x42, P::F8}, {0x43, P::F9}, {0x44, P::F10}, {0x45, P::Pause},
    {0x46, P::ScrollLock}, {0x47, P::Numpad7}, {0x48, P::Numpad8}, {0x49, P::Numpad9},
    {0x4A, P::NumpadSubtract}, {0x4B, P::Numpad4}, {0x4C, P::Numpad5}, {0x4D, P::Numpad6},
    {0x4E, P::NumpadAdd}, {0x4F, P::Numpad1}, {0x50, P::Numpad2}, {0x51, P::Numpad3},
    {0x52, P::Numpad0}, {0x53, P::NumpadDecimal}, {0x56, P::IntlBackslash}, {0x57, P::F11},
    {0x58, P::F12},
    {0x11C, P::NumpadEnter}, {0x11D, P::ControlRight}, {0x135, P::NumpadDivide},
    {0x137, P::PrintScreen}, {0x138, P::AltRight}, {0x145, P::NumLock}, {0x147, P::Home},
    {0x148, P::ArrowUp}, {0x149, P::PageUp}, {0x14B, P::ArrowLeft}, {0x14D, P::ArrowRight},
    {0x14F, P::End}, {0x150, P::ArrowDown}, {0x151, P::PageDown}, {0x152, P::Insert},
    {0x153, P::Delete}, {0x15B, P::MetaLeft}, {0x15C, P::MetaRight}, {0x15D, P::ContextMenu},
};

// evdev codes that differ from set 1: the E0 keys and the swapped Pause / NumLock.
constexpr std::pair<std::uint16_t, std::uint16_t> kEvdevToSet1[] = {
    {69, 0x145}, {96, 0x11C}, {97, 0x11D}, {98, 0x135}, {99, 0x137}, {100, 0x138},
    {102, 0x147}, {103, 0x148}, {104, 0x149}, {105, 0x14B}, {106, 0x14D}, {107, 0x14F},
    {108, 0x150}, {109, 0x151}, {110, 0x152}, {111, 0x153}, {119, 0x45}, {125, 0x15B},
    {126, 0x15C}, {127, 0x15D},
};

KeyPosition fromSet1(std::uint32_t code)
{
    for (const auto& [set1, position] : kSet1)
        if (set1 == code)
            return position;
    return P::None;
}

std::uint32_t set1FromEvdev(std::uint32_t evdev)
{
    for (const auto& [from, to] : kEvdevToSet1)
        if (from == evdev)
            return to;
    // Below 89 evdev numbers the keys as set 1 does.
    return evdev < 89 ? evdev : 0;
}

KeyPosition usage(std::uint32_t hid)
{
    return KeyPosition(0x70000u | hid);
}

// Russian letters (upper case, as Qt reports them) by their ЙЦУКЕН positions.
constexpr std::pair<char16_t, KeyPosition> kRussian[] = {
    {u'Й', P::KeyQ}, {u'Ц', P::KeyW}, {u'У', P::KeyE}, {u'К', P::KeyR}, {u'Е', P::KeyT},
    {u'Н', P::KeyY}, {u'Г', P::KeyU}, {u'Ш', P::KeyI}, {u'Щ', P::KeyO}, {u'З', P::KeyP},
    {u'Х', P::BracketLeft}, {u'Ъ', P::BracketRight}, {u'Ф', P::KeyA}, {u'Ы', P::KeyS},
    {u'В', P::KeyD}, {u'А', P::KeyF}, {u'П', P::KeyG}, {u'Р', P::KeyH}, {u'О', P::KeyJ},
    {u'Л', P::KeyK}, {u'Д', P::KeyL}, {u'Ж', P::Semicolon}, {u'Э', P::Quote}, {u'Я', P::KeyZ},
    {u'Ч', P::KeyX}, {u'С', P::KeyC}, {u'М', P::KeyV}, {u'И', P::KeyB}, {u'Т', P::KeyN},
    {u'Ь', P::KeyM}, {u'Б', P::Comma}, {u'Ю', P::Period}, {u'Ё', P::Backquote},
};

struct LogicalPlace {
    int key;
    KeyPosition main;
    KeyPosition keypad; // None: the key has no keypad twin
};

constexpr LogicalPlace kLogical[] = {
    {Qt::Key_Escape, P::Escape, P::None}, {Qt::Key_Tab, P::Tab, P::None},
    {Qt::Key_Backspace, P::Backspace, P::None}, {Qt::Key_Return, P::Enter, P::None},
    {Qt::Key_Enter, P::NumpadEnter, P::NumpadEnter}, {Qt::Key_Space, P::Space, P::None},
    {Qt::Key_Insert, P::Insert, P::Numpad0}, {Qt::Key_Delete, P::Delete, P::NumpadDecimal},
    {Qt::Key_Home, P::Home, P::Numpad7}, {Qt::Key_End, P::End, P::Numpad1},
    {Qt::Key_PageUp, P::PageUp, P::Numpad9}, {Qt::Key_PageDown, P::PageDown, P::Numpad3},
    {Qt::Key_Left, P::ArrowLeft, P::Numpad4}, {Qt::Key_Right, P::ArrowRight, P::Numpad6},
    {Qt::Key_Up, P::ArrowUp, P::Numpad8}, {Qt::Key_Down, P::ArrowDown, P::Numpad2},
    {Qt::Key_Clear, P::None, P::Numpad5},
    {Qt::Key_Minus, P::Minus, P::NumpadSubtract}, {Qt::Key_Equal, P::Equal, P::None},
    {Qt::Key_Plus, P::Equal, P::NumpadAdd}, {Qt::Key_Asterisk, P::None, P::NumpadMultiply},
    {Qt::Key_Slash, P::Slash, P::NumpadDivide}, {Qt::Key_Period, P::Period, P::NumpadDecimal},
    {Qt::Key_Comma, P::Comma, P::NumpadDecimal}, {Qt::Key_BracketLeft, P::BracketLeft, P::None},
    {Qt::Key_BracketRight, P::BracketRight, P::None}, {Qt::Key_Backslash, P::Backslash, P::None},
    {Qt::Key_Semicolon, P::Semicolon, P::None}, {Qt::Key_Apostrophe, P::Quote, P::None},
    {Qt::Key_QuoteLeft, P::Backquote, P::None}, {Qt::Key_Menu, P::ContextMenu, P::None},
    {Qt::Key_Control, P::ControlLeft, P::None}, {Qt::Key_Shift, P::ShiftLeft, P::None},
    {Qt::Key_Alt, P::AltLeft, P::None}, {Qt::Key_Meta, P::MetaLeft, P::None},
};

} // namespace

KeyPosition Internal::positionFromScanCode(ScanCodes codes, std::uint32_t nativeScanCode)
{
    if (codes == ScanCodes::Set1)
        return fromSet1(nativeScanCode);
    if (nativeScanCode < 8)
        return P::None;
    return fromSet1(set1FromEvdev(nativeScanCode - 8));
}

KeyPosition Internal::positionFromLogicalKey(int key, bool keypad)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // HID numbers the letters alphabetically.
        return usage(0x04 + std::uint32_t(key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const std::uint32_t digit = std::uint32_t(key - Qt::Key_0);
        if (keypad)
            return digit == 0 ? P::Numpad0 : usage(0x59 + digit - 1);
        return digit == 0 ? P::Digit0 : usage(0x1E + digit - 1);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return usage(0x3A + std::uint32_t(key - Qt::Key_F1));
    for (const auto& [letter, position] : kRussian)
        if (key == int(letter))
            return position;
    for (const LogicalPlace& place : kLogical)
        if (place.key == key)
            return keypad && place.keypad != P::None ? place.keypad : place.main;
    return P::None;
}

std::uint32_t Internal::nativeScanCodeOf(KeyPosition position)
{
    for (std::uint32_t code = 1; code < 0x200; ++code)
        if (positionFromScanCode(nativeScanCodes(), code) == position)
            return code;
    return 0;
}

KeyPosition keyPosition(const QKeyEvent& event)
{
    if (event.nativeScanCode() != 0) {
        const KeyPosition position = Internal::positionFromScanCode(Internal::nativeScanCodes(), event.nativeScanCode());
        if (position != P::None)
            return position;
    }
    return Internal::positionFromLogicalKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
}

KeyModifiers keyModifiers(Qt::KeyboardModifiers modifiers)
{
    return KeyModifiers{modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier),
        modifiers.testFlag(Qt::AltModifier)};
}

} // namespace vantrel::screens

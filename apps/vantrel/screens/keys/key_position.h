#pragma once

#include <Qt>

#include <cstdint>

class QKeyEvent;

namespace vantrel::screens {

// A physical key position as its USB HID usage on the keyboard page,
// 0x0007'0000 | usage (0x07:0x1B is 0x0007001B, the X key). Any usage can be
// held; the names below are those the keyboard maps use.
enum class KeyPosition : std::uint32_t {
    None = 0,
    KeyA = 0x70004, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit1 = 0x7001E, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, Digit0,
    Enter = 0x70028, Escape, Backspace, Tab, Space, Minus, Equal, BracketLeft, BracketRight,
    Backslash, NonUsHash, Semicolon, Quote, Backquote, Comma, Period, Slash, CapsLock,
    F1 = 0x7003A, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    PrintScreen = 0x70046, ScrollLock, Pause, Insert, Home, PageUp, Delete, End, PageDown,
    ArrowRight, ArrowLeft, ArrowDown, ArrowUp,
    NumLock = 0x70053, NumpadDivide, NumpadMultiply, NumpadSubtract, NumpadAdd, NumpadEnter,
    Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9, Numpad0,
    NumpadDecimal, IntlBackslash, ContextMenu,
    ControlLeft = 0x700E0, ShiftLeft, AltLeft, MetaLeft, ControlRight, ShiftRight, AltRight, MetaRight,
};

// Where the key of the event sits on the keyboard, from its native scan code;
// a scan code of 0 (synthetic events) falls back to the logical key, Russian
// letters included (Ч is the X position). None when neither says.
KeyPosition keyPosition(const QKeyEvent& event);

// Ctrl, Shift and Alt count as held when the left or the right one is down;
// the Windows keys are not looked at.
struct KeyModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};
KeyModifiers keyModifiers(Qt::KeyboardModifiers modifiers);

namespace Internal {
// How the platform's native scan codes are numbered.
enum class ScanCodes {
    Set1, // Windows: PC set-1 make codes, 0x100 added for E0-prefixed (extended) keys
    Xkb,  // X11 and Wayland: XKB keycodes, the evdev code + 8
};
ScanCodes nativeScanCodes(); // key_position_win.cpp, key_position_posix.cpp
KeyPosition positionFromScanCode(ScanCodes codes, std::uint32_t nativeScanCode);
// The logical key's usual place: Latin letters on QWERTY, Russian letters on
// ЙЦУКЕН; keypad keys (KeypadModifier) at their keypad positions.
KeyPosition positionFromLogicalKey(int key, bool keypad);
// The scan code this platform gives for the position, 0 when none.
std::uint32_t nativeScanCodeOf(KeyPosition position);
} // namespace Internal

} // namespace vantrel::screens

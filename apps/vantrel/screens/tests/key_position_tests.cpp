/*
 * Checks that a key press is tied to a place on the keyboard and not to the letter the layout
 * gives it. The first test turns a scan code into a position, lets the logical key decide when the
 * code says nothing, and repeats the lookup through a QKeyEvent. The second asks whether a
 * KeyStroke made from such an event matches a KeyRow, modifiers included. Both walk a table in one
 * loop, so a new case is a new row.
 */
#include "screens/keys/key_binding.h"
#include "screens/keys/key_position.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

using namespace vantrel::screens;
using Internal::ScanCodes;

TEST(KeyPosition, FromScanCodesOfBothPlatformsAndFromTheLogicalKey)
{
    struct Case {
        const char* name;
        ScanCodes codes;
        quint32 scanCode; // 0: only the logical key says
        int key;
        Qt::KeyboardModifiers modifiers;
        KeyPosition expected;
    };
    const Qt::KeyboardModifiers none;
    // In the main block the two numberings differ by 8: X is 0x2D, or 45, in set 1 and 45 + 8 = 53
    // in XKB. Rows with a Cyrillic key value such as 0x0427 carry the letter a Russian layout
    // produces, and the expected position is still that of the Latin key.
    const Case cases[] = {
        // Windows set 1, extended keys with 0x100.
        {"win X", ScanCodes::Set1, 0x2D, Qt::Key_X, none, KeyPosition::KeyX},
        {"win Ч is X", ScanCodes::Set1, 0x2D, 0x0427, none, KeyPosition::KeyX},
        {"win [", ScanCodes::Set1, 0x1A, Qt::Key_BracketLeft, none, KeyPosition::BracketLeft},
        {"win =", ScanCodes::Set1, 0x0D, Qt::Key_Equal, none, KeyPosition::Equal},
        {"win Enter", ScanCodes::Set1, 0x1C, Qt::Key_Return, none, KeyPosition::Enter},
        {"win numpad Enter", ScanCodes::Set1, 0x11C, Qt::Key_Enter, Qt::KeypadModifier, KeyPosition::NumpadEnter},
        {"win Delete", ScanCodes::Set1, 0x153, Qt::Key_Delete, none, KeyPosition::Delete},
        {"win numpad decimal", ScanCodes::Set1, 0x53, Qt::Key_Period, Qt::KeypadModifier, KeyPosition::NumpadDecimal},
        {"win numpad 0", ScanCodes::Set1, 0x52, Qt::Key_0, Qt::KeypadModifier, KeyPosition::Numpad0},
        {"win numpad +", ScanCodes::Set1, 0x4E, Qt::Key_Plus, Qt::KeypadModifier, KeyPosition::NumpadAdd},
        {"win arrow up", ScanCodes::Set1, 0x148, Qt::Key_Up, none, KeyPosition::ArrowUp},
        {"win numpad 8", ScanCodes::Set1, 0x48, Qt::Key_8, Qt::KeypadModifier, KeyPosition::Numpad8},
        {"win right Ctrl", ScanCodes::Set1, 0x11D, Qt::Key_Control, none, KeyPosition::ControlRight},
        {"win NumLock", ScanCodes::Set1, 0x145, Qt::Key_NumLock, none, KeyPosition::NumLock},
        // XKB keycodes: evdev + 8.
        {"x11 X", ScanCodes::Xkb, 53, Qt::Key_X, none, KeyPosition::KeyX},
        {"x11 З is P", ScanCodes::Xkb, 33, 0x0417, none, KeyPosition::KeyP},
        {"x11 Ю is .", ScanCodes::Xkb, 60, 0x042E, none, KeyPosition::Period},
        {"x11 Ъ is ]", ScanCodes::Xkb, 35, 0x042A, none, KeyPosition::BracketRight},
        {"x11 K", ScanCodes::Xkb, 45, Qt::Key_K, Qt::ControlModifier, KeyPosition::KeyK},
        {"x11 0", ScanCodes::Xkb, 19, Qt::Key_0, none, KeyPosition::Digit0},
        {"x11 numpad 0", ScanCodes::Xkb, 90, Qt::Key_0, Qt::KeypadModifier, KeyPosition::Numpad0},
        {"x11 numpad Enter", ScanCodes::Xkb, 104, Qt::Key_Enter, Qt::KeypadModifier, KeyPosition::NumpadEnter},
        {"x11 Delete", ScanCodes::Xkb, 119, Qt::Key_Delete, none, KeyPosition::Delete},
        {"x11 arrow left", ScanCodes::Xkb, 113, Qt::Key_Left, none, KeyPosition::ArrowLeft},
        {"x11 numpad +", ScanCodes::Xkb, 86, Qt::Key_Plus, Qt::KeypadModifier, KeyPosition::NumpadAdd},
        {"x11 Pause", ScanCodes::Xkb, 127, Qt::Key_Pause, none, KeyPosition::Pause},
        {"x11 F1", ScanCodes::Xkb, 67, Qt::Key_F1, none, KeyPosition::F1},
        // Scan code 0: the logical key's usual place.
        {"no code Ч", ScanCodes::Xkb, 0, 0x0427, none, KeyPosition::KeyX},
        {"no code Х", ScanCodes::Set1, 0, 0x0425, none, KeyPosition::BracketLeft},
        {"no code Ё", ScanCodes::Xkb, 0, 0x0401, none, KeyPosition::Backquote},
        {"no code Z", ScanCodes::Xkb, 0, Qt::Key_Z, Qt::ControlModifier, KeyPosition::KeyZ},
        {"no code +", ScanCodes::Xkb, 0, Qt::Key_Plus, Qt::ShiftModifier, KeyPosition::Equal},
        {"no code numpad +", ScanCodes::Xkb, 0, Qt::Key_Plus, Qt::KeypadModifier, KeyPosition::NumpadAdd},
        {"no code .", ScanCodes::Set1, 0, Qt::Key_Period, none, KeyPosition::Period},
        {"no code numpad 0", ScanCodes::Xkb, 0, Qt::Key_0, Qt::KeypadModifier, KeyPosition::Numpad0},
        {"no code 7", ScanCodes::Xkb, 0, Qt::Key_7, none, KeyPosition::Digit7},
        {"no code numpad Delete", ScanCodes::Xkb, 0, Qt::Key_Delete, Qt::KeypadModifier, KeyPosition::NumpadDecimal},
        {"no code F12", ScanCodes::Xkb, 0, Qt::Key_F12, none, KeyPosition::F12},
        {"no code unknown", ScanCodes::Xkb, 0, Qt::Key_unknown, none, KeyPosition::None},
        {"unknown code falls back", ScanCodes::Xkb, 3, Qt::Key_X, none, KeyPosition::KeyX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None from here, whether the code is 0 or has no known position, hands the choice to the
        // logical key below.
        KeyPosition got = c.scanCode ? Internal::positionFromScanCode(c.codes, c.scanCode) : KeyPosition::None;
        if (got == KeyPosition::None)
            got = Internal::positionFromLogicalKey(c.key, c.modifiers.testFlag(Qt::KeypadModifier));
        // The keypad flag matters to the logical lookup: Key_Plus without it is the Equal key and
        // with it NumpadAdd, and Key_Delete with it is NumpadDecimal. Key_unknown has no usual
        // place, so None can also be the right answer.
        EXPECT_EQ(got, c.expected);
        // This platform's events go the same way for its own scan codes.
        if (c.codes == Internal::nativeScanCodes() || c.scanCode == 0) {
            // An event's scan code is read in the running platform's numbering, so rows of the
            // other one are left out: 53 is X in XKB, but set 1 has the slash key at 53, or 0x35.
            // Rows with code 0 run on both. This constructor is used because it takes the native
            // scan code.
            const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
            EXPECT_EQ(keyPosition(event), c.expected);
        }
    }
    // The position names are the HID usages the keyboard maps quote.
    EXPECT_EQ(std::uint32_t(KeyPosition::KeyX), 0x7001Bu);
    // Usage page 7 fills the upper 16 bits and the key's usage the lower ones, so 0x70037 is usage
    // 0x37. Renumbering the enum would break the maps that quote these values.
    EXPECT_EQ(std::uint32_t(KeyPosition::Period), 0x70037u);
    EXPECT_EQ(std::uint32_t(KeyPosition::Delete), 0x7004Cu);
    EXPECT_EQ(std::uint32_t(KeyPosition::NumpadAdd), 0x70057u);
    EXPECT_EQ(std::uint32_t(KeyPosition::Numpad0), 0x70062u);
    EXPECT_EQ(std::uint32_t(KeyPosition::NumpadDecimal), 0x70063u);
    EXPECT_EQ(std::uint32_t(KeyPosition::ControlRight), 0x700E4u);
}

TEST(KeyRow, MatchesItsKeysWithTheModifiersItAsksFor)
{
    // The Held values stand for Ctrl, Shift and Alt in that order. Shift is left at its default
    // here, and the Ctrl+Shift+Z case shows that the default lets it be held.
    const KeyRow undo{{KeySpec::at(KeyPosition::KeyZ)}, Held::Yes};
    // Matching by the logical key keeps the arrow apart from numpad 2, which arrives as Key_2.
    const KeyRow down{{KeySpec::logical(Qt::Key_Down)}, Held::Either, Held::Either, Held::No};
    // Either key is enough. Matching by position lets Shift+= through too, although its logical
    // key turns from Key_Equal into Key_Plus.
    const KeyRow join{{KeySpec::at(KeyPosition::Equal), KeySpec::at(KeyPosition::NumpadAdd)}, Held::No, Held::Either, Held::No};
    const KeyRow enter{{KeySpec::logical(Qt::Key_Return), KeySpec::logical(Qt::Key_Enter)}};
    struct Case {
        const char* name;
        const KeyRow& row;
        int key;
        quint32 xkb;
        Qt::KeyboardModifiers modifiers;
        bool matches;
    };
    const Case cases[] = {
        {"Ctrl+Z", undo, Qt::Key_Z, 52, Qt::ControlModifier, true},
        {"Ctrl+Shift+Z still undo's row", undo, Qt::Key_Z, 52, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"Ctrl+Я by position", undo, 0x042F, 52, Qt::ControlModifier, true},
        {"Z without Ctrl", undo, Qt::Key_Z, 52, {}, false},
        {"Ctrl+Y", undo, Qt::Key_Y, 29, Qt::ControlModifier, false},
        {"Down", down, Qt::Key_Down, 116, {}, true},
        {"Shift+Down", down, Qt::Key_Down, 116, Qt::ShiftModifier, true},
        {"Alt+Down", down, Qt::Key_Down, 116, Qt::AltModifier, false},
        {"numpad 2 is not Down", down, Qt::Key_2, 88, Qt::KeypadModifier, false},
        {"=", join, Qt::Key_Equal, 21, {}, true},
        {"Shift+= is +", join, Qt::Key_Plus, 21, Qt::ShiftModifier, true},
        {"numpad +", join, Qt::Key_Plus, 86, Qt::KeypadModifier, true},
        {"Ctrl+=", join, Qt::Key_Equal, 21, Qt::ControlModifier, false},
        {"Return", enter, Qt::Key_Return, 36, {}, true},
        {"numpad Enter", enter, Qt::Key_Enter, 104, Qt::KeypadModifier, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases give their codes in XKB numbering. Elsewhere the code goes through the
        // position to the native one: 52 becomes KeyZ, which is 0x2C in set 1.
        const quint32 native = Internal::nativeScanCodes() == ScanCodes::Xkb
            ? c.xkb
            : Internal::nativeScanCodeOf(Internal::positionFromScanCode(ScanCodes::Xkb, c.xkb));
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, native, 0, 0);
        EXPECT_EQ(c.row.matches(KeyStroke::from(event)), c.matches);
    }
    EXPECT_EQ(keyModifiers(Qt::ControlModifier | Qt::AltModifier), (KeyModifiers{true, false, true}));
    // Meta and the keypad flag leave no trace in KeyModifiers, so numpad Enter, sent with
    // KeypadModifier, still matches a row that names no modifiers.
    EXPECT_EQ(keyModifiers(Qt::MetaModifier | Qt::KeypadModifier), KeyModifiers{});
}

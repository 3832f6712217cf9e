#pragma once

#include "screens/keys/key_position.h"

#include <QKeyEvent>

#include <initializer_list>
#include <vector>

namespace vantrel::screens {

// One key event as the keyboard maps see it.
struct KeyStroke {
    int key = 0;                              // the logical key (Qt::Key)
    KeyPosition position = KeyPosition::None; // where it sits
    KeyModifiers modifiers;
    bool keypad = false;
    bool autoRepeat = false;

    static KeyStroke from(const QKeyEvent& event);
};

// A key of a map row: matched by meaning (Qt::Key, as the layout reports it)
// or by physical position (the same in every layout).
struct KeySpec {
    static KeySpec logical(int key) { return KeySpec{key, KeyPosition::None}; }
    static KeySpec at(KeyPosition position) { return KeySpec{0, position}; }

    int key = 0;
    KeyPosition position = KeyPosition::None;
};

// Whether a row needs a modifier held, not held, or does not look at it.
enum class Held { Either, Yes, No };

// The key part of one row of a keyboard map: any of its keys, with the
// modifiers as the row asks. A map is an ordered table of rows with their
// actions; the first row that matches wins:
//
//   static const std::vector<Row> rows = {
//       {KeyRow{{KeySpec::logical(Qt::Key_Down)}, Held::Either, Held::Either, Held::No}, &Panel::down},
//       {KeyRow{{KeySpec::at(KeyPosition::KeyZ)}, Held::Yes}, &Panel::undo},
//   };
//   for (const Row& row : rows) if (row.keys.matches(stroke)) return (this->*row.action)(stroke), true;
struct KeyRow {
    std::vector<KeySpec> keys;
    Held ctrl = Held::Either;
    Held shift = Held::Either;
    Held alt = Held::Either;

    bool matches(const KeyStroke& stroke) const;
};

} // namespace vantrel::screens

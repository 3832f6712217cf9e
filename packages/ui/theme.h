#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QFrame;
class QLabel;

namespace vantrel::ui {

// Text styles of every page, as scales of the application font.
enum class TextRole {
    Small,    // notes, hints, secondary lines
    Body,     // running text, list rows
    Label,    // bold captions such as "Папка:"
    Title,    // app bar titles, card titles
    Headline, // a page's main statement
};

qreal textScale(TextRole role);
// The application font at the role's scale (and weight).
QFont font(TextRole role);

// Colour roles the pages name. Light or dark follows the application palette,
// which follows the system.
struct Colors {
    QColor primary;                 // filled buttons, brackets, own pads
    QColor onPrimary;
    QColor secondaryContainer;      // the focused row
    QColor surface;                 // page background
    QColor surfaceContainerHighest; // selected rows other than the focused one
    QColor onSurface;               // text
    QColor onSurfaceVariant;        // icons, secondary text
    QColor outline;                 // faint marks, keys, dividers
    QColor error;                   // failures, the playback marker
    QColor snackBackground;
    QColor onSnack;
    // Waveform roles.
    QColor accent;
    QColor accentLight;
    QColor accentSecond;
    QColor neutralFaint;
};

bool isDark();
const Colors& colors();
// The same for a given palette (a widget's own, or one about to be set).
bool isDark(const QPalette& palette);
const Colors& colorsFor(const QPalette& palette);

// The palette with what the look sets itself, whatever the system gives: the placeholder text
// of fields, in the look's light or dark colours as the palette is light or dark.
QPalette withLookRoles(QPalette palette);
// Makes the application use the look over the system's style: withLookRoles on the application
// palette (again whenever the system changes it) and check and radio marks in the look's
// colours. Once, at start.
void applyLook();

// Spacing steps in logical pixels.
namespace spacing {
inline constexpr int xs = 4;
inline constexpr int s = 8;
inline constexpr int m = 12;
inline constexpr int l = 16;
inline constexpr int xl = 24;
} // namespace spacing

// A word-wrapped plain-text label in the role's style.
QLabel* label(const QString& text, TextRole role = TextRole::Body);
// The same, selectable with mouse and keyboard (paths, details, messages).
QLabel* selectableLabel(const QString& text, TextRole role = TextRole::Body);
// Sets the label's text colour through its palette.
void setTextColor(QLabel* label, const QColor& color);
// Draws the button filled in the primary colour, as the stronger one of its row; a disabled
// button keeps the style's faint look.
void setPrimaryLook(QAbstractButton* button);
// A 1 px line in the outline colour between two parts of a page.
QFrame* divider(Qt::Orientation orientation = Qt::Horizontal);

} // namespace vantrel::ui

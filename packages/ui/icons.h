#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;
class QToolButton;

namespace vantrel::ui {

// Glyphs painted with QPainter on a 24-unit grid, sharp at every size and
// device pixel ratio. Add a glyph by extending the enum and paintGlyph().
enum class Icon {
    Back,
    Close,
    Folder,
    FolderOff,     // a folder that cannot be reached
    FolderOpen,
    Refresh,
    Warning,
    Info,
    ErrorOutline,
    CheckCircle,
    Check,
    Send,
    Save,
    Copy,
    Download,
    Tune,
    Report,
    History,
    Film,
    MoveFile,
    Tools,
    Search,
    Keyboard,
    Undo,
    Redo,
    Play,
    Pause,
    Stop,
    Replay5,
    Forward5,
    SkipPrevious,
    SkipNext,
    ChevronUp,
    ChevronDown,
    ChevronLeft,
    ChevronRight,
    ArrowUp,
    ArrowDown,
    EditNote,
    Scissors,
    Package,
    Subtitles,
    Target,
    Speaking,
    ImageOff,
    NetworkCheck,
    Sweep,
    ZoomIn,
    ZoomOut,
};

// Paints the glyph into the rect in the colour (strokes and fills).
void paintGlyph(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color);

// An icon that paints the glyph at whatever size it is asked for. Without a
// colour it takes the theme's icon colour when painted; disabled icons are
// painted faint.
QIcon icon(Icon glyph, const QColor& color = {});
QPixmap pixmap(Icon glyph, int size, const QColor& color = {}, qreal devicePixelRatio = 1.0);

// An icon-only tool button: the tooltip names the action (always Russian);
// tests find it by objectName.
QToolButton* iconButton(Icon glyph, const QString& tooltip, const QString& objectName, int iconSize = 20);

} // namespace vantrel::ui

#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QDialog;

namespace vantrel::ui {

// The size of a dialog that wants `wanted` and cannot be smaller than `least`, on a screen whose
// free area (without panels) is `available`, with `frame` the width and height the window frame
// adds: at most the area less the frame, its least size given up first where the area is smaller.
QSize fittedDialogSize(QSize wanted, QSize least, QSize available, QSize frame);

// Where the frame of that size goes: centred on `centre`, then moved inside the available area
// (its top-left corner kept in when the frame is larger).
QPoint fittedFramePosition(QSize frameSize, QRect available, QPoint centre);

// Keeps the dialog inside its screen's available area, so that its buttons can always be reached:
// each time it is shown it takes `wanted` (its own size when none is given) fitted as above, is
// placed over its parent window inside that area, and is never made larger than the area. Content
// that may not fit belongs in a scroll area.
void fitToScreen(QDialog* dialog, QSize wanted = {});

} // namespace vantrel::ui

#include "screens/keys/key_position.h"

// On X11 and Wayland Qt's native scan code is the XKB keycode.
vantrel::screens::Internal::ScanCodes vantrel::screens::Internal::nativeScanCodes()
{
    return ScanCodes::Xkb;
}

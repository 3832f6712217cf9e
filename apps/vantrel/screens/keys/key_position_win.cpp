#include "screens/keys/key_position.h"

// Qt on Windows reports bits 16-24 of the key message's lParam: the set-1
// scan code with the extended-key flag as 0x100.
vantrel::screens::Internal::ScanCodes vantrel::screens::Internal::nativeScanCodes()
{
    return ScanCodes::Set1;
}

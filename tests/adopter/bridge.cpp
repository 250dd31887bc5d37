#include "bridge.h"

// What <X11/Xlib.h> defines, which breaks moc's QMetaType::Bool in the same
// translation unit.
#define Bool int
#define True 1
#define False 0

bool Bridge::ready() const
{
    Bool connected = True;
    return connected != False;
}

bool Bridge::echo(bool value) const
{
    return value;
}

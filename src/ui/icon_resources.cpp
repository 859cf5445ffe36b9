#include "ui/icon_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
void velloria_init_icon_resources()
{
    Q_INIT_RESOURCE(velloria_icons);
}

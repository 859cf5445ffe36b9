// The entry of the GUI part: the one symbol the module shows (see gui_module.map).
#include "app/entry.h"
#include "app/gui_entry.h"

#ifndef VELLORIA_VERSION
#error "VELLORIA_VERSION must be defined by the build"
#endif

const velloria::GuiEntry* velloria_gui_entry()
{
    static const velloria::GuiEntry entry{
        velloria::kGuiEntryAbi,
        VELLORIA_VERSION,
        &velloria::run_primary,
        &velloria::startup_failure,
        &velloria::collection_folder_failure,
    };
    return &entry;
}

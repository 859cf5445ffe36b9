#pragma once

#include "platform/gnome_settings.h"

namespace velloria {

// The real `gsettings` program, found on the search path.
class GSettingsProgram : public GnomeSettings {
public:
    SettingsToolRun run(const QStringList& arguments, int timeout_ms) override;
};

} // namespace velloria

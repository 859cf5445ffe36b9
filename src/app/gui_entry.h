#pragma once

#include "log/error_hook.h"

#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace velloria {

// The GUI part of the program, as the start that made the single-instance decision reaches it.
// On Linux it is a module beside the executable, loaded only by a primary (or by a start that
// must show a box), so that a start which only relays its command line loads no GUI library.
struct GuiEntry {
    int abi;
    const char* version;
    // The rest of the start-up of a primary holding `lock`; none when the lock's folder cannot be
    // trusted (a box says why). Answers the exit status.
    int (*run_primary)(int& argc, char** argv, std::unique_ptr<QLockFile> lock);
    // A failure that escaped the decision: reported, told in a box and logged.
    int (*startup_failure)(int& argc, char** argv, const std::optional<ErrorInfo>& error);
    // The collection folders could not be created: told in a box.
    int (*folder_failure)(int& argc, char** argv, const QString& folder);
};

inline constexpr int kGuiEntryAbi = 1;

} // namespace velloria

extern "C" const velloria::GuiEntry* velloria_gui_entry();

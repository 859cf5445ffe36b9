/*
 * Sets up the program's log outputs: a rotating file, plus the console in a development build.
 * Each output is tried on its own, so a failed file still leaves a development build with its
 * console, while a packaged program is left with none and gets false.
 */
#include "core/set_logging.h"

#include "core/path_utils.h"
#include "log/log_outputs.h"
#include "log/logging.h"

#include <cstdio>

namespace velloria {

bool InitLogging(const QString& log_file, int max_mb, int backup_count, bool announce)
{
    const bool packaged = isBundle();
    const QString path = log_file.isEmpty() ? get_log_path() + QStringLiteral("/app.log") : log_file;

    logging::clear_outputs();
    logging::set_threshold(LogLevel::Info);

    std::vector<std::shared_ptr<LogOutput>> outputs;
    QStringList names;

    try {
        // Widened before multiplying: 4096 MB is 4294967296 bytes, too many for a 32-bit int.
        auto file = std::make_shared<RotatingFileOutput>(path, qint64(max_mb) * 1024 * 1024, backup_count);
        // The constructor only records a failed open, so it is turned into an exception here.
        if (!file->is_open())
            throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file->error()).toStdString());
        outputs.push_back(file);
        names << QStringLiteral("rotating log file");
    } catch (const std::exception& e) {
        std::printf("[Logging Error] File handler failed: %s\n", e.what());
        std::fflush(stdout);
    }

    if (!packaged) {
        try {
            outputs.push_back(std::make_shared<ConsoleOutput>(stdout));
            names << QStringLiteral("console output");
        } catch (const std::exception& e) {
            std::printf("[Logging Error] Console handler failed: %s\n", e.what());
            std::fflush(stdout);
        }
    }

    // Read before the move below, which empties the vector.
    const bool ok = !outputs.empty();
    logging::set_outputs(std::move(outputs));
    if (!ok)
        log_error(QStringLiteral("Logging setup failed \u2014 no handlers added!"));
    else if (announce)
        log_info(QStringLiteral("Logging initialized with: %1").arg(names.join(QStringLiteral(", "))));
    return ok;
}

} // namespace velloria

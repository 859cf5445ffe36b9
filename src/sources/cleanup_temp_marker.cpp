/*
 * Deletes the temporary download marker if there is one and logs the outcome. Errors end in the
 * log and never reach the caller, which gets no result. The file system calls report through an
 * error code, while the surrounding try catches what the other steps may throw.
 */
#include "sources/cleanup_temp_marker.h"

#include "core/path_utils.h"
#include "log/logging.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace velloria {

void cleanup_temp_marker()
{
    // Declared outside the try so that the handlers can name the file; it is still empty if the
    // exception came before the assignment.
    QString path;
    try {
        log_debug(QStringLiteral("Cleaning up temporary download marker"));
        path = TMP_DOWNLOAD_FILE();
        const std::filesystem::path marker(QFile::encodeName(path).toStdString());
        std::error_code ec;
        // Does not follow links, so a link whose target is missing still counts as present, and
        // remove() deletes the link itself.
        const std::filesystem::file_status status = std::filesystem::symlink_status(marker, ec);
        if (ec || !std::filesystem::exists(status)) {
            log_debug(QStringLiteral("No temporary download marker found to clean up"));
            return;
        }
        const auto size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(marker, ec) : 0;
        // On failure file_size returns the largest possible value, so the log shows 0 instead.
        log_debug(QStringLiteral("Temporary download marker: %1 (%2 bytes)").arg(path).arg(ec ? 0 : size));
        ec.clear();
        // Returns false without an error when nothing was there, which happens if the marker
        // disappears after the status check.
        const bool removed = std::filesystem::remove(marker, ec);
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
            log_error(QStringLiteral("Permission error removing temporary marker: %1 - File: %2")
                          .arg(QString::fromStdString(ec.message()), path));
        } else if (ec == std::errc::no_such_file_or_directory || (!ec && !removed)) {
            log_debug(QStringLiteral("Temporary marker already removed by another process"));
        } else if (ec) {
            log_error(QStringLiteral("Unexpected error removing temporary marker: %1 - File: %2")
                          .arg(QString::fromStdString(ec.message()), path),
                      QStringLiteral("error code %1").arg(ec.value()));
        } else {
            log_info(QStringLiteral("Temporary download marker removed successfully"));
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Unexpected error removing temporary marker: %1 - File: %2")
                      .arg(QString::fromUtf8(e.what()), path),
                  QStringLiteral("exception"));
    } catch (...) {
        log_error(QStringLiteral("Unexpected error removing temporary marker: unknown error - File: %1").arg(path));
    }
}

} // namespace velloria

#pragma once

#include "core/exit_request.h"
#include "log/error_hook.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QApplication;
class QLockFile;

namespace velloria {

// The whole start-up sequence and event loop; the result is the process exit status. Decides
// first, with no more than the core, whether this start relays its command line or is the
// primary; only a primary goes on into the GUI part (run_primary).
int run_velloria(int argc, char** argv);

// The start-up of a primary from the application object on, given the lock the decision took
// (none when the lock's folder cannot be trusted).
int run_primary(int& argc, char** argv, std::unique_ptr<QLockFile> lock);

// A failure that escaped the start before any window existed: reported (context "startup"),
// told in an "Unexpected Error" box and logged. Answers the exit status.
int startup_failure(int& argc, char** argv, const std::optional<ErrorInfo>& error);
// The collection folders could not be created: said on standard error and in a box; status 1.
int collection_folder_failure(int& argc, char** argv, const QString& folder);

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
// std::terminate's handler: logs and reports the failure that ends the process.
[[noreturn]] void terminate_hook();

// Last stop for a failure that escaped a slot, an event handler or a timer callback.
void global_exception_hook(const std::optional<ErrorInfo>& error);

bool load_stylesheet(QApplication& app, const QString& path);

// A letter that begins the text or follows a non-letter becomes upper case, any other lower case.
QString title_case(const QString& text);

} // namespace velloria

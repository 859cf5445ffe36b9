#pragma once

#include "core/exit_request.h"
#include "log/error_hook.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class QApplication;

namespace velloria {

// The whole start-up sequence and event loop; the result is the process exit status.
int run_velloria(int argc, char** argv);

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Last stop for a failure that escaped a slot, an event handler or a timer callback.
void global_exception_hook(const std::optional<ErrorInfo>& error);

bool load_stylesheet(QApplication& app, const QString& path);

// A letter that begins the text or follows a non-letter becomes upper case, any other lower case.
QString title_case(const QString& text);

} // namespace velloria

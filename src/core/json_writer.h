#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace velloria {

// Compact JSON text written in the order the caller gives (QJsonObject sorts its members).
enum class JsonText {
    Utf8,         // characters outside ASCII kept as UTF-8
    AsciiEscaped, // everything outside printable ASCII as \u escapes (UTF-16 units)
};

void append_json_string(QByteArray& out, const QString& text, JsonText mode);
// Nesting deeper than 64 levels is written as null.
void append_json_value(QByteArray& out, const QJsonValue& value, JsonText mode, int depth = 0);

} // namespace velloria

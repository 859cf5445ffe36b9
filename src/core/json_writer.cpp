/*
 * Appends JSON text to a byte array without whitespace between tokens. The value writer switches
 * on the type of a value and calls itself for array elements and object members, passing strings
 * and member names to the string writer. Both append to the same buffer and report no failure, so
 * a value with no JSON form becomes null instead.
 */
#include "core/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace velloria {

namespace {

const char kHex[] = "0123456789abcdef";

void append_unicode_escape(QByteArray& out, char16_t u)
{
    out += "\\u";
    out += kHex[(u >> 12) & 0xf];
    out += kHex[(u >> 8) & 0xf];
    out += kHex[(u >> 4) & 0xf];
    out += kHex[u & 0xf];
}

// The escapes every JSON text needs; answers false for characters written some other way.
bool append_short_escape(QByteArray& out, char16_t u)
{
    switch (u) {
    case u'"': out += "\\\""; return true;
    case u'\\': out += "\\\\"; return true;
    case u'\n': out += "\\n"; return true;
    case u'\r': out += "\\r"; return true;
    case u'\t': out += "\\t"; return true;
    case u'\b': out += "\\b"; return true;
    case u'\f': out += "\\f"; return true;
    default: return false;
    }
}

} // namespace

void append_json_string(QByteArray& out, const QString& text, JsonText mode)
{
    out += '"';
    if (mode == JsonText::AsciiEscaped) {
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            if (append_short_escape(out, u))
                continue;
            if (u >= 0x20 && u < 0x7f)
                out += static_cast<char>(u);
            else
                append_unicode_escape(out, u);
        }
    } else {
        // This works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or
        // above, so none can match an escape or the control range, and they pass through
        // unchanged.
        for (const char ch : text.toUtf8()) {
            const auto c = static_cast<unsigned char>(ch);
            if (append_short_escape(out, c))
                continue;
            if (c < 0x20)
                append_unicode_escape(out, c);
            else
                out += ch;
        }
    }
    out += '"';
}

void append_json_value(QByteArray& out, const QJsonValue& value, JsonText mode, int depth)
{
    // Bounds the recursion. The test precedes the type switch, so even a plain number at depth 65
    // becomes null.
    if (depth > 64) {
        out += "null";
        return;
    }
    switch (value.type()) {
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; return;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has no NaN or infinity. Whole numbers below 2^53 in magnitude go through an
        // integer, so 3.0 gives 3 with no exponent; others get 17 significant digits, enough to
        // read back the same double.
        if (!std::isfinite(d))
            out += "null";
        else if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            out += QByteArray::number(static_cast<qint64>(d));
        else
            out += QByteArray::number(d, 'g', 17);
        return;
    }
    case QJsonValue::String: append_json_string(out, value.toString(), mode); return;
    case QJsonValue::Array: {
        out += '[';
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            append_json_value(out, array.at(i), mode, depth + 1);
        }
        out += ']';
        return;
    }
    case QJsonValue::Object: {
        out += '{';
        const QJsonObject object = value.toObject();
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            append_json_string(out, it.key(), mode);
            out += ':';
            append_json_value(out, it.value(), mode, depth + 1);
        }
        out += '}';
        return;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; return;
    }
}

} // namespace velloria

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>

namespace velloria::test {

// What the argv_dump helper recorded: its working directory, then its arguments.
struct ArgvDump {
    QString cwd;
    QStringList arguments;
};

// Waits (bounded) for the helper's file to appear and reads it.
inline std::optional<ArgvDump> read_argv_dump(const QString& path, int timeout_ms = 10000)
{
    if (!QTest::qWaitFor([&] { return QFile::exists(path); }, timeout_ms))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> fields = file.readAll().split('\0');
    if (fields.isEmpty())
        return std::nullopt;
    fields.removeLast(); // after the last terminator
    ArgvDump dump;
    dump.cwd = QString::fromUtf8(fields.value(0));
    for (qsizetype i = 1; i < fields.size(); ++i)
        dump.arguments << QString::fromUtf8(fields.at(i));
    return dump;
}

} // namespace velloria::test

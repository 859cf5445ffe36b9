#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Where the fake weebp tool and the stand-in player keep what they record for the tests.
inline QString state_dir()
{
    return qEnvironmentVariable("VELLORIA_FAKE_WEEBP_DIR");
}

inline void append_line(const QString& file, const QByteArray& line)
{
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(line + '\n'); // one write per line, so concurrent writers do not interleave
}

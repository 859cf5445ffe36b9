#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace velloria::test {

// The gsettings program run by a test itself, always with the installed schemas (a test may
// point the code under test at other ones). Answers its output, trimmed.
inline QString gsettings(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("gsettings"), args);
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace velloria::test

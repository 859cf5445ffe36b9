#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace velloria::test {

// A private copy of the development layout (executable, marker, shipped data, logs/), so a
// test's instances write their own log and never meet another test's.
class AppTree {
public:
    explicit AppTree(const QString& name = QStringLiteral("app"));
    // A copy of another layout, such as an earlier build's, for side-by-side comparisons.
    AppTree(const QString& name, const QString& layout);

    QString root() const { return m_root; }
    QString executable() const;
    QString log_file() const;
    QString read_log() const;

    // Waits until the log holds the text (polling, bounded).
    bool wait_for_log(const QString& text, int timeout_ms = 15000) const;

private:
    QString m_root;
};

} // namespace velloria::test

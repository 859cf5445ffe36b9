/*
 * Builds a throwaway copy of an application layout in a temporary directory, from the development
 * tree or from a given one. The constructor does all the copying, and the remaining methods only
 * derive paths from that root or read the log below it, so they need no running instance.
 */
#include "support/app_tree.h"

#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace velloria::test {

namespace {

void copy_tree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + QLatin1Char('/') + info.fileName();
        if (info.isDir()) {
            // Skipped at every depth, so old log lines cannot satisfy wait_for_log(); the
            // constructor makes an empty logs directory afterwards.
            if (info.fileName() != QLatin1String("logs"))
                copy_tree(path, target);
        } else {
            QFile::copy(path, target);
        }
    }
}

} // namespace

AppTree::AppTree(const QString& name) : AppTree(name, dev_root()) {}

AppTree::AppTree(const QString& name, const QString& layout) : m_root(make_temp_dir(name))
{
    copy_tree(layout, m_root);
    QDir().mkpath(m_root + QStringLiteral("/logs"));
}

QString AppTree::executable() const
{
    return m_root + QStringLiteral("/velloria");
}

QString AppTree::log_file() const
{
    return m_root + QStringLiteral("/logs/app.log");
}

QString AppTree::read_log() const
{
    QFile f(log_file());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

bool AppTree::wait_for_log(const QString& text, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        if (read_log().contains(text))
            return true;
        QThread::msleep(20);
    }
    // One last look, for text that arrived during the final sleep.
    return read_log().contains(text);
}

} // namespace velloria::test

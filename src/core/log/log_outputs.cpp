/*
 * Turns log messages into text lines and writes them to a size-limited file with numbered backups,
 * or in colour to a C stream. Both write() methods build the UTF-8 line first and take the mutex
 * only for the output itself, so lines from several threads stay whole.
 */
#include "core/log/log_outputs.h"

#include <QFileInfo>

namespace velloria {

namespace {

const char* colour_code(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "36";
    case LogLevel::Info: return "32";
    case LogLevel::Warning: return "33";
    case LogLevel::Error: return "31";
    case LogLevel::Critical: return "1;31";
    }
    return "0";
}

// Folder and last suffix go: "src/core/path_utils.cpp" gives "path_utils".
QString source_base_name(const char* file)
{
    return QFileInfo(QString::fromUtf8(file)).completeBaseName();
}

}  // namespace

QString format_file_line(LogLevel level, const QString& message)
{
    // One arg() call fills all the slots together, so a "%1" inside the message stays as written.
    return QStringLiteral("[%1][%2] -> %3").arg(format_log_time(), QLatin1String(log_level_name(level)), message);
}

QString format_console_line(LogLevel level, const QString& message, const std::source_location& where)
{
    return QStringLiteral("[%1][%2][%3:%4] -> %5")
        .arg(format_log_time(), QLatin1String(log_level_name(level)), source_base_name(where.file_name()),
             QString::number(where.line()), message);
}

RotatingFileOutput::RotatingFileOutput(const QString& path, qint64 max_bytes, int backup_count)
    : m_path(path), m_max_bytes(max_bytes), m_backup_count(backup_count), m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        m_error = m_file.errorString();
}

RotatingFileOutput::~RotatingFileOutput()
{
    std::lock_guard lock(m_mutex);
    m_file.close();
}

// Runs with m_mutex already held by write(). With three backups, ".3" is deleted, ".2" becomes
// ".3", ".1" becomes ".2" and the log becomes ".1". Going from the highest number down matters
// because QFile::rename refuses an existing target. With no backups the log is just deleted.
void RotatingFileOutput::rotate()
{
    m_file.close();
    if (m_backup_count > 0) {
        QFile::remove(QStringLiteral("%1.%2").arg(m_path).arg(m_backup_count));
        for (int i = m_backup_count - 1; i >= 1; --i) {
            const QString from = QStringLiteral("%1.%2").arg(m_path).arg(i);
            if (QFile::exists(from))
                QFile::rename(from, QStringLiteral("%1.%2").arg(m_path).arg(i + 1));
        }
        QFile::rename(m_path, m_path + QStringLiteral(".1"));
    } else {
        QFile::remove(m_path);
    }
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        m_error = m_file.errorString();
}

void RotatingFileOutput::write(LogLevel level, const QString& message, const std::source_location&)
{
    QByteArray bytes = format_file_line(level, message).toUtf8();
    bytes.append('\n');
    std::lock_guard lock(m_mutex);
    if (!m_file.isOpen())
        return;
    // size() re-reads the length, so lines that another instance appended count too.
    const qint64 size = m_file.size();
    // A limit of 0 turns rotation off, and an empty file never rotates, so a line longer than the
    // limit is still written. With a limit of 1000, 900 bytes plus a 100-byte line rotates first.
    if (m_max_bytes > 0 && size > 0 && size + bytes.size() >= m_max_bytes) {
        rotate();
        if (!m_file.isOpen())
            return;
    }
    m_file.write(bytes);
    m_file.flush();
}

ConsoleOutput::ConsoleOutput(std::FILE* stream) : m_stream(stream) {}

void ConsoleOutput::write(LogLevel level, const QString& message, const std::source_location& where)
{
    const QByteArray line = format_console_line(level, message, where).toUtf8();
    std::lock_guard lock(m_mutex);
    std::fprintf(m_stream, "\033[%sm%s\033[0m\n", colour_code(level), line.constData());
    std::fflush(m_stream);
}

}  // namespace velloria

#include "log/log_outputs.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace velloria {

namespace {

// Every instance appends to the one log. On Windows a QFile in Append mode only seeks to the end
// when it opens, so a second instance's lines overwrite the first's: a handle with append access
// alone makes every write go to the end of the file, whoever wrote last.
bool open_for_append(QFile& file)
{
#ifdef Q_OS_WIN
    const std::wstring name = QDir::toNativeSeparators(file.fileName()).toStdWString();
    HANDLE handle = CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return file.open(QIODevice::WriteOnly | QIODevice::Append);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    if (file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        return true;
    _close(fd);
    return false;
#else
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
#endif
}

// Holds an flock on the log folder for one scope: every writer of the folder's files, in this
// process or another, checks the size, turns the files over and appends under it. Without a
// folder descriptor it does nothing.
class FolderLock {
public:
    explicit FolderLock(int fd) : m_fd(fd)
    {
#ifdef Q_OS_UNIX
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
#endif
    }
    ~FolderLock()
    {
        release();
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    void release()
    {
#ifdef Q_OS_UNIX
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
#endif
        m_fd = -1;
    }

private:
    int m_fd;
};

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

QString source_base_name(const char* file)
{
    return QFileInfo(QString::fromUtf8(file)).completeBaseName();
}

} // namespace

QString format_file_line(LogLevel level, const QString& message)
{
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
    if (!open_for_append(m_file))
        m_error = m_file.errorString();
#ifdef Q_OS_UNIX
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    m_folder_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

RotatingFileOutput::~RotatingFileOutput()
{
    std::lock_guard lock(m_mutex);
    m_file.close();
#ifdef Q_OS_UNIX
    if (m_folder_fd >= 0)
        ::close(m_folder_fd);
#endif
}

bool RotatingFileOutput::moved_away() const
{
#ifdef Q_OS_UNIX
    if (!m_file.isOpen())
        return true;
    struct stat at_path {};
    struct stat ours {};
    if (::fstat(m_file.handle(), &ours) != 0)
        return true;
    if (::stat(QFile::encodeName(m_path).constData(), &at_path) != 0)
        return true;
    return at_path.st_dev != ours.st_dev || at_path.st_ino != ours.st_ino;
#else
    return false;
#endif
}

void RotatingFileOutput::reopen()
{
    m_file.close();
    m_file.setFileName(m_path);
    if (!open_for_append(m_file))
        m_error = m_file.errorString();
}

bool RotatingFileOutput::due(qint64 line_bytes)
{
    // size() asks the file itself, so lines that another process appended count too.
    const qint64 size = m_file.size();
    return m_max_bytes > 0 && size > 0 && size + line_bytes >= m_max_bytes;
}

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
    reopen();
}

void RotatingFileOutput::write(LogLevel level, const QString& message, const std::source_location&)
{
    QByteArray bytes = format_file_line(level, message).toUtf8();
    bytes.append('\n');
    std::lock_guard lock(m_mutex);
    if (!m_file.isOpen() && m_folder_fd < 0)
        return;
    // The size check and the write are one step under the exclusive lock: with a shared one, two
    // writers each found room for their line and together went past the limit.
    FolderLock exclusive(m_folder_fd);
    if (moved_away())
        reopen();
    if (m_file.isOpen() && due(bytes.size()))
        rotate();
    if (!m_file.isOpen())
        return;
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

} // namespace velloria

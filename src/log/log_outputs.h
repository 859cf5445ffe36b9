#pragma once

#include "log/logging.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <mutex>

namespace velloria {

// "[time][LEVEL] -> message" into a size-rotated UTF-8 file: app.log, app.log.1 (newest) .. app.log.N.
// Several processes may append to the same path (a second start writes its few lines there): the
// size that counts is that of the file now at the path, the files turn over under a lock on the
// log folder that all of them take, and a process whose file was moved away reopens the path.
class RotatingFileOutput : public LogOutput {
public:
    // Opens the file for appending; on failure error() holds the reason and the object is unusable.
    RotatingFileOutput(const QString& path, qint64 max_bytes, int backup_count);
    ~RotatingFileOutput() override;

    bool is_open() const { return m_file.isOpen(); }
    QString error() const { return m_error; }
    QString path() const { return m_path; }

    void write(LogLevel level, const QString& message, const std::source_location& where) override;

private:
    void rotate();
    bool due(qint64 line_bytes);
    bool moved_away() const;
    void reopen();

    std::mutex m_mutex;
    int m_folder_fd = -1;
    QString m_path;
    qint64 m_max_bytes;
    int m_backup_count;
    QFile m_file;
    QString m_error;
};

// Coloured "[time][LEVEL][file:line] -> message" on standard output (development mode).
class ConsoleOutput : public LogOutput {
public:
    explicit ConsoleOutput(std::FILE* stream = stdout);
    void write(LogLevel level, const QString& message, const std::source_location& where) override;

private:
    std::mutex m_mutex;
    std::FILE* m_stream;
};

QString format_file_line(LogLevel level, const QString& message);
QString format_console_line(LogLevel level, const QString& message, const std::source_location& where);

} // namespace velloria

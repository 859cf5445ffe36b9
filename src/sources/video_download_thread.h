#pragma once

#include "sources/download_worker.h"

namespace velloria {

// Fetches one video into `file_path` on its own thread.
class VideoDownloadThread : public DownloadWorker {
    Q_OBJECT

public:
    VideoDownloadThread(const QString& url, const QString& file_path, QObject* parent = nullptr);

    QString get_file_path() const { return file_path; }

protected:
    QString prepare_target() override;

private:
    QString file_path;
};

} // namespace velloria

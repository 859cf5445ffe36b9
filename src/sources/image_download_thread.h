#pragma once

#include "sources/download_worker.h"

#include <optional>

namespace velloria {

// Fetches one image on its own thread, into `download_path` or, without one, into a file of
// the saved-wallpapers folder named after `file_name` or the address.
class ImageDownloadThread : public DownloadWorker {
    Q_OBJECT

public:
    explicit ImageDownloadThread(const QString& url, const std::optional<QString>& download_path = std::nullopt,
                                 QObject* parent = nullptr);

    // Set after construction and before start().
    std::optional<QString> file_name;

    // The Windows-forbidden characters, both path separators and NUL become "_"; names that
    // would leave the folder or name a device are neutralised.
    static QString _get_safe_filename(const QString& filename);

    // Where the download goes, by the rules above (the folders are not made here).
    QString target_path() const;

protected:
    QString prepare_target() override;

private:
    std::optional<QString> download_path;
};

} // namespace velloria

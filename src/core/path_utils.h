#pragma once

#include "core/types.h"

#include <QString>

#include <optional>

namespace velloria {

// Where everything lives, fixed once per process.

bool isBundle();
// The running executable's absolute file name, known before the application object exists
// (a start through the URL protocol or the Run key has another current folder).
QString executable_file_path();
QString get_app_root();      // BASE_DIR
QString get_resource_root(); // RESOURCE_DIR
QString get_root_dir();      // ROOT_DIR: top of the development tree, last place for version.txt

QString get_collections_folder(); // created (with parents) when absent

const QString& COLLECTION_DIR();
const QString& FAVS_DIR();
const QString& SAVES_DIR();
const QString& SUPER_WALLPAPER_DIR();
const QString& TEMP_DIR();
const QString& TMP_DOWNLOAD_FILE();

// Creates the collection folders in their order. Answers false, with the folder and the
// reason in *error, when one cannot be made; the program cannot run without them.
bool ensure_collection_folders(QString* error = nullptr);

std::optional<QString> get_mpv_path();
std::optional<QString> get_weebp_path();
QString get_ffmpeg_path();
QString get_ffprobe_path();
QString get_style_path();
QString get_log_path();
QString playback_setting(); // resource root / bin / playback_settings.toml

QString get_app_version(const QString& default_version = QStringLiteral("0.0.0"));

QString get_folder_for_source(const QString& source_type);
QString get_folder_for_range(RangeTypes range_type);
QString get_folder_for_range(const QString& range_value);

bool open_folder_in_explorer(const QString& folder_path);
QString resource_path(const QString& relative_path);

// Name of the marker file the build puts beside a development executable.
inline constexpr const char* kDevTreeMarker = "velloria.devtree";

namespace path_testing {
// Replaces the roots computed from the executable's location; tests call it before first use.
void set_roots(const QString& app_root, const QString& resource_root, bool bundle);
// Forgets the cached version so the next get_app_version reads the files again.
void reset_version_cache();
} // namespace path_testing

} // namespace velloria

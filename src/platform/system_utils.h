#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace velloria {

// One monitor as the enumeration reports it. "primary" marks index 0, not the system's flag.
struct MonitorInfo {
    int monitor_index = 0;
    std::pair<int, int> position{0, 0};
    std::pair<int, int> size{0, 0};
    std::pair<int, int> dpi{96, 96};
    double ui_scale = 1.0;
    bool primary = false;
};

std::vector<MonitorInfo> get_monitors_info();
std::pair<int, int> get_monitor_dpi_from_point(int x, int y);
// (1920, 1080) when there is no application object or no primary screen.
std::pair<int, int> get_primary_screen_dimensions();
QString get_windows_version();
QString current_system_locale();
// An empty host or a negative port means the configured connectivity target, which is a
// public resolver (8.8.8.8:53) unless set_connectivity_target changed it (tests use loopback).
bool is_connected_to_internet(const QString& host = {}, int port = -1, double timeout_seconds = 3.0);
void set_connectivity_target(const QString& host, int port);
std::pair<QString, int> connectivity_target();
std::optional<QString> which(const QString& cmd);
QString gen_name_from_url(const QString& url);
QString get_file_extension_from_url(const QString& url);

} // namespace velloria

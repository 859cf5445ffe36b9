#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace velloria {

class VelloriaApp;

// The drop area shown inside the window's upload area.
class EnhancedDragDropWidget : public QWidget {
    Q_OBJECT

public:
    explicit EnhancedDragDropWidget(VelloriaApp* parent);

    // The file dropped or browsed and not yet applied or reset.
    std::optional<QString> dropped_file_path;

    void update_language();
};

} // namespace velloria

#include "ui/enhanced_drag_drop_widget.h"

#include "ui/velloria_app.h"

namespace velloria {

// UNFINISHED: the drop area's content, drag and drop arrive with the apply flows.
EnhancedDragDropWidget::EnhancedDragDropWidget(VelloriaApp* parent) : QWidget(parent) {}

void EnhancedDragDropWidget::update_language() {}

} // namespace velloria

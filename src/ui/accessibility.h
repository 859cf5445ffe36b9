#pragma once

#include <QStringList>

class QWidget;

namespace velloria {

class LanguageController;

// What assistive technology (screen readers, AT-SPI) and the keyboard get of the window.
namespace accessibility {

// The window's controls by object name, in reading order: the tab order follows it.
const QStringList& control_names();

// Sets every control's accessible name and description from the keys
// "accessibility.<objectName>.name" and ".description" of the current language. A widget
// without a name key is named by its visible text: the log-in and start buttons, whose text
// changes with their state, the user name and the status line, whose text is their content.
void update_accessible_texts(QWidget* window, const LanguageController& lang);

// Puts every control into the tab order, in reading order. The labels that act on a click
// (the logo, the user name) and the drop area take the focus too, and Enter or Space acts on
// them as a click does.
void set_up_keyboard_reach(QWidget* window);

} // namespace accessibility

} // namespace velloria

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
// "accessibility.<objectName>.name" and ".description" of the current language. Only the
// controls that show no text of their own have a name key (the logo, the fields, the drop area);
// every other control is named by what it shows, so that the spoken name is the visible one.
void update_accessible_texts(QWidget* window, const LanguageController& lang);

// Puts every control into the tab order, in reading order. The labels that act on a click
// (the logo, the user name) and the drop area take the focus too, and Enter or Space acts on
// them as a click does.
void set_up_keyboard_reach(QWidget* window);

} // namespace accessibility

} // namespace velloria

#pragma once

#include <QIcon>
#include <QString>

class QAbstractButton;

namespace velloria {

// The icon of a button in its "class": the blue variant for "primary".
QIcon make_button_icon(const QString& icon_name, const QString& class_name = QStringLiteral("primary"));
// Sets a button's "class" and re-polishes it, rebuilding its icon from "icon_name"; a button
// already in that class is left as it is.
void set_button_class(QAbstractButton* button, const QString& class_name);

} // namespace velloria

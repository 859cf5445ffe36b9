#include "ui/button_style.h"

#include <QAbstractButton>
#include <QStyle>
#include <QVariant>

namespace velloria {

QIcon make_button_icon(const QString& icon_name, const QString& class_name)
{
    const QString path = class_name == QLatin1String("primary")
                             ? QStringLiteral(":/icons/icons/%1_blue.png").arg(icon_name)
                             : QStringLiteral(":/icons/icons/%1.png").arg(icon_name);
    QIcon icon;
    icon.addFile(path, QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

void set_button_class(QAbstractButton* button, const QString& class_name)
{
    if (!button)
        return;
    button->setProperty("class", class_name);
    const QString icon_name = button->property("icon_name").toString();
    if (!icon_name.isEmpty())
        button->setIcon(make_button_icon(icon_name, class_name));
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

} // namespace velloria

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
    // The form gives each of its buttons the icon of the class it names, and they change class
    // only here: unchanged, there is nothing to reload or re-polish.
    if (button->property("class").toString() == class_name)
        return;
    button->setProperty("class", class_name);
    const QString icon_name = button->property("icon_name").toString();
    if (!icon_name.isEmpty())
        button->setIcon(make_button_icon(icon_name, class_name));
    // One never polished yet is polished with its new class when it is first shown.
    if (button->testAttribute(Qt::WA_WState_Polished)) {
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    button->update();
}

} // namespace velloria

// Second reference for a cold start: the window's own form with the shipped stylesheet, built and
// mapped by a bare Qt Widgets program with nothing else of the program: what showing this window
// costs at all. Argument: the shipped stylesheet.
#include "ui_main_window.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QPainter>
#include <QSvgRenderer>

void velloria_init_icon_resources()
{
    Q_INIT_RESOURCE(velloria_icons);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    velloria_init_icon_resources();
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/icons/icon.ico")));
    if (argc > 1) {
        QFile style(QString::fromLocal8Bit(argv[1]));
        if (style.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(style.readAll()));
    }
    QMainWindow window;
    Ui::MainWindow form;
    form.setupUi(&window);
    // The logo is the window's to draw, from its vector source at the login row's height.
    QSvgRenderer logo(QStringLiteral(":/icons/icons/logo_biale.svg"));
    QPixmap picture(188, 36);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    logo.render(&painter);
    painter.end();
    form.logoLabel->setPixmap(picture);
    window.show();
    return app.exec();
}

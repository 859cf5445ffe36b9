// Second reference for a cold start: the window's own form with the shipped stylesheet, built and
// mapped by a bare Qt Widgets program with nothing else of the program: what showing this window
// costs at all. Argument: the shipped stylesheet.
#include "ui_main_window.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMainWindow>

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
    window.show();
    return app.exec();
}

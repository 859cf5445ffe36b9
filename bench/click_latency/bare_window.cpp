// Reference for a cold start: a bare Qt Widgets program that maps one window and waits.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(900, 640);
    window.setWindowTitle(QStringLiteral("bare"));
    window.show();
    return app.exec();
}

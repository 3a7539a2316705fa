// Program entry: starts the application and its main window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Strovia"));
    window.setFixedSize(700, 459);
    window.show();
    return app.exec();
}

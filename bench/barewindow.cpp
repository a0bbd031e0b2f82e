// The toolkit's floor for a start: a Qt Widgets window with one button and
// nothing else, titled "Bare Qt", built against the same Qt as the program.
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt"));
    window.setCentralWidget(new QPushButton(QStringLiteral("Start"), &window));
    window.resize(400, 300);
    window.show();
    return app.exec();
}

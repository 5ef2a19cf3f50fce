// The yardsticks for startup_bench: a bare Qt window of a given size, shown
// at once with nothing else made; or, with "menu", the same window with a
// menu bar of the main window's three commands, which is what any window
// that shows text pays for fonts.
//   startup_bare_window WIDTHxHEIGHT [menu]
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList size = QString::fromLocal8Bit(argc > 1 ? argv[1] : "375x84").split(u'x');
    QMainWindow window;
    if (argc > 2 && qstrcmp(argv[2], "menu") == 0) {
        QMenuBar *bar = window.menuBar();
        bar->setNativeMenuBar(false);
        for (const char *text : {"Открыть таблицу", "Открыть запрос", "О авторе..."})
            bar->addAction(QString::fromUtf8(text));
    }
    window.setFixedSize(size.value(0).toInt(), size.value(1).toInt());
    window.show();
    return app.exec();
}

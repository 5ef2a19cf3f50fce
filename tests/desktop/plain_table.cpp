// A plain Qt table for the screen reader test: the rows of a tab-separated
// file under two titles, in a window of its own. What a screen reader says
// over it is what it says over any Qt table, so a change in the reader's
// habits shows here as well as over the program's grids.
#include <QApplication>
#include <QFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: plain_table ROWS.tsv (title, title, then one row a line)\n";
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream(stderr) << "plain_table: cannot read " << file.fileName() << ": " << file.errorString() << '\n';
        return 2;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    const QStringList titles = in.readLine().split(QLatin1Char('\t'));
    QStandardItemModel model(0, int(titles.size()));
    model.setHorizontalHeaderLabels(titles);
    while (!in.atEnd()) {
        QList<QStandardItem *> row;
        for (const QString &value : in.readLine().split(QLatin1Char('\t')))
            row << new QStandardItem(value);
        model.appendRow(row);
    }
    // A window around the table, as in the program: a reader hears a
    // window become active, not a table.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Простая таблица"));
    auto *view = new QTableView(&window);
    (new QVBoxLayout(&window))->addWidget(view);
    view->setModel(&model);
    view->setCurrentIndex(model.index(0, 0));
    window.resize(600, 400);
    window.show();
    view->setFocus();
    return app.exec();
}

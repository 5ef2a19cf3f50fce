#pragma once
// A shown window with a grid and a navigator on one dataset of a real
// SQLite file, and key helpers that type into whatever has the focus.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "db/fixture.h"
#include "ui/boxes.h"

#include "platform/db/dataset/datasource.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/gridmenu.h"

// A fresh database made by `schema`, with its data-link file, and the
// Russian date settings the cases are written in.
inline std::unique_ptr<DbFixture> databaseWith(const char *schema)
{
    auto fx = std::make_unique<DbFixture>();
    fx->sql(QString::fromUtf8(schema));
    fx->writeStandardDataLink();
    rtl::setFormatSettings(russianSettings());
    return fx;
}

struct DataWindow {
    NamedDataset ds;
    db::TDataSource source;
    QWidget window;
    QLineEdit *before = new QLineEdit;
    ui::TDBNavigator *nav = new ui::TDBNavigator;
    ui::TDBGrid *grid = new ui::TDBGrid;
    ui::TDBGridMenu *menu = new ui::TDBGridMenu(grid); // as the windows build it
    QLineEdit *after = new QLineEdit;

    DataWindow()
    {
        before->setObjectName(QStringLiteral("Edit1"));
        nav->setObjectName(QStringLiteral("DBNavigator1"));
        grid->setObjectName(QStringLiteral("DBGrid1"));
        after->setObjectName(QStringLiteral("Edit2"));
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(nav);
        layout->addWidget(grid, 1);
        layout->addWidget(after);
        source.setDataSet(&ds.table);
        grid->setDataSource(&source);
        nav->setDataSource(&source);
        window.resize(640, 420);
    }

    // Opens the table and shows the window with the grid focused.
    bool open(const QString &table)
    {
        ds.open(table);
        window.show();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        grid->setFocus(Qt::OtherFocusReason);
        return QApplication::focusWidget() == grid;
    }

    db::DataSetState state() const { return ds.table.state(); }
    QString editorText() const { return grid->inplaceEditor() ? grid->inplaceEditor()->text() : QStringLiteral("<no editor>"); }
    QString currentText(int column) const { return grid->cellText(column, grid->currentRow()); }

    void clickCell(int column, int row)
    {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(column, row).center());
    }
};

inline QWidget *focusWidget()
{
    return QApplication::focusWidget();
}

inline void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget *w = QApplication::focusWidget();
    QVERIFY2(w, "nothing has the focus");
    QTest::keyClick(w, key, mods);
}

// Types each character into the widget that has the focus at that moment:
// the first one may open the cell editor, which takes the rest.
inline void typeText(const QString &text)
{
    for (const QChar ch : text) {
        QWidget *w = QApplication::focusWidget();
        QVERIFY2(w, "nothing has the focus");
        const int key = ch.isLetter() ? int(ch.toUpper().unicode()) : int(ch.unicode());
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &up);
    }
}

// Keys named in test tables: "Down", "Shift+Tab", "Ctrl+End", ...
inline void pressNamed(const QString &name)
{
    const QKeySequence seq = QKeySequence::fromString(name);
    QVERIFY2(!seq.isEmpty(), qPrintable(name));
    const QKeyCombination k = seq[0];
    Qt::Key key = k.key();
    Qt::KeyboardModifiers mods = k.keyboardModifiers();
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        mods |= Qt::ShiftModifier;
    }
    press(key, mods);
}

/*
 * Lets the user browse and edit one database table at a time, and opens the matching dialog for
 * adding a record. The click handlers pass a table name and caption to chooseTable, which reopens
 * the single dataset behind the grid, navigator and record label. Button1Click later reads the
 * name back from that dataset to pick the dialog, so the dataset's table name is the only record
 * of what is chosen. The names in the handlers and in the dialog list must therefore stay
 * identical.
 */
#include "Unit2.h"

#include "platform/db/dataset/datalink.h"
#include "platform/ui/gridmenu.h"
#include "platform/ui/guard.h"
#include "tables/addboss.h"
#include "tables/addbox.h"
#include "tables/addbrigads.h"
#include "tables/adddrivers.h"
#include "tables/addgruztrans.h"
#include "tables/addkatgpers.h"
#include "tables/addmasters.h"
#include "tables/addpasstrnsp.h"
#include "tables/addpersonal.h"
#include "tables/addremonts.h"

// Null until shell::createWindows makes the form.
TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent) : ui::TForm(parent)
{
    // Creates the controls that the rest of the constructor binds and connects, so nothing that
    // touches them can move above it.
    setupUi(this);

    DataSource1 = new db::TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    ADOConnection1 = new db::TADOConnection(this);
    ADOConnection1->setObjectName(QStringLiteral("ADOConnection1"));
    ADOConnection1->setConnectionString(QStringLiteral("FILE NAME=") + db::defaultDataLinkPath());
    ADOConnection1->setLoginPrompt(false);
    // Reports read through a connection of their own and other desks may be at work too, so this
    // one does not shut them out.
    ADOConnection1->setMode(db::ConnectMode::ShareDenyNone);
    ADOConnection1->setProvider(QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    ADOTable1 = new db::TADOTable(this);
    ADOTable1->setObjectName(QStringLiteral("ADOTable1"));
    ADOTable1->setConnection(ADOConnection1);
    // Set explicitly here, unlike in the reports window, which leaves its table on the default
    // cursor.
    ADOTable1->setCursorType(db::CursorType::Static);
    ADOTable1->setFollowsOthers(true); // other desks' changes reach the grid; reports stay snapshots
    DataSource1->setDataSet(ADOTable1);
    DataSource1->setAutoEdit(true);
    DBGrid1->setDataSource(DataSource1);
    new ui::TDBGridMenu(DBGrid1);
    DBNavigator1->setDataSource(DataSource1);
    Label1->setDataSource(DataSource1);

    ui::onClick(N2, this, &TForm2::N2Click);
    ui::onClick(N3, this, &TForm2::N3Click);
    ui::onClick(N4, this, &TForm2::N4Click);
    ui::onClick(N5, this, &TForm2::N5Click);
    ui::onClick(N6, this, &TForm2::N6Click);
    ui::onClick(N7, this, &TForm2::N7Click);
    ui::onClick(N8, this, &TForm2::N8Click);
    ui::onClick(N9, this, &TForm2::N9Click);
    ui::onClick(N10, this, &TForm2::N10Click);
    ui::onClick(N11, this, &TForm2::N11Click);
    ui::onClick(Button1, this, &TForm2::Button1Click);
    loaded();
}

TForm2::~TForm2()
{
    // The grid and navigator let go first; then the dataset closes (a
    // pending row is dropped) before its connection.
    DBGrid1->setDataSource(nullptr);
    DBNavigator1->setDataSource(nullptr);
    Label1->setDataSource(nullptr);
    // Explicit deletes are needed because QObject would remove these children in creation order,
    // which puts the connection before the dataset that uses it.
    delete ADOTable1;
    delete ADOConnection1;
    delete DataSource1;
}

// Shared by the ten table handlers. The order matters: the old table is closed, the new name is
// set, and the caption and button follow only after the open.
void TForm2::chooseTable(const QString &tableName, const QString &caption)
{
    ADOTable1->close();
    ADOTable1->setTableName(tableName);
    // "+" now opens this table's dialog, whether or not the open succeeds.
    Button1->setAccessibleDescription(
        QStringLiteral("Открывает окно «Добавить...» для записи в таблицу «%1»").arg(tableName));
    ADOTable1->open();
    setCaption(caption);
    // Reached only when open() returns normally; if it throws, the button keeps the state it had.
    Button1->setEnabled(true);
}

void TForm2::N2Click() { chooseTable(QStringLiteral("бригады"), QStringLiteral("Информация о бригадах")); }
void TForm2::N3Click() { chooseTable(QStringLiteral("водители"), QStringLiteral("Информация о водителях")); }
void TForm2::N4Click()
{
    chooseTable(QStringLiteral("грузовой транспорт"), QStringLiteral("Информация о грузовом транспорте"));
}
void TForm2::N5Click()
{
    chooseTable(QStringLiteral("категории персонала"), QStringLiteral("Информация о категориях персонала"));
}
void TForm2::N6Click() { chooseTable(QStringLiteral("мастера"), QStringLiteral("Информация о мастерах")); }
void TForm2::N7Click()
{
    chooseTable(QStringLiteral("начальники участков"), QStringLiteral("Информация о начальниках участков"));
}
void TForm2::N8Click()
{
    chooseTable(QStringLiteral("обслуживающий персонал"), QStringLiteral("Информация об обслуживающем персонаже"));
}
void TForm2::N9Click()
{
    chooseTable(QStringLiteral("объекты гаражного хозяйства"),
                QStringLiteral("Информация об объектах гаражного хозяйства"));
}
void TForm2::N10Click()
{
    chooseTable(QStringLiteral("пассажирский транспорт"), QStringLiteral("Информация о пассажирском транспорте"));
}
void TForm2::N11Click()
{
    chooseTable(QStringLiteral("ремонты"), QStringLiteral("Информация о ремонтах транспорта"));
}

// The list is built anew on each click, so it picks up the form pointers as they are then, not as
// they were when this window was constructed. For example, after N5Click the dataset's name is
// категории персонала, which matches the fourth entry and shows Form8.
void TForm2::Button1Click()
{
    const QString name = ADOTable1->tableName();
    // Exact code-unit comparison, in the order of the menu.
    const std::pair<const char16_t *, ui::TForm *> dialogs[] = {
        {u"бригады", Form5},
        {u"водители", Form6},
        {u"грузовой транспорт", Form7},
        {u"категории персонала", Form8},
        {u"мастера", Form9},
        {u"начальники участков", Form10},
        {u"обслуживающий персонал", Form11},
        {u"объекты гаражного хозяйства", Form12},
        {u"пассажирский транспорт", Form13},
        {u"ремонты", Form14},
    };
    // A name that matches no entry, including an empty one before any table is chosen, falls out
    // of the loop and opens nothing. A new table therefore needs an entry here as well as a click
    // handler.
    for (const auto &[table, dialog] : dialogs)
        if (name == QStringView(table)) {
            dialog->ShowModal();
            return;
        }
}

/*
 * Switches a single grid between fixed reports by reopening one dataset under another name. The
 * constructor links connection, table and data source, and the grid, navigator and record label
 * share that data source, so one reopen changes what they show together. The click handlers hold
 * nothing but a stored name and a caption, and pass both to chooseReport, which does the work. The
 * window keeps no record of the current report apart from the table's own name.
 */
#include "Unit4.h"

#include "platform/db/dataset/datalink.h"
#include "platform/ui/gridmenu.h"
#include "platform/ui/guard.h"

// Null until shell::createWindows makes the form.
TForm4 *Form4 = nullptr;

TForm4::TForm4(QWidget *parent) : ui::TForm(parent)
{
    // Comes first because the grid, navigator, label and click sources used below are pointers
    // that setupUi fills in.
    setupUi(this);

    // A connection of its own: rows saved in the tables window show here
    // only when a report is read again.
    ADOConnection1 = new db::TADOConnection(this);
    ADOConnection1->setObjectName(QStringLiteral("ADOConnection1"));
    // The tables window builds its string from the same default path, so both windows start from
    // one data-link file although their connections are separate.
    ADOConnection1->setConnectionString(QStringLiteral("FILE NAME=") + db::defaultDataLinkPath());
    ADOConnection1->setLoginPrompt(false);
    // The tables window can hold its own connection while a report is open, so this one asks for a
    // mode that denies nothing to other users.
    ADOConnection1->setMode(db::ConnectMode::ShareDenyNone);
    // Kept as stored; the data-link file names the real provider.
    ADOConnection1->setProvider(QStringLiteral("C:\\index.udl"));
    // The table keeps its default keyset cursor.
    ADOTable1 = new db::TADOTable(this);
    ADOTable1->setObjectName(QStringLiteral("ADOTable1"));
    // No table name is set and nothing is opened here; that waits for the first chooseReport.
    ADOTable1->setConnection(ADOConnection1);
    DataSource1 = new db::TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->setDataSet(ADOTable1);
    DataSource1->setAutoEdit(true);
    DBGrid1->setDataSource(DataSource1);
    new ui::TDBGridMenu(DBGrid1);
    DBNavigator1->setDataSource(DataSource1);
    Label1->setDataSource(DataSource1);

    ui::onClick(N3, this, &TForm4::N3Click);
    ui::onClick(N4, this, &TForm4::N4Click);
    ui::onClick(N5, this, &TForm4::N5Click);
    ui::onClick(N6, this, &TForm4::N6Click);
    ui::onClick(N7, this, &TForm4::N7Click);
    ui::onClick(N8, this, &TForm4::N8Click);
    ui::onClick(N9, this, &TForm4::N9Click);
    ui::onClick(N10, this, &TForm4::N10Click);
    ui::onClick(N11, this, &TForm4::N11Click);
    ui::onClick(N12, this, &TForm4::N12Click);
    ui::onClick(N13, this, &TForm4::N13Click);
    ui::onClick(N14, this, &TForm4::N14Click);
    ui::onClick(N15, this, &TForm4::N15Click);
    ui::onClick(N16, this, &TForm4::N16Click);
    ui::onClick(N17, this, &TForm4::N17Click);
    loaded();
}

TForm4::~TForm4()
{
    // The grid and navigator let go first; then the dataset closes (an
    // unsaved row is dropped) before its connection.
    DBGrid1->setDataSource(nullptr);
    DBNavigator1->setDataSource(nullptr);
    Label1->setDataSource(nullptr);
    // These are children of the form, but QObject would delete them only after this destructor,
    // and in creation order, connection first. Deleting them here gives the reverse order and also
    // takes them off the child list, so they are not deleted twice.
    delete DataSource1;
    delete ADOTable1;
    delete ADOConnection1;
}

// The caption changes only once the report has opened.
void TForm4::chooseReport(const QString &name, const QString &caption)
{
    // The old report is closed before the name changes. Choosing the report already on show takes
    // the same path, so it is read afresh.
    ADOTable1->close();
    ADOTable1->setTableName(name);
    ADOTable1->open();
    setCaption(caption);
}

void TForm4::N16Click()
{
    chooseReport(QStringLiteral("грузовой транспорт"),
                 QStringLiteral("Сведения об автопарке предприятия: грузовой транспорт"));
}
// The tables window opens this same table in its own N10Click, over its own connection.
void TForm4::N17Click()
{
    chooseReport(QStringLiteral("пассажирский транспорт"),
                 QStringLiteral("Сведения об автопарке предприятия: пассажирский транспорт"));
}
// From here to N15Click the query's number is one less than the handler's: N3Click opens Запрос2
// and N15Click opens Запрос14. Keep that offset in mind when matching a handler to its stored
// query.
void TForm4::N3Click()
{
    chooseReport(QStringLiteral("Запрос2"), QStringLiteral("Перечень и общее число водителей по предприятию"));
}
void TForm4::N4Click()
{
    chooseReport(QStringLiteral("Запрос3"), QStringLiteral("Распределение водителей по автомобилям"));
}
void TForm4::N5Click()
{
    chooseReport(QStringLiteral("Запрос4"),
                 QStringLiteral("Данные о распределении пассажирского автотранспорта по маршрутам"));
}
void TForm4::N6Click()
{
    chooseReport(QStringLiteral("Запрос5"), QStringLiteral("Сведения о пробеге автотранспорта"));
}
void TForm4::N7Click()
{
    chooseReport(QStringLiteral("Запрос6"),
                 QStringLiteral("Данные о числе ремонтов и их стоимости для автотранспорта определенной категории"));
}
void TForm4::N8Click()
{
    chooseReport(QStringLiteral("Запрос7"), QStringLiteral("Данные о подчиненности персонала"));
}
void TForm4::N9Click()
{
    chooseReport(QStringLiteral("Запрос8"), QStringLiteral("Сведения о гаражном хозяйстве"));
}
void TForm4::N10Click()
{
    chooseReport(QStringLiteral("Запрос9"), QStringLiteral("Данные о распределении автотранспорта на предприятии"));
}
void TForm4::N11Click()
{
    chooseReport(QStringLiteral("Запрос10"), QStringLiteral("Сведения о грузоперевозках"));
}
void TForm4::N12Click()
{
    chooseReport(QStringLiteral("Запрос11"), QStringLiteral("Данные о ремонтах"));
}
void TForm4::N13Click()
{
    chooseReport(QStringLiteral("Запрос12"), QStringLiteral("Сведения о полученной и списанной автотехники "));
}
void TForm4::N14Click()
{
    chooseReport(QStringLiteral("Запрос13"), QStringLiteral("Состав подчиненных "));
}
void TForm4::N15Click()
{
    chooseReport(QStringLiteral("Запрос14"), QStringLiteral("Данные о работах,"));
}

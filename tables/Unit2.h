#pragma once
// The tables window: one of the ten tables in a grid with a navigator, and
// "+" for the entry dialog of the open table.
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datasource.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/recordlabel.h"
#include "platform/ui/form.h"
#include "ui_Unit2.h"

class TForm2 : public ui::TForm, public Ui::TForm2 {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    void N2Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N7Click();
    void N8Click();
    void N9Click();
    void N10Click();
    void N11Click();
    void Button1Click();

    // Created after the layout, in this order; destroyed in reverse.
    db::TDataSource *DataSource1 = nullptr;
    db::TADOConnection *ADOConnection1 = nullptr;
    db::TADOTable *ADOTable1 = nullptr;

private:
    void chooseTable(const QString &tableName, const QString &caption);
};

extern TForm2 *Form2;

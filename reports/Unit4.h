#pragma once
// The reports window: one of fifteen fixed reports (stored queries and two
// vehicle tables) in a grid with a browse-only navigator.
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datasource.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/recordlabel.h"
#include "platform/ui/form.h"
#include "ui_Unit4.h"

class TForm4 : public ui::TForm, public Ui::TForm4 {
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);
    ~TForm4() override;

    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N7Click();
    void N8Click();
    void N9Click();
    void N10Click();
    void N11Click();
    void N12Click();
    void N13Click();
    void N14Click();
    void N15Click();
    void N16Click();
    void N17Click();

    // Created after the layout, in this order; destroyed in reverse.
    db::TADOConnection *ADOConnection1 = nullptr;
    db::TADOTable *ADOTable1 = nullptr;
    db::TDataSource *DataSource1 = nullptr;

private:
    void chooseReport(const QString &name, const QString &caption);
};

extern TForm4 *Form4;

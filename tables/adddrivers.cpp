/*
 * Sends one text input to ui::entryAdd for Form2's open table, which is "водители" when Form2
 * shows this dialog.
 */
#include "adddrivers.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm6 *Form6 = nullptr;

TForm6::TForm6(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm6::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm6::Button1Click()
{
    ui::entryAdd(this, Form2->ADOTable1, {{Edit1, ui::EntryKind::Text}});
}

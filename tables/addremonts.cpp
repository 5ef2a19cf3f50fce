/*
 * Collects a repair entry for "ремонты" and passes it to ui::entryAdd with Form2's open table.
 */
#include "addremonts.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm14 *Form14 = nullptr;

TForm14::TForm14(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm14::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm14::Button1Click()
{
    // Unlike the other entry dialogs this one starts with integers, three of them; the only text
    // is Edit4 and the only date Edit5.
    ui::entryAdd(this, Form2->ADOTable1,
                 {{Edit1, ui::EntryKind::Integer}, {Edit2, ui::EntryKind::Integer},
                  {Edit3, ui::EntryKind::Integer}, {Edit4, ui::EntryKind::Text},
                  {Edit5, ui::EntryKind::Date}, {Edit6, ui::EntryKind::Integer}});
}

/*
 * Supplies ui::entryAdd with a text and an integer for the table open in Form2, "мастера" when
 * this dialog is shown.
 */
#include "addmasters.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm9 *Form9 = nullptr;

TForm9::TForm9(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm9::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm9::Button1Click()
{
    ui::entryAdd(this, Form2->ADOTable1, {{Edit1, ui::EntryKind::Text}, {Edit2, ui::EntryKind::Integer}});
}

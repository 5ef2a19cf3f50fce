/*
 * Collects two texts and an integer for "бригады" and gives them to ui::entryAdd, which works on
 * the table Form2 has open.
 */
#include "addbrigads.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm5 *Form5 = nullptr;

TForm5::TForm5(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm5::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm5::Button1Click()
{
    ui::entryAdd(this, Form2->ADOTable1,
                 {{Edit1, ui::EntryKind::Text}, {Edit2, ui::EntryKind::Text},
                  {Edit3, ui::EntryKind::Integer}});
}

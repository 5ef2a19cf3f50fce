/*
 * Takes a text and two integers for "обслуживающий персонал"; the staff categories table is served
 * by TForm8 in addpersonal.cpp, not by this dialog.
 */
#include "addkatgpers.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm11 *Form11 = nullptr;

TForm11::TForm11(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm11::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm11::Button1Click()
{
    ui::entryAdd(this, Form2->ADOTable1,
                 {{Edit1, ui::EntryKind::Text}, {Edit2, ui::EntryKind::Integer},
                  {Edit3, ui::EntryKind::Integer}});
}

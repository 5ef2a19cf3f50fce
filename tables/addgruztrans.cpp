/*
 * Gathers seven inputs for "грузовой транспорт" and passes them to ui::entryAdd with Form2's open
 * table.
 */
#include "addgruztrans.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm7 *Form7 = nullptr;

TForm7::TForm7(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm7::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm7::Button1Click()
{
    // Edit4 and Edit5 are dates here, while the passenger dialog takes integers in those places,
    // so the lists are not interchangeable.
    ui::entryAdd(this, Form2->ADOTable1,
                 {{Edit1, ui::EntryKind::Text}, {Edit2, ui::EntryKind::Integer},
                  {Edit3, ui::EntryKind::Integer}, {Edit4, ui::EntryKind::Date},
                  {Edit5, ui::EntryKind::Date}, {Edit6, ui::EntryKind::Text},
                  {Edit7, ui::EntryKind::Integer}});
}

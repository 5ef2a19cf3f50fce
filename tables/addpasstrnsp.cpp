/*
 * Gathers seven inputs for "пассажирский транспорт" and passes them to ui::entryAdd with Form2's
 * open table.
 */
#include "addpasstrnsp.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm13 *Form13 = nullptr;

TForm13::TForm13(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm13::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm13::Button1Click()
{
    // Only Edit1 and Edit6 are text; the five others are integers, with no dates as in the freight
    // dialog.
    ui::entryAdd(this, Form2->ADOTable1,
                 {{Edit1, ui::EntryKind::Text}, {Edit2, ui::EntryKind::Integer},
                  {Edit3, ui::EntryKind::Integer}, {Edit4, ui::EntryKind::Integer},
                  {Edit5, ui::EntryKind::Integer}, {Edit6, ui::EntryKind::Text},
                  {Edit7, ui::EntryKind::Integer}});
}

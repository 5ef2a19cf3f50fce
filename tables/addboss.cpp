/*
 * Passes the one text input to ui::entryAdd for the table open in Form2, which shows this dialog
 * for "начальники участков".
 */
#include "addboss.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm10 *Form10 = nullptr;

TForm10::TForm10(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm10::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm10::Button1Click()
{
    ui::entryAdd(this, Form2->ADOTable1, {{Edit1, ui::EntryKind::Text}});
}

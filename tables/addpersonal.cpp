/*
 * Passes one text to ui::entryAdd for "категории персонала", the table Form2 has open when it
 * shows this dialog.
 */
#include "addpersonal.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm8 *Form8 = nullptr;

TForm8::TForm8(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm8::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm8::Button1Click()
{
    ui::entryAdd(this, Form2->ADOTable1, {{Edit1, ui::EntryKind::Text}});
}

/*
 * Adds an entry of a single text to the tables window's open table; Form2 brings this dialog up
 * for "объекты гаражного хозяйства".
 */
#include "addbox.h"

#include "platform/ui/entrydialog.h"
#include "platform/ui/guard.h"
#include "tables/Unit2.h"

TForm12 *Form12 = nullptr;

TForm12::TForm12(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(Button1, this, &TForm12::Button1Click);
    loaded();
    ui::prepareEntryDialog(this);
}

void TForm12::Button1Click()
{
    ui::entryAdd(this, Form2->ADOTable1, {{Edit1, ui::EntryKind::Text}});
}

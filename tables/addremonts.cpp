#include "addremonts.h"

TForm14 *Form14 = nullptr;

TForm14::TForm14(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

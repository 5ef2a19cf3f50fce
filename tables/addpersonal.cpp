#include "addpersonal.h"

TForm8 *Form8 = nullptr;

TForm8::TForm8(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

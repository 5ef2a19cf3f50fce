#include "addmasters.h"

TForm9 *Form9 = nullptr;

TForm9::TForm9(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

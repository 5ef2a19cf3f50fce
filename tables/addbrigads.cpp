#include "addbrigads.h"

TForm5 *Form5 = nullptr;

TForm5::TForm5(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

#include "addgruztrans.h"

TForm7 *Form7 = nullptr;

TForm7::TForm7(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

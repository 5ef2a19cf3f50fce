#include "addkatgpers.h"

TForm11 *Form11 = nullptr;

TForm11::TForm11(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

#include "adddrivers.h"

TForm6 *Form6 = nullptr;

TForm6::TForm6(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

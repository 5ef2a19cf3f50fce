#include "addbox.h"

TForm12 *Form12 = nullptr;

TForm12::TForm12(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

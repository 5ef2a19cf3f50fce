#include "addboss.h"

TForm10 *Form10 = nullptr;

TForm10::TForm10(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

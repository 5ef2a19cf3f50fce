#include "addpasstrnsp.h"

TForm13 *Form13 = nullptr;

TForm13::TForm13(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    loaded();
}

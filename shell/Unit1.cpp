/*
 * Turns the three main-menu commands into Show() calls on the tables, reports and about windows,
 * whose global pointers must be set before a command is clicked.
 */
#include "Unit1.h"

#include "platform/ui/guard.h"
#include "reports/Unit4.h"
#include "shell/Unit3.h"
#include "tables/Unit2.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : ui::TForm(parent)
{
    setupUi(this);
    ui::onClick(N1, this, &TForm1::N1Click);
    ui::onClick(N2, this, &TForm1::N2Click);
    ui::onClick(aboutauthor1, this, &TForm1::aboutauthor1Click);
    loaded();
}

void TForm1::N1Click()
{
    Form2->Show();
}

void TForm1::N2Click()
{
    Form4->Show();
}

void TForm1::aboutauthor1Click()
{
    Form3->Show();
}

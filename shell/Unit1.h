#pragma once
// The main window: three commands on its menu bar, nothing else.
#include "platform/ui/form.h"
#include "ui_Unit1.h"

class TForm1 : public ui::TForm, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    void N1Click();
    void N2Click();
    void aboutauthor1Click();
};

extern TForm1 *Form1;

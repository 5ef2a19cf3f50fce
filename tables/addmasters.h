#pragma once
// The entry dialog for masters.
#include "platform/ui/form.h"
#include "ui_addmasters.h"

class TForm9 : public ui::TForm, public Ui::TForm9 {
    Q_OBJECT
public:
    explicit TForm9(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm9 *Form9;

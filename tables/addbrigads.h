#pragma once
// The entry dialog for brigades.
#include "platform/ui/form.h"
#include "ui_addbrigads.h"

class TForm5 : public ui::TForm, public Ui::TForm5 {
    Q_OBJECT
public:
    explicit TForm5(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm5 *Form5;

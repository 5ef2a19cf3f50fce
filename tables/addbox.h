#pragma once
// The entry dialog for garage facilities.
#include "platform/ui/form.h"
#include "ui_addbox.h"

class TForm12 : public ui::TForm, public Ui::TForm12 {
    Q_OBJECT
public:
    explicit TForm12(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm12 *Form12;

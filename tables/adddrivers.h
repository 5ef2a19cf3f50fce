#pragma once
// The entry dialog for drivers.
#include "platform/ui/form.h"
#include "ui_adddrivers.h"

class TForm6 : public ui::TForm, public Ui::TForm6 {
    Q_OBJECT
public:
    explicit TForm6(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm6 *Form6;

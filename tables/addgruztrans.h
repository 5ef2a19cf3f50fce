#pragma once
// The entry dialog for freight vehicles.
#include "platform/ui/form.h"
#include "ui_addgruztrans.h"

class TForm7 : public ui::TForm, public Ui::TForm7 {
    Q_OBJECT
public:
    explicit TForm7(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm7 *Form7;

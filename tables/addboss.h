#pragma once
// The entry dialog for section chiefs.
#include "platform/ui/form.h"
#include "ui_addboss.h"

class TForm10 : public ui::TForm, public Ui::TForm10 {
    Q_OBJECT
public:
    explicit TForm10(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm10 *Form10;

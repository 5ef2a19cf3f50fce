#pragma once
// The entry dialog for staff categories.
#include "platform/ui/form.h"
#include "ui_addpersonal.h"

class TForm8 : public ui::TForm, public Ui::TForm8 {
    Q_OBJECT
public:
    explicit TForm8(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm8 *Form8;

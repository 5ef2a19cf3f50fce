#pragma once
// The entry dialog for service staff.
#include "platform/ui/form.h"
#include "ui_addkatgpers.h"

class TForm11 : public ui::TForm, public Ui::TForm11 {
    Q_OBJECT
public:
    explicit TForm11(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm11 *Form11;

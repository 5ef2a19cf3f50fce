#pragma once
// The entry dialog for repairs.
#include "platform/ui/form.h"
#include "ui_addremonts.h"

class TForm14 : public ui::TForm, public Ui::TForm14 {
    Q_OBJECT
public:
    explicit TForm14(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm14 *Form14;

#pragma once
// The entry dialog for passenger vehicles.
#include "platform/ui/form.h"
#include "ui_addpasstrnsp.h"

class TForm13 : public ui::TForm, public Ui::TForm13 {
    Q_OBJECT
public:
    explicit TForm13(QWidget *parent = nullptr);

    void Button1Click();
};

extern TForm13 *Form13;

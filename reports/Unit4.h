#pragma once
// The the reports window.
#include "platform/ui/form.h"
#include "ui_Unit4.h"

class TForm4 : public ui::TForm, public Ui::TForm4 {
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);
};

extern TForm4 *Form4;

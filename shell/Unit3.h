#pragma once
// The the about window.
#include "platform/ui/form.h"
#include "ui_Unit3.h"

class TForm3 : public ui::TForm, public Ui::TForm3 {
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);
};

extern TForm3 *Form3;

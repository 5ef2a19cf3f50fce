#pragma once
// The entry dialog for masters.
#include "platform/ui/form.h"
#include "ui_addmasters.h"

class TForm9 : public ui::TForm, public Ui::TForm9 {
    Q_OBJECT
public:
    explicit TForm9(QWidget *parent = nullptr);
};

extern TForm9 *Form9;

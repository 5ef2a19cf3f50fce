#pragma once
// The about window: the author's nickname and contacts beside the
// application icon, and one button that closes the window.
#include "platform/ui/form.h"
#include "ui_Unit3.h"

class TForm3 : public ui::TForm, public Ui::TForm3 {
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);

    void BitBtn1Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitLabels();
};

extern TForm3 *Form3;

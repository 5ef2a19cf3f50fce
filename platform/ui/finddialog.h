#pragma once
// The find window: modeless beside the grid's window, it asks the grid's
// dataset for the next matching row, which the engine finds. Its pattern and
// choices last while the program runs.
#include <QDialog>
#include <QPointer>

#include "platform/db/provider/provider.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace ui {

class TDBGrid;

class TFindDialog : public QDialog {
    Q_OBJECT
public:
    // The one find window of `grid`'s window, made on first use.
    static TFindDialog *forGrid(TDBGrid *grid);
    // Shows it with the keyboard in the pattern box.
    void showForGrid();
    // Finds the next row with the last pattern (F3); with none yet, opens.
    void findNext();

    QLineEdit *patternBox() const { return pattern_; }
    QComboBox *whereBox() const { return where_; }
    QComboBox *matchBox() const { return match_; }
    QCheckBox *caseBox() const { return case_; }
    QPushButton *findButton() const { return find_; }

protected:
    void reject() override;

private:
    explicit TFindDialog(TDBGrid *grid);
    void remember() const;

    QPointer<TDBGrid> grid_;
    QLineEdit *pattern_;
    QComboBox *where_, *match_;
    QCheckBox *case_;
    QPushButton *find_;
};

} // namespace ui

#pragma once
// What the ten record entry dialogs share: the behaviour of their boxes and
// button, and the one Add that writes a dialog's boxes into a new row.
#include <initializer_list>

class QLineEdit;

namespace db {
class TADOTable;
}

namespace ui {

class TForm;

enum class EntryKind { Text, Integer, Date };

// One dialog row: its box feeds the column whose ordinal is the row's
// number (the first row column 1, and so on).
struct EntryRow {
    QLineEdit *box;
    EntryKind kind;
};

// Call once while building a dialog: every box selects its whole text when
// it gets the focus other than by a left click, and is named for screen
// readers after the label whose buddy it is; Enter on a focused push
// button presses it, and nowhere else.
void prepareEntryDialog(TForm *dialog);

// Add: appends a row to `table` (a pending row of the grid is finished
// first), converts and assigns each row's box to its column, posts, and
// closes `dialog`. A failure leaves the dialog open and the new row pending
// with what was assigned; the next Add of the same dialog drops that row
// and starts again, unless the user has since changed it in the grid.
void entryAdd(TForm *dialog, db::TADOTable *table, std::initializer_list<EntryRow> rows);

} // namespace ui

#include "entrydialog.h"

#include <QDate>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <climits>

#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datasource.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/form.h"

namespace ui {

namespace {

// The boxes' and the button's keyboard and focus rules.
class EntryBehaviour final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (auto *box = qobject_cast<QLineEdit *>(watched))
            return boxEvent(box, event);
        if (auto *button = qobject_cast<QPushButton *>(watched))
            return buttonEvent(button, event);
        return false;
    }

private:
    bool boxEvent(QLineEdit *box, QEvent *event)
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            switch (static_cast<QFocusEvent *>(event)->reason()) {
            case Qt::MouseFocusReason:
                // Which button gave the focus is known only from the press
                // that follows.
                mouseFocused_ = box;
                break;
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
                // The box kept the focus; only its window was away.
                break;
            default:
                box->selectAll();
                break;
            }
            break;
        case QEvent::FocusOut:
            mouseFocused_ = nullptr;
            break;
        case QEvent::MouseButtonPress:
            if (mouseFocused_ == box) {
                mouseFocused_ = nullptr;
                if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton) {
                    // Let the press do its work first (a middle press moves
                    // the cursor), then select.
                    static_cast<QObject *>(box)->event(event);
                    box->selectAll();
                    return true;
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

    // A push button that is no default button still takes Enter while it
    // has the focus.
    static bool buttonEvent(QPushButton *button, QEvent *event)
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        button->click();
        return true;
    }

    QPointer<QLineEdit> mouseFocused_;
};

// Remembers the row that a failed Add left pending, for as long as it stays
// the dataset's pending row and the user has not changed it in the grid.
class LeftRow final : public QObject, public db::DataObserver {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LeftRow() override { forget(); }

    void watch(db::TADOTable *table)
    {
        forget();
        source_.setDataSet(table);
        source_.addObserver(this);
    }

    void forget()
    {
        source_.removeObserver(this);
        source_.setDataSet(nullptr);
    }

    bool pendingIn(const db::TADOTable *table) const
    {
        return table && source_.dataSet() == table && table->state() == db::DataSetState::Insert;
    }

    void dataEvent(db::DataEvent event, int) override
    {
        switch (event) {
        case db::DataEvent::ActiveChanged: // closed: the row is gone
        case db::DataEvent::LayoutChanged:
        case db::DataEvent::StateChanged:  // posted, cancelled or replaced
        case db::DataEvent::RecordChanged: // the user took the row over
            forget();
            break;
        default:
            break;
        }
    }

private:
    db::TDataSource source_;
};

LeftRow *leftRowOf(TForm *dialog)
{
    if (auto *left = dialog->findChild<LeftRow *>(QString(), Qt::FindDirectChildrenOnly))
        return left;
    return new LeftRow(dialog);
}

// A label is as wide as its caption in the font in use. Where that font is
// wider than the designed one, the label grows to the left, so the caption
// still ends where it was designed to, next to its box.
void fitToCaption(QLabel *label)
{
    const QRect designed = label->geometry();
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed <= designed.width())
        return;
    const int right = designed.x() + designed.width();
    const int left = qMax(0, right - needed);
    label->setGeometry(left, designed.y(), right - left, designed.height());
}

void assign(db::TADOTable *table, int ordinal, const EntryRow &row)
{
    const QString text = row.box->text();
    // Each text is converted before its column is looked up.
    switch (row.kind) {
    case EntryKind::Text:
        table->field(ordinal)->setAsString(text);
        break;
    case EntryKind::Integer: {
        const qint32 value = rtl::strToInt(text);
        table->field(ordinal)->setAsInteger(value);
        break;
    }
    case EntryKind::Date: {
        const QDate date = rtl::strToDate(text, rtl::formatSettings(), QDate::currentDate().year());
        table->field(ordinal)->setAsDate(date);
        break;
    }
    }
}

} // namespace

void prepareEntryDialog(TForm *dialog)
{
    auto *behaviour = new EntryBehaviour(dialog);
    for (QLineEdit *box : dialog->findChildren<QLineEdit *>()) {
        box->setMaxLength(INT_MAX);
        box->installEventFilter(behaviour);
    }
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        button->installEventFilter(behaviour);
        // The caption stays the Latin "add".
        button->setAccessibleDescription(QStringLiteral("Добавить запись"));
    }
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (QWidget *box = label->buddy(); box && box->accessibleName().isEmpty())
            box->setAccessibleName(label->text());
        fitToCaption(label);
    }
}

void entryAdd(TForm *dialog, db::TADOTable *table, std::initializer_list<EntryRow> rows)
{
    LeftRow *left = leftRowOf(dialog);
    if (left->pendingIn(table)) {
        // Text still being typed in the grid goes into the row first: if
        // there is any, the row is the user's now and is posted below.
        table->updateRecord();
        if (left->pendingIn(table))
            table->cancel();
    }
    left->forget();

    table->append();
    const auto leaveRow = [&] {
        if (table->state() == db::DataSetState::Insert)
            left->watch(table);
    };
    const EntryRow *failing = nullptr;
    try {
        int ordinal = 1;
        for (const EntryRow &row : rows) {
            failing = &row;
            assign(table, ordinal++, row);
        }
        failing = nullptr;
        table->post();
    } catch (rtl::Exception &e) {
        // With seven boxes the message alone does not tell which is wrong.
        if (failing)
            e.setPlace(QStringLiteral("Поле «%1»").arg(failing->box->accessibleName()));
        leaveRow();
        throw;
    } catch (...) {
        leaveRow();
        throw;
    }
    dialog->Close();
}

} // namespace ui

#include "entrydialog.moc"

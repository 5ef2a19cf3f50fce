/*
 * Draws a row of record buttons and turns presses on them into calls on the dataset behind a data
 * source. A mouse click, the space key and a screen reader's press action all end in the button's
 * clicked signal, whose handler runs the command under guarded() and then speaks where the dataset
 * stands. In the other direction, dataset events come in through dataEvent() and recompute which
 * buttons are enabled. The navigator holds the keyboard focus itself and remembers one focused
 * button; painting, key handling and the accessible views all read that shared state together with
 * the list of shown buttons.
 */
#include "dbnavigator.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/guard.h"
#include "platform/ui/msgbox.h"

namespace ui {

namespace {

// What a screen reader calls each button, in the order of the Button enum.
const char16_t *const kNames[] = {u"Первая запись",   u"Предыдущая запись", u"Следующая запись",
                                  u"Последняя запись", u"Вставить запись",   u"Удалить запись",
                                  u"Изменить запись",  u"Сохранить запись",  u"Отменить изменения",
                                  u"Обновить данные"};

// Gives the enum's own key names, so the text form of the button set is written and parsed from
// one source and follows the enum when a key is renamed.
QMetaEnum buttonEnum()
{
    return QMetaEnum::fromType<TDBNavigator::Button>();
}

// The glyphs, drawn in a square `box`.
void drawGlyph(QPainter &p, TDBNavigator::Button b, const QRectF &box, const QColor &color)
{
    const qreal s = box.width();
    const qreal l = box.left(), t = box.top(), r = box.right(), btm = box.bottom();
    const QPointF c = box.center();
    // Strokes grow with the glyph but stay at least 1.5 thick: a 7 pixel box gives 7 / 6 = 1.17,
    // raised to 1.5, a 12 pixel box gives 2.
    const qreal bar = qMax(1.5, s / 6);
    // The cases below change pen, brush and even the transform; the matching restore() at the end
    // lets the caller draw again with the same painter, as the greyed look does.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The base is a vertical edge over the full height and the tip sits at mid height, so a tip
    // left of the base points left and a tip right of it points right.
    auto triangle = [&](qreal tipX, qreal baseX) {
        const QPointF pts[3] = {{baseX, t}, {tipX, c.y()}, {baseX, btm}};
        p.drawPolygon(pts, 3);
    };
    // Despite the name this is the triangle's whole width; half of it goes to each side of the
    // centre. With s = 16 the triangle runs from 4.4 left of the centre to 4.4 right of it.
    const qreal half = s * 0.55;
    switch (b) {
    case TDBNavigator::nbFirst:
        p.drawRect(QRectF(c.x() - half / 2 - bar - 1, t, bar, s));
        triangle(c.x() - half / 2, c.x() + half / 2);
        break;
    case TDBNavigator::nbPrior:
        triangle(c.x() - half / 2, c.x() + half / 2);
        break;
    case TDBNavigator::nbNext:
        triangle(c.x() + half / 2, c.x() - half / 2);
        break;
    case TDBNavigator::nbLast:
        triangle(c.x() + half / 2, c.x() - half / 2);
        p.drawRect(QRectF(c.x() + half / 2 + 1, t, bar, s));
        break;
    case TDBNavigator::nbInsert:
        p.drawRect(QRectF(l, c.y() - bar / 2, s, bar));
        p.drawRect(QRectF(c.x() - bar / 2, t, bar, s));
        break;
    case TDBNavigator::nbDelete:
        p.drawRect(QRectF(l, c.y() - bar / 2, s, bar));
        break;
    case TDBNavigator::nbEdit: {
        // A pencil lying from bottom-left to top-right.
        p.translate(c);
        // A negative angle turns anticlockwise, so the negative end of the x axis comes to lie
        // bottom-left. The pencil can then be drawn as if horizontal, with its point at -len / 2.
        p.rotate(-45);
        const qreal len = s * 1.2, w = qMax(3.0, s / 3);
        // The body begins 0.9 w from the point while the tip ends at 0.8 w, which leaves a thin
        // gap that separates the two.
        p.drawRect(QRectF(-len / 2 + w * 0.9, -w / 2, len - w * 0.9, w));
        const QPointF tip[3] = {{-len / 2, 0}, {-len / 2 + w * 0.8, -w / 2}, {-len / 2 + w * 0.8, w / 2}};
        p.drawPolygon(tip, 3);
        break;
    }
    case TDBNavigator::nbPost: {
        p.setPen(QPen(color, bar, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF pts[3] = {{l + s * 0.05, t + s * 0.55}, {l + s * 0.38, btm - s * 0.1}, {r, t + s * 0.1}};
        p.drawPolyline(pts, 3);
        break;
    }
    case TDBNavigator::nbCancel:
        p.setPen(QPen(color, bar, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(l + s * 0.1, t + s * 0.1), QPointF(r - s * 0.1, btm - s * 0.1));
        p.drawLine(QPointF(l + s * 0.1, btm - s * 0.1), QPointF(r - s * 0.1, t + s * 0.1));
        break;
    case TDBNavigator::nbRefresh: {
        const qreal pen = qMax(1.5, s / 7);
        // The pen is centred on the outline, so half its width falls outside the rectangle;
        // pulling the ring in by a full pen width keeps the stroke inside the box.
        const QRectF ring = box.adjusted(pen, pen, -pen, -pen);
        p.setPen(QPen(color, pen, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: starting at
        // 90 and sweeping 270 passes left and bottom and ends at the right, leaving the top right
        // quarter open.
        p.drawArc(ring, 90 * 16, 270 * 16); // from the top round to the right
        // Arrowhead at the arc's open end (the top), pointing right.
        const qreal a = s * 0.3;
        const QPointF end(ring.center().x(), ring.top());
        const QPointF head[3] = {{end.x() + a, end.y()}, {end.x(), end.y() - a}, {end.x(), end.y() + a}};
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(head, 3);
        break;
    }
    }
    p.restore();
}

} // namespace

// One painted button. It has no focus of its own and asks the navigator, its parent, for the flat
// look and the focused button; the parent deletes it, so nav_ stays valid for its lifetime.
class TNavButton : public QAbstractButton {
    Q_OBJECT // its own class name: the navigator's screen-reader view finds it by it
public:
    TNavButton(TDBNavigator *nav, TDBNavigator::Button kind) : QAbstractButton(nav), nav_(nav), kind_(kind)
    {
        setFocusPolicy(Qt::NoFocus); // the navigator is the one tab stop
        // The enum value is the index into kNames, so a new button needs its name at the same
        // position there.
        setAccessibleName(QString::fromUtf16(kNames[kind]));
    }
    TDBNavigator *navigator() const { return nav_; }
    TDBNavigator::Button kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        if (nav_->flat())
            opt.features |= QStyleOptionButton::Flat;
        // A flat button shows a frame only while pressed.
        if (!nav_->flat() || isDown())
            style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
        // Integer arithmetic on the shorter side: a 25 by 25 button gives 225 / 20 = 11. Sides
        // below 16 fall to the minimum of 7, sides from 36 up stop at 16.
        const qreal s = qBound(7, qMin(width(), height()) * 9 / 20, 16);
        QRectF box(0, 0, s, s);
        box.moveCenter(QRectF(rect()).center());
        if (isDown())
            box.translate(1, 1);
        if (isEnabled()) {
            drawGlyph(p, kind_, box, palette().color(QPalette::ButtonText));
        } else {
            // Greyed: an embossed look.
            drawGlyph(p, kind_, box.translated(1, 1), palette().color(QPalette::Light));
            // Drawn after the light copy, which lies one pixel down and right, so that only the
            // light edge shows from under it.
            drawGlyph(p, kind_, box, palette().color(QPalette::Disabled, QPalette::ButtonText));
        }
        // The button's own hasFocus() would not do here, since it takes no focus. The ring depends
        // on navigator state, which is why the navigator repaints its buttons whenever its focus
        // or focused button changes.
        if (nav_->hasFocus() && nav_->focusedButton() == kind_) {
            QStyleOptionFocusRect fr;
            fr.initFrom(this);
            fr.rect = rect().adjusted(3, 3, -3, -3);
            // Shown however the focus came, not only after a key press.
            fr.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
        }
    }

private:
    TDBNavigator *nav_;
    TDBNavigator::Button kind_;
};

// ---------------------------------------------------------------- what a screen reader sees

namespace {

// The navigator keeps the keys itself and moves a focused button among its
// buttons, so a screen reader is told that button has the focus; it sees
// only the buttons shown.
class TDBNavigatorAccessible : public QAccessibleWidget {
public:
    explicit TDBNavigatorAccessible(TDBNavigator *nav) : QAccessibleWidget(nav) {}

    int childCount() const override { return int(nav()->visibleButtons().size()); }
    QAccessibleInterface *child(int index) const override
    {
        // An index is a position among the shown buttons, not an enum value: with only nbNext and
        // nbLast shown, child 0 is nbNext. indexOfChild() counts the same way.
        const QVector<TDBNavigator::Button> shown = nav()->visibleButtons();
        if (index < 0 || index >= shown.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(nav()->button(shown[index]));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QVector<TDBNavigator::Button> shown = nav()->visibleButtons();
        for (int i = 0; child && i < shown.size(); ++i)
            if (child->object() == nav()->button(shown[i]))
                return i;
        return -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        if (!nav()->hasFocus())
            return nullptr;
        return QAccessible::queryAccessibleInterface(nav()->button(nav()->focusedButton()));
    }

private:
    TDBNavigator *nav() const { return static_cast<TDBNavigator *>(widget()); }
};

// A button never takes the keyboard focus itself: it has the navigator's.
class TNavButtonAccessible : public QAccessibleWidget {
public:
    explicit TNavButtonAccessible(TNavButton *b) : QAccessibleWidget(b, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        // The base class fills in what it knows of the widget; focus is then replaced, because it
        // belongs to the navigator and the button merely stands for it.
        QAccessible::State s = QAccessibleWidget::state();
        const TDBNavigator *nav = button()->navigator();
        const bool shown = !button()->isHidden();
        s.focusable = shown;
        s.focused = shown && nav->hasFocus() && nav->focusedButton() == button()->kind();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        if (!button()->isEnabled() || button()->isHidden())
            return {};
        return {pressAction()};
    }
    // The conditions of actionNames() are tested again, as the button may have been disabled or
    // hidden since the names were read. The animated click ends in the same clicked handler as a
    // mouse press.
    void doAction(const QString &name) override
    {
        // Later, not inside the screen reader's call: a failure's box waits for the user.
        if (name == pressAction() && button()->isEnabled() && !button()->isHidden())
            button()->animateClick();
    }

private:
    TNavButton *button() const { return static_cast<TNavButton *>(widget()); }
};

// Qt asks with a class name, going from the object's own class up through its bases, so a class
// derived from the navigator is still matched by name here. Null for other classes lets Qt try
// further factories.
QAccessibleInterface *navigatorFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(TDBNavigator::staticMetaObject.className()))
        if (auto *nav = qobject_cast<TDBNavigator *>(object))
            return new TDBNavigatorAccessible(nav);
    if (className == QLatin1String(TNavButton::staticMetaObject.className()))
        if (auto *b = qobject_cast<TNavButton *>(object))
            return new TNavButtonAccessible(b);
    return nullptr;
}

} // namespace

// The event names the button, not the navigator, because the button's accessible state reports the
// focus. Nothing is sent while the focus is elsewhere or the focused button is not shown.
void TDBNavigator::announceFocusedButton()
{
    if (!hasFocus() || !QAccessible::isActive())
        return;
    if (QAbstractButton *b = button(focused_)) {
        QAccessibleEvent e(b, QAccessible::Focus);
        QAccessible::updateAccessibility(&e);
    }
}

// Nothing else tells a screen reader that a press moved the row: the grid
// only moves its selection, which readers pass over while the keys are
// here.
void TDBNavigator::announcePress()
{
    // A mouse click leaves the focus where it was, so a press made while working elsewhere is not
    // spoken.
    if (!hasFocus() || !visible_.contains(focused_))
        return;
    QString text = standing();
    // The press itself may have turned the focused button off; saying so explains why a further
    // press would do nothing.
    if (!buttons_[focused_]->isEnabled())
        text += QStringLiteral(". Кнопка «%1» недоступна").arg(QString::fromUtf16(kNames[focused_]));
    news_.say(text);
}

QString TDBNavigator::standing() const
{
    db::TADOTable *t = dataSource_ ? dataSource_->dataSet() : nullptr;
    if (!t || !t->active())
        return QStringLiteral("Таблица не открыта");
    if (t->isEmpty())
        return QStringLiteral("Нет записей");
    // recNo() counts from zero and may be unknown. With place 24, state Edit and a first field
    // titled "Код" showing 7, the result is "Строка 25, изменяется, Код 7".
    const std::optional<qint64> at = t->recNo();
    QString text = at ? QStringLiteral("Строка %1").arg(*at + 1) : QStringLiteral("Строка");
    if (t->state() == db::DataSetState::Insert)
        text += QStringLiteral(", новая запись");
    else if (t->state() == db::DataSetState::Edit)
        text += QStringLiteral(", изменяется");
    if (t->fieldCount() > 0) {
        const db::TField *key = t->field(0);
        text += QStringLiteral(", %1 %2").arg(key->displayName(), key->displayText());
    }
    return text;
}

// ---------------------------------------------------------------- the navigator

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent), news_(this)
{
    // Qt caches the interface it makes for an object, so a plain one created before this call
    // would stay in use.
    QAccessible::installFactory(navigatorFactory); // before the first name asks for an interface
    // Tab reaches it; a click on a button leaves the focus where it was,
    // so a grid's typed text is not settled twice.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Переход по строкам"));
    // Relies on the enum values running without gaps from nbFirst to nbRefresh. Filling visible_
    // in this order also sets its rule: it stays in enum order, which layout, arrow keys and text
    // form share.
    for (int i = nbFirst; i <= nbRefresh; ++i) {
        const Button b = Button(i);
        buttons_[i] = new TNavButton(this, b);
        connect(buttons_[i], &QAbstractButton::clicked, this, [this, b] {
            // An exception from the dataset ends the lambda before announcePress(), so a failed
            // command is not followed by a spoken position.
            guarded(this, [&] {
                btnClick(b);
                announcePress();
            });
        });
        visible_.append(b);
    }
    updateButtons();
}

TDBNavigator::~TDBNavigator()
{
    // Leaves the source's observer list, so that no later event is sent to a destroyed navigator.
    if (dataSource_)
        dataSource_->removeObserver(this);
}

void TDBNavigator::setDataSource(db::TDataSource *ds)
{
    if (!db::TDataSource::relink(dataSource_, ds, this))
        return;
    guarded(this, [&] { updateButtons(); });
}

QString TDBNavigator::visibleButtonsText() const
{
    QStringList names;
    for (Button b : visible_)
        names << QLatin1String(buttonEnum().valueToKey(b));
    return names.join(u',');
}

// Accepts a comma separated list, with or without square brackets. Order and repeats do not
// matter: "[nbNext, nbFirst, nbNext]" shows nbFirst, then nbNext. An empty list hides all the
// buttons.
void TDBNavigator::setVisibleButtonsText(const QString &names)
{
    QString text = names.trimmed();
    if (text.startsWith(u'[') && text.endsWith(u']'))
        text = text.mid(1, text.size() - 2);
    // Names are gathered here first; an unknown one throws before visible_ or any button is
    // touched, so the previous set stays whole.
    bool want[nbRefresh + 1] = {};
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        bool ok = false;
        const int v = buttonEnum().keyToValue(name.toLatin1().constData(), &ok);
        // Empty parts are skipped by the split, but a part of blanks survives it and is refused
        // here: "nbFirst,,nbNext" passes, "nbFirst, ,nbNext" throws.
        if (!ok || name.isEmpty())
            throw rtl::EConvertError(QStringLiteral("'%1' is not a navigator button").arg(name));
        want[v] = true;
    }
    visible_.clear();
    for (int i = nbFirst; i <= nbRefresh; ++i) {
        buttons_[i]->setVisible(want[i]);
        if (want[i])
            visible_.append(Button(i));
    }
    // The focused button must be a shown one. When none is shown focused_ keeps its old value, and
    // its users cope by checking visible_ first.
    if (!visible_.isEmpty() && !visible_.contains(focused_)) {
        focused_ = visible_.first();
        announceFocusedButton();
    }
    // Button widths and the size hint both follow from the number shown, so both are renewed after
    // the set changes.
    layoutButtons();
    updateGeometry();
}

void TDBNavigator::setFlat(bool on)
{
    flat_ = on;
    for (TNavButton *b : buttons_)
        b->update();
}

// Null for a button that is not shown, although the widget still exists; the accessible views and
// announceFocusedButton() go by this.
QAbstractButton *TDBNavigator::button(Button b) const
{
    if (b < nbFirst || b > nbRefresh || !visible_.contains(b))
        return nullptr;
    return buttons_[b];
}

void TDBNavigator::setFocusedButton(Button b)
{
    if (!visible_.contains(b))
        return;
    const Button was = focused_;
    focused_ = b;
    // Both the button losing the ring and the one gaining it need a repaint.
    for (TNavButton *w : buttons_)
        w->update();
    if (b != was)
        announceFocusedButton();
}

QSize TDBNavigator::sizeHint() const
{
    return QSize(qMax(1, int(visible_.size())) * 25, 25);
}

void TDBNavigator::layoutButtons()
{
    const int n = int(visible_.size());
    if (n == 0)
        return;
    // Equal widths; the last button takes what the division leaves over.
    const int w = width() / n;
    // With a width of 253 and ten buttons, w is 25: nine buttons get 25 and the last, starting at
    // 225, gets 28.
    for (int i = 0; i < n; ++i) {
        const int x = i * w;
        buttons_[visible_[i]]->setGeometry(x, 0, i == n - 1 ? width() - x : w, height());
    }
}

void TDBNavigator::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    layoutButtons();
}

void TDBNavigator::dataEvent(db::DataEvent event, int)
{
    if (event != db::DataEvent::UpdateRecord)
        updateButtons();
}

// Derives the enabled state of all ten buttons from the dataset alone, so it can be called at any
// time and in any order. The active test comes first in each expression and keeps a missing
// dataset from being touched.
void TDBNavigator::updateButtons()
{
    db::TADOTable *t = dataSource_ ? dataSource_->dataSet() : nullptr;
    const bool active = t && t->active();
    const bool canModify = active && t->canModify();
    const db::DataSetState st = active ? t->state() : db::DataSetState::Inactive;
    const bool editing = active && t->editing();
    // No open dataset counts as standing at both ends, which turns all four movement buttons off.
    const bool atBof = !active || t->bof();
    const bool atEof = !active || t->eof();
    buttons_[nbFirst]->setEnabled(!atBof);
    buttons_[nbPrior]->setEnabled(!atBof);
    buttons_[nbNext]->setEnabled(!atEof);
    buttons_[nbLast]->setEnabled(!atEof);
    buttons_[nbInsert]->setEnabled(canModify);
    buttons_[nbDelete]->setEnabled(canModify && !t->isEmpty());
    // Edit is offered in the Browse state, while post and cancel need an edit under way.
    buttons_[nbEdit]->setEnabled(canModify && st == db::DataSetState::Browse);
    buttons_[nbPost]->setEnabled(canModify && editing);
    buttons_[nbCancel]->setEnabled(canModify && editing);
    buttons_[nbRefresh]->setEnabled(canModify);
}

// Checks for an open dataset but not for the button's enabled state; a click never arrives from a
// disabled button. Exceptions pass to the caller, which for clicks is the guarded() handler.
void TDBNavigator::btnClick(Button b)
{
    db::TADOTable *t = dataSource_ ? dataSource_->dataSet() : nullptr;
    if (!t || !t->active())
        return;
    switch (b) {
    case nbFirst: t->first(); break;
    case nbPrior: t->prior(); break;
    case nbNext: t->next(); break;
    case nbLast: t->last(); break;
    case nbInsert: t->insert(); break;
    case nbDelete:
        if (confirmDelete())
            t->deleteRecord();
        break;
    case nbEdit: t->edit(); break;
    case nbPost: t->post(); break;
    case nbCancel: t->cancel(); break;
    case nbRefresh: t->refresh(); break;
    }
}

void TDBNavigator::keyPressEvent(QKeyEvent *e)
{
    // Arrow keys on the numeric pad carry the keypad modifier; masking it lets them work like the
    // others. Combinations with Shift, Ctrl or Alt go on to the base class.
    const Qt::KeyboardModifiers m = e->modifiers() & ~Qt::KeypadModifier;
    const qsizetype at = visible_.indexOf(focused_);
    if (m != Qt::NoModifier || at < 0) {
        QWidget::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
    case Qt::Key_Space:
        // On a disabled button click() does nothing, so neither the command nor the announcement
        // runs, yet the key still counts as handled.
        buttons_[focused_]->click(); // the click's own catch point shows a failure
        break;
    case Qt::Key_Left:
        // No wrapping round: at either end the arrow changes nothing, but it is accepted below and
        // so does not reach the parent widget.
        if (at > 0)
            setFocusedButton(visible_[at - 1]);
        break;
    case Qt::Key_Right:
        if (at + 1 < visible_.size())
            setFocusedButton(visible_[at + 1]);
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

// Sets focused_ directly instead of through setFocusedButton(), which would announce the button at
// once, ahead of the navigator. The queued call checks the focus again when it runs, as it may
// have moved on by then.
void TDBNavigator::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    // Coming back from a box or a menu keeps the button; arriving anew starts at the first.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason && !visible_.isEmpty())
        focused_ = visible_.first();
    for (TNavButton *b : buttons_)
        b->update();
    // Qt announces the navigator once this returns; its button comes after.
    QMetaObject::invokeMethod(this, [this] { announceFocusedButton(); }, Qt::QueuedConnection);
}

void TDBNavigator::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    // paintEvent() draws the ring only while the navigator has the focus, so this repaint removes
    // it.
    for (TNavButton *b : buttons_)
        b->update();
}

} // namespace ui

#include "dbnavigator.moc"

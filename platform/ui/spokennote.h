#pragma once
// A text said to a screen reader where no focus or value change tells it:
// an unseen notification that appears beside its owner widget. Orca 43
// speaks a notification appearing; a new name or description of the
// object in focus reaches it from Qt 6.4 in a form it cannot speak.
#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace ui {

class TSpokenNote {
public:
    explicit TSpokenNote(QWidget *owner) : owner_(owner) {}
    ~TSpokenNote();
    TSpokenNote(const TSpokenNote &) = delete;
    TSpokenNote &operator=(const TSpokenNote &) = delete;

    // Nothing happens while no screen reader listens.
    void say(const QString &text);
    // What was said last.
    const QString &text() const { return text_; }
    QWidget *owner() const { return owner_; }

private:
    QPointer<QWidget> owner_;
    QString text_;
    QAccessible::Id id_ = 0;
};

} // namespace ui

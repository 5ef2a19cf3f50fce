#pragma once
// Catch points. Every handler call and every event our widgets handle runs
// inside one, so a failure ends only that handler and reaches the error box.
#include <utility>

class QObject;

namespace ui {

// Hands the failure being handled (call only inside a catch block) to the
// application's failure handling.
void handleCurrentException(QObject *sender) noexcept;

template <class F>
void guarded(QObject *sender, F &&f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        handleCurrentException(sender);
    }
}

} // namespace ui

#include <QAbstractButton>
#include <QAction>
#include <QVariant>

namespace ui {

// Binds a menu item's click to its handler, inside a catch point.
template <class Form>
void onClick(QAction *item, Form *form, void (Form::*handler)())
{
    QObject::connect(item, &QAction::triggered, form,
                     [form, handler] { guarded(form, [&] { (form->*handler)(); }); });
}

// A push button's click first hands the button's modal result (its
// "ModalResult" property, none by default) to its form, then runs the handler.
template <class Form>
void onClick(QAbstractButton *button, Form *form, void (Form::*handler)())
{
    QObject::connect(button, &QAbstractButton::clicked, form, [form, handler, button] {
        guarded(form, [&] {
            if (const int result = button->property("ModalResult").toInt())
                form->setModalResult(result);
            (form->*handler)();
        });
    });
}

} // namespace ui

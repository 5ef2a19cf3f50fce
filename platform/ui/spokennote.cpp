/*
 * Speaks through an accessible interface with no QObject behind it. The first say() that finds an
 * owner and active accessibility registers the interface, later ones reuse it under id_, and each
 * sends an ObjectShow event for it. The interface keeps no text of its own but reads the note's.
 */
#include "spokennote.h"

#include <QAccessibleInterface>
#include <QWindow>

namespace ui {

namespace {

// No child of its owner (whose children a reader may count), but it names
// the owner its parent, so the reader finds its window.
class TSpokenNoteAccessible : public QAccessibleInterface {
public:
    explicit TSpokenNoteAccessible(const TSpokenNote *note) : note_(note) {}
    // The owner is held by a QPointer, so the interface turns invalid once that widget is gone.
    bool isValid() const override { return note_->owner(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return note_->owner() ? note_->owner()->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(note_->owner()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? note_->text() : QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }

private:
    // Not owned: the note must outlive this interface, and its destructor deletes the interface by
    // id.
    const TSpokenNote *note_;
};

} // namespace

TSpokenNote::~TSpokenNote()
{
    // Zero means nothing was ever registered.
    if (id_)
        QAccessible::deleteAccessibleInterface(id_);
}

void TSpokenNote::say(const QString &text)
{
    // Returning here leaves text() at what was said before.
    if (!owner_ || !QAccessible::isActive())
        return;
    // Stored before the event goes out, since a reader answering it asks the interface for its
    // name.
    text_ = text;
    if (!id_)
        id_ = QAccessible::registerAccessibleInterface(new TSpokenNoteAccessible(this));
    QAccessibleEvent e(QAccessible::accessibleInterface(id_), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&e);
}

} // namespace ui

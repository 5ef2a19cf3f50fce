#include "changewatch.h"

#include <QScopeGuard>
#include <QSocketNotifier>

#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"

namespace db {

ChangeWatch::ChangeWatch(TADOConnection *connection) : connection_(connection)
{
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &ChangeWatch::collect);
}

ChangeWatch::~ChangeWatch()
{
    stop();
}

void ChangeWatch::add(TADOTable *t)
{
    const bool first = followers_.isEmpty();
    followers_.insert(t);
    if (first)
        start();
}

void ChangeWatch::remove(TADOTable *t)
{
    if (followers_.remove(t) && followers_.isEmpty())
        stop();
}

void ChangeWatch::start()
{
    ProviderSession *s = connection_->session();
    if (!s)
        return;
    // The engine may hear of news inside any call; it is looked at once the
    // event loop is back, never in the middle of the dataset's own work.
    s->setChangeWake([this] { QMetaObject::invokeMethod(this, &ChangeWatch::collect, Qt::QueuedConnection); });
    ChangeSignal signal;
    try {
        signal = s->followChanges(true);
    } catch (const rtl::Exception &) {
        // A connection lost now is reported at the next read, as always;
        // connecting again starts the notices anew.
    }
    arm(signal);
}

void ChangeWatch::stop() noexcept
{
    timer_.stop();
    notifier_.reset();
    socket_ = -1;
    if (ProviderSession *s = connection_->session()) {
        s->setChangeWake(nullptr);
        try {
            s->followChanges(false);
        } catch (...) {
            // Nothing is lost: an unwanted notice is only left unread.
        }
    }
}

void ChangeWatch::arm(const ChangeSignal &signal)
{
    // A notifier the event loop gave up on (its socket closed under it) is
    // made anew, even when the engine's new socket has the same number.
    if (signal.socket != socket_ || (notifier_ && !notifier_->isEnabled())) {
        notifier_.reset();
        socket_ = signal.socket;
        if (socket_ >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(qintptr(socket_), QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, &ChangeWatch::collect);
        }
    }
    if (signal.askEveryMs > 0) {
        if (!timer_.isActive() || timer_.interval() != signal.askEveryMs)
            timer_.start(signal.askEveryMs);
    } else {
        timer_.stop();
    }
}

void ChangeWatch::collect()
{
    ProviderSession *s = connection_->session();
    if (!s || followers_.isEmpty() || collecting_)
        return;
    collecting_ = true;
    const auto done = qScopeGuard([this] { collecting_ = false; });
    const QVector<TableChange> changes = s->takeChanges();
    arm(s->changeSignal()); // a lost connection has no socket; a new one has another
    if (!changes.isEmpty()) {
        const auto followers = followers_;
        for (TADOTable *t : followers)
            if (followers_.contains(t))
                t->othersChanged(changes);
        // A re-read may have found the connection lost, its socket closed.
        arm(s->changeSignal());
    }
}

} // namespace db

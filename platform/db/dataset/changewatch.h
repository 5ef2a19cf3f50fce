#pragma once
// Hears of other connections' commits for the datasets of one connection
// that follow them: the engine's socket in the event loop, or a timer at the
// period the engine asks for. Nothing runs while no dataset follows.
#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>

#include "platform/db/provider/provider.h"

class QSocketNotifier;

namespace db {

class TADOConnection;
class TADOTable;

class ChangeWatch : public QObject {
    Q_OBJECT
public:
    explicit ChangeWatch(TADOConnection *connection);
    ~ChangeWatch() override;

    void add(TADOTable *t);
    void remove(TADOTable *t);
    bool idle() const { return followers_.isEmpty(); }

private:
    void start();
    void stop() noexcept;
    void arm(const ChangeSignal &signal);
    void collect();

    TADOConnection *connection_;
    QSet<TADOTable *> followers_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int socket_ = -1;
    QTimer timer_;
    bool collecting_ = false;
};

} // namespace db

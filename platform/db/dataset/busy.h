#pragma once
// Work that waits on the database: the user interface shows that it is
// busy (the wait cursor) for as long as one such piece of work runs. The
// data access knows nothing of the user interface; the user interface
// hands it the two calls.
namespace db {

struct BusyHooks {
    void (*begin)() = nullptr;
    void (*end)() = nullptr;
};

void setBusyHooks(const BusyHooks &hooks);

// Busy from construction to destruction, a failure leaving it included.
// Nested scopes show one busy spell.
class BusyScope {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;
};

} // namespace db

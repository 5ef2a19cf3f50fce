#include "busy.h"

namespace db {

namespace {
BusyHooks hooks;
int depth = 0; // one thread only: the user interface's
} // namespace

void setBusyHooks(const BusyHooks &h)
{
    hooks = h;
}

BusyScope::BusyScope()
{
    if (depth++ == 0 && hooks.begin)
        hooks.begin();
}

BusyScope::~BusyScope()
{
    if (--depth == 0 && hooks.end)
        hooks.end();
}

} // namespace db

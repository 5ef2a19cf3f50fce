#pragma once
// The commands of avtoreestr-db; each takes its arguments with its own name first.
#include <QStringList>

namespace tool {

int runInit(const QStringList &arguments);
int runCheck(const QStringList &arguments);
int runBackup(const QStringList &arguments);
int runRestore(const QStringList &arguments);
int runImport(const QStringList &arguments);
int runUpgrade(const QStringList &arguments);
int runAccess(const QStringList &arguments);

} // namespace tool

#pragma once
// The data-link file: a text file that names the provider and the database,
// in the form "[oledb]", ";" comment lines, then one Key=Value;Key=Value line.
#include <QString>

#include "platform/db/provider/provider.h"

namespace db {

// C:\index.udl on Windows; elsewhere $XDG_CONFIG_HOME/avtoreestr/index.udl.
QString defaultDataLinkPath();

// Parses "Key=Value;Key=Value" (values may be quoted with " or '). Keys are
// trimmed and upper-cased. Returns false on a part without "=", an empty
// key or an unclosed quote; `why` then receives which.
bool parseConnectionString(const QString &text, ConnectionProperties &out, QString *why = nullptr);

// The longest data link file read; anything longer is not one.
constexpr qint64 kMaxDataLinkBytes = 64 * 1024;

// Reads a data-link file (UTF-16 with a byte-order mark, or UTF-8): only a
// regular file of at most kMaxDataLinkBytes, never waiting on a pipe or a
// device. Throws rtl::EOleException with a text that names the file and
// the fault.
ConnectionProperties readDataLinkFile(const QString &path);

// Writes a data-link file in UTF-8; refuses to replace an existing file.
// Returns an empty string on success, else the reason.
QString writeDataLinkFile(const QString &path, const QString &provider, const QString &dataSource);

} // namespace db

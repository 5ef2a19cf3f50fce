#pragma once
// Where a connection text writes a password, and how a text that may quote
// one is shown. Needs no engine's client: the program and every provider
// plugin use the same rules.
#include <QString>
#include <QStringList>
#include <QVector>
#include <utility>

#include "platform/db/provider/provider.h"

namespace db {

// Where `text` writes a password, as [from, to) offsets of the value: after
// a password key (password, sslpassword, pwd, passwd, ...) and "=" (or the
// typo ":"), and between ":" and "@" in a URI's user information. In
// order; overlapping spans are joined into one.
QVector<std::pair<qsizetype, qsizetype>> passwordSpans(const QString &text);

// Every password `dataSource` writes, as written and percent-decoded.
QStringList writtenPasswords(const QString &dataSource);

// `text` (a data source, a data-link line, or a message that quotes one)
// with the value of every password it writes replaced by "***". Only those
// values change: the same characters anywhere else in the text (a file
// name, a word of the message) stay as they are, since masking them would
// point the reader at a name that does not exist and show where the secret
// is. Apply before showing any such text.
QString maskPasswords(const QString &text);

// The first data-link key that carries a password (Password, Pwd, User
// Password, Jet OLEDB:Database Password ...); empty when none does.
QString passwordProperty(const ConnectionProperties &props);

// Client libraries decode a URI's keys, values and user information; so do
// we, to see what they name. A broken escape is kept as written.
QString percentDecoded(const QString &s);

} // namespace db

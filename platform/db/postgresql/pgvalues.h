#pragma once
// Server types to column kinds, and values between the server's text form
// and the QVariants the dataset holds.
#include <QVariant>
#include <libpq-fe.h>

#include "platform/db/postgresql/pgconnection.h"
#include "platform/db/provider/rawrecord.h"
#include "platform/db/provider/types.h"

namespace db::postgresql {

// The kind of a column of this (base) type and type modifier; `size` is
// set for texts of a declared length.
FieldType fieldTypeFromOid(Oid type, int typmod, int &size);

// A fetched value in the server's text form (DateStyle ISO), as the kind's
// QVariant; a text it cannot read stays text.
QVariant decodeValue(const RawValue &raw, FieldType type);

// A value to bind: its text form, or a null. Throws rtl::EOleException
// for a text the server cannot hold.
Param encodeValue(const QVariant &v);

// Adds the values of one result row, columns [from, from + count), to an
// encoded row.
QByteArray encodeRow(const Result &r, int row, int from, int count);

} // namespace db::postgresql

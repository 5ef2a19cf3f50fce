/*
 * Finds one value of an encoded row by stepping over those before it, since lengths vary and no
 * offsets are stored.
 */
#include "rawrecord.h"

namespace db {

RawValue rawValueAt(const QByteArray &record, int column)
{
    const char *p = record.constData();
    const char *end = p + record.size();
    for (int c = 0; p < end; ++c) {
        RawValue v;
        v.kind = RawValue::Kind(*p++);
        switch (v.kind) {
        case RawValue::Null:
            break;
        case RawValue::Int:
            // Copied bytewise, as a number behind a one-byte tag may be unaligned.
            std::memcpy(&v.i, p, sizeof v.i);
            p += sizeof v.i;
            break;
        case RawValue::Real:
            std::memcpy(&v.d, p, sizeof v.d);
            p += sizeof v.d;
            break;
        case RawValue::Text:
        case RawValue::Blob: {
            qint32 n;
            std::memcpy(&n, p, sizeof n);
            p += sizeof n;
            // A view into the record, not a copy: it lasts only as long as the record's buffer.
            v.bytes = QByteArrayView(p, n);
            p += n;
            break;
        }
        }
        if (c == column)
            return v;
    }
    return {};
}

} // namespace db

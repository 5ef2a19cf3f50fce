/*
 * Walks one encoded row from its first tag byte to the wanted column and copies that value out.
 */
#include "rawrecord.h"

namespace db {

RawValue rawValueAt(const QByteArray &record, int column)
{
    const char *p = record.constData();
    const char *const end = p + record.size();
    // The values before `column` are skipped by their lengths alone.
    for (int c = 0; c < column && p < end; ++c) {
        // Numbers take eight bytes after the tag, texts and blobs a four-byte length and that many
        // bytes.
        switch (RawValue::Kind(*p++)) {
        case RawValue::Int:
        case RawValue::Real:
            p += 8;
            break;
        case RawValue::Text:
        case RawValue::Blob: {
            qint32 n;
            std::memcpy(&n, p, sizeof n);
            p += sizeof n + n;
            break;
        }
        // A Null is its tag alone, already stepped over.
        default:
            break;
        }
    }
    if (column < 0 || p >= end)
        return {};
    RawValue v;
    v.kind = RawValue::Kind(*p++);
    switch (v.kind) {
    case RawValue::Null:
        break;
    case RawValue::Int:
        std::memcpy(&v.i, p, sizeof v.i);
        break;
    case RawValue::Real:
        std::memcpy(&v.d, p, sizeof v.d);
        break;
    case RawValue::Text:
    case RawValue::Blob: {
        qint32 n;
        std::memcpy(&n, p, sizeof n);
        // A view into the record, not a copy: it holds only while the record's bytes stay put.
        v.bytes = QByteArrayView(p + sizeof n, n);
        break;
    }
    }
    return v;
}

} // namespace db

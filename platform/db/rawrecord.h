#pragma once
// A compact, engine-neutral encoding of one fetched row: a tag byte per
// value, then its bytes. Rows stay in this form until a value is shown, so
// keeping many fetched rows costs little more than their data.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstring>

namespace db {

struct RawValue {
    enum Kind : char { Null = 0, Int = 1, Real = 2, Text = 3, Blob = 4 };
    Kind kind = Null;
    qint64 i = 0;
    double d = 0;
    QByteArrayView bytes; // UTF-8 for Text

    QString text() const { return QString::fromUtf8(bytes); }
};

class RawRecordWriter {
public:
    explicit RawRecordWriter(int reserve = 64) { buf_.reserve(reserve); }
    void addNull() { buf_.append(char(RawValue::Null)); }
    void addInt(qint64 v) { buf_.append(char(RawValue::Int)); append(&v, sizeof v); }
    void addReal(double v) { buf_.append(char(RawValue::Real)); append(&v, sizeof v); }
    void addText(const char *p, qint32 n) { addBytes(RawValue::Text, p, n); }
    void addBlob(const char *p, qint32 n) { addBytes(RawValue::Blob, p, n); }
    QByteArray take() { return std::move(buf_); }

private:
    void addBytes(RawValue::Kind k, const char *p, qint32 n)
    {
        buf_.append(char(k));
        append(&n, sizeof n);
        if (n > 0)
            buf_.append(p, n);
    }
    void append(const void *p, size_t n) { buf_.append(static_cast<const char *>(p), qsizetype(n)); }
    QByteArray buf_;
};

// Value `column` of an encoded row; a Null value past the end.
RawValue rawValueAt(const QByteArray &record, int column);

} // namespace db

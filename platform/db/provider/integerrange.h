#pragma once
// The values each integer kind of column holds.
#include <QtGlobal>
#include <optional>

#include "platform/db/provider/types.h"

namespace db {

struct IntegerRange {
    qint64 low, high;
};

// The true range of an integer kind; none for any other kind.
constexpr std::optional<IntegerRange> integerRange(FieldType t)
{
    switch (t) {
    case FieldType::Integer: case FieldType::AutoInc: return IntegerRange{-2147483648LL, 2147483647LL};
    case FieldType::SmallInt: return IntegerRange{-32768, 32767};
    case FieldType::ShortInt: return IntegerRange{-32768, 32767};
    case FieldType::Byte: return IntegerRange{0, 65535};
    case FieldType::Word: return IntegerRange{0, 65535};
    default: return std::nullopt;
    }
}

// What a dataset's field lets a value be set to. The one exception to the
// true ranges: an 8-bit kind takes the range of the 16-bit kind of its
// sign, since ADO hands 8-bit columns to the desktop toolkit as its 16-bit
// fields, and the range message users know names those bounds; the engine
// then refuses what the column cannot hold. A 32-bit kind has no check of
// its own: a value outside it is no 32-bit integer to begin with.
constexpr std::optional<IntegerRange> fieldRange(FieldType t)
{
    switch (t) {
    case FieldType::ShortInt: return integerRange(FieldType::SmallInt);
    case FieldType::Byte: return integerRange(FieldType::Word);
    case FieldType::SmallInt: case FieldType::Word: return integerRange(t);
    default: return std::nullopt;
    }
}

} // namespace db

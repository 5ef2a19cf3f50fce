#pragma once
// Jet's stored forms of dates, currency and decimals, turned into ours.
// The reading library's own date text is wrong before 1900 and after 2100,
// so dates are decoded here, for the whole range.
#include <QDateTime>
#include <QString>
#include <optional>

namespace db::jet {

// A Jet date and time: days since 1899-12-30, the fraction being the time
// of day. For a negative value the integer part counts days back and the
// fraction is still the time of that day (-1.25 is 1899-12-29 06:00).
// Rounded to the millisecond. Empty for a value that is not a number or
// falls outside the years 1 to 9999.
std::optional<QDateTime> dateTimeFromDays(double days);

// Currency: a signed count of ten-thousandths, as exact text with four
// decimals ("-12.7500").
QString currencyText(qint64 tenThousandths);

// Decimal: 17 bytes, a sign byte (0x80 for negative) and the magnitude as
// four little-endian 32-bit words, the most significant first; written with
// `scale` decimals ("-1234.50").
QString decimalText(const unsigned char *bytes, int scale);

} // namespace db::jet

#pragma once
// What both engines share of ordering and finding rows: the one text
// collation, and a found text's test, so a find and a sort say the same on
// SQLite, where we give the engine these functions, and on PostgreSQL.
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

#include "platform/db/provider/provider.h"

namespace db {

// Russian-aware: letters by the Unicode collation (Ё beside Е, case only
// when the letters tie), then byte by byte, so that only equal texts tie,
// as a server's deterministic collation does.
int rowOrderCollate(QStringView a, QStringView b);
int rowOrderCollateUtf8(const char *a, int na, const char *b, int nb);

// Two sort values of one column as the engines order them: NULL first,
// numbers as numbers, dates as dates, texts by rowOrderCollate() when
// `collated`, else byte by byte.
int compareSortValues(const QVariant &a, const QVariant &b, bool collated);

// Where a sort value stands on a line from the smallest to the largest, for
// a scroll bar over a sorted result: numbers as they are, dates by their day
// (an ISO date text too, as SQLite keeps one), texts by their first letters.
// Only a guess, which needs no count of the rows; `valueAtGuess` goes back
// to a value of the same kind as `like`.
double sortGuess(const QVariant &v);
QVariant valueAtGuess(double guess, const QVariant &like);
// A sort value's place, 0..1, between guesses `lo` and `hi` (none: no value
// but NULL), in the order shown.
double fractionOfGuess(const QVariant &v, const std::optional<double> &lo, const std::optional<double> &hi,
                       bool descending);

// A read from an open end toward a far bound (Last or First past a gap):
// that bound, which the engines leave out of their statement, as their
// sort would compare every row with it while at most the last few rows
// read can fail it; none for any other read. `cutAtFarBound` then drops
// the rows read that do not lie short of it.
std::optional<RowKey> farBoundOnly(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                   bool descending, bool inclusive);
void cutAtFarBound(QVector<Row> &rows, const RowKey &far, bool descending, const ProviderCursor &cursor);

// A case-blind request's pattern for a server: a regular expression of
// PostgreSQL's advanced kind that matches exactly the texts FindMatcher
// matches, each character as the set of those that fold as it does; and a
// LIKE pattern (escaped by backslashes) that every such text matches, the
// caseless characters as they are and any other as one, which the server
// tests much faster. None for a pattern too long to give a server as one.
struct CaseBlindPattern {
    QString regex, like;
};
std::optional<CaseBlindPattern> caseBlindPattern(const FindRequest &request);

// A request's pattern prepared once for many texts.
class FindMatcher {
public:
    explicit FindMatcher(const FindRequest &request);
    bool matches(const QString &shownText) const;
    // The same answer for a text the engine holds as UTF-8, without making
    // a QString of it; none for a text that is not valid UTF-8 or is too
    // long to fold here, which matches() must answer.
    std::optional<bool> matchesUtf8(const char *text, int size) const;

private:
    FindRequest::Match match_;
    Qt::CaseSensitivity cs_;
    QString pattern_;
    std::vector<char32_t> folded_; // the pattern's code points, folded unless case counts
    bool patternWellFormed_ = true;
};

} // namespace db

/*
 * Turns a table's row order into Russian sentences, the sort first and the filters after it,
 * leaving out whichever part has nothing to say.
 */
#include "gridorder.h"

#include <QStringList>

#include "platform/db/dataset/adotable.h"

namespace ui {

QString orderDescription(const db::TADOTable &table)
{
    if (!table.active())
        return {};
    const db::RowOrder &order = table.rowOrder();
    QStringList sentences;
    // A column index outside the table's fields counts as no sort. The two-argument arg() fills
    // both places in one pass, so a "%2" inside a display name stays as it is.
    if (order.column >= 0 && order.column < table.fieldCount())
        sentences << QStringLiteral("Сортировка: %1, %2.")
                         .arg(table.field(order.column)->displayName(),
                              order.descending ? QStringLiteral("по убыванию") : QStringLiteral("по возрастанию"));
    QStringList filters;
    for (const db::RowFilter &f : order.filters) {
        // A filter on a column the table does not have is left out, which keeps field() within
        // range.
        if (f.column < 0 || f.column >= table.fieldCount())
            continue;
        const db::TField *field = table.field(f.column);
        const bool null = !f.value.isValid() || f.value.isNull();
        QString value = null ? QStringLiteral("(пусто)") : field->formatValue(f.value);
        if (!null && value.isEmpty())
            value = QStringLiteral("\"\""); // an empty text, which is not NULL
        // "Differs" keeps the empty cells too, as the sign is read.
        filters << QStringLiteral("%1 %2 %3")
                       .arg(field->displayName(), f.equal ? QStringLiteral("=") : QStringLiteral("≠"),
                            value);
    }
    // Filters share one sentence: two of them read "Фильтр: A = 5; B ≠ (пусто)."
    if (!filters.isEmpty())
        sentences << QStringLiteral("Фильтр: %1.").arg(filters.join(QStringLiteral("; ")));
    return sentences.join(u' ');
}

} // namespace ui

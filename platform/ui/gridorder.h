#pragma once
// What the grid says of the order and the filters its rows are shown in:
// words for its accessible description, and the marks on column titles.
#include <QString>

namespace db {
class TADOTable;
}

namespace ui {

// «Сортировка: Дата ремонта, по убыванию.» and «Фильтр: N машины = 52;
// Марка ≠ ЗИЛ.», values as the grid shows them, an empty one as «(пусто)»;
// empty with no sort and no filter.
QString orderDescription(const db::TADOTable &table);

} // namespace ui

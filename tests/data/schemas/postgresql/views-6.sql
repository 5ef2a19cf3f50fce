-- Stored queries behind the reports window, in PostgreSQL's SQL: the same
-- names, column order, column kinds and rows as the SQLite views
-- (../views.sql). None takes parameters.
-- To give the same rows in the same order as SQLite, texts are sorted by
-- code point (COLLATE "C"), nulls sort first, and lists are joined in the
-- order SQLite joins them.
-- A vehicle number is unique across both vehicle tables (see schema.sql),
-- so repairs are matched to the union of the two.
-- A freight vehicle is in service while its write-off date is empty or
-- later than today (the session's calendar date, in its time zone): a date
-- ahead is a planned write-off. Passenger vehicles carry no dates and are
-- always in service.
-- Safe to run again, on a database made before as well: each view is
-- replaced (its columns stay as they were) and each missing index made.

-- "Запрос11" in its order, read as far as the screen needs.
CREATE INDEX IF NOT EXISTS "ремонты по датам" ON "ремонты" ("Дата ремонта", "N ремонта");
-- "Запрос10" sums each vehicle's repairs from the index alone.
CREATE INDEX IF NOT EXISTS "ремонты машин по ценам" ON "ремонты" ("N машины", "Цена ремонта, руб.");

-- Drivers, each with the vehicles assigned to them, and the head count.
CREATE OR REPLACE VIEW "Запрос2" AS
SELECT row_number() OVER (ORDER BY d."ФИО водителя" COLLATE "C", d."N водителя") AS "N п/п",
       d."N водителя",
       d."ФИО водителя",
       (SELECT count(*) FROM "грузовой транспорт" g
         WHERE g."N водителя" = d."N водителя"
           AND (g."Дата списания" IS NULL OR g."Дата списания" > current_date))
     + (SELECT count(*) FROM "пассажирский транспорт" p
         WHERE p."N водителя" = d."N водителя") AS "Закреплено машин",
       count(*) OVER () AS "Всего водителей"
  FROM "водители" d
 ORDER BY 1;

-- Which driver drives which vehicle in service; vehicles without a driver
-- and drivers without a vehicle are listed too.
CREATE OR REPLACE VIEW "Запрос3" AS
WITH "парк" AS (
    SELECT text 'Грузовой' AS "Категория", "N машины", "Марка машины", "Государственный номер", "N водителя"
      FROM "грузовой транспорт"
     WHERE "Дата списания" IS NULL OR "Дата списания" > current_date
    UNION ALL
    SELECT 'Пассажирский', "N машины", "Марка машины", "Государственный номер", "N водителя"
      FROM "пассажирский транспорт"
)
SELECT "ФИО водителя", "N водителя", "Категория", "N машины", "Марка машины", "Государственный номер",
       "Машин у водителя"
  FROM (
    SELECT d."ФИО водителя", d."N водителя", v."Категория", v."N машины", v."Марка машины",
           v."Государственный номер",
           count(v."N машины") OVER (PARTITION BY d."N водителя") AS "Машин у водителя"
      FROM "водители" d
      LEFT JOIN "парк" v ON v."N водителя" = d."N водителя"
    UNION ALL
    SELECT NULL, NULL, v."Категория", v."N машины", v."Марка машины", v."Государственный номер", NULL
      FROM "парк" v
     WHERE v."N водителя" IS NULL
  ) AS "строки"
 ORDER BY "ФИО водителя" IS NULL, "ФИО водителя" COLLATE "C", "N водителя" NULLS FIRST, "N машины" NULLS FIRST;

-- Passenger vehicles grouped by route.
CREATE OR REPLACE VIEW "Запрос4" AS
SELECT "N маршрута",
       count(*) AS "Число машин",
       string_agg("Марка машины" || ' ' || "Государственный номер", ', ' ORDER BY "N машины") AS "Машины на маршруте",
       count(DISTINCT "N водителя") AS "Водителей",
       coalesce(sum("Число пассажиров"), 0) AS "Пассажиров, всего",
       coalesce(sum("Пробег, км"), 0) AS "Общий пробег, км"
  FROM "пассажирский транспорт"
 GROUP BY "N маршрута"
 ORDER BY "N маршрута" IS NULL, "N маршрута";

-- Mileage of the vehicles in service by category and make, with a total
-- line for each category.
CREATE OR REPLACE VIEW "Запрос5" AS
WITH "парк" AS (
    SELECT text 'Грузовой' AS "Категория", "Марка машины", "Пробег, км"
      FROM "грузовой транспорт"
     WHERE "Дата списания" IS NULL OR "Дата списания" > current_date
    UNION ALL
    SELECT 'Пассажирский', "Марка машины", "Пробег, км" FROM "пассажирский транспорт"
)
SELECT "Категория", "Марка машины", "Число машин", "Общий пробег, км", "Средний пробег, км",
       "Наименьший пробег, км", "Наибольший пробег, км"
  FROM (
    SELECT "Категория", "Марка машины", 0 AS "итог",
           count(*) AS "Число машин",
           coalesce(sum("Пробег, км"), 0) AS "Общий пробег, км",
           round(coalesce(avg("Пробег, км"), 0))::integer AS "Средний пробег, км",
           min("Пробег, км") AS "Наименьший пробег, км",
           max("Пробег, км") AS "Наибольший пробег, км"
      FROM "парк" GROUP BY "Категория", "Марка машины"
    UNION ALL
    SELECT "Категория", 'Итого по категории', 1,
           count(*), coalesce(sum("Пробег, км"), 0),
           round(coalesce(avg("Пробег, км"), 0))::integer,
           min("Пробег, км"), max("Пробег, км")
      FROM "парк" GROUP BY "Категория"
  ) AS "строки"
 ORDER BY "Категория" COLLATE "C", "итог", "Марка машины" COLLATE "C";

-- Number and cost of repairs by vehicle category and make, written-off
-- vehicles included, with a total line for each category. The repairs are
-- summed per vehicle first, in one pass.
CREATE OR REPLACE VIEW "Запрос6" AS
WITH "машины" AS (
    SELECT text 'Грузовой' AS "Категория", "N машины", "Марка машины" FROM "грузовой транспорт"
    UNION ALL
    SELECT 'Пассажирский', "N машины", "Марка машины" FROM "пассажирский транспорт"
),
"ремонты машин" AS (
    SELECT "N машины", count(*) AS "ремонтов", count("Цена ремонта, руб.") AS "с ценой",
           sum("Цена ремонта, руб.") AS "стоимость"
      FROM "ремонты" GROUP BY "N машины"
),
"по машинам" AS MATERIALIZED (
    SELECT m."Категория", m."Марка машины", r."N машины" AS "отремонтирована", r."ремонтов", r."с ценой",
           r."стоимость"
      FROM "машины" m LEFT JOIN "ремонты машин" r ON r."N машины" = m."N машины"
)
SELECT "Категория", "Марка машины", "Число ремонтов", "Отремонтировано машин",
       "Стоимость ремонтов, руб.", "Средняя цена ремонта, руб."
  FROM (
    SELECT "Категория", "Марка машины", 0 AS "итог",
           coalesce(sum("ремонтов"), 0)::bigint AS "Число ремонтов",
           count("отремонтирована") AS "Отремонтировано машин",
           coalesce(sum("стоимость"), 0)::bigint AS "Стоимость ремонтов, руб.",
           round(coalesce(sum("стоимость") / nullif(sum("с ценой"), 0), 0))::integer AS "Средняя цена ремонта, руб."
      FROM "по машинам" GROUP BY "Категория", "Марка машины"
    UNION ALL
    SELECT "Категория", 'Итого по категории', 1,
           coalesce(sum("ремонтов"), 0)::bigint,
           count("отремонтирована"),
           coalesce(sum("стоимость"), 0)::bigint,
           round(coalesce(sum("стоимость") / nullif(sum("с ценой"), 0), 0))::integer
      FROM "по машинам" GROUP BY "Категория"
  ) AS "строки"
 ORDER BY "Категория" COLLATE "C", "итог", "Марка машины" COLLATE "C";

-- The chain of command: section chief, master, brigade, worker. Links that
-- are left empty still show their lower levels.
CREATE OR REPLACE VIEW "Запрос7" AS
WITH "бригадные" AS (
    SELECT b."N бригады", b."N мастера", b."Название бригады", b."Фамилия бригадира",
           w."ФИО работника", k."Должность"
      FROM "бригады" b
      LEFT JOIN "обслуживающий персонал" w ON w."N бригады" = b."N бригады"
      LEFT JOIN "категории персонала" k ON k."N категории" = w."N категории"
    UNION ALL
    SELECT NULL, NULL, NULL, NULL, w."ФИО работника", k."Должность"
      FROM "обслуживающий персонал" w
      LEFT JOIN "категории персонала" k ON k."N категории" = w."N категории"
     WHERE w."N бригады" IS NULL
),
"мастерские" AS (
    SELECT m."N начальника", m."ФИО мастера", x."Название бригады", x."Фамилия бригадира",
           x."ФИО работника", x."Должность"
      FROM "мастера" m
      LEFT JOIN "бригадные" x ON x."N мастера" = m."N мастера"
    UNION ALL
    SELECT NULL, NULL, x."Название бригады", x."Фамилия бригадира", x."ФИО работника", x."Должность"
      FROM "бригадные" x
     WHERE x."N мастера" IS NULL
)
SELECT "Начальник участка", "Мастер", "Бригада", "Бригадир", "Работник", "Должность"
  FROM (
    SELECT c."ФИО начальника участка" AS "Начальник участка",
           y."ФИО мастера" AS "Мастер",
           y."Название бригады" AS "Бригада",
           y."Фамилия бригадира" AS "Бригадир",
           y."ФИО работника" AS "Работник",
           y."Должность"
      FROM "начальники участков" c
      LEFT JOIN "мастерские" y ON y."N начальника" = c."N начальника"
    UNION ALL
    SELECT NULL, y."ФИО мастера", y."Название бригады", y."Фамилия бригадира", y."ФИО работника", y."Должность"
      FROM "мастерские" y
     WHERE y."N начальника" IS NULL
  ) AS "строки"
 ORDER BY "Начальник участка" IS NULL, "Начальник участка" COLLATE "C", "Мастер" IS NULL, "Мастер" COLLATE "C",
          "Бригада" IS NULL, "Бригада" COLLATE "C", "Работник" COLLATE "C" NULLS FIRST;

-- Garage facilities and the repairs carried out in each. The repairs are
-- summed per facility, brigade and vehicle first, in one pass.
CREATE OR REPLACE VIEW "Запрос8" AS
WITH "ремонты на объектах" AS MATERIALIZED (
    SELECT "N сооружения", "N бригады", "N машины", count(*) AS "ремонтов", sum("Цена ремонта, руб.") AS "стоимость",
           min("Дата ремонта") AS "первый", max("Дата ремонта") AS "последний"
      FROM "ремонты" WHERE "N сооружения" IS NOT NULL
     GROUP BY "N сооружения", "N бригады", "N машины"
),
"по объектам" AS (
    SELECT "N сооружения", sum("ремонтов") AS "ремонтов", count(DISTINCT "N машины") AS "машин",
           sum("стоимость") AS "стоимость", min("первый") AS "первый", max("последний") AS "последний"
      FROM "ремонты на объектах" GROUP BY "N сооружения"
),
"бригады на объектах" AS MATERIALIZED (
    SELECT DISTINCT "N сооружения", "N бригады" FROM "ремонты на объектах"
)
SELECT f."N сооружения",
       f."Название гаража",
       coalesce(t."ремонтов", 0)::bigint AS "Число ремонтов",
       coalesce(t."машин", 0) AS "Отремонтировано машин",
       coalesce(t."стоимость", 0)::bigint AS "Стоимость ремонтов, руб.",
       t."первый" AS "Первый ремонт",
       t."последний" AS "Последний ремонт",
       (SELECT string_agg(q."Название бригады", ', ' ORDER BY q."Название бригады" COLLATE "C")
          FROM (SELECT DISTINCT b."Название бригады"
                  FROM "бригады на объектах" a JOIN "бригады" b ON b."N бригады" = a."N бригады"
                 WHERE a."N сооружения" = f."N сооружения") AS q) AS "Работавшие бригады"
  FROM "объекты гаражного хозяйства" f
  LEFT JOIN "по объектам" t ON t."N сооружения" = f."N сооружения"
 ORDER BY f."N сооружения";

-- The fleet by category: in service, written off, with and without a
-- driver, and each category's share of the vehicles in service; then the
-- whole enterprise.
CREATE OR REPLACE VIEW "Запрос9" AS
WITH "машины" AS (
    SELECT text 'Грузовой' AS "Категория", "N машины", "N водителя",
           CASE WHEN "Дата списания" IS NULL OR "Дата списания" > current_date THEN 1 ELSE 0 END AS "в работе", NULL::integer AS "N маршрута"
      FROM "грузовой транспорт"
    UNION ALL
    SELECT 'Пассажирский', "N машины", "N водителя", 1, "N маршрута"
      FROM "пассажирский транспорт"
),
"итоги" AS (
    SELECT "Категория", 0 AS "итог",
           count(*) AS "Всего машин",
           sum("в работе") AS "В эксплуатации",
           count(*) - sum("в работе") AS "Списано",
           sum(CASE WHEN "в работе" = 1 AND "N водителя" IS NOT NULL THEN 1 ELSE 0 END) AS "С водителем",
           sum(CASE WHEN "в работе" = 1 AND "N водителя" IS NULL THEN 1 ELSE 0 END) AS "Без водителя",
           count(DISTINCT CASE WHEN "в работе" = 1 THEN "N водителя" END) AS "Водителей",
           count(DISTINCT "N маршрута") AS "Маршрутов"
      FROM "машины" GROUP BY "Категория"
    UNION ALL
    SELECT 'Всего по предприятию', 1,
           count(*), coalesce(sum("в работе"), 0), count(*) - coalesce(sum("в работе"), 0),
           coalesce(sum(CASE WHEN "в работе" = 1 AND "N водителя" IS NOT NULL THEN 1 ELSE 0 END), 0),
           coalesce(sum(CASE WHEN "в работе" = 1 AND "N водителя" IS NULL THEN 1 ELSE 0 END), 0),
           count(DISTINCT CASE WHEN "в работе" = 1 THEN "N водителя" END),
           count(DISTINCT "N маршрута")
      FROM "машины"
)
SELECT "Категория", "Всего машин", "В эксплуатации", "Списано", "С водителем", "Без водителя",
       "Водителей", "Маршрутов",
       round(100.0 * "В эксплуатации"
             / nullif((SELECT "В эксплуатации" FROM "итоги" WHERE "итог" = 1), 0), 1)::float8
           AS "Доля среди машин в эксплуатации, %"
  FROM "итоги"
 ORDER BY "итог", "Категория" COLLATE "C";

-- Freight vehicles in service: driver, mileage, age and repair spending.
-- The age is in whole years by the calendar, as a person's age is counted:
-- a vehicle received on 29 February has its anniversary on 1 March of a
-- common year. Days count to today's date, not to this moment.
CREATE OR REPLACE VIEW "Запрос10" AS
SELECT g."N машины",
       g."Марка машины",
       g."Государственный номер",
       g."Заводской номер",
       d."ФИО водителя" AS "Водитель",
       g."Дата поступления",
       (extract(year FROM current_date) - extract(year FROM g."Дата поступления")
        - CASE WHEN (extract(month FROM current_date), extract(day FROM current_date))
                    < (extract(month FROM g."Дата поступления"), extract(day FROM g."Дата поступления"))
               THEN 1 ELSE 0 END)::integer AS "Лет в эксплуатации",
       g."Пробег, км",
       round(g."Пробег, км" / CASE WHEN t."дней" IS NOT NULL THEN GREATEST(1.0, t."дней" / 365.25) END)::integer
           AS "Средний пробег за год, км",
       (SELECT count(*) FROM "ремонты" r WHERE r."N машины" = g."N машины") AS "Число ремонтов",
       (SELECT coalesce(sum(r."Цена ремонта, руб."), 0) FROM "ремонты" r
         WHERE r."N машины" = g."N машины") AS "Затраты на ремонт, руб."
  FROM "грузовой транспорт" g
  LEFT JOIN "водители" d ON d."N водителя" = g."N водителя"
 CROSS JOIN LATERAL (SELECT current_date - g."Дата поступления" AS "дней") AS t
 WHERE g."Дата списания" IS NULL OR g."Дата списания" > current_date
 ORDER BY g."N машины";

-- Every repair with its vehicle, brigade, master and facility. A vehicle
-- number is in one of the two vehicle tables at most (the schema's
-- triggers), so each table is joined by its key: the server walks the
-- repairs in date order with a cached look-up per table, where a join to
-- their union would search both for every repair.
CREATE OR REPLACE VIEW "Запрос11" AS
SELECT r."N ремонта",
       r."Дата ремонта",
       CASE WHEN g."N машины" IS NOT NULL THEN text 'Грузовой'
            WHEN p."N машины" IS NOT NULL THEN 'Пассажирский' END AS "Категория",
       r."N машины",
       coalesce(g."Марка машины", p."Марка машины") AS "Марка машины",
       coalesce(g."Государственный номер", p."Государственный номер") AS "Государственный номер",
       r."Отремонтированная деталь",
       r."Цена ремонта, руб.",
       b."Название бригады" AS "Бригада",
       b."Фамилия бригадира" AS "Бригадир",
       m."ФИО мастера" AS "Мастер",
       f."Название гаража" AS "Где ремонтировали"
  FROM "ремонты" r
  LEFT JOIN "грузовой транспорт" g ON g."N машины" = r."N машины"
  LEFT JOIN "пассажирский транспорт" p ON p."N машины" = r."N машины"
  LEFT JOIN "бригады" b ON b."N бригады" = r."N бригады"
  LEFT JOIN "мастера" m ON m."N мастера" = b."N мастера"
  LEFT JOIN "объекты гаражного хозяйства" f ON f."N сооружения" = r."N сооружения"
 ORDER BY r."Дата ремонта", r."N ремонта";

-- Vehicles received and written off, year by year from the first such
-- event to the last, with the size of the dated fleet at each year's end.
-- Only freight vehicles carry these dates. A vehicle counts from its date
-- of receipt: one without it is outside the count, its write-off too, so
-- the fleet never goes below nought. A write-off counts once its day has
-- come.
CREATE OR REPLACE VIEW "Запрос12" AS
WITH RECURSIVE "события" AS (
    SELECT extract(year FROM "Дата поступления")::integer AS "год", 1 AS "пришла", 0 AS "ушла",
           "Марка машины" || ' ' || "Государственный номер" AS "машина", "N машины"
      FROM "грузовой транспорт" WHERE "Дата поступления" IS NOT NULL
    UNION ALL
    SELECT extract(year FROM "Дата списания")::integer, 0, 1,
           "Марка машины" || ' ' || "Государственный номер", "N машины"
      FROM "грузовой транспорт"
     WHERE "Дата поступления" IS NOT NULL AND "Дата списания" <= current_date
),
"годы" AS (
    SELECT min("год") AS "год", max("год") AS "последний" FROM "события" WHERE "год" IS NOT NULL
    UNION ALL
    SELECT "год" + 1, "последний" FROM "годы" WHERE "год" < "последний"
),
"по годам" AS (
    SELECT "год",
           sum("пришла") AS "Поступило",
           sum("ушла") AS "Списано",
           string_agg(CASE WHEN "пришла" = 1 THEN "машина" END, ', ' ORDER BY "N машины") AS "Поступившие машины",
           string_agg(CASE WHEN "ушла" = 1 THEN "машина" END, ', ' ORDER BY "N машины") AS "Списанные машины"
      FROM "события"
     GROUP BY "год"
)
SELECT y."год" AS "Год",
       coalesce(e."Поступило", 0) AS "Поступило",
       coalesce(e."Списано", 0) AS "Списано",
       (sum(coalesce(e."Поступило", 0) - coalesce(e."Списано", 0)) OVER (ORDER BY y."год"))::bigint
           AS "Состоит на конец года",
       e."Поступившие машины",
       e."Списанные машины"
  FROM "годы" y
  LEFT JOIN "по годам" e ON e."год" = y."год"
 WHERE y."год" IS NOT NULL
 ORDER BY y."год";

-- What each master's subordinates are: workers by job title, the brigades
-- they belong to, and the totals under the master and the section chief;
-- a master without a chief stands alone.
CREATE OR REPLACE VIEW "Запрос13" AS
WITH "связи" AS (
    SELECT m."N начальника", m."N мастера", m."ФИО мастера", k."N категории", k."Должность",
           w."N работника", b."N бригады", b."Название бригады",
           row_number() OVER (PARTITION BY m."N мастера", k."N категории", b."N бригады") AS "впервые"
      FROM "мастера" m
      LEFT JOIN "бригады" b ON b."N мастера" = m."N мастера"
      LEFT JOIN "обслуживающий персонал" w ON w."N бригады" = b."N бригады"
      LEFT JOIN "категории персонала" k ON k."N категории" = w."N категории"
),
-- Each brigade once, in the order of their numbers, as SQLite joins them.
"состав" AS (
    SELECT "N начальника", "N мастера", "ФИО мастера", "Должность",
           count("N работника") AS "Работников",
           string_agg("Название бригады", ',' ORDER BY "N бригады") FILTER (WHERE "впервые" = 1) AS "Бригады"
      FROM "связи"
     GROUP BY "N начальника", "N мастера", "ФИО мастера", "N категории", "Должность"
)
SELECT c."ФИО начальника участка" AS "Начальник участка",
       s."ФИО мастера" AS "Мастер",
       s."Должность",
       s."Работников" AS "Число работников",
       replace(s."Бригады", ',', ', ') AS "В бригадах",
       (sum(s."Работников") OVER (PARTITION BY s."N мастера"))::bigint AS "Всего у мастера",
       (sum(s."Работников") OVER (PARTITION BY s."N начальника",
                                  CASE WHEN s."N начальника" IS NULL THEN s."N мастера" END))::bigint
           AS "Всего у начальника участка"
  FROM "состав" s
  LEFT JOIN "начальники участков" c ON c."N начальника" = s."N начальника"
 ORDER BY c."ФИО начальника участка" IS NULL, c."ФИО начальника участка" COLLATE "C", s."ФИО мастера" COLLATE "C",
          s."Должность" IS NULL, s."Должность" COLLATE "C";

-- Work done by each brigade: repairs, vehicles, money and period, then the
-- enterprise total. The repairs are summed per brigade and vehicle first, in
-- one pass; the totals come from those sums.
CREATE OR REPLACE VIEW "Запрос14" AS
WITH "ремонты бригад" AS MATERIALIZED (
    SELECT "N бригады", "N машины", count(*) AS "ремонтов", count("Цена ремонта, руб.") AS "с ценой",
           sum("Цена ремонта, руб.") AS "стоимость", min("Дата ремонта") AS "первая",
           max("Дата ремонта") AS "последняя"
      FROM "ремонты" GROUP BY "N бригады", "N машины"
),
"по бригадам" AS (
    SELECT "N бригады", sum("ремонтов") AS "ремонтов", count(DISTINCT "N машины") AS "машин",
           sum("с ценой") AS "с ценой", sum("стоимость") AS "стоимость", min("первая") AS "первая",
           max("последняя") AS "последняя"
      FROM "ремонты бригад" WHERE "N бригады" IS NOT NULL GROUP BY "N бригады"
),
"всего" AS MATERIALIZED (
    SELECT coalesce(sum("ремонтов"), 0) AS "ремонтов", count(DISTINCT "N машины") AS "машин",
           sum("с ценой") AS "с ценой", sum("стоимость") AS "стоимость", min("первая") AS "первая",
           max("последняя") AS "последняя"
      FROM "ремонты бригад"
),
"работы" AS (
    SELECT b."N бригады", b."Название бригады", b."Фамилия бригадира", m."ФИО мастера", 0 AS "итог",
           coalesce(w."ремонтов", 0)::bigint AS "Число ремонтов",
           coalesce(w."машин", 0) AS "Отремонтировано машин",
           coalesce(w."стоимость", 0)::bigint AS "Стоимость работ, руб.",
           round(coalesce(w."стоимость" / nullif(w."с ценой", 0), 0))::integer AS "Средняя стоимость, руб.",
           w."первая" AS "Первая работа",
           w."последняя" AS "Последняя работа"
      FROM "бригады" b
      LEFT JOIN "мастера" m ON m."N мастера" = b."N мастера"
      LEFT JOIN "по бригадам" w ON w."N бригады" = b."N бригады"
    UNION ALL
    SELECT NULL, 'Итого', NULL, NULL, 1,
           "ремонтов"::bigint, "машин",
           coalesce("стоимость", 0)::bigint,
           round(coalesce("стоимость" / nullif("с ценой", 0), 0))::integer,
           "первая", "последняя"
      FROM "всего"
)
SELECT "Название бригады" AS "Бригада",
       "Фамилия бригадира" AS "Бригадир",
       "ФИО мастера" AS "Мастер",
       "Число ремонтов",
       "Отремонтировано машин",
       "Стоимость работ, руб.",
       "Средняя стоимость, руб.",
       round(100.0 * "Стоимость работ, руб."
             / nullif((SELECT coalesce("стоимость", 0) FROM "всего"), 0), 1)::float8
           AS "Доля в затратах, %",
       "Первая работа",
       "Последняя работа"
  FROM "работы"
 ORDER BY "итог", "Стоимость работ, руб." DESC, "Название бригады" COLLATE "C";

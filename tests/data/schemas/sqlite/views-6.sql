BEGIN;
-- Stored queries behind the reports window, and the indexes that let them
-- read the repairs in order or sum them in one pass of an index rather than
-- sort them. None takes parameters.
-- A vehicle number is unique across both vehicle tables (see schema.sql),
-- so repairs are matched to the union of the two.
-- A freight vehicle is in service while its write-off date is empty or
-- later than today (the desk's own calendar date): a date ahead is a
-- planned write-off. Passenger vehicles carry no dates and are always in
-- service.
-- Safe to run again, on a database made before as well: each view is
-- replaced and each missing index made.

-- "Запрос11" in date order; the first and last dates of "Запрос14".
CREATE INDEX IF NOT EXISTS "ремонты по датам" ON "ремонты" ("Дата ремонта");
-- Repairs summed per vehicle ("Запрос6", "Запрос10"), per brigade and
-- vehicle ("Запрос14"), per facility, brigade and vehicle ("Запрос8"),
-- each from its index alone; and each one's first and last dates.
CREATE INDEX IF NOT EXISTS "ремонты машин по ценам" ON "ремонты" ("N машины", "Цена ремонта, руб.");
CREATE INDEX IF NOT EXISTS "ремонты бригад по машинам"
    ON "ремонты" ("N бригады", "N машины", "Цена ремонта, руб.");
CREATE INDEX IF NOT EXISTS "ремонты бригад по датам" ON "ремонты" ("N бригады", "Дата ремонта");
CREATE INDEX IF NOT EXISTS "ремонты сооружений по бригадам"
    ON "ремонты" ("N сооружения", "N бригады", "N машины", "Цена ремонта, руб.");
CREATE INDEX IF NOT EXISTS "ремонты сооружений по датам" ON "ремонты" ("N сооружения", "Дата ремонта");

DROP VIEW IF EXISTS "Запрос2";
DROP VIEW IF EXISTS "Запрос3";
DROP VIEW IF EXISTS "Запрос4";
DROP VIEW IF EXISTS "Запрос5";
DROP VIEW IF EXISTS "Запрос6";
DROP VIEW IF EXISTS "Запрос7";
DROP VIEW IF EXISTS "Запрос8";
DROP VIEW IF EXISTS "Запрос9";
DROP VIEW IF EXISTS "Запрос10";
DROP VIEW IF EXISTS "Запрос11";
DROP VIEW IF EXISTS "Запрос12";
DROP VIEW IF EXISTS "Запрос13";
DROP VIEW IF EXISTS "Запрос14";

-- Drivers, each with the vehicles assigned to them, and the head count.
CREATE VIEW "Запрос2" AS
SELECT row_number() OVER (ORDER BY d."ФИО водителя", d."N водителя") AS "N п/п",
       d."N водителя",
       d."ФИО водителя",
       (SELECT count(*) FROM "грузовой транспорт" g
         WHERE g."N водителя" = d."N водителя"
           AND (g."Дата списания" IS NULL OR g."Дата списания" > date('now', 'localtime')))
     + (SELECT count(*) FROM "пассажирский транспорт" p
         WHERE p."N водителя" = d."N водителя") AS "Закреплено машин",
       count(*) OVER () AS "Всего водителей"
  FROM "водители" d
 ORDER BY 1;

-- Which driver drives which vehicle in service; vehicles without a driver
-- and drivers without a vehicle are listed too.
CREATE VIEW "Запрос3" AS
WITH "парк" AS (
    SELECT 'Грузовой' AS "Категория", "N машины", "Марка машины", "Государственный номер", "N водителя"
      FROM "грузовой транспорт"
     WHERE "Дата списания" IS NULL OR "Дата списания" > date('now', 'localtime')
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
  )
 ORDER BY "ФИО водителя" IS NULL, "ФИО водителя", "N водителя", "N машины";

-- Passenger vehicles grouped by route.
CREATE VIEW "Запрос4" AS
SELECT "N маршрута",
       count(*) AS "Число машин",
       group_concat("Марка машины" || ' ' || "Государственный номер", ', ') AS "Машины на маршруте",
       count(DISTINCT "N водителя") AS "Водителей",
       coalesce(sum("Число пассажиров"), 0) AS "Пассажиров, всего",
       coalesce(sum("Пробег, км"), 0) AS "Общий пробег, км"
  FROM (SELECT * FROM "пассажирский транспорт" ORDER BY "N машины")
 GROUP BY "N маршрута"
 ORDER BY "N маршрута" IS NULL, "N маршрута";

-- Mileage of the vehicles in service by category and make, with a total
-- line for each category.
CREATE VIEW "Запрос5" AS
WITH "парк" AS (
    SELECT 'Грузовой' AS "Категория", "Марка машины", "Пробег, км"
      FROM "грузовой транспорт"
     WHERE "Дата списания" IS NULL OR "Дата списания" > date('now', 'localtime')
    UNION ALL
    SELECT 'Пассажирский', "Марка машины", "Пробег, км" FROM "пассажирский транспорт"
)
SELECT "Категория", "Марка машины", "Число машин", "Общий пробег, км", "Средний пробег, км",
       "Наименьший пробег, км", "Наибольший пробег, км"
  FROM (
    SELECT "Категория", "Марка машины", 0 AS "итог",
           count(*) AS "Число машин",
           coalesce(sum("Пробег, км"), 0) AS "Общий пробег, км",
           CAST(round(coalesce(avg("Пробег, км"), 0)) AS INTEGER) AS "Средний пробег, км",
           min("Пробег, км") AS "Наименьший пробег, км",
           max("Пробег, км") AS "Наибольший пробег, км"
      FROM "парк" GROUP BY "Категория", "Марка машины"
    UNION ALL
    SELECT "Категория", 'Итого по категории', 1,
           count(*), coalesce(sum("Пробег, км"), 0),
           CAST(round(coalesce(avg("Пробег, км"), 0)) AS INTEGER),
           min("Пробег, км"), max("Пробег, км")
      FROM "парк" GROUP BY "Категория"
  )
 ORDER BY "Категория", "итог", "Марка машины";

-- Number and cost of repairs by vehicle category and make, written-off
-- vehicles included, with a total line for each category. The repairs are
-- summed per vehicle first, in one pass of their index.
CREATE VIEW "Запрос6" AS
WITH "машины" AS (
    SELECT 'Грузовой' AS "Категория", "N машины", "Марка машины" FROM "грузовой транспорт"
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
           coalesce(sum("ремонтов"), 0) AS "Число ремонтов",
           count("отремонтирована") AS "Отремонтировано машин",
           coalesce(sum("стоимость"), 0) AS "Стоимость ремонтов, руб.",
           -- avg() of the prices is their sum over their count, in floating point.
           CAST(round(coalesce(CAST(sum("стоимость") AS REAL) / sum("с ценой"), 0)) AS INTEGER)
               AS "Средняя цена ремонта, руб."
      FROM "по машинам" GROUP BY "Категория", "Марка машины"
    UNION ALL
    SELECT "Категория", 'Итого по категории', 1,
           coalesce(sum("ремонтов"), 0),
           count("отремонтирована"),
           coalesce(sum("стоимость"), 0),
           CAST(round(coalesce(CAST(sum("стоимость") AS REAL) / sum("с ценой"), 0)) AS INTEGER)
      FROM "по машинам" GROUP BY "Категория"
  )
 ORDER BY "Категория", "итог", "Марка машины";

-- The chain of command: section chief, master, brigade, worker. Links that
-- are left empty still show their lower levels.
CREATE VIEW "Запрос7" AS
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
  )
 ORDER BY "Начальник участка" IS NULL, "Начальник участка", "Мастер" IS NULL, "Мастер",
          "Бригада" IS NULL, "Бригада", "Работник";

-- Garage facilities and the repairs carried out in each. The repairs are
-- summed per facility, brigade and vehicle first, in one pass of their index.
CREATE VIEW "Запрос8" AS
WITH "ремонты на объектах" AS MATERIALIZED (
    SELECT "N сооружения", "N бригады", "N машины", count(*) AS "ремонтов", sum("Цена ремонта, руб.") AS "стоимость"
      FROM "ремонты" WHERE "N сооружения" IS NOT NULL
     GROUP BY "N сооружения", "N бригады", "N машины"
),
"по объектам" AS (
    SELECT "N сооружения", sum("ремонтов") AS "ремонтов", count(DISTINCT "N машины") AS "машин",
           sum("стоимость") AS "стоимость"
      FROM "ремонты на объектах" GROUP BY "N сооружения"
),
"бригады на объектах" AS MATERIALIZED (
    SELECT DISTINCT "N сооружения", "N бригады" FROM "ремонты на объектах"
)
SELECT f."N сооружения",
       f."Название гаража",
       coalesce(t."ремонтов", 0) AS "Число ремонтов",
       coalesce(t."машин", 0) AS "Отремонтировано машин",
       coalesce(t."стоимость", 0) AS "Стоимость ремонтов, руб.",
       -- Subqueries rather than min()/max(), so the columns keep their date type.
       (SELECT q."Дата ремонта" FROM "ремонты" q WHERE q."N сооружения" = f."N сооружения"
         ORDER BY 1 LIMIT 1) AS "Первый ремонт",
       (SELECT q."Дата ремонта" FROM "ремонты" q WHERE q."N сооружения" = f."N сооружения"
         ORDER BY 1 DESC LIMIT 1) AS "Последний ремонт",
       (SELECT group_concat("Название бригады", ', ')
          FROM (SELECT DISTINCT b."Название бригады"
                  FROM "бригады на объектах" a JOIN "бригады" b ON b."N бригады" = a."N бригады"
                 WHERE a."N сооружения" = f."N сооружения"
                 ORDER BY 1)) AS "Работавшие бригады"
  FROM "объекты гаражного хозяйства" f
  LEFT JOIN "по объектам" t ON t."N сооружения" = f."N сооружения"
 ORDER BY f."N сооружения";

-- The fleet by category: in service, written off, with and without a
-- driver, and each category's share of the vehicles in service; then the
-- whole enterprise.
CREATE VIEW "Запрос9" AS
WITH "машины" AS (
    SELECT 'Грузовой' AS "Категория", "N машины", "N водителя",
           ("Дата списания" IS NULL OR "Дата списания" > date('now', 'localtime')) AS "в работе",
           NULL AS "N маршрута"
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
           sum("в работе" AND "N водителя" IS NOT NULL) AS "С водителем",
           sum("в работе" AND "N водителя" IS NULL) AS "Без водителя",
           count(DISTINCT CASE WHEN "в работе" THEN "N водителя" END) AS "Водителей",
           count(DISTINCT "N маршрута") AS "Маршрутов"
      FROM "машины" GROUP BY "Категория"
    UNION ALL
    SELECT 'Всего по предприятию', 1,
           count(*), coalesce(sum("в работе"), 0), count(*) - coalesce(sum("в работе"), 0),
           coalesce(sum("в работе" AND "N водителя" IS NOT NULL), 0),
           coalesce(sum("в работе" AND "N водителя" IS NULL), 0),
           count(DISTINCT CASE WHEN "в работе" THEN "N водителя" END),
           count(DISTINCT "N маршрута")
      FROM "машины"
)
SELECT "Категория", "Всего машин", "В эксплуатации", "Списано", "С водителем", "Без водителя",
       "Водителей", "Маршрутов",
       round(100.0 * "В эксплуатации"
             / nullif((SELECT "В эксплуатации" FROM "итоги" WHERE "итог" = 1), 0), 1)
           AS "Доля среди машин в эксплуатации, %"
  FROM "итоги"
 ORDER BY "итог", "Категория";

-- Freight vehicles in service: driver, mileage, age and repair spending.
-- The age is in whole years by the calendar, as a person's age is counted:
-- a vehicle received on 29 February has its anniversary on 1 March of a
-- common year. Days count to today's date, not to this moment.
CREATE VIEW "Запрос10" AS
SELECT g."N машины",
       g."Марка машины",
       g."Государственный номер",
       g."Заводской номер",
       d."ФИО водителя" AS "Водитель",
       g."Дата поступления",
       CAST(strftime('%Y', 'now', 'localtime') AS INTEGER) - CAST(strftime('%Y', g."Дата поступления") AS INTEGER)
           - (strftime('%m-%d', 'now', 'localtime') < strftime('%m-%d', g."Дата поступления"))
           AS "Лет в эксплуатации",
       g."Пробег, км",
       CAST(round(g."Пробег, км"
                  / max(1.0, (julianday(date('now', 'localtime')) - julianday(g."Дата поступления")) / 365.25))
            AS INTEGER)
           AS "Средний пробег за год, км",
       (SELECT count(*) FROM "ремонты" r WHERE r."N машины" = g."N машины") AS "Число ремонтов",
       (SELECT coalesce(sum(r."Цена ремонта, руб."), 0) FROM "ремонты" r
         WHERE r."N машины" = g."N машины") AS "Затраты на ремонт, руб."
  FROM "грузовой транспорт" g
  LEFT JOIN "водители" d ON d."N водителя" = g."N водителя"
 WHERE g."Дата списания" IS NULL OR g."Дата списания" > date('now', 'localtime')
 ORDER BY g."N машины";

-- Every repair with its vehicle, brigade, master and facility.
CREATE VIEW "Запрос11" AS
WITH "машины" AS (
    SELECT 'Грузовой' AS "Категория", "N машины", "Марка машины", "Государственный номер"
      FROM "грузовой транспорт"
    UNION ALL
    SELECT 'Пассажирский', "N машины", "Марка машины", "Государственный номер"
      FROM "пассажирский транспорт"
)
SELECT r."N ремонта",
       r."Дата ремонта",
       v."Категория",
       r."N машины",
       v."Марка машины",
       v."Государственный номер",
       r."Отремонтированная деталь",
       r."Цена ремонта, руб.",
       b."Название бригады" AS "Бригада",
       b."Фамилия бригадира" AS "Бригадир",
       m."ФИО мастера" AS "Мастер",
       f."Название гаража" AS "Где ремонтировали"
  FROM "ремонты" r
  LEFT JOIN "машины" v ON v."N машины" = r."N машины"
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
CREATE VIEW "Запрос12" AS
WITH RECURSIVE "события" AS (
    SELECT CAST(strftime('%Y', "Дата поступления") AS INTEGER) AS "год", 1 AS "пришла", 0 AS "ушла",
           "Марка машины" || ' ' || "Государственный номер" AS "машина", "N машины"
      FROM "грузовой транспорт" WHERE "Дата поступления" IS NOT NULL
    UNION ALL
    SELECT CAST(strftime('%Y', "Дата списания") AS INTEGER), 0, 1,
           "Марка машины" || ' ' || "Государственный номер", "N машины"
      FROM "грузовой транспорт"
     WHERE "Дата поступления" IS NOT NULL AND "Дата списания" <= date('now', 'localtime')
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
           group_concat(CASE WHEN "пришла" = 1 THEN "машина" END, ', ') AS "Поступившие машины",
           group_concat(CASE WHEN "ушла" = 1 THEN "машина" END, ', ') AS "Списанные машины"
      FROM (SELECT * FROM "события" ORDER BY "N машины")
     GROUP BY "год"
)
SELECT y."год" AS "Год",
       coalesce(e."Поступило", 0) AS "Поступило",
       coalesce(e."Списано", 0) AS "Списано",
       sum(coalesce(e."Поступило", 0) - coalesce(e."Списано", 0)) OVER (ORDER BY y."год") AS "Состоит на конец года",
       e."Поступившие машины",
       e."Списанные машины"
  FROM "годы" y
  LEFT JOIN "по годам" e ON e."год" = y."год"
 WHERE y."год" IS NOT NULL
 ORDER BY y."год";

-- What each master's subordinates are: workers by job title, the brigades
-- they belong to, and the totals under the master and the section chief;
-- a master without a chief stands alone.
CREATE VIEW "Запрос13" AS
WITH "состав" AS (
    SELECT m."N начальника", m."N мастера", m."ФИО мастера", k."Должность",
           count(w."N работника") AS "Работников",
           group_concat(DISTINCT b."Название бригады") AS "Бригады"
      FROM "мастера" m
      LEFT JOIN "бригады" b ON b."N мастера" = m."N мастера"
      LEFT JOIN "обслуживающий персонал" w ON w."N бригады" = b."N бригады"
      LEFT JOIN "категории персонала" k ON k."N категории" = w."N категории"
     GROUP BY m."N мастера", k."N категории"
)
SELECT c."ФИО начальника участка" AS "Начальник участка",
       s."ФИО мастера" AS "Мастер",
       s."Должность",
       s."Работников" AS "Число работников",
       replace(s."Бригады", ',', ', ') AS "В бригадах",
       sum(s."Работников") OVER (PARTITION BY s."N мастера") AS "Всего у мастера",
       sum(s."Работников") OVER (PARTITION BY s."N начальника",
                                 CASE WHEN s."N начальника" IS NULL THEN s."N мастера" END)
           AS "Всего у начальника участка"
  FROM "состав" s
  LEFT JOIN "начальники участков" c ON c."N начальника" = s."N начальника"
 ORDER BY c."ФИО начальника участка" IS NULL, c."ФИО начальника участка", s."ФИО мастера",
          s."Должность" IS NULL, s."Должность";

-- Work done by each brigade: repairs, vehicles, money and period, then the
-- enterprise total. The repairs are summed per brigade and vehicle first, in
-- one pass of their index; the totals come from those sums.
CREATE VIEW "Запрос14" AS
WITH "ремонты бригад" AS MATERIALIZED (
    SELECT "N бригады", "N машины", count(*) AS "ремонтов", count("Цена ремонта, руб.") AS "с ценой",
           sum("Цена ремонта, руб.") AS "стоимость"
      FROM "ремонты" GROUP BY "N бригады", "N машины"
),
"по бригадам" AS (
    SELECT "N бригады", sum("ремонтов") AS "ремонтов", count(DISTINCT "N машины") AS "машин",
           sum("с ценой") AS "с ценой", sum("стоимость") AS "стоимость"
      FROM "ремонты бригад" WHERE "N бригады" IS NOT NULL GROUP BY "N бригады"
),
"всего" AS MATERIALIZED (
    SELECT coalesce(sum("ремонтов"), 0) AS "ремонтов", count(DISTINCT "N машины") AS "машин",
           sum("с ценой") AS "с ценой", sum("стоимость") AS "стоимость"
      FROM "ремонты бригад"
),
"работы" AS (
    SELECT b."N бригады", b."Название бригады", b."Фамилия бригадира", m."ФИО мастера", 0 AS "итог",
           coalesce(w."ремонтов", 0) AS "Число ремонтов",
           coalesce(w."машин", 0) AS "Отремонтировано машин",
           coalesce(w."стоимость", 0) AS "Стоимость работ, руб.",
           -- avg() of the prices is their sum over their count, in floating point.
           CAST(round(coalesce(CAST(w."стоимость" AS REAL) / w."с ценой", 0)) AS INTEGER) AS "Средняя стоимость, руб.",
           -- Subqueries rather than min()/max(), so the columns keep their date type.
           (SELECT q."Дата ремонта" FROM "ремонты" q WHERE q."N бригады" = b."N бригады"
             ORDER BY 1 LIMIT 1) AS "Первая работа",
           (SELECT q."Дата ремонта" FROM "ремонты" q WHERE q."N бригады" = b."N бригады"
             ORDER BY 1 DESC LIMIT 1) AS "Последняя работа"
      FROM "бригады" b
      LEFT JOIN "мастера" m ON m."N мастера" = b."N мастера"
      LEFT JOIN "по бригадам" w ON w."N бригады" = b."N бригады"
    UNION ALL
    SELECT NULL, 'Итого', NULL, NULL, 1,
           "ремонтов", "машин",
           coalesce("стоимость", 0),
           CAST(round(coalesce(CAST("стоимость" AS REAL) / "с ценой", 0)) AS INTEGER),
           (SELECT q."Дата ремонта" FROM "ремонты" q ORDER BY 1 LIMIT 1),
           (SELECT q."Дата ремонта" FROM "ремонты" q ORDER BY 1 DESC LIMIT 1)
      FROM "всего"
)
SELECT "Название бригады" AS "Бригада",
       "Фамилия бригадира" AS "Бригадир",
       "ФИО мастера" AS "Мастер",
       "Число ремонтов",
       "Отремонтировано машин",
       "Стоимость работ, руб.",
       "Средняя стоимость, руб.",
       round(100.0 * "Стоимость работ, руб." / nullif((SELECT coalesce("стоимость", 0) FROM "всего"), 0), 1)
           AS "Доля в затратах, %",
       "Первая работа",
       "Последняя работа"
  FROM "работы"
 ORDER BY "итог", "Стоимость работ, руб." DESC, "Название бригады";
COMMIT;

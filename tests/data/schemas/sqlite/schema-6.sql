PRAGMA foreign_keys=ON;

-- Enterprise records database (SQLite).
-- Column 0 of every table is the row's number, filled by the engine; the
-- entry dialogs write columns 1..n by position, so the column order below
-- must not change. Dates are kept as ISO text 'YYYY-MM-DD'.
-- Names that a dialog writes get a non-empty check as well as NOT NULL:
-- an empty input box arrives as an empty text, not as a null.

BEGIN;

CREATE TABLE "начальники участков" (
    "N начальника"            INTEGER PRIMARY KEY,
    "ФИО начальника участка"  VARCHAR(60) NOT NULL
        CONSTRAINT "ФИО начальника участка не пустое" CHECK (trim("ФИО начальника участка") <> '')
);

CREATE TABLE "мастера" (
    "N мастера"     INTEGER PRIMARY KEY,
    "ФИО мастера"   VARCHAR(60) NOT NULL
        CONSTRAINT "ФИО мастера не пустое" CHECK (trim("ФИО мастера") <> ''),
    "N начальника"  INTEGER REFERENCES "начальники участков" ("N начальника")
);

CREATE TABLE "бригады" (
    "N бригады"          INTEGER PRIMARY KEY,
    "Название бригады"   VARCHAR(40) NOT NULL UNIQUE
        CONSTRAINT "название бригады не пустое" CHECK (trim("Название бригады") <> ''),
    "Фамилия бригадира"  VARCHAR(30),
    "N мастера"          INTEGER REFERENCES "мастера" ("N мастера")
);

CREATE TABLE "категории персонала" (
    "N категории"  INTEGER PRIMARY KEY,
    "Должность"    VARCHAR(40) NOT NULL UNIQUE
        CONSTRAINT "должность не пустая" CHECK (trim("Должность") <> '')
);

CREATE TABLE "обслуживающий персонал" (
    "N работника"    INTEGER PRIMARY KEY,
    "ФИО работника"  VARCHAR(60) NOT NULL
        CONSTRAINT "ФИО работника не пустое" CHECK (trim("ФИО работника") <> ''),
    "N категории"    INTEGER REFERENCES "категории персонала" ("N категории"),
    "N бригады"      INTEGER REFERENCES "бригады" ("N бригады")
);

CREATE TABLE "объекты гаражного хозяйства" (
    "N сооружения"    INTEGER PRIMARY KEY,
    "Название гаража" VARCHAR(60) NOT NULL UNIQUE
        CONSTRAINT "название гаража не пустое" CHECK (trim("Название гаража") <> '')
);

CREATE TABLE "водители" (
    "N водителя"    INTEGER PRIMARY KEY,
    "ФИО водителя"  VARCHAR(60) NOT NULL
        CONSTRAINT "ФИО водителя не пустое" CHECK (trim("ФИО водителя") <> '')
);

-- Both vehicle tables draw their numbers from one fleet-wide sequence (see
-- the triggers below), so "N машины" names one vehicle whichever table
-- holds it. AUTOINCREMENT keeps a number from being issued twice.
CREATE TABLE "грузовой транспорт" (
    "N машины"               INTEGER PRIMARY KEY AUTOINCREMENT,
    "Марка машины"           VARCHAR(40) NOT NULL
        CONSTRAINT "марка машины не пустая" CHECK (trim("Марка машины") <> ''),
    "N водителя"             INTEGER REFERENCES "водители" ("N водителя"),
    "Пробег, км"             INTEGER
        CONSTRAINT "пробег не меньше нуля" CHECK ("Пробег, км" >= 0),
    "Дата поступления"       DATE
        CONSTRAINT "дата поступления как ГГГГ-ММ-ДД" CHECK (date("Дата поступления") IS "Дата поступления"),
    "Дата списания"          DATE
        CONSTRAINT "дата списания как ГГГГ-ММ-ДД" CHECK (date("Дата списания") IS "Дата списания"),
    "Государственный номер"  VARCHAR(12) NOT NULL UNIQUE
        CONSTRAINT "государственный номер не пустой" CHECK (trim("Государственный номер") <> ''),
    "Заводской номер"        INTEGER
        CONSTRAINT "заводской номер больше нуля" CHECK ("Заводской номер" > 0),
    CONSTRAINT "списание не раньше поступления"
        CHECK ("Дата списания" IS NULL OR "Дата поступления" IS NULL
               OR "Дата списания" >= "Дата поступления"),
    UNIQUE ("Марка машины", "Заводской номер")
);

CREATE TABLE "пассажирский транспорт" (
    "N машины"               INTEGER PRIMARY KEY AUTOINCREMENT,
    "Марка машины"           VARCHAR(40) NOT NULL
        CONSTRAINT "марка машины не пустая" CHECK (trim("Марка машины") <> ''),
    "N водителя"             INTEGER REFERENCES "водители" ("N водителя"),
    "N маршрута"             INTEGER
        CONSTRAINT "номер маршрута больше нуля" CHECK ("N маршрута" > 0),
    "Число пассажиров"       INTEGER
        CONSTRAINT "число пассажиров не меньше нуля" CHECK ("Число пассажиров" >= 0),
    "Пробег, км"             INTEGER
        CONSTRAINT "пробег не меньше нуля" CHECK ("Пробег, км" >= 0),
    "Государственный номер"  VARCHAR(12) NOT NULL UNIQUE
        CONSTRAINT "государственный номер не пустой" CHECK (trim("Государственный номер") <> ''),
    "Заводской номер"        INTEGER
        CONSTRAINT "заводской номер больше нуля" CHECK ("Заводской номер" > 0),
    UNIQUE ("Марка машины", "Заводской номер")
);

-- "N машины" is a vehicle of either table, so it cannot be a plain foreign
-- key; the triggers of rules.sql give it the same rules (must exist, parent
-- cannot be deleted or renumbered while repairs refer to it).
CREATE TABLE "ремонты" (
    "N ремонта"                 INTEGER PRIMARY KEY,
    "N машины"                  INTEGER NOT NULL,
    "N бригады"                 INTEGER REFERENCES "бригады" ("N бригады"),
    "N сооружения"              INTEGER REFERENCES "объекты гаражного хозяйства" ("N сооружения"),
    "Отремонтированная деталь"  VARCHAR(80) NOT NULL
        CONSTRAINT "деталь не пустая" CHECK (trim("Отремонтированная деталь") <> ''),
    "Дата ремонта"              DATE NOT NULL
        CONSTRAINT "дата ремонта как ГГГГ-ММ-ДД" CHECK (date("Дата ремонта") IS "Дата ремонта"),
    "Цена ремонта, руб."        INTEGER
        CONSTRAINT "цена ремонта не меньше нуля" CHECK ("Цена ремонта, руб." >= 0)
);

-- Lookups along the references.
CREATE INDEX "мастера по начальникам" ON "мастера" ("N начальника");
CREATE INDEX "бригады по мастерам" ON "бригады" ("N мастера");
CREATE INDEX "персонал по категориям" ON "обслуживающий персонал" ("N категории");
CREATE INDEX "персонал по бригадам" ON "обслуживающий персонал" ("N бригады");
CREATE INDEX "грузовой транспорт по водителям" ON "грузовой транспорт" ("N водителя");
CREATE INDEX "пассажирский транспорт по водителям" ON "пассажирский транспорт" ("N водителя");
CREATE INDEX "пассажирский транспорт по маршрутам" ON "пассажирский транспорт" ("N маршрута");
-- The repairs' lookups by vehicle, brigade and facility are served by the
-- wider indexes of the reports (views.sql).

-- The shared vehicle sequence: each table's AUTOINCREMENT counter is pushed
-- past every number the other table has used. The rows must exist before
-- the first insert, or the first push would have nothing to update.
INSERT INTO sqlite_sequence (name, seq) VALUES ('грузовой транспорт', 0), ('пассажирский транспорт', 0);

-- The rules these tables keep across each other are triggers, in rules.sql.

COMMIT;

BEGIN;
-- The rules the enterprise tables keep across each other (SQLite): a
-- vehicle number is one vehicle across both vehicle tables, and a vehicle
-- with repairs on record stays. "N машины" is a vehicle of either table, so
-- it cannot be a plain foreign key; these triggers give it the same rules.
-- Their refusals say in Russian what is wrong, as the named checks do;
-- SQLite's RAISE takes only a fixed text, so the number itself cannot be
-- named.
-- They hold no rows: init runs this after schema.sql, and an upgrade runs
-- it again to replace them whole.

DROP TRIGGER IF EXISTS "грузовой транспорт: добавление";
CREATE TRIGGER "грузовой транспорт: добавление" AFTER INSERT ON "грузовой транспорт"
BEGIN
    SELECT RAISE(ABORT, 'машина с таким номером уже есть в пассажирском транспорте (N машины)')
     WHERE EXISTS (SELECT 1 FROM "пассажирский транспорт" WHERE "N машины" = NEW."N машины");
    SELECT RAISE(ABORT, 'машина с таким государственным номером уже есть в пассажирском транспорте')
     WHERE EXISTS (SELECT 1 FROM "пассажирский транспорт"
                    WHERE "Государственный номер" = NEW."Государственный номер");
    UPDATE sqlite_sequence SET seq = NEW."N машины"
     WHERE name = 'пассажирский транспорт' AND seq < NEW."N машины";
END;

DROP TRIGGER IF EXISTS "пассажирский транспорт: добавление";
CREATE TRIGGER "пассажирский транспорт: добавление" AFTER INSERT ON "пассажирский транспорт"
BEGIN
    SELECT RAISE(ABORT, 'машина с таким номером уже есть в грузовом транспорте (N машины)')
     WHERE EXISTS (SELECT 1 FROM "грузовой транспорт" WHERE "N машины" = NEW."N машины");
    SELECT RAISE(ABORT, 'машина с таким государственным номером уже есть в грузовом транспорте')
     WHERE EXISTS (SELECT 1 FROM "грузовой транспорт"
                    WHERE "Государственный номер" = NEW."Государственный номер");
    UPDATE sqlite_sequence SET seq = NEW."N машины"
     WHERE name = 'грузовой транспорт' AND seq < NEW."N машины";
END;

DROP TRIGGER IF EXISTS "грузовой транспорт: изменение";
CREATE TRIGGER "грузовой транспорт: изменение" AFTER UPDATE OF "N машины", "Государственный номер"
    ON "грузовой транспорт"
BEGIN
    SELECT RAISE(ABORT, 'номер машины нельзя изменить: о ней есть записи в ремонтах')
     WHERE OLD."N машины" <> NEW."N машины"
       AND EXISTS (SELECT 1 FROM "ремонты" WHERE "N машины" = OLD."N машины");
    SELECT RAISE(ABORT, 'машина с таким номером уже есть в пассажирском транспорте (N машины)')
     WHERE EXISTS (SELECT 1 FROM "пассажирский транспорт" WHERE "N машины" = NEW."N машины");
    SELECT RAISE(ABORT, 'машина с таким государственным номером уже есть в пассажирском транспорте')
     WHERE EXISTS (SELECT 1 FROM "пассажирский транспорт"
                    WHERE "Государственный номер" = NEW."Государственный номер");
    UPDATE sqlite_sequence SET seq = NEW."N машины"
     WHERE name = 'пассажирский транспорт' AND seq < NEW."N машины";
END;

DROP TRIGGER IF EXISTS "пассажирский транспорт: изменение";
CREATE TRIGGER "пассажирский транспорт: изменение" AFTER UPDATE OF "N машины", "Государственный номер"
    ON "пассажирский транспорт"
BEGIN
    SELECT RAISE(ABORT, 'номер машины нельзя изменить: о ней есть записи в ремонтах')
     WHERE OLD."N машины" <> NEW."N машины"
       AND EXISTS (SELECT 1 FROM "ремонты" WHERE "N машины" = OLD."N машины");
    SELECT RAISE(ABORT, 'машина с таким номером уже есть в грузовом транспорте (N машины)')
     WHERE EXISTS (SELECT 1 FROM "грузовой транспорт" WHERE "N машины" = NEW."N машины");
    SELECT RAISE(ABORT, 'машина с таким государственным номером уже есть в грузовом транспорте')
     WHERE EXISTS (SELECT 1 FROM "грузовой транспорт"
                    WHERE "Государственный номер" = NEW."Государственный номер");
    UPDATE sqlite_sequence SET seq = NEW."N машины"
     WHERE name = 'грузовой транспорт' AND seq < NEW."N машины";
END;

-- A vehicle with repairs on record stays, as a foreign key would keep it.
DROP TRIGGER IF EXISTS "грузовой транспорт: удаление";
CREATE TRIGGER "грузовой транспорт: удаление" BEFORE DELETE ON "грузовой транспорт"
WHEN EXISTS (SELECT 1 FROM "ремонты" WHERE "N машины" = OLD."N машины")
BEGIN
    SELECT RAISE(ABORT, 'машину нельзя удалить: о ней есть записи в ремонтах');
END;

DROP TRIGGER IF EXISTS "пассажирский транспорт: удаление";
CREATE TRIGGER "пассажирский транспорт: удаление" BEFORE DELETE ON "пассажирский транспорт"
WHEN EXISTS (SELECT 1 FROM "ремонты" WHERE "N машины" = OLD."N машины")
BEGIN
    SELECT RAISE(ABORT, 'машину нельзя удалить: о ней есть записи в ремонтах');
END;

DROP TRIGGER IF EXISTS "ремонты: добавление";
CREATE TRIGGER "ремонты: добавление" BEFORE INSERT ON "ремонты"
WHEN NEW."N машины" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "грузовой транспорт" WHERE "N машины" = NEW."N машины")
 AND NOT EXISTS (SELECT 1 FROM "пассажирский транспорт" WHERE "N машины" = NEW."N машины")
BEGIN
    SELECT RAISE(ABORT, 'нет машины с таким номером ни в грузовом, ни в пассажирском транспорте (N машины)');
END;

DROP TRIGGER IF EXISTS "ремонты: изменение";
CREATE TRIGGER "ремонты: изменение" BEFORE UPDATE OF "N машины" ON "ремонты"
WHEN NEW."N машины" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "грузовой транспорт" WHERE "N машины" = NEW."N машины")
 AND NOT EXISTS (SELECT 1 FROM "пассажирский транспорт" WHERE "N машины" = NEW."N машины")
BEGIN
    SELECT RAISE(ABORT, 'нет машины с таким номером ни в грузовом, ни в пассажирском транспорте (N машины)');
END;
COMMIT;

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

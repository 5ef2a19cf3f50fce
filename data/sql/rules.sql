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

-- Every other reference is a foreign key; SQLite's own refusal of one names
-- nothing ("FOREIGN KEY constraint failed"), so each says in Russian which
-- number is missing or what still refers to the row. They run before the
-- foreign keys' own checks, which stay as the last word.

DROP TRIGGER IF EXISTS "мастера: N начальника, добавление";
CREATE TRIGGER "мастера: N начальника, добавление" BEFORE INSERT ON "мастера"
WHEN NEW."N начальника" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "начальники участков" WHERE "N начальника" = NEW."N начальника")
BEGIN
    SELECT RAISE(ABORT, 'нет начальника участка с таким номером (N начальника)');
END;

DROP TRIGGER IF EXISTS "мастера: N начальника, изменение";
CREATE TRIGGER "мастера: N начальника, изменение" BEFORE UPDATE OF "N начальника" ON "мастера"
WHEN NEW."N начальника" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "начальники участков" WHERE "N начальника" = NEW."N начальника")
BEGIN
    SELECT RAISE(ABORT, 'нет начальника участка с таким номером (N начальника)');
END;

DROP TRIGGER IF EXISTS "бригады: N мастера, добавление";
CREATE TRIGGER "бригады: N мастера, добавление" BEFORE INSERT ON "бригады"
WHEN NEW."N мастера" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "мастера" WHERE "N мастера" = NEW."N мастера")
BEGIN
    SELECT RAISE(ABORT, 'нет мастера с таким номером (N мастера)');
END;

DROP TRIGGER IF EXISTS "бригады: N мастера, изменение";
CREATE TRIGGER "бригады: N мастера, изменение" BEFORE UPDATE OF "N мастера" ON "бригады"
WHEN NEW."N мастера" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "мастера" WHERE "N мастера" = NEW."N мастера")
BEGIN
    SELECT RAISE(ABORT, 'нет мастера с таким номером (N мастера)');
END;

DROP TRIGGER IF EXISTS "обслуживающий персонал: N категории, добавление";
CREATE TRIGGER "обслуживающий персонал: N категории, добавление" BEFORE INSERT ON "обслуживающий персонал"
WHEN NEW."N категории" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "категории персонала" WHERE "N категории" = NEW."N категории")
BEGIN
    SELECT RAISE(ABORT, 'нет категории персонала с таким номером (N категории)');
END;

DROP TRIGGER IF EXISTS "обслуживающий персонал: N категории, изменение";
CREATE TRIGGER "обслуживающий персонал: N категории, изменение" BEFORE UPDATE OF "N категории" ON "обслуживающий персонал"
WHEN NEW."N категории" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "категории персонала" WHERE "N категории" = NEW."N категории")
BEGIN
    SELECT RAISE(ABORT, 'нет категории персонала с таким номером (N категории)');
END;

DROP TRIGGER IF EXISTS "обслуживающий персонал: N бригады, добавление";
CREATE TRIGGER "обслуживающий персонал: N бригады, добавление" BEFORE INSERT ON "обслуживающий персонал"
WHEN NEW."N бригады" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "бригады" WHERE "N бригады" = NEW."N бригады")
BEGIN
    SELECT RAISE(ABORT, 'нет бригады с таким номером (N бригады)');
END;

DROP TRIGGER IF EXISTS "обслуживающий персонал: N бригады, изменение";
CREATE TRIGGER "обслуживающий персонал: N бригады, изменение" BEFORE UPDATE OF "N бригады" ON "обслуживающий персонал"
WHEN NEW."N бригады" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "бригады" WHERE "N бригады" = NEW."N бригады")
BEGIN
    SELECT RAISE(ABORT, 'нет бригады с таким номером (N бригады)');
END;

DROP TRIGGER IF EXISTS "грузовой транспорт: N водителя, добавление";
CREATE TRIGGER "грузовой транспорт: N водителя, добавление" BEFORE INSERT ON "грузовой транспорт"
WHEN NEW."N водителя" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "водители" WHERE "N водителя" = NEW."N водителя")
BEGIN
    SELECT RAISE(ABORT, 'нет водителя с таким номером (N водителя)');
END;

DROP TRIGGER IF EXISTS "грузовой транспорт: N водителя, изменение";
CREATE TRIGGER "грузовой транспорт: N водителя, изменение" BEFORE UPDATE OF "N водителя" ON "грузовой транспорт"
WHEN NEW."N водителя" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "водители" WHERE "N водителя" = NEW."N водителя")
BEGIN
    SELECT RAISE(ABORT, 'нет водителя с таким номером (N водителя)');
END;

DROP TRIGGER IF EXISTS "пассажирский транспорт: N водителя, добавление";
CREATE TRIGGER "пассажирский транспорт: N водителя, добавление" BEFORE INSERT ON "пассажирский транспорт"
WHEN NEW."N водителя" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "водители" WHERE "N водителя" = NEW."N водителя")
BEGIN
    SELECT RAISE(ABORT, 'нет водителя с таким номером (N водителя)');
END;

DROP TRIGGER IF EXISTS "пассажирский транспорт: N водителя, изменение";
CREATE TRIGGER "пассажирский транспорт: N водителя, изменение" BEFORE UPDATE OF "N водителя" ON "пассажирский транспорт"
WHEN NEW."N водителя" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "водители" WHERE "N водителя" = NEW."N водителя")
BEGIN
    SELECT RAISE(ABORT, 'нет водителя с таким номером (N водителя)');
END;

DROP TRIGGER IF EXISTS "ремонты: N бригады, добавление";
CREATE TRIGGER "ремонты: N бригады, добавление" BEFORE INSERT ON "ремонты"
WHEN NEW."N бригады" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "бригады" WHERE "N бригады" = NEW."N бригады")
BEGIN
    SELECT RAISE(ABORT, 'нет бригады с таким номером (N бригады)');
END;

DROP TRIGGER IF EXISTS "ремонты: N бригады, изменение";
CREATE TRIGGER "ремонты: N бригады, изменение" BEFORE UPDATE OF "N бригады" ON "ремонты"
WHEN NEW."N бригады" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "бригады" WHERE "N бригады" = NEW."N бригады")
BEGIN
    SELECT RAISE(ABORT, 'нет бригады с таким номером (N бригады)');
END;

DROP TRIGGER IF EXISTS "ремонты: N сооружения, добавление";
CREATE TRIGGER "ремонты: N сооружения, добавление" BEFORE INSERT ON "ремонты"
WHEN NEW."N сооружения" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "объекты гаражного хозяйства" WHERE "N сооружения" = NEW."N сооружения")
BEGIN
    SELECT RAISE(ABORT, 'нет объекта гаражного хозяйства с таким номером (N сооружения)');
END;

DROP TRIGGER IF EXISTS "ремонты: N сооружения, изменение";
CREATE TRIGGER "ремонты: N сооружения, изменение" BEFORE UPDATE OF "N сооружения" ON "ремонты"
WHEN NEW."N сооружения" IS NOT NULL
 AND NOT EXISTS (SELECT 1 FROM "объекты гаражного хозяйства" WHERE "N сооружения" = NEW."N сооружения")
BEGIN
    SELECT RAISE(ABORT, 'нет объекта гаражного хозяйства с таким номером (N сооружения)');
END;

DROP TRIGGER IF EXISTS "начальники участков: удаление, мастера";
CREATE TRIGGER "начальники участков: удаление, мастера" BEFORE DELETE ON "начальники участков"
WHEN EXISTS (SELECT 1 FROM "мастера" WHERE "N начальника" = OLD."N начальника")
BEGIN
    SELECT RAISE(ABORT, 'за начальником участка числятся мастера: сначала переведите их к другому начальнику');
END;

DROP TRIGGER IF EXISTS "мастера: удаление, бригады";
CREATE TRIGGER "мастера: удаление, бригады" BEFORE DELETE ON "мастера"
WHEN EXISTS (SELECT 1 FROM "бригады" WHERE "N мастера" = OLD."N мастера")
BEGIN
    SELECT RAISE(ABORT, 'за мастером числятся бригады: сначала переведите их к другому мастеру');
END;

DROP TRIGGER IF EXISTS "категории персонала: удаление, обслуживающий персонал";
CREATE TRIGGER "категории персонала: удаление, обслуживающий персонал" BEFORE DELETE ON "категории персонала"
WHEN EXISTS (SELECT 1 FROM "обслуживающий персонал" WHERE "N категории" = OLD."N категории")
BEGIN
    SELECT RAISE(ABORT, 'в этой категории есть работники: сначала переведите их в другую категорию');
END;

DROP TRIGGER IF EXISTS "бригады: удаление, обслуживающий персонал";
CREATE TRIGGER "бригады: удаление, обслуживающий персонал" BEFORE DELETE ON "бригады"
WHEN EXISTS (SELECT 1 FROM "обслуживающий персонал" WHERE "N бригады" = OLD."N бригады")
BEGIN
    SELECT RAISE(ABORT, 'в бригаде есть работники: сначала переведите их в другую бригаду');
END;

DROP TRIGGER IF EXISTS "водители: удаление, грузовой транспорт";
CREATE TRIGGER "водители: удаление, грузовой транспорт" BEFORE DELETE ON "водители"
WHEN EXISTS (SELECT 1 FROM "грузовой транспорт" WHERE "N водителя" = OLD."N водителя")
BEGIN
    SELECT RAISE(ABORT, 'водитель закреплён за машинами: сначала снимите его с машин');
END;

DROP TRIGGER IF EXISTS "водители: удаление, пассажирский транспорт";
CREATE TRIGGER "водители: удаление, пассажирский транспорт" BEFORE DELETE ON "водители"
WHEN EXISTS (SELECT 1 FROM "пассажирский транспорт" WHERE "N водителя" = OLD."N водителя")
BEGIN
    SELECT RAISE(ABORT, 'водитель закреплён за машинами: сначала снимите его с машин');
END;

DROP TRIGGER IF EXISTS "бригады: удаление, ремонты";
CREATE TRIGGER "бригады: удаление, ремонты" BEFORE DELETE ON "бригады"
WHEN EXISTS (SELECT 1 FROM "ремонты" WHERE "N бригады" = OLD."N бригады")
BEGIN
    SELECT RAISE(ABORT, 'бригада записана в ремонтах: сначала уберите её из ремонтов');
END;

DROP TRIGGER IF EXISTS "объекты гаражного хозяйства: удаление, ремонты";
CREATE TRIGGER "объекты гаражного хозяйства: удаление, ремонты" BEFORE DELETE ON "объекты гаражного хозяйства"
WHEN EXISTS (SELECT 1 FROM "ремонты" WHERE "N сооружения" = OLD."N сооружения")
BEGIN
    SELECT RAISE(ABORT, 'объект гаражного хозяйства записан в ремонтах: сначала уберите его из ремонтов');
END;

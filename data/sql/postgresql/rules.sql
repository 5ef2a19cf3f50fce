-- The rules the enterprise tables keep across each other (PostgreSQL): a
-- vehicle number is one vehicle across both vehicle tables, and a vehicle
-- with repairs on record stays. They hold no rows: init runs this after
-- schema.sql, and an upgrade runs it again to replace them whole.

-- Refusals say in Russian what is wrong, as the named checks do.
-- A vehicle number and a state number name one vehicle across both tables.
-- Two desks adding vehicles at once would each miss the other's new row, so
-- the check first waits for any other transaction that adds or changes a
-- vehicle.
CREATE OR REPLACE FUNCTION "машина одна во всём парке"() RETURNS trigger LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
DECLARE
    other_count integer;
    other text := CASE WHEN TG_TABLE_NAME = 'грузовой транспорт' THEN 'пассажирском' ELSE 'грузовом' END;
BEGIN
    PERFORM pg_advisory_xact_lock(hashtext('машины: добавление и изменение'));
    IF TG_TABLE_NAME = 'грузовой транспорт' THEN
        SELECT count(*) INTO other_count FROM "пассажирский транспорт" WHERE "N машины" = NEW."N машины";
    ELSE
        SELECT count(*) INTO other_count FROM "грузовой транспорт" WHERE "N машины" = NEW."N машины";
    END IF;
    IF other_count > 0 THEN
        RAISE unique_violation USING MESSAGE = format(
            'машина с номером %s уже есть в %s транспорте (N машины)', NEW."N машины", other);
    END IF;
    IF TG_TABLE_NAME = 'грузовой транспорт' THEN
        SELECT count(*) INTO other_count FROM "пассажирский транспорт"
         WHERE "Государственный номер" = NEW."Государственный номер";
    ELSE
        SELECT count(*) INTO other_count FROM "грузовой транспорт"
         WHERE "Государственный номер" = NEW."Государственный номер";
    END IF;
    IF other_count > 0 THEN
        RAISE unique_violation USING MESSAGE = format(
            'машина с государственным номером %s уже есть в %s транспорте', NEW."Государственный номер", other);
    END IF;
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS "грузовой: одна машина" ON "грузовой транспорт";
CREATE TRIGGER "грузовой: одна машина"
    BEFORE INSERT OR UPDATE OF "N машины", "Государственный номер" ON "грузовой транспорт"
    FOR EACH ROW EXECUTE FUNCTION "машина одна во всём парке"();
DROP TRIGGER IF EXISTS "пассажирский: одна машина" ON "пассажирский транспорт";
CREATE TRIGGER "пассажирский: одна машина"
    BEFORE INSERT OR UPDATE OF "N машины", "Государственный номер" ON "пассажирский транспорт"
    FOR EACH ROW EXECUTE FUNCTION "машина одна во всём парке"();

-- A vehicle with repairs on record stays, as a foreign key would keep it.
-- The row is locked before this runs, and a new repair locks its vehicle
-- (below), so neither can slip past the other.
CREATE OR REPLACE FUNCTION "машина с ремонтами остаётся"() RETURNS trigger LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
BEGIN
    IF TG_OP = 'UPDATE' AND OLD."N машины" = NEW."N машины" THEN
        RETURN NEW;
    END IF;
    IF EXISTS (SELECT 1 FROM "ремонты" WHERE "N машины" = OLD."N машины") THEN
        RAISE foreign_key_violation USING MESSAGE = format(
            CASE WHEN TG_OP = 'DELETE' THEN 'машину %s нельзя удалить: о ней есть записи в ремонтах'
                 ELSE 'номер машины %s нельзя изменить: о ней есть записи в ремонтах' END,
            OLD."N машины");
    END IF;
    IF TG_OP = 'DELETE' THEN
        RETURN OLD;
    END IF;
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS "грузовой: ремонты" ON "грузовой транспорт";
CREATE TRIGGER "грузовой: ремонты"
    BEFORE DELETE OR UPDATE OF "N машины" ON "грузовой транспорт"
    FOR EACH ROW EXECUTE FUNCTION "машина с ремонтами остаётся"();
DROP TRIGGER IF EXISTS "пассажирский: ремонты" ON "пассажирский транспорт";
CREATE TRIGGER "пассажирский: ремонты"
    BEFORE DELETE OR UPDATE OF "N машины" ON "пассажирский транспорт"
    FOR EACH ROW EXECUTE FUNCTION "машина с ремонтами остаётся"();

-- A repair names a vehicle of either table; the vehicle's row is locked as
-- a foreign key would lock it, so it cannot be deleted meanwhile.
CREATE OR REPLACE FUNCTION "машина ремонта есть"() RETURNS trigger LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
BEGIN
    IF TG_OP = 'UPDATE' AND OLD."N машины" = NEW."N машины" THEN
        RETURN NEW;
    END IF;
    PERFORM 1 FROM "грузовой транспорт" WHERE "N машины" = NEW."N машины" FOR KEY SHARE;
    IF NOT FOUND THEN
        PERFORM 1 FROM "пассажирский транспорт" WHERE "N машины" = NEW."N машины" FOR KEY SHARE;
        IF NOT FOUND THEN
            RAISE foreign_key_violation USING MESSAGE = format(
                'нет машины с номером %s ни в грузовом, ни в пассажирском транспорте (N машины)', NEW."N машины");
        END IF;
    END IF;
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS "ремонты: машина" ON "ремонты";
CREATE TRIGGER "ремонты: машина"
    BEFORE INSERT OR UPDATE OF "N машины" ON "ремонты"
    FOR EACH ROW EXECUTE FUNCTION "машина ремонта есть"();

-- Desks that show a table hear of each row another desk changes in it: the
-- table, I, U or D, and the row's key, on one channel; the server sends it
-- at commit, to the desks listening then. The key column is the trigger's
-- argument. An update that changes the key is a delete and an insert.
CREATE OR REPLACE FUNCTION "строка изменена"() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    old_key jsonb;
    new_key jsonb;
BEGIN
    IF TG_OP <> 'INSERT' THEN
        old_key := pg_catalog.to_jsonb(OLD) -> TG_ARGV[0];
    END IF;
    IF TG_OP <> 'DELETE' THEN
        new_key := pg_catalog.to_jsonb(NEW) -> TG_ARGV[0];
    END IF;
    IF TG_OP = 'UPDATE' AND old_key IS DISTINCT FROM new_key THEN
        PERFORM pg_catalog.pg_notify('avtoreestr_rows', pg_catalog.jsonb_build_array(TG_TABLE_NAME, 'D', old_key)::text);
        PERFORM pg_catalog.pg_notify('avtoreestr_rows', pg_catalog.jsonb_build_array(TG_TABLE_NAME, 'I', new_key)::text);
    ELSE
        PERFORM pg_catalog.pg_notify('avtoreestr_rows', pg_catalog.jsonb_build_array(
            TG_TABLE_NAME, pg_catalog.left(TG_OP, 1), COALESCE(new_key, old_key))::text);
    END IF;
    RETURN NULL;
END
$$;

DO $$
DECLARE
    t record;
BEGIN
    FOR t IN SELECT * FROM (VALUES
        ('начальники участков', 'N начальника'), ('мастера', 'N мастера'), ('бригады', 'N бригады'),
        ('категории персонала', 'N категории'), ('обслуживающий персонал', 'N работника'),
        ('объекты гаражного хозяйства', 'N сооружения'), ('водители', 'N водителя'),
        ('грузовой транспорт', 'N машины'), ('пассажирский транспорт', 'N машины'), ('ремонты', 'N ремонта'))
        AS v(tab, key)
    LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS %I ON %I', t.tab || ': строка изменена', t.tab);
        EXECUTE format('CREATE TRIGGER %I AFTER INSERT OR UPDATE OR DELETE ON %I FOR EACH ROW '
                       'EXECUTE FUNCTION "строка изменена"(%L)', t.tab || ': строка изменена', t.tab, t.key);
    END LOOP;
END
$$;

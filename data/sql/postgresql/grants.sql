-- Who may change what: avtoreestr_reader reads the ten tables and the
-- thirteen queries; avtoreestr_clerk also adds, changes and deletes rows,
-- and draws the numbers of new rows. The owner keeps the schema; the login
-- roles are the enterprise's own, put in a group by 'avtoreestr-db access'.
-- A group is made only when it is missing and this user may make roles
-- (CREATEROLE); the grants go to the groups there are. Safe to run again;
-- it runs after the queries are made anew, since a view made anew has lost
-- its grants.

DO $$
DECLARE
    grp text;
BEGIN
    FOREACH grp IN ARRAY ARRAY['avtoreestr_reader', 'avtoreestr_clerk'] LOOP
        IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = grp)
           AND (SELECT rolcreaterole OR rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) THEN
            BEGIN
                EXECUTE format('CREATE ROLE %I NOLOGIN', grp);
            EXCEPTION WHEN duplicate_object OR unique_violation THEN
                NULL; -- another session made it meanwhile
            END;
        END IF;
    END LOOP;
END
$$;

DO $$
DECLARE
    tables text[] := ARRAY['начальники участков', 'мастера', 'бригады', 'категории персонала',
                           'обслуживающий персонал', 'объекты гаражного хозяйства', 'водители',
                           'грузовой транспорт', 'пассажирский транспорт', 'ремонты'];
    queries text[] := ARRAY['Запрос2', 'Запрос3', 'Запрос4', 'Запрос5', 'Запрос6', 'Запрос7', 'Запрос8',
                            'Запрос9', 'Запрос10', 'Запрос11', 'Запрос12', 'Запрос13', 'Запрос14'];
    grp text;
    rel text;
    seq text;
BEGIN
    FOREACH grp IN ARRAY ARRAY['avtoreestr_reader', 'avtoreestr_clerk'] LOOP
        CONTINUE WHEN NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = grp);
        -- The schema's owner decides who may look into it; ours, here.
        IF pg_catalog.pg_has_role((SELECT nspowner FROM pg_catalog.pg_namespace
                                    WHERE nspname = current_schema()), 'USAGE') THEN
            EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', current_schema(), grp);
        END IF;
        FOREACH rel IN ARRAY tables || queries LOOP
            EXECUTE format('GRANT SELECT ON %I TO %I', rel, grp);
        END LOOP;
        -- The schema version, which the program and the check tool read.
        IF to_regclass('avtoreestr_schema') IS NOT NULL THEN
            EXECUTE format('GRANT SELECT ON avtoreestr_schema TO %I', grp);
        END IF;
    END LOOP;

    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'avtoreestr_clerk') THEN
        FOREACH rel IN ARRAY tables LOOP
            EXECUTE format('GRANT INSERT, UPDATE, DELETE ON %I TO avtoreestr_clerk', rel);
        END LOOP;
        -- The counters: the tables' own (identity) and the one their
        -- defaults draw from (the vehicles' numbers).
        FOR seq IN
            SELECT s.oid::regclass::text
              FROM pg_catalog.pg_depend dep
              JOIN pg_catalog.pg_class s ON s.oid = dep.objid AND s.relkind = 'S'
             WHERE dep.classid = 'pg_catalog.pg_class'::regclass
               AND dep.refclassid = 'pg_catalog.pg_class'::regclass
               AND dep.refobjid = ANY (SELECT to_regclass(quote_ident(t)) FROM unnest(tables) t)
            UNION
            SELECT s.oid::regclass::text
              FROM pg_catalog.pg_attrdef d
              JOIN pg_catalog.pg_depend dep ON dep.classid = 'pg_catalog.pg_attrdef'::regclass
                                            AND dep.objid = d.oid
                                            AND dep.refclassid = 'pg_catalog.pg_class'::regclass
              JOIN pg_catalog.pg_class s ON s.oid = dep.refobjid AND s.relkind = 'S'
             WHERE d.adrelid = ANY (SELECT to_regclass(quote_ident(t)) FROM unnest(tables) t)
        LOOP
            EXECUTE format('GRANT USAGE, UPDATE ON SEQUENCE %s TO avtoreestr_clerk', seq);
        END LOOP;
    END IF;
END
$$;

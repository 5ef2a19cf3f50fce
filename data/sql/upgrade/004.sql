-- 4: the reports sum the repairs before they join, each from an index of its own.
-- The wider indexes of views.sql serve the repairs' lookups by vehicle,
-- brigade and facility; the narrow ones go.
DROP INDEX IF EXISTS "ремонты по машинам";
DROP INDEX IF EXISTS "ремонты по бригадам";
DROP INDEX IF EXISTS "ремонты по сооружениям";

-- 4: the reports sum the repairs before they join, each from an index of its own.
-- The wider index of views.sql serves the repairs' lookups by vehicle; the
-- narrow one goes.
DROP INDEX IF EXISTS "ремонты по машинам";

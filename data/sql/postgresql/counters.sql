-- Moves every counter past the numbers already in use (the sample rows
-- carry explicit numbers), so that the next row the server numbers does
-- not collide with them.

SELECT setval(pg_get_serial_sequence('"начальники участков"', 'N начальника'),
              coalesce(max("N начальника"), 0) + 1, false) FROM "начальники участков";
SELECT setval(pg_get_serial_sequence('"мастера"', 'N мастера'),
              coalesce(max("N мастера"), 0) + 1, false) FROM "мастера";
SELECT setval(pg_get_serial_sequence('"бригады"', 'N бригады'),
              coalesce(max("N бригады"), 0) + 1, false) FROM "бригады";
SELECT setval(pg_get_serial_sequence('"категории персонала"', 'N категории'),
              coalesce(max("N категории"), 0) + 1, false) FROM "категории персонала";
SELECT setval(pg_get_serial_sequence('"обслуживающий персонал"', 'N работника'),
              coalesce(max("N работника"), 0) + 1, false) FROM "обслуживающий персонал";
SELECT setval(pg_get_serial_sequence('"объекты гаражного хозяйства"', 'N сооружения'),
              coalesce(max("N сооружения"), 0) + 1, false) FROM "объекты гаражного хозяйства";
SELECT setval(pg_get_serial_sequence('"водители"', 'N водителя'),
              coalesce(max("N водителя"), 0) + 1, false) FROM "водители";
SELECT setval(pg_get_serial_sequence('"ремонты"', 'N ремонта'),
              coalesce(max("N ремонта"), 0) + 1, false) FROM "ремонты";
SELECT setval('"номера машин"',
              GREATEST((SELECT coalesce(max("N машины"), 0) FROM "грузовой транспорт"),
                       (SELECT coalesce(max("N машины"), 0) FROM "пассажирский транспорт")) + 1, false);

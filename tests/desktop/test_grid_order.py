#!/usr/bin/python3
"""Sort, filter and the row count as a screen reader and a sighted user meet
them, through the accessibility bus and real keys.

Runs the real avtoreestr on a demo database with some thousands of repairs
added, in the desktop session scripts/test starts. The repairs' table is as
long as the file's rows soon after it opens, and «Запись 1 из N» says so;
sorting and filtering through the grid's menu put the order and the filters
into the grid's description, and the table is as long as the filtered rows;
Refresh keeps them and the next open from the menu clears them; the drivers
stay 40 rows after Refresh from the middle; a report is as long as its rows,
after Last too. The filter's words show a date as the grid does, under C,
ru_RU.UTF-8 and en_US.UTF-8.

Every wait gives up within seconds; a watchdog ends the whole run, and the
program is always killed.
"""
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile

from test_screen_reader import (SKIP, Failure, check, children, find, keys, press, pump, role_named,
                                showing, wait_for, watchdog)
import pyatspi  # noqa: E402

ADDED = 5000


def label_of(window):
    return find(window, lambda a: a.getRole() == pyatspi.ROLE_LABEL and a.name.startswith("Запись"))


# The grid menu's last items, counted up from its end (Up from the top wraps
# round to the last); they are all enabled while a table is open.
MENU_FROM_END = ["Снять фильтр и сортировку", "Исключить выделенное", "Фильтр по выделенному",
                 "Сортировать по убыванию", "Сортировать по возрастанию"]


def menu_item(text):
    """Chooses one of the grid menu's items by the keys alone."""
    keys("shift+F10")
    pump(0.3)
    keys(*["Up"] * (MENU_FROM_END.index(text) + 1) + ["Return"])


class Program:
    def __init__(self, env, locale):
        self.env = dict(env, LC_ALL=locale, LANG=locale)
        self.proc = subprocess.Popen([os.environ["AVTOREESTR_PROGRAM"]], env=self.env)
        desktop = pyatspi.Registry.getDesktop(0)
        self.app = wait_for("the program on the accessibility bus",
                            lambda: next((a for a in children(desktop) if a.get_process_id() == self.proc.pid), None))
        self.main = wait_for("the main window", lambda: find(self.app, role_named(pyatspi.ROLE_FRAME, "Главная")))

    def window(self, command, caption):
        press(wait_for(command, lambda: find(self.main, role_named(pyatspi.ROLE_MENU_ITEM, command))))
        return wait_for(caption, lambda: find(self.app, role_named(pyatspi.ROLE_FRAME, caption)))

    def choose(self, window, item, caption):
        press(wait_for(item, lambda: find(window, role_named(pyatspi.ROLE_MENU_ITEM, item))))
        wait_for("the caption %r" % caption, lambda: window.name == caption)
        return wait_for("the grid", lambda: find(window, lambda a: a.getRole() == pyatspi.ROLE_TABLE))

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


def rows_of(grid):
    return grid.queryTable().nRows


def focus(grid, what):
    check(grid.queryComponent().grabFocus(), "%s: the grid takes the focus" % what)
    wait_for("%s: the grid focused" % what, lambda: grid.getState().contains(pyatspi.STATE_FOCUSED))


def counted(window, grid, total, what):
    """The table is as long as `total` rows, and the label says so; the grid then has the keys."""
    wait_for("%s: %d rows counted" % (what, total), lambda: rows_of(grid) == total)
    check(True, "%s: the table is as long as its %d rows" % (what, total))
    label = wait_for("%s: the place label" % what, lambda: label_of(window))
    check(label.name == "Запись 1 из %d" % total, "%s: the label reads %r" % (what, label.name))
    focus(grid, what)
    return label


def tables_window(p, db):
    tables = p.window("Открыть таблицу", "Таблицы...")
    grid = p.choose(tables, "Ремонты", "Информация о ремонтах транспорта")
    total = db.execute('SELECT count(*) FROM "ремонты"').fetchone()[0]
    check(total > ADDED, "the file has %d repairs" % total)
    label = counted(tables, grid, total, "tables window")
    keys("Down")
    wait_for("«Запись 2 из %d»" % total, lambda: label.name == "Запись 2 из %d" % total)
    check(True, "tables window: Down: the label follows")

    # Sort by the key, descending; then keep the current row's car.
    menu_item("Сортировать по убыванию")
    wait_for("the sort in the description", lambda: grid.description.startswith(
        "Сортировка: N ремонта, по убыванию."))
    check(True, "tables window: the description says the order: %r" % grid.description)
    top = db.execute('SELECT max("N ремонта") FROM "ремонты"').fetchone()[0]
    wait_for("the highest key first", lambda: grid.queryTable().getAccessibleAt(0, 0).name == str(top))
    keys("Right")
    car_cell = wait_for("the current car", lambda: next(
        (c for c in [grid.queryTable().getAccessibleAt(0, 1)] if c.getState().contains(pyatspi.STATE_FOCUSED)), None))
    car = car_cell.name
    menu_item("Фильтр по выделенному")
    said = "Сортировка: N ремонта, по убыванию. Фильтр: N машины = %s." % car
    wait_for("the filter in the description", lambda: grid.description.startswith(said))
    check(True, "tables window: the description says the filter: %r" % grid.description)
    shown = db.execute('SELECT count(*) FROM "ремонты" WHERE "N машины" = ?', (int(car),)).fetchone()[0]
    wait_for("the filtered rows counted: %d" % shown, lambda: rows_of(grid) == shown)
    check(label.name == "Запись 1 из %d" % shown, "tables window: %d rows shown, the label reads %r" % (shown, label.name))

    # Refresh keeps both; the next open clears them.
    nav = find(tables, lambda a: a.name == "Переход по строкам")
    press(find(nav, role_named(pyatspi.ROLE_PUSH_BUTTON, "Обновить данные")))
    pump(0.5)
    wait_for("the filtered rows counted after Refresh", lambda: rows_of(grid) == shown)
    check(grid.description.startswith(said), "tables window: Refresh keeps the order and the filter")
    p.choose(tables, "Ремонты", "Информация о ремонтах транспорта")
    wait_for("the order gone", lambda: not grid.description.startswith(("Сортировка", "Фильтр")))
    wait_for("every repair counted again", lambda: rows_of(grid) == total)
    check(True, "tables window: the next open starts with no order and no filter: %r" % grid.description)

    # The drivers: 40 rows at opening and after Refresh from the middle.
    grid = p.choose(tables, "Водители", "Информация о водителях")
    drivers = db.execute('SELECT count(*) FROM "водители"').fetchone()[0]
    wait_for("the drivers counted", lambda: rows_of(grid) == drivers)
    focus(grid, "tables window, the drivers")
    keys(*["Down"] * 25)
    wait_for("«Запись 26 из %d»" % drivers, lambda: label.name == "Запись 26 из %d" % drivers)
    press(find(nav, role_named(pyatspi.ROLE_PUSH_BUTTON, "Обновить данные")))
    pump(0.5)
    wait_for("the drivers counted after Refresh", lambda: rows_of(grid) == drivers
             and label.name == "Запись 26 из %d" % drivers)
    check(grid.queryTable().getRowHeader(25).name == "Строка 26",
          "tables window: after Refresh from the 26th driver, %d rows and that row's header «Строка 26»" % drivers)


def reports_window(p, db):
    reports = p.window("Открыть запрос", "Запросы...")
    grid = p.choose(reports, "Данные о ремонтах", "Данные о ремонтах")
    total = db.execute('SELECT count(*) FROM "Запрос11"').fetchone()[0]
    label = counted(reports, grid, total, "reports window")
    keys("ctrl+End")
    wait_for("«Запись %d из %d»" % (total, total), lambda: label.name == "Запись %d из %d" % (total, total))
    check(rows_of(grid) == total, "reports window: after Last the report is %d rows long" % total)


def dates_as_shown(env, db, locale, pattern):
    """The date in the filter's words is the cell's text, in the locale's order."""
    p = Program(env, locale)
    try:
        tables = p.window("Открыть таблицу", "Таблицы...")
        grid = p.choose(tables, "Ремонты", "Информация о ремонтах транспорта")
        focus(grid, locale)
        columns = [grid.queryTable().getColumnHeader(c).name for c in range(grid.queryTable().nColumns)]
        at = columns.index("Дата ремонта")
        keys(*["Right"] * at)
        cell = wait_for("the date cell focused", lambda: next(
            (c for c in [grid.queryTable().getAccessibleAt(0, at)] if c.getState().contains(pyatspi.STATE_FOCUSED)), None))
        shown = cell.name
        check(re.fullmatch(pattern, shown) is not None, "%s: the grid shows the date as %r" % (locale, shown))
        menu_item("Исключить выделенное")
        said = "Фильтр: Дата ремонта ≠ %s." % shown
        try:
            wait_for("the filter in the description", lambda: grid.description.startswith(said))
        except Failure:
            raise Failure("%s: the description is %r, not %r" % (locale, grid.description, said))
        check(True, "%s: the description says %r" % (locale, said))
    finally:
        p.kill()


def main():
    program = os.environ.get("AVTOREESTR_PROGRAM")
    tool = os.environ.get("AVTOREESTR_DB_TOOL")
    if not program or not tool:
        print("AVTOREESTR_PROGRAM and AVTOREESTR_DB_TOOL name the programs (ctest sets them)")
        return SKIP
    if not shutil.which("xdotool"):
        raise Failure("xdotool is missing (scripts/test installs it)")
    home = tempfile.mkdtemp(prefix="avtoreestr-order.")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    p = None
    try:
        subprocess.run([tool, "init"], env=env, check=True, timeout=60, stdout=subprocess.DEVNULL)
        db = sqlite3.connect(os.path.join(env["XDG_DATA_HOME"], "avtoreestr", "avtoreestr.db"))
        # More repairs than one read brings: copies of the demo's, so every rule holds.
        db.execute('''WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < ?)
                      INSERT INTO "ремонты" ("N машины", "N бригады", "N сооружения", "Отремонтированная деталь",
                                             "Дата ремонта", "Цена ремонта, руб.")
                      SELECT r."N машины", r."N бригады", r."N сооружения", r."Отремонтированная деталь",
                             r."Дата ремонта", r."Цена ремонта, руб."
                        FROM s JOIN "ремонты" r ON r."N ремонта" = 1 + s.n % 60''', (ADDED,))
        db.commit()
        pyatspi.Registry.getDesktop(0)  # fails here when the accessibility bus is absent
        p = Program(env, "C.UTF-8")
        tables_window(p, db)
        reports_window(p, db)
        p.kill()
        p = None
        for locale, pattern in (("C.UTF-8", r"\d\d/\d\d/\d{4}"), ("ru_RU.UTF-8", r"\d\d\.\d\d\.\d{4}"),
                                ("en_US.UTF-8", r"\d{1,2}/\d{1,2}/\d{4}")):
            dates_as_shown(env, db, locale, pattern)
        return 0
    except Failure as f:
        print("FAIL:", f)
        return 1
    finally:
        signal.alarm(0)
        if p is not None:
            p.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, watchdog)
    signal.alarm(180)
    sys.exit(main())

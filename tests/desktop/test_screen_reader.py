#!/usr/bin/python3
"""The data grids as a screen reader sees them, through the accessibility bus.

Runs the real avtoreestr on a fresh demo database in the desktop session
scripts/test starts, drives it with AT-SPI actions and real key presses, and
reads it with pyatspi: in both windows a table headed by the database's column
names, the first row's values in its first cells, the focused cell following
Down with a focus event, the rows at their places in the table (the last one
after Ctrl+End at the last place, the table as long as the database's rows),
the editor named after its column, an edited value announced, the names of
the navigators and of "+", and Left and Right on a navigator moving the focus
from button to button among the buttons shown.

Every wait gives up within seconds; a watchdog ends the whole run, and the
program is always killed.
"""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT = 8  # seconds for any one thing to appear
NAV_BUTTONS = ["Первая запись", "Предыдущая запись", "Следующая запись", "Последняя запись",
               "Удалить запись", "Изменить запись", "Сохранить запись", "Отменить изменения",
               "Обновить данные"]

if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    print("no desktop session with a session bus (scripts/test starts one)")
    sys.exit(SKIP)

import gi  # noqa: E402
gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402


class Failure(Exception):
    pass


def watchdog(signum, frame):
    raise Failure("watchdog: the run took too long")


def check(cond, what):
    if not cond:
        raise Failure(what)
    print("ok:", what)


def pump(seconds=0.0):
    """Delivers pending bus events, for at least `seconds`."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while ctx.pending():
            ctx.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, probe, seconds=WAIT):
    end = time.monotonic() + seconds
    while True:
        pump()
        try:
            got = probe()
        except Exception:  # the tree changes under us while windows appear
            got = None
        if got:
            return got
        if time.monotonic() > end:
            raise Failure("did not appear within %d s: %s" % (seconds, what))
        time.sleep(0.05)


def children(acc):
    for i in range(acc.childCount):
        c = acc.getChildAtIndex(i)
        if c is not None:
            yield c


def find(acc, pred, depth=0):
    """Depth-first search that does not walk into tables (their cells are many)."""
    if pred(acc):
        return acc
    if depth > 15 or acc.getRole() == pyatspi.ROLE_TABLE:
        return None
    for c in children(acc):
        hit = find(c, pred, depth + 1)
        if hit is not None:
            return hit
    return None


def role_named(role, name):
    return lambda a: a.getRole() == role and a.name == name


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def press(acc):
    action = acc.queryAction()
    check(action.nActions > 0, "%r can be pressed" % acc.name)
    action.doAction(0)


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "50"] + list(names), check=True, timeout=WAIT)


class Events:
    """Collects focus and value events from the program."""

    def __init__(self, pid):
        self.pid = pid
        self.seen = []
        self.kinds = ["object:state-changed:focused", "object:state-changed:selected",
                      "object:property-change:accessible-value", "object:property-change:accessible-name"]
        pyatspi.Registry.registerEventListener(self.on_event, *self.kinds)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.on_event, *self.kinds)

    def on_event(self, event):
        try:
            if event.source.get_process_id() != self.pid:
                return
            if event.type.startswith("object:state-changed:") and not event.detail1:
                return
            self.seen.append((event.type, event.source))
        except Exception:
            pass  # the source went away before we looked

    def clear(self):
        pump()
        self.seen = []

    def wait(self, what, kind, pred):
        def probe():
            for k, src in self.seen:
                try:
                    if k.startswith(kind) and pred(src):
                        return src
                except Exception:
                    pass  # an object that has gone since
            return None
        return wait_for(what, probe)


def cell_place(table, cell):
    index = cell.getIndexInParent()
    t = table.queryTable()
    return t.getRowAtIndex(index), t.getColumnAtIndex(index)


def read_table(table):
    t = table.queryTable()
    headers = [t.getColumnHeader(c).name for c in range(t.nColumns)]
    return t, headers


def db_columns(db, name):
    cur = db.execute('SELECT * FROM "%s" LIMIT 1' % name.replace('"', '""'))
    return [d[0] for d in cur.description], cur.fetchone()


def first_rows(db, name, n, table=True):
    order = " ORDER BY rowid" if table else ""
    return db.execute('SELECT * FROM "%s"%s LIMIT %d' % (name.replace('"', '""'), order, n)).fetchall()


def check_grid_moves(events, table, db_rows, window, start_column=0):
    """Focuses the grid (it may have it already: then its focus event came
    when it got it), then Down: the focused cell is one row lower."""
    comp = table.queryComponent()
    check(comp.grabFocus(), "%s: the grid takes the focus" % window)
    first = events.wait("%s: focus event for the current cell" % window, "object:state-changed:focused",
                        lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL)
    check(cell_place(table, first) == (0, start_column),
          "%s: the focused cell is the current one, row 0" % window)
    check(first.name == str(db_rows[0][start_column]), "%s: it reads %r" % (window, first.name))
    check(first.getState().contains(pyatspi.STATE_FOCUSED) and first.getState().contains(pyatspi.STATE_SELECTED),
          "%s: the current cell is focused and selected" % window)
    events.clear()
    keys("Down")
    moved = events.wait("%s: focus event after Down" % window, "object:state-changed:focused",
                        lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == str(db_rows[1][start_column]))
    check(cell_place(table, moved) == (1, start_column), "%s: after Down the focused cell is one row lower" % window)
    check(moved.getState().contains(pyatspi.STATE_FOCUSED), "%s: and has the focused state" % window)
    return moved


def main():
    program = os.environ.get("AVTOREESTR_PROGRAM")
    tool = os.environ.get("AVTOREESTR_DB_TOOL")
    if not program or not tool:
        print("AVTOREESTR_PROGRAM and AVTOREESTR_DB_TOOL name the programs (ctest sets them)")
        return SKIP
    for t in ("xdotool",):
        if not shutil.which(t):
            raise Failure("%s is missing (scripts/test installs it)" % t)

    home = tempfile.mkdtemp(prefix="avtoreestr-reader.")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    proc = None
    events = None
    try:
        subprocess.run([tool, "init"], env=env, check=True, timeout=60, stdout=subprocess.DEVNULL)
        db = sqlite3.connect(os.path.join(env["XDG_DATA_HOME"], "avtoreestr", "avtoreestr.db"))

        desktop = pyatspi.Registry.getDesktop(0)  # fails here when the accessibility bus is absent
        proc = subprocess.Popen([program], env=env)
        app = wait_for("the program on the accessibility bus",
                       lambda: next((a for a in children(desktop) if a.get_process_id() == proc.pid), None))
        events = Events(proc.pid)

        # ---- the tables window
        main_window = wait_for("the main window", lambda: find(app, role_named(pyatspi.ROLE_FRAME, "Главная")))
        press(wait_for("Открыть таблицу", lambda: find(main_window, role_named(pyatspi.ROLE_MENU_ITEM, "Открыть таблицу"))))
        tables = wait_for("the tables window", lambda: find(app, role_named(pyatspi.ROLE_FRAME, "Таблицы...")))
        events.clear()
        press(wait_for("Водители", lambda: find(tables, role_named(pyatspi.ROLE_MENU_ITEM, "Водители"))))
        wait_for("the caption of the drivers", lambda: tables.name == "Информация о водителях")
        grid = wait_for("the tables grid", lambda: find(tables, lambda a: a.getRole() == pyatspi.ROLE_TABLE))
        check(grid.name == "Строки таблицы", "tables window: the grid is named «Строки таблицы»")
        names, _ = db_columns(db, "водители")
        t, headers = read_table(grid)
        check(headers == names, "tables window: the column headers are the database's columns %s" % names)
        rows = first_rows(db, "водители", 2)
        check(t.getAccessibleAt(0, 0).name == str(rows[0][0]), "tables window: cell (0,0) is %r" % str(rows[0][0]))
        check(t.getAccessibleAt(0, 1).name == rows[0][1], "tables window: cell (0,1) is %r" % rows[0][1])
        check(t.getRowHeader(0).name == "Строка 1", "tables window: the first row header is «Строка 1»")

        nav = find(tables, role_named(pyatspi.ROLE_FILLER, "Переход по строкам")) \
            or find(tables, lambda a: a.name == "Переход по строкам")
        check(nav is not None, "tables window: the navigator is named «Переход по строкам»")
        shown = [b.name for b in children(nav) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(b)]
        check(shown == NAV_BUTTONS, "tables window: the navigator's buttons are named %s" % NAV_BUTTONS)
        plus = find(tables, role_named(pyatspi.ROLE_PUSH_BUTTON, "Добавить запись"))
        check(plus is not None, "tables window: «+» is named «Добавить запись»")
        check("«Добавить...»" in plus.description and "«водители»" in plus.description,
              "tables window: its description names the dialog: %r" % plus.description)

        wait_for("the tables window active", lambda: tables.getState().contains(pyatspi.STATE_ACTIVE))
        check_grid_moves(events, grid, rows, "tables window")

        # Right to the name column, F2: the editor says its column and row.
        events.clear()
        keys("Right")
        events.wait("tables window: focus event after Right", "object:state-changed:focused",
                    lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == rows[1][1])
        events.clear()
        keys("F2")
        editor = events.wait("tables window: the editor takes the focus after F2", "object:state-changed:focused",
                             lambda s: s.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
        check(editor.name == names[1], "tables window: the editor is named after its column %r" % names[1])
        check(editor.description == "Строка 2", "tables window: its description gives the row: %r" % editor.description)

        # A text cell has no number to give: only number cells answer as values.
        try:
            t.getAccessibleAt(1, 1).queryValue()
            raise Failure("tables window: a text cell answers as a number")
        except NotImplementedError:
            print("ok: tables window: a text cell has no numeric value")
        number = t.getAccessibleAt(1, 0).queryValue().currentValue
        check(number == float(rows[1][0]), "tables window: a number cell's value is its number: %r" % number)

        # A value typed and stored is announced as the cell's new text.
        events.clear()
        keys("ctrl+a", "P", "e", "t", "r", "o", "v", "Return")
        changed = events.wait("tables window: name event for the edited cell",
                              "object:property-change:accessible-name",
                              lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL)
        check(changed.name == "Petrov" and cell_place(grid, changed) == (1, 1),
              "tables window: the edited cell (1,1) now reads %r" % changed.name)
        check(t.getRowHeader(1).name == "Строка 2, изменяется", "tables window: its row header says it is being edited")
        keys("Escape")  # the change goes, the file stays as it was

        # A screen reader asking about rows that are not there (any more)
        # gets nothing, and the program lives on.
        try:
            t.isSelected(100, 0)
            t.getColumnExtentAt(100, 0)
            t.getRowExtentAt(-1, 0)
            t.getRowColumnExtentsAtIndex(100000)
            check(t.getRowHeader(100) is None, "tables window: no row header for a row not shown")
        except Exception as e:
            raise Failure("tables window: asking about a row not shown: %s" % e)
        check(proc.poll() is None and t.getAccessibleAt(0, 1).name == rows[0][1],
              "tables window: questions about rows not shown leave the program running")

        # A row added through "+": while the keys are in the dialog it becomes
        # the selected cell, and the focused one once they are back in the grid.
        events.clear()
        press(plus)
        dialog = wait_for("the driver entry dialog", lambda: find(
            app, lambda a: a.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME) and a.name == "Добавить..."
            and showing(a)))
        box = wait_for("its box", lambda: find(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and a.name == names[1]))
        box.queryEditableText().setTextContents("Novikov Oleg")
        press(find(dialog, role_named(pyatspi.ROLE_PUSH_BUTTON, "add")))
        added = events.wait("tables window: the added row's cell is selected", "object:state-changed:selected",
                            lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == "Novikov Oleg")
        drivers = db.execute('SELECT count(*) FROM "водители"').fetchone()[0]
        check(cell_place(grid, added) == (drivers - 1, 1) and added.getState().contains(pyatspi.STATE_SELECTED),
              "tables window: the added row is the selected cell, in the last of %d rows" % drivers)
        check(t.nRows == drivers, "tables window: the table has the %d rows of the file" % drivers)
        check(db.execute('SELECT count(*) FROM "водители" WHERE "ФИО водителя" = ?', ("Novikov Oleg",)).fetchone()[0] == 1,
              "tables window: and it is in the file")
        # The grid kept the window's focus ("+" was pressed through the bus),
        # so the keys are back in it when the dialog closes.
        check(grid.queryComponent().grabFocus(), "tables window: the grid has the focus back")
        events.wait("tables window: focus event for the added row's cell", "object:state-changed:focused",
                    lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == "Novikov Oleg")

        # ---- the reports window
        press(wait_for("Открыть запрос", lambda: find(main_window, role_named(pyatspi.ROLE_MENU_ITEM, "Открыть запрос"))))
        reports = wait_for("the reports window", lambda: find(app, role_named(pyatspi.ROLE_FRAME, "Запросы...")))
        group = wait_for("the fleet submenu",
                         lambda: find(reports, role_named(pyatspi.ROLE_MENU, "Данные об автопарке предприятия"))
                         or find(reports, role_named(pyatspi.ROLE_MENU_ITEM, "Данные об автопарке предприятия")))
        press(group)
        events.clear()
        press(wait_for("Сведения о грузовом транспорте",
                       lambda: find(reports, role_named(pyatspi.ROLE_MENU_ITEM, "Сведения о грузовом транспорте"))))
        wait_for("the caption of the freight report",
                 lambda: reports.name == "Сведения об автопарке предприятия: грузовой транспорт")
        rgrid = wait_for("the reports grid", lambda: find(reports, lambda a: a.getRole() == pyatspi.ROLE_TABLE))
        check(rgrid.name == "Строки отчёта", "reports window: the grid is named «Строки отчёта»")
        check("F2" in rgrid.description, "reports window: a table report's description names the editing keys: %r"
              % rgrid.description)
        names, _ = db_columns(db, "грузовой транспорт")
        rt, headers = read_table(rgrid)
        check(headers == names, "reports window: the column headers are the database's columns %s" % names)
        rrows = first_rows(db, "грузовой транспорт", 2)
        check(rt.getAccessibleAt(0, 0).name == str(rrows[0][0]), "reports window: cell (0,0) is %r" % str(rrows[0][0]))
        rnav = find(reports, lambda a: a.name == "Переход по строкам")
        check(rnav is not None, "reports window: the navigator is named «Переход по строкам»")
        shown = [b.name for b in children(rnav) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(b)]
        check(shown == NAV_BUTTONS[:4], "reports window: the navigator's buttons are named %s" % NAV_BUTTONS[:4])
        wait_for("the reports window active", lambda: reports.getState().contains(pyatspi.STATE_ACTIVE))
        check_grid_moves(events, rgrid, rrows, "reports window")
        # Ctrl+End scrolls: the last row, at the bottom of the screen.
        last = db.execute('SELECT max(rowid), count(*) FROM "грузовой транспорт"').fetchone()
        events.clear()
        keys("ctrl+End")
        bottom = events.wait("reports window: focus event after Ctrl+End", "object:state-changed:focused",
                             lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == str(last[0]))
        rt = rgrid.queryTable()
        on_screen = rgrid.childCount // (rt.nColumns + 1) - 1  # the children are the title row and the rows shown
        check(last[1] > on_screen, "reports window: the %d rows are more than the %d on screen" % (last[1], on_screen))
        check(cell_place(rgrid, bottom) == (last[1] - 1, 0),
              "reports window: the focused cell stands at the last row's place, %d" % (last[1] - 1))
        check(rt.nRows == last[1], "reports window: the table has the %d rows of the file" % last[1])
        check(rt.getRowHeader(last[1] - 1).name == "Строка %d" % last[1],
              "reports window: the last row's header is «Строка %d»" % last[1])
        check(rt.getAccessibleAt(last[1] - 1, 0).name == str(last[0]),
              "reports window: the cell at its place reads %r" % str(last[0]))
        gone = rt.getAccessibleAt(0, 0)
        check(gone.name == "" and not showing(gone), "reports window: the first row, scrolled away, is not on screen")
        # The navigator and the mouse move it too.
        events.clear()
        press(find(rnav, role_named(pyatspi.ROLE_PUSH_BUTTON, "Первая запись")))
        top = events.wait("reports window: focus event after «Первая запись»", "object:state-changed:focused",
                          lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == str(rrows[0][0]))
        check(cell_place(rgrid, top) == (0, 0), "reports window: «Первая запись» focuses the first row's cell")
        target = rgrid.queryTable().getAccessibleAt(1, 1)
        box = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        events.clear()
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", "1"], check=True, timeout=WAIT)
        clicked = events.wait("reports window: focus event after a click", "object:state-changed:focused",
                              lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == rrows[1][1])
        check(cell_place(rgrid, clicked) == (1, 1), "reports window: a click focuses the cell clicked")

        # The navigator keeps the keys; Left and Right move the focus among
        # its shown buttons, and a screen reader hears each one.
        check(len(list(children(rnav))) == 4, "reports window: the hidden buttons are not in the navigator at all")
        events.clear()
        check(rnav.queryComponent().grabFocus(), "reports window: the navigator takes the focus")
        button = lambda name: (lambda s: s.getRole() == pyatspi.ROLE_PUSH_BUTTON and s.name == name)
        first_button = events.wait("reports window: focus event for «Первая запись»", "object:state-changed:focused",
                                   button(NAV_BUTTONS[0]))
        check(first_button.getState().contains(pyatspi.STATE_FOCUSED),
              "reports window: «Первая запись» is the focused button")
        for key, name in [("Right", NAV_BUTTONS[1]), ("Right", NAV_BUTTONS[2]), ("Right", NAV_BUTTONS[3]),
                          ("Left", NAV_BUTTONS[2])]:
            events.clear()
            keys(key)
            got = events.wait("reports window: focus event for «%s» after %s" % (name, key),
                              "object:state-changed:focused", button(name))
            focused = [b.name for b in children(rnav) if b.getState().contains(pyatspi.STATE_FOCUSED)]
            check(focused == [name] and got.getState().contains(pyatspi.STATE_FOCUSED),
                  "reports window: %s: «%s» is the focused button" % (key, name))
        # Past the last shown button there is none to go to.
        events.clear()
        keys("Right")
        events.wait("reports window: focus event for «%s»" % NAV_BUTTONS[3], "object:state-changed:focused",
                    button(NAV_BUTTONS[3]))
        events.clear()
        keys("Right", "Right")
        pump(0.5)
        moved = [src.name for k, src in events.seen if k.startswith("object:state-changed:focused")
                 and src.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        check(moved == [], "reports window: no focus moves past «%s»: %s" % (NAV_BUTTONS[3], moved))

        # A stored query: its own column names.
        press(wait_for("Перечень ... водителей", lambda: find(
            reports, role_named(pyatspi.ROLE_MENU_ITEM, "Перечень и общее число водителей по предприятию"))))
        wait_for("the caption of the drivers report",
                 lambda: reports.name == "Перечень и общее число водителей по предприятию")
        names, first = db_columns(db, "Запрос2")
        rt, headers = read_table(rgrid)
        check(headers == names, "reports window: a stored query's headers are its columns %s" % names)
        check(rt.getAccessibleAt(0, 0).name == str(first[0]), "reports window: its cell (0,0) is %r" % str(first[0]))
        wait_for("the stored query's description", lambda: "Ctrl+End" in rgrid.description)
        check(not any(k in rgrid.description for k in ("F2", "Insert", "Delete")),
              "reports window: a stored query's description names only the keys that move: %r" % rgrid.description)
        return 0
    except Failure as f:
        print("FAIL:", f)
        return 1
    finally:
        signal.alarm(0)
        if events is not None:
            events.close()
        if proc is not None:
            proc.kill()
            proc.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, watchdog)
    signal.alarm(120)
    sys.exit(main())

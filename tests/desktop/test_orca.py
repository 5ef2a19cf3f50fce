#!/usr/bin/python3
"""What a person hears: the program walked by keys alone under the Orca screen reader.

Starts a speech-dispatcher of its own whose only voice appends every utterance
to a file, and Orca speaking through it, both with private settings and
runtime folders; waits for Orca's first words, then walks a plain Qt table and
the real avtoreestr on a fresh demo database with `xdotool key` only and
compares what was said with the texts written out here. Where Orca's own
habit decides the words (role names, punctuation), only our part is matched:
the title, the row, the value. The plain table shows those habits: when it
fails, Orca changed, not the program.

Every wait gives up within seconds; a watchdog ends the whole run; the
screen reader, the speech server and the programs are always stopped.
AVTOREESTR_KEEP=1 keeps the folder with the speech file and Orca's debug log.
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
WAIT = 12          # seconds for words to be said after a key
START_WAIT = 30    # seconds for Orca's first words
# The freight entry dialog's boxes, in their tab order.
FREIGHT_BOXES = ["Марка машины", "N водителя", "Пробег", "Дата поступления", "Дата списания",
                 "Государственный номер", "Заводской номер"]

if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    print("no desktop session with a session bus (scripts/test starts one)")
    sys.exit(SKIP)


class Failure(Exception):
    pass


def watchdog(signum, frame):
    raise Failure("watchdog: the run took too long")


def check(cond, what):
    if not cond:
        raise Failure(what)
    print("ok:", what)


def tail(path, n=30):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-n:])
    except OSError as e:
        return "(%s)" % e


class Speech:
    """The utterances in the voice's file, read from a mark on."""

    def __init__(self, path):
        self.path = path
        self.start = 0

    def text(self):
        try:
            with open(self.path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def mark(self):
        self.start = len(self.text())

    def since(self):
        return self.text()[self.start:]

    def wait(self, what, *fragments, seconds=WAIT):
        """Waits until the fragments were said, in this order, since the mark."""
        end = time.monotonic() + seconds
        while True:
            said = self.since()
            at = 0
            for frag in fragments:
                found = said.find(frag, at)
                if found < 0:
                    break
                at = found + len(frag)
            else:
                print("ok: %s: heard %s" % (what, " … ".join("«%s»" % f for f in fragments)))
                return said
            if time.monotonic() > end:
                raise Failure("%s: within %d s Orca did not say %s; it said: %r"
                              % (what, seconds, " … ".join("«%s»" % f for f in fragments), said))
            time.sleep(0.05)

    def quiet(self, seconds=0.6):
        """Waits until nothing more is said for a moment, so that words
        belonging to one key are not taken for the next key's."""
        end = time.monotonic() + WAIT
        last = self.text()
        still = time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.1)
            now = self.text()
            if now != last:
                last, still = now, time.monotonic()
            elif time.monotonic() - still >= seconds:
                return
        raise Failure("Orca did not fall silent within %d s: %r" % (WAIT, self.since()[-400:]))


class Walk:
    def __init__(self, speech):
        self.speech = speech

    def key(self, keys, what, *fragments, seconds=WAIT):
        """Presses the keys (xdotool names, one chord each) and waits for the words."""
        self.speech.quiet()
        self.speech.mark()
        subprocess.run(["xdotool", "key", "--delay", "120"] + keys.split(), check=True, timeout=WAIT)
        if fragments:
            return self.speech.wait(what, *fragments, seconds=seconds)
        self.speech.quiet()
        return self.speech.since()


SPEECHD_CONF = """\
LogLevel 3
AudioOutputMethod "libao"
AudioLibaoDriver "null"
AddModule "file" "sd_generic" "file.conf"
DefaultModule file
DefaultLanguage "ru"
"""

# One line per utterance: no delimiter ever met splits it.
MODULE_CONF = """\
GenericExecuteSynth "printf '%%s\\\\n' '$DATA' >> %s"
GenericLanguage "ru" "ru" "utf-8"
GenericLanguage "en" "en" "utf-8"
AddVoice "ru" "male1" "ru"
AddVoice "en" "male1" "en"
GenericDelimiters "^"
GenericMaxChunkLength 100000
"""


class Reader:
    """speech-dispatcher and Orca, each in folders of its own."""

    def __init__(self, root):
        self.root = root
        self.said = os.path.join(root, "said.txt")
        self.procs = []

    def start(self):
        for tool in ("orca", "speech-dispatcher", "xdotool", "unshare"):
            if not shutil.which(tool):
                raise Failure("%s is missing (scripts/test installs it)" % tool)
        conf = os.path.join(self.root, "speechd")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF)
        with open(os.path.join(conf, "modules", "file.conf"), "w") as f:
            f.write(MODULE_CONF % self.said)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        sock = os.path.join(runtime, "speechd.sock")
        self.env = dict(os.environ,
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                        XDG_RUNTIME_DIR=runtime,
                        SPEECHD_ADDRESS="unix_socket:" + sock,
                        LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8", LANGUAGE="ru")
        log = open(os.path.join(self.root, "speechd.out"), "w")
        self.procs.append(subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--config-dir", conf, "--socket-path", sock,
             "--timeout", "0", "--log-dir", self.root, "--pid-file", os.path.join(runtime, "speechd.pid")],
            env=self.env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        end = time.monotonic() + WAIT
        while not os.path.exists(sock):
            if self.procs[0].poll() is not None or time.monotonic() > end:
                raise Failure("speech-dispatcher did not start: %s%s" % (
                    tail(os.path.join(self.root, "speechd.out")), tail(os.path.join(self.root, "speech-dispatcher.log"))))
            time.sleep(0.05)

        self.debug = os.path.join(self.root, "orca.debug")
        prefs = os.path.join(self.root, "orca")
        os.makedirs(prefs)
        out = open(os.path.join(self.root, "orca.out"), "w")
        # Orca looks for other Orcas of this user machine-wide and will not
        # start beside one (or kills them, told to replace): in a process
        # namespace of its own it sees none, and a session beside this one
        # keeps its own.
        orca = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGKILL",
                                 "orca", "--user-prefs", prefs, "--debug-file", self.debug],
                                env=self.env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.procs.append(orca)
        speech = Speech(self.said)
        end = time.monotonic() + START_WAIT
        while not speech.text().strip():
            if orca.poll() is not None:
                raise Failure("Orca ended (%s) before it said a word: %s" % (
                    orca.returncode, tail(os.path.join(self.root, "orca.out"))))
            if time.monotonic() > end:
                raise Failure("Orca said nothing within %d s; its output: %s; its debug log ends: %s" % (
                    START_WAIT, tail(os.path.join(self.root, "orca.out")), tail(self.debug, 15)))
            time.sleep(0.1)
        print("ok: Orca speaks: %r" % speech.text().strip())
        return speech

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)

    def alive(self):
        return all(p.poll() is None for p in self.procs)


def start_program(argv, env, speech, what, *first_words):
    speech.quiet()
    speech.mark()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL)
    try:
        speech.wait(what, *first_words, seconds=15)
    except Failure:
        proc.kill()
        proc.wait(timeout=10)
        raise
    return proc


def stop_program(proc):
    if proc is not None and proc.poll() is None:
        proc.kill()
        proc.wait(timeout=10)


def plain_walk(walk, rows):
    """Orca's habits over a plain Qt table, the yardstick for ours."""
    last = len(rows)
    walk.key("Down", "plain table: Down", rows[1][0])
    walk.key("Right", "plain table: Right names the column", "ФИО водителя", rows[1][1])
    walk.key("ctrl+End", "plain table: Ctrl+End", rows[-1][1])
    walk.key("Left", "plain table: Left on the last row names the column", "N водителя", rows[-1][0])
    walk.key("Right", "plain table: and Right again", "ФИО водителя", rows[-1][1])
    check(last == 40, "plain table: the walk went over the demo's %d drivers" % last)


def program_walk(walk, rows, freight_names):
    w = walk
    # ---- the main menu
    w.key("alt", "main window: Alt reaches the menu", "Открыть таблицу")
    w.key("Return", "main window: the tables window opens on its navigator", "Таблицы", "Первая запись")
    # ---- «Водители»
    w.key("alt", "tables window: Alt reaches its menu", "Открыть таблицу")
    w.key("Return", "tables window: the menu drops down", "Бригады")
    w.key("Down", "tables window: the second command", "Водители")
    w.key("Return", "tables window: «Водители» opens, the focus stays on the navigator", "Первая запись",
          "Информация о водителях, 40 строк")
    # Chosen again, the table is read again: said as any opening.
    w.key("alt", "tables window: Alt reaches its menu", "Открыть таблицу")
    w.key("Return", "tables window: the menu drops down", "Бригады")
    w.key("Down", "tables window: the second command", "Водители")
    w.key("Return", "tables window: «Водители» chosen again", "Информация о водителях, 40 строк")
    # ---- the grid
    w.key("shift+Tab", "drivers grid: entering it", "Строки таблицы", "40", "1", rows[0][1])
    # The driver's number is the database's: a key there changes nothing, and says why.
    w.key("a", "drivers grid: typing into the number column", "Столбец «N водителя» только для чтения")
    w.key("F2", "drivers grid: F2 on the number column", "Столбец «N водителя» только для чтения")
    w.key("shift+F10", "drivers grid: Shift+F10 opens the menu on its first item", "Копировать")
    # Insert is Orca's own key: the menu inserts a row too («Вставить» may
    # be passed over while the clipboard is empty).
    w.key("Down Down Down", "drivers grid: down the menu", "Копировать строку", "Вставить запись")
    w.key("Escape", "drivers grid: Escape closes the menu, back on the cell", rows[0][1])
    w.key("Down", "drivers grid: Down reads the second row", "2", rows[1][1])
    w.key("Right", "drivers grid: Right names the column", "ФИО водителя", rows[1][1])
    w.key("ctrl+End", "drivers grid: Ctrl+End reads the last row", "40", rows[-1][1])
    # The first row has scrolled away: the columns keep their titles.
    w.key("Left", "drivers grid: Left on the last row names the column", "N водителя", rows[-1][0])
    w.key("Right", "drivers grid: Right on the last row names the column", "ФИО водителя", rows[-1][1])
    # A new row says so: its empty cells say nothing.
    w.key("Down", "drivers grid: Down on the last row appends one", "Строка 41, новая запись")
    w.key("Up", "drivers grid: Up drops it again", rows[-1][1])
    # ---- the cell editor
    w.key("ctrl+Home", "drivers grid: Ctrl+Home back to the first row", rows[0][1])
    w.key("F2", "drivers grid: F2 opens the editor on the value", rows[0][1])
    w.key("ctrl+a P e t r o v", "drivers grid: typing into the editor", "P", "e", "t", "r", "o", "v")
    # The editor stays open on the next row: its column, row and value are said.
    w.key("Down", "drivers grid: Down with the editor open", "ФИО водителя, Строка 2, %s" % rows[1][1])
    w.key("Up", "drivers grid: Up with the editor open", "ФИО водителя, Строка 1, Petrov")
    w.key("Escape", "drivers grid: Escape leaves the editor", "Petrov")
    # ---- the navigator
    w.key("ctrl+Tab", "navigator: Ctrl+Tab leaves the grid for it", "Первая запись")
    w.key("Right", "navigator: Right", "Предыдущая запись")
    w.key("Right", "navigator: Right", "Следующая запись")
    # Each press says the row it reached, with its key; a button the press
    # made unusable says so.
    w.key("space", "navigator: Space on «Следующая запись»", "Строка 2, N водителя %s" % rows[1][0])
    w.key("Right", "navigator: Right", "Последняя запись")
    w.key("space", "navigator: Space on «Последняя запись»", "Строка 40, N водителя %s" % rows[-1][0],
          "«Последняя запись» недоступна")
    w.key("Right Right", "navigator: Right twice", "Удалить запись", "Изменить запись")
    w.key("space", "navigator: Space on «Изменить запись»", "Строка 40, изменяется, N водителя %s" % rows[-1][0],
          "«Изменить запись» недоступна")
    w.key("Right", "navigator: Right", "Сохранить запись")
    w.key("space", "navigator: Space on «Сохранить запись»", "Строка 40, N водителя %s" % rows[-1][0],
          "«Сохранить запись» недоступна")
    w.key("Right Right", "navigator: Right twice", "Отменить изменения", "Обновить данные")
    w.key("space", "navigator: Space on «Обновить данные»", "Строка 40, N водителя %s" % rows[-1][0])
    w.key("Left", "navigator: Left, the press's news gone", "Отменить изменения")
    # ---- a row appended in the grid and saved by moving off it, then deleted
    w.key("shift+Tab", "drivers grid: back into it, on the last row", rows[-1][1])
    w.key("Down", "drivers grid: Down appends a row", "Строка 41, новая запись")
    w.key("Z", "drivers grid: typing into the new row", "Z")
    w.key("Up", "drivers grid: Up saves the new row", "Запись добавлена")
    w.key("Escape", "drivers grid: Escape leaves the editor")
    w.key("ctrl+End", "drivers grid: Ctrl+End to the new row", "41", "Z")
    w.key("ctrl+Delete", "drivers grid: Ctrl+Delete asks, in Russian too", "Confirm", "Delete record?",
          "Подтверждение. Удалить запись?", "OK", "Удалить запись")
    w.key("Return", "confirmation: Return deletes the row", rows[-1][1])
    w.key("ctrl+Tab", "drivers grid: Ctrl+Tab back to the navigator", "запись")
    # ---- "+" with a refused value: the freight table's entry dialog
    w.key("alt", "tables window: Alt reaches its menu", "Открыть таблицу")
    w.key("Return", "tables window: the menu drops down", "Бригады")
    w.key("Down Down", "tables window: the third command", "Грузовой транспорт")
    w.key("Return", "tables window: «Грузовой транспорт» opens", "Первая запись", "Информация о грузовом транспорте, ")
    w.key("Tab", "tables window: Tab to «+»", "Добавить запись", "«Добавить...»", "«грузовой транспорт»")
    w.key("space", "freight dialog: «+» opens it", "Добавить", freight_names[0])
    w.key("V o l v o Tab", "freight dialog: Tab to the driver's number", freight_names[1])
    w.key("x y z", "freight dialog: a number that is none", "x", "y", "z")
    for name in freight_names[2:]:
        w.key("Tab", "freight dialog: Tab", name)
    w.key("Tab", "freight dialog: Tab to «add»", "add", "Добавить запись")
    # The message stays the platform's; the box also says it in Russian,
    # with the box that failed.
    w.key("space", "freight dialog: «add» is refused with the error box",
          "Avtoreestr", "'xyz' is not a valid integer value",
          "Поле «N водителя»: Значение «xyz» не является целым числом")
    w.key("Return", "error box: Return closes it, back in the dialog")
    w.key("alt+F4", "freight dialog: Alt+F4 closes it", "Добавить запись")
    # ---- a driver added through "+", then deleted again
    w.key("alt", "tables window: Alt reaches its menu", "Открыть таблицу")
    w.key("Return", "tables window: the menu drops down", "Бригады")
    w.key("Down", "tables window: the second command", "Водители")
    # The menu gives the focus back to «+», where it was.
    w.key("Return", "tables window: «Водители» opens", "Информация о водителях, 40 строк")
    w.key("space", "drivers dialog: «+» opens it", "Добавить", "ФИО водителя")
    w.key("ctrl+a I v a n o v", "drivers dialog: a name", "I", "v")
    w.key("Tab", "drivers dialog: Tab to «add»", "add", "Добавить запись")
    w.key("space", "drivers dialog: «add» saves the row and closes", "Запись добавлена")
    w.key("shift+Tab shift+Tab", "tables window: back to the grid, on the new row", "Ivanov")
    w.key("ctrl+Delete", "drivers grid: Ctrl+Delete asks", "Delete record?", "Удалить запись?")
    w.key("Return", "confirmation: Return deletes it", rows[-1][1])
    # ---- a report
    w.key("alt+Tab", "window switch: back to the main window", "Главная")
    w.key("alt", "main window: Alt reaches the menu", "Открыть таблицу")
    w.key("Right", "main window: the reports command", "Открыть запрос")
    w.key("Return", "main window: the reports window opens on its grid", "Запросы", "Строки отчёта")
    w.key("alt", "reports window: Alt reaches its menu", "Открыть запрос")
    w.key("Return", "reports window: the menu drops down", "Данные об автопарке предприятия")
    w.key("Down", "reports window: the first stored query", "Перечень и общее число водителей по предприятию")
    w.key("Return", "reports window: the report opens on its grid", "Строки отчёта", "40",
          "Перечень и общее число водителей по предприятию, 40 строк")
    w.key("a", "reports window: typing into a report", "Таблица только для чтения")
    # ---- the about window: English labels, said in Russian words as it opens
    w.key("alt+Tab", "window switch: back to the main window", "Главная")
    w.key("alt", "main window: Alt reaches the menu", "Открыть таблицу")
    w.key("Right Right", "main window: the about command", "О авторе")
    w.key("Return", "about window: its labels are read as it opens", "about author",
          "Об авторе. Программу создал Verbolt. Почта: verbolt@example.org. ICQ: +7 000 000-00-00.",
          "OK", "Закрыть окно")


def main():
    program = os.environ.get("AVTOREESTR_PROGRAM")
    tool = os.environ.get("AVTOREESTR_DB_TOOL")
    plain = os.environ.get("AVTOREESTR_PLAIN_TABLE")
    if not program or not tool or not plain:
        print("AVTOREESTR_PROGRAM, AVTOREESTR_DB_TOOL and AVTOREESTR_PLAIN_TABLE name the programs (ctest sets them)")
        return SKIP

    root = tempfile.mkdtemp(prefix="avtoreestr-orca.")
    reader = Reader(os.path.join(root, "reader"))
    os.makedirs(reader.root)
    home = os.path.join(root, "home")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_QPA_PLATFORM="xcb")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    proc = None
    try:
        subprocess.run([tool, "init"], env=env, check=True, timeout=60, stdout=subprocess.DEVNULL)
        db = sqlite3.connect(os.path.join(env["XDG_DATA_HOME"], "avtoreestr", "avtoreestr.db"))
        titles = [d[0] for d in db.execute('SELECT * FROM "водители" LIMIT 0').description]
        rows = [tuple(str(v) for v in r) for r in db.execute('SELECT * FROM "водители" ORDER BY rowid')]
        db.close()
        check(titles == ["N водителя", "ФИО водителя"] and len(rows) == 40,
              "the demo's drivers: %s, %d rows" % (titles, len(rows)))
        tsv = os.path.join(root, "drivers.tsv")
        with open(tsv, "w", encoding="utf-8") as f:
            f.write("\t".join(titles) + "\n" + "".join("\t".join(r) + "\n" for r in rows))

        speech = reader.start()
        walk = Walk(speech)

        proc = start_program([plain, tsv], env, speech, "plain table: entering it", "Простая таблица", "40")
        plain_walk(walk, rows)
        stop_program(proc)
        proc = None

        proc = start_program([program], env, speech, "the program starts", "Главная")
        program_walk(walk, rows, FREIGHT_BOXES)
        check(proc.poll() is None and reader.alive(), "the program and the screen reader lived through the walk")
        return 0
    except Failure as f:
        print("FAIL:", f)
        print("--- everything Orca said:\n" + Speech(reader.said).text())
        try:
            with open(os.path.join(reader.root, "orca.debug"), encoding="utf-8", errors="replace") as f:
                events = [line.rstrip() for line in f
                          if "OBJECT EVENT:" in line or "DEFAULT:" in line or "SPEECH OUTPUT:" in line]
            # What Orca meant to say, beside what reached the file.
            print("--- the last events Orca took, and its speech:\n" + "\n".join(events[-30:]))
        except OSError:
            pass
        return 1
    finally:
        signal.alarm(0)
        stop_program(proc)
        reader.stop()
        if not os.environ.get("AVTOREESTR_KEEP"):
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, watchdog)
    signal.alarm(240)
    sys.exit(main())

// The Russian words a screen reader says beside the platform's English
// texts: every kind of failure message, the dataset prefix kept, quoted
// texts kept as typed (apostrophes and percent signs included), and
// nothing for a text it does not know, such as a provider's own.
#include "platform/rtl/russiantext.h"

#include <QTest>

#include "platform/rtl/convert.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

// Feeds English messages to the rtl functions that give their Russian wording and compares the
// results with exact strings. One table-driven slot covers fixed and helper-built messages, each
// row running as a test of its own. Another slot takes its messages from exceptions the
// conversions really throw, so a change of wording there that the translation no longer matches
// shows up here. The last slot checks how a place set on an exception is joined to the translated
// message. The slots share no state and can run in any order.
class TestRussianText : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with wording() by the _data suffix, and the column names must match the
    // QFETCH names there.
    void wording_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        const auto row = [](const char *name, const QString &english, const QString &russian) {
            QTest::newRow(name) << english << russian;
        };
        row("integer", QStringLiteral("'xyz' is not a valid integer value"),
            QStringLiteral("Значение «xyz» не является целым числом"));
        // An empty value still counts as a quoted one: the guillemets stay with nothing between
        // them.
        row("empty integer", QStringLiteral("'' is not a valid integer value"),
            QStringLiteral("Значение «» не является целым числом"));
        // The apostrophe inside the value must not be taken for its closing quote, and %2 must
        // come through as text, which filling a template by chained QString::arg calls could
        // break.
        row("quoted quote and percent", QStringLiteral("'it's %2' is not a valid integer value"),
            QStringLiteral("Значение «it's %2» не является целым числом"));
        row("integer for field", QStringLiteral("'4 2' is not a valid integer value for field 'Стаж'"),
            QStringLiteral("Значение «4 2» не является целым числом для поля «Стаж»"));
        row("date", QStringLiteral("'31.02.2004' is not a valid date"),
            QStringLiteral("Значение «31.02.2004» не является датой"));
        row("date and time", QStringLiteral("'5.3 25:00' is not a valid date and time"),
            QStringLiteral("Значение «5.3 25:00» не является датой и временем"));
        row("time", QStringLiteral("'25:00' is not a valid time"), QStringLiteral("Значение «25:00» не является временем"));
        row("float", QStringLiteral("'1,2,3' is not a valid floating point value for field 'Цена'"),
            QStringLiteral("Значение «1,2,3» не является числом для поля «Цена»"));
        row("boolean", QStringLiteral("'maybe' is not a valid boolean value for field 'Годен'"),
            QStringLiteral("Значение «maybe» не является логическим для поля «Годен»"));
        // The number has no quotes in the English, so it gets no guillemets in the Russian; the
        // minus sign of the lower bound is kept.
        row("range", QStringLiteral("70000 is not a valid value for field 'Пробег'. The allowed range is -32768 to 32767"),
            QStringLiteral("Значение 70000 недопустимо для поля «Пробег». Допустимы значения от -32768 до 32767"));
        row("read-only field", QStringLiteral("Field 'N водителя' cannot be modified"),
            QStringLiteral("Поле «N водителя» нельзя изменить"));
        // The type name is not copied: Integer and, in the next row, DateTime each turn into a
        // Russian noun phrase.
        row("access integer", QStringLiteral("Cannot access field 'Заметки' as type Integer"),
            QStringLiteral("Поле «Заметки» не принимает целое число"));
        row("access date", QStringLiteral("Cannot access field 'Заметки' as type DateTime"),
            QStringLiteral("Поле «Заметки» не принимает дату"));
        row("list index", QStringLiteral("List index out of bounds (7)"), QStringLiteral("Номер поля за пределами списка (7)"));
        row("closed dataset", rtl::prefixed(QStringLiteral("ADOTable1"),
                                            QStringLiteral("Cannot perform this operation on a closed dataset")),
            QStringLiteral("ADOTable1: Действие невозможно: таблица закрыта"));
        row("read-only dataset", rtl::prefixed(QStringLiteral("ADOTable1"), QStringLiteral("Cannot modify a read-only dataset")),
            QStringLiteral("ADOTable1: Таблицу нельзя изменять"));
        row("no result set", rtl::prefixed(QStringLiteral("ADOTable1"),
                                           QStringLiteral("CommandText does not return a result set")),
            QStringLiteral("ADOTable1: Запрос не возвращает строк"));
        // The English text is built from an empty provider text and the code; the eight hex digits
        // must reappear without 0x.
        row("OLE error", rtl::normaliseProviderText(QString(), 0x80004005u), QStringLiteral("Ошибка OLE 80004005"));
        row("confirm title", QStringLiteral("Confirm"), QStringLiteral("Подтверждение"));
        row("confirm question", QStringLiteral("Delete record?"), QStringLiteral("Удалить запись?"));
        // An empty expected string means no translation; QCOMPARE treats null and empty QStrings
        // as equal, so either passes.
        row("provider's own", QStringLiteral("UNIQUE constraint failed: водители.ФИО"), QString());
        // With an unknown remainder the prefix is dropped too: the result is empty, not
        // "ADOTable1: " alone.
        row("prefixed provider's own", QStringLiteral("ADOTable1: database is locked"), QString());
        // "Confirm" is translated above, so this row requires the whole text to match, not just
        // its beginning.
        row("a known text inside another", QStringLiteral("Confirm it"), QString());
        row("empty", QString(), QString());
    }

    void wording()
    {
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QCOMPARE(rtl::russianText(english), russian);
    }

    // The texts as the conversions raise them, not as written out above.
    void conversionFailures()
    {
        const rtl::FormatSettings fs = rtl::FormatSettings::fromEnvironment();
        try {
            rtl::strToInt(QStringLiteral("xyz"));
            // Reached only if nothing was thrown; without it a conversion that wrongly succeeds
            // would pass unnoticed.
            QFAIL("'xyz' converted");
        } catch (const rtl::EConvertError &e) {
            QCOMPARE(rtl::russianText(e.message()), QStringLiteral("Значение «xyz» не является целым числом"));
        }
        try {
            rtl::strToDate(QStringLiteral("a.b"), fs, 2024);
            QFAIL("'a.b' converted");
        } catch (const rtl::EConvertError &e) {
            QCOMPARE(rtl::russianText(e.message()), QStringLiteral("Значение «a.b» не является датой"));
        }
    }

    void description()
    {
        rtl::EConvertError e(QStringLiteral("'xyz' is not a valid integer value"));
        QCOMPARE(rtl::russianDescription(e), QStringLiteral("Значение «xyz» не является целым числом"));
        // The same exception is described again with a place, which goes in front of the
        // translation, joined by a colon and a space.
        e.setPlace(QStringLiteral("Поле «Стаж»"));
        QCOMPARE(rtl::russianDescription(e), QStringLiteral("Поле «Стаж»: Значение «xyz» не является целым числом"));
        rtl::EDatabaseError provider(QStringLiteral("database is locked"));
        QCOMPARE(rtl::russianDescription(provider), QString());
        provider.setPlace(QStringLiteral("Поле «Стаж»"));
        // With no translation to follow, the place stands alone, without a trailing colon.
        QCOMPARE(rtl::russianDescription(provider), QStringLiteral("Поле «Стаж»"));
    }
};

// No application object is created, so the functions tested here have to work without one.
QTEST_APPLESS_MAIN(TestRussianText)
#include "test_russiantext.moc"

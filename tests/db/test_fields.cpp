// What each column kind does with a text, an integer and a date value, and
// what reaches the database, on both engines: the kinds come from SQLite's
// declared types and from PostgreSQL's column types.
#include "engines.h"

#include "platform/db/provider/provider.h"
#include "platform/rtl/decimal.h"

// Writes values into fields of a one-row table k and compares three things: the text the field
// shows, the value the database stores, and the failure when a value is refused. The engine is a
// global data column, so each test runs once per engine. init() builds a new database for each
// data row and leaves ds on that row in the Edit state; tests that change the table or go straight
// to the provider close ds first.
class TestFields : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;
    // Declared after fx, so it is destroyed before it and the dataset does not outlive its
    // database. The resets in init() keep the same order.
    std::unique_ptr<NamedDataset> ds;

private slots:
    // Rows added here are global: Qt Test repeats each test function for each of them, and init()
    // reads the value with QFETCH_GLOBAL.
    void initTestCase_data() { addEngineRows(); }

    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        ds.reset();
        fx.reset();
        REQUIRE_ENGINE(engineNamed(engine));
        fx = std::make_unique<EngineFixture>(engineNamed(engine));
        // Creates one row in which all columns but the key are null. The two tables differ in
        // their columns, since ti, b and w exist only on SQLite, so the tests look columns up by
        // name and not by position.
        fx->sql(fx->either(
            QStringLiteral(
                "CREATE TABLE k (n INTEGER PRIMARY KEY, s VARCHAR(8), m TEXT, i INTEGER, si SMALLINT, ti TINYINT,"
                " b BYTE, w WORD, dt DATETIME, d DATE, tm TIME, f REAL, dc NUMERIC(10,2), cur MONEY, yn BOOLEAN,"
                " i8 BIGINT, big NUMERIC(30,10));"
                "INSERT INTO k (n) VALUES (1);"),
            // PostgreSQL has no one-byte or unsigned integers: no ti, b, w.
            QStringLiteral(
                "CREATE TABLE k (n serial PRIMARY KEY, s varchar(8), m text, i integer, si smallint,"
                " dt timestamp, d date, tm time, f float8, dc numeric(10,2), cur money, yn boolean, i8 bigint,"
                " big numeric(30,10));"
                "INSERT INTO k DEFAULT VALUES;")));
        // The dataset below is made without a connection string, so the link must exist before it
        // opens the table.
        fx->writeStandardDataLink();
        rtl::setFormatSettings(russianSettings());
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("k"));
        // Leaves the single row in the Edit state, so a test can set a field at once and call
        // post() without preparing anything.
        ds->table.edit();
    }
    // Runs after a failed test too, so an edit left pending is dropped with its dataset. The
    // fixture stays until the next init() or until cleanupTestCase().
    void cleanup() { ds.reset(); }
    void cleanupTestCase() { fx.reset(); }

    void kindTable_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("op");      // text, int, date
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");   // display text after the write, or the failure kind
        QTest::addColumn<QString>("message"); // failure message; "=sql" for the stored SQL value
        QTest::addColumn<QString>("pgStored"); // the value as PostgreSQL's text; "-": no such column there
        // %1 takes the refused value and %2 the column. The two templates cover four column types:
        // the signed range serves smallint and tinyint, the unsigned one byte and word.
        const QString range16 = QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is -32768 to 32767");
        const QString rangeU = QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is 0 to 65535");
        // Adds a write that must succeed. The leading '=' marks the message column as a stored
        // value in the form type:value. The row "integer text" thus holds shown "31", message
        // "=integer:31" and pgStored "31".
        auto ok = [](const char *tag, const char *col, const char *op, const QString &in, const QString &shown,
                     const QString &stored, const QString &pg) {
            QTest::newRow(tag) << col << op << in << shown << (u'=' + stored) << pg;
        };
        // Adds a write that must be refused: shown holds the exception's class name and message
        // its full text.
        auto bad = [](const char *tag, const char *col, const char *op, const QString &in, const char *kind,
                      const QString &msg) {
            // qstrcmp() is nonzero when the texts differ, so pg is false just for ti, b and w.
            // Those rows get "-" and are skipped on PostgreSQL. For other columns the last value
            // stays empty and is not looked at, because a refused write stores nothing to compare.
            const bool pg = qstrcmp(col, "ti") && qstrcmp(col, "b") && qstrcmp(col, "w");
            QTest::newRow(tag) << col << op << in << kind << msg << (pg ? QString() : QStringLiteral("-"));
        };
        // text columns
        ok("text stored", "s", "text", "Иванов", "Иванов", "text:Иванов", "Иванов");
        // Column s holds 8 characters, so ten digits lose the last two without an error.
        ok("text cut", "s", "text", "0123456789", "01234567", "text:01234567", "01234567");
        // Empty text stays an empty string in a text column, giving "text:" and not "null:". In
        // the integer, date and yes/no columns further down, the same input stores null.
        ok("text empty is not null", "s", "text", "", "", "text:", "");
        // The size counts characters: a cut never splits a surrogate pair.
        const QString face = QString::fromUtf8("😀");
        // Seven letters and the emoji make 8 characters, so nothing is cut, although QString needs
        // 9 UTF-16 units for them. Cutting by units would leave half a surrogate pair.
        ok("text of the size, last one outside the BMP", "s", "text", "aaaaaaa" + face, "aaaaaaa" + face,
           "text:aaaaaaa" + face, "aaaaaaa" + face);
        ok("text cut before a character outside the BMP", "s", "text", "aaaaaaaa" + face, "aaaaaaaa",
           "text:aaaaaaaa", "aaaaaaaa");
        ok("text cut, Cyrillic", "s", "text", "абвгдежзи", "абвгдежз", "text:абвгдежз", "абвгдежз");
        ok("integer into text", "s", "int", "-42", "-42", "text:-42", "-42");
        // The date is first turned into its display text, 05.03.2024, which has 10 characters, and
        // is then cut to 8 like typed text.
        ok("date into text, cut", "s", "date", "2024-03-05", "05.03.20", "text:05.03.20", "05.03.20");
        ok("memo text", "m", "text", "длинный текст", "длинный текст", "text:длинный текст", "длинный текст");
        bad("integer into memo", "m", "int", "1", "EDatabaseError", "Cannot access field 'm' as type Integer");
        bad("date into memo", "m", "date", "2024-03-05", "EDatabaseError", "Cannot access field 'm' as type DateTime");
        // integers
        ok("integer", "i", "int", "2147483647", "2147483647", "integer:2147483647", "2147483647");
        // The dollar sign marks a hexadecimal number, so $1F is 1 * 16 + 15 = 31.
        ok("integer text", "i", "text", "$1F", "31", "integer:31", "31");
        ok("integer empty text", "i", "text", "", "", "null:", "null:");
        bad("integer bad text", "i", "text", "4 2", "EDatabaseError", "'4 2' is not a valid integer value for field 'i'");
        bad("date into integer", "i", "date", "2024-03-05", "EDatabaseError", "Cannot access field 'i' as type DateTime");
        ok("smallint edge", "si", "int", "-32768", "-32768", "integer:-32768", "-32768");
        bad("smallint range", "si", "int", "40000", "EDatabaseError", range16.arg("40000", "si"));
        // A tinyint column has the 16-bit signed range here, so -32769, one below its bottom, is
        // the first value refused. The byte column likewise shares the word's range of 0 to 65535.
        bad("tinyint range as text", "ti", "text", "-32769", "EDatabaseError", range16.arg("-32769", "ti"));
        bad("byte negative", "b", "int", "-1", "EDatabaseError", rangeU.arg("-1", "b"));
        ok("word top", "w", "int", "65535", "65535", "integer:65535", "-");
        bad("word range", "w", "text", "65536", "EDatabaseError", rangeU.arg("65536", "w"));
        // auto-number
        bad("autonumber integer", "n", "int", "5", "EDatabaseError", "Field 'n' cannot be modified");
        // Together with the next row this fixes the order of the checks: text is converted first,
        // so "x" fails as a bad integer, and only text that converts, such as "5", gets as far as
        // the refusal to modify the field.
        bad("autonumber text checks integer first", "n", "text", "x", "EDatabaseError", "'x' is not a valid integer value for field 'n'");
        bad("autonumber text", "n", "text", "5", "EDatabaseError", "Field 'n' cannot be modified");
        bad("autonumber date", "n", "date", "2024-03-05", "EDatabaseError", "Cannot access field 'n' as type DateTime");
        // dates and times
        ok("date", "d", "date", "2024-03-05", "05.03.2024", "text:2024-03-05", "2024-03-05");
        ok("date text", "d", "text", "5.3.2004", "05.03.2004", "text:2004-03-05", "2004-03-05");
        ok("date empty", "d", "text", "", "", "null:", "null:");
        // The pattern is right but February has no 31st, so the conversion refuses it. Date and
        // time texts fail as EConvertError, not as the EDatabaseError the number columns give.
        bad("date bad text", "d", "text", "31.02.2004", "EConvertError", "'31.02.2004' is not a valid date");
        bad("integer into date", "d", "int", "1", "EDatabaseError", "Cannot access field 'd' as type Integer");
        ok("date and time text", "dt", "text", "5.3.2004 12:30", "05.03.2004 12:30:00", "text:2004-03-05 12:30:00", "2004-03-05 12:30:00");
        // A date alone is stored with midnight, and the display leaves midnight out: the field
        // shows 05.03.2024 while the database holds 2024-03-05 00:00:00.
        ok("date and time, date only", "dt", "date", "2024-03-05", "05.03.2024", "text:2024-03-05 00:00:00", "2024-03-05 00:00:00");
        bad("date and time bad", "dt", "text", "5.3.2004 25:00", "EConvertError", "'5.3.2004 25:00' is not a valid date and time");
        bad("integer into date and time", "dt", "int", "1", "EDatabaseError", "Cannot access field 'dt' as type Integer");
        ok("time text", "tm", "text", "7:05", "07:05:00", "text:07:05:00", "07:05:00");
        bad("time bad", "tm", "text", "7:65", "EConvertError", "'7:65' is not a valid time");
        // numbers and yes/no
        ok("float text", "f", "text", "1,5", "1,5", "real:1.5", "1.5");
        // The SQLite column has REAL affinity, so a whole 7 is kept as a real and reads back as
        // 7.0. PostgreSQL writes the same value as 7.
        ok("float integer", "f", "int", "7", "7", "real:7.0", "7");
        bad("float bad", "f", "text", "abc", "EDatabaseError", "'abc' is not a valid floating point value for field 'f'");
        bad("date into float", "f", "date", "2024-03-05", "EDatabaseError", "Cannot access field 'f' as type DateTime");
        // Currency is shown with two decimals, so 12,5 becomes 12,50 on screen, while SQLite still
        // holds the plain real 12.5.
        ok("currency", "cur", "text", "12,5", "12,50", "real:12.5", "12.50");
        ok("decimal", "dc", "int", "3", "3", "integer:3", "3.00"); // NUMERIC affinity keeps whole numbers as integers
        // The beginning of the word is enough and case does not matter: "fa" is taken as False.
        // Other words are refused, among them the Russian "да" below.
        ok("yes/no false prefix", "yn", "text", "fa", "False", "integer:0", "false");
        ok("yes/no true", "yn", "text", "TRUE", "True", "integer:1", "true");
        ok("yes/no empty", "yn", "text", "", "", "null:", "null:");
        bad("yes/no bad", "yn", "text", "да", "EDatabaseError", "'да' is not a valid boolean value for field 'yn'");
        // a 64-bit column still takes 32-bit integers, as on the desktop engine
        ok("bigint", "i8", "int", "-2147483648", "-2147483648", "integer:-2147483648", "-2147483648");
        // 9000000000 would fit the 64-bit column but is above 2147483647, so the field refuses it
        // as no valid integer.
        bad("bigint beyond 32 bits", "i8", "text", "9000000000", "EDatabaseError",
            "'9000000000' is not a valid integer value for field 'i8'");
        bad("integer into yes/no", "yn", "int", "1", "EDatabaseError", "Cannot access field 'yn' as type Integer");
    }
    void kindTable()
    {
        QFETCH(QString, column);
        QFETCH(QString, op);
        QFETCH(QString, input);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        QFETCH(QString, pgStored);
        if (fx->engine == Engine::PostgreSQL && pgStored == QLatin1String("-"))
            QSKIP("PostgreSQL has no such column type");
        db::TField *f = ds->table.findField(column);
        QVERIFY(f);
        // Kept so that a refused write can be shown to leave the field's value as it was.
        const QVariant before = f->value();
        // The op column picks the setter, so one table of rows covers text, integer and date
        // writes. The expected exception is caught here and its class and message are compared
        // afterwards.
        const auto fl = failure([&] {
            if (op == QLatin1String("text"))
                f->setAsString(input);
            else if (op == QLatin1String("int"))
                f->setAsInteger(input.toInt());
            else
                f->setAsDate(QDate::fromString(input, Qt::ISODate));
        });
        // A message without the leading '=' means the row expects a refusal. The test ends inside
        // this branch, before post(), because there is nothing to store.
        if (!message.startsWith(u'=')) {
            QCOMPARE(fl.first, shown);
            QCOMPARE(fl.second, message);
            QCOMPARE(f->value(), before); // refused before anything is stored
            return;
        }
        QVERIFY2(fl.first.isEmpty(), qPrintable(fl.second));
        // Compared before and after post(), so the text shown while editing must be the one the
        // stored value gives. A cut or reformatted value would differ here if the field changed
        // only on saving.
        QCOMPARE(f->asString(), shown);
        ds->table.post();
        QCOMPARE(f->asString(), shown); // read back from the database
        if (fx->engine == Engine::SQLite) {
            // typeof() shows the storage class SQLite really used, which can differ from the
            // declared type. ifnull() keeps the joined text from turning null as a whole, so a
            // null reads "null:"; mid(1) takes off the '=' marker.
            QCOMPARE(fx->scalar(QStringLiteral("SELECT typeof(%1) || ':' || ifnull(%1, '') FROM k").arg(column)),
                     message.mid(1));
        } else {
            // money as a number, whatever the server's lc_monetary
            const QString expr = column == QLatin1String("cur") ? column + QStringLiteral("::numeric") : column;
            // Null is written out as "null:", which keeps it apart from an empty string in a text
            // column.
            QCOMPARE(fx->scalar(QStringLiteral("SELECT CASE WHEN %1 IS NULL THEN 'null:' ELSE %1::text END FROM k")
                                    .arg(expr)),
                     pgStored);
        }
    }

    // Decimal, numeric and currency columns hold every digit the engine
    // keeps: PostgreSQL's numeric and money are exact, SQLite keeps a REAL,
    // shown as the shortest text that reads back as it. Retyping what is
    // shown stores the same value again.
    void decimalsExact_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("sqliteShown");
        QTest::addColumn<QString>("sqliteStored");
        QTest::addColumn<QString>("pgShown");
        QTest::addColumn<QString>("pgStored");

        // The number has 20 digits before the comma and 10 after, exactly what numeric(30,10)
        // holds, so PostgreSQL returns all of it. A double keeps about 17 significant digits,
        // hence the zeros at the end on SQLite; SQLite's own conversion to text gives only 15.
        QTest::newRow("numeric(30,10) beyond a double")
            << "big" << "12345678901234567890,0123456789"
            << "12345678901234567000" << "real:1.23456789012346e+19"
            << "12345678901234567890,0123456789" << "12345678901234567890.0123456789";
        // PostgreSQL rounds to the declared scale of 2, so 12.345 becomes 12.35. SQLite does not
        // apply the scale of NUMERIC(10,2) and keeps all three decimals.
        QTest::newRow("numeric rounded to its scale by the engine")
            << "dc" << "12,345" << "12,345" << "real:12.345" << "12,35" << "12.35";
        QTest::newRow("numeric whole") << "dc" << "3" << "3" << "integer:3" << "3" << "3.00";
        // It has 19 digits, too many for a double, but it is whole and fits 64 bits. SQLite's
        // NUMERIC affinity stores it as an integer, so no digit is lost.
        QTest::newRow("numeric whole beyond a double") << "big" << "1234567890123456789" << "1234567890123456789"
                                                       << "integer:1234567890123456789" << "1234567890123456789"
                                                       << "1234567890123456789.0000000000";
        QTest::newRow("numeric with exponent") << "big" << "-1,5e-7" << "-0,00000015" << "real:-1.5e-07"
                                               << "-0,00000015" << "-0.0000001500";
        QTest::newRow("money of 1,000 or more") << "cur" << "1234,5" << "1234,50" << "real:1234.5"
                                                << "1234,50" << "1234.50";
        QTest::newRow("negative money") << "cur" << "-1234567,89" << "-1234567,89" << "real:-1234567.89"
                                        << "-1234567,89" << "-1234567.89";
        // This is the largest amount PostgreSQL's money holds. Doubles of this size are 16 apart,
        // so SQLite gets the nearest one, 92233720368547760. That is a whole number, and the
        // column's affinity turns it into an integer.
        QTest::newRow("money beyond a double") << "cur" << "92233720368547758,07"
                                               << "92233720368547760,00" << "integer:92233720368547760"
                                               << "92233720368547758,07" << "92233720368547758.07";
    }
    void decimalsExact()
    {
        QFETCH(QString, column);
        QFETCH(QString, input);
        QFETCH(QString, sqliteShown);
        QFETCH(QString, sqliteStored);
        QFETCH(QString, pgShown);
        QFETCH(QString, pgStored);
        const bool sqlite = fx->engine == Engine::SQLite;
        const QString shown = sqlite ? sqliteShown : pgShown;
        const QString stored = sqlite ? sqliteStored : pgStored;
        // The cast to numeric frees the money column from the server's currency format. Null needs
        // no handling here, because each row writes a number.
        const QString query = sqlite ? QStringLiteral("SELECT typeof(%1) || ':' || %1 FROM k").arg(column)
                                     : QStringLiteral("SELECT %1::numeric::text FROM k").arg(column);
        db::TField *f = ds->table.findField(column);
        QVERIFY(f);
        f->setAsString(input);
        ds->table.post();
        QCOMPARE(f->asString(), shown);
        QCOMPARE(fx->scalar(query), stored);
        // What the grid's editor would start from, typed back unchanged.
        ds->table.edit();
        // Saves the shown text as if the user had retyped it. On SQLite the shown
        // 12345678901234567000 must lead back to the same real, otherwise each edit of the row
        // could shift the number a little.
        f->setAsString(f->asString());
        ds->table.post();
        QCOMPARE(f->asString(), shown);
        QCOMPARE(fx->scalar(query), stored);
        // Opening the table again reads the row anew, so the last comparison does not rest on what
        // the dataset kept from the post.
        ds->open(QStringLiteral("k"));
        QCOMPARE(ds->table.findField(column)->asString(), shown);
    }

    // A decimal the engine cannot keep is refused at the post with a clear
    // message, and the row stays pending with what was typed.
    void decimalBeyondTheEngineIsRefused()
    {
        db::TField *f = ds->table.findField(QStringLiteral("big"));
        // A 1 with 400 zeros is beyond both engines: a double ends near 1.8e308, and
        // numeric(30,10) has room for 20 digits before the point. The field itself accepts the
        // text, so the refusal comes only at post().
        const QString typed = QStringLiteral("1") + QString(400, u'0');
        f->setAsString(typed);
        const auto fl = failure([&] { ds->table.post(); });
        QCOMPARE(fl.first, QStringLiteral("EDatabaseError"));
        // On SQLite the full message is compared, with the typed number in it. On PostgreSQL the
        // server's own overflow text has to be found somewhere in the message.
        if (fx->engine == Engine::SQLite)
            QCOMPARE(fl.second, QStringLiteral("The number %1 is too large for the database to keep; nothing was "
                                               "changed").arg(typed));
        else
            QVERIFY2(fl.second.contains(QLatin1String("numeric field overflow")), qPrintable(fl.second));
        QCOMPARE(ds->table.state(), db::DataSetState::Edit);
        QCOMPARE(f->asString(), typed);
        // count(big) counts only rows where the column is not null, so 0 shows that the row still
        // has the null it started with.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(big) FROM k")), QStringLiteral("0"));
    }

    // What the providers take for a decimal or currency column besides
    // rtl::Decimal: its canonical text, a qint64 and a double.
    void providersTakeEveryDecimalCarrier_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("sqliteStored");
        QTest::addColumn<QString>("pgStored");
        // The Decimal and the canonical text further down carry the same number and expect the
        // same stored value, so the carrier alone must make no difference.
        QTest::newRow("Decimal") << QVariant::fromValue(*rtl::Decimal::fromText(u"-12345678901234567890.0123456789"))
                                 << "real:-1.23456789012346e+19" << "-12345678901234567890.0123456789";
        QTest::newRow("whole Decimal") << QVariant::fromValue(*rtl::Decimal::fromText(u"1234567890123456789"))
                                       << "integer:1234567890123456789" << "1234567890123456789.0000000000";
        QTest::newRow("canonical text") << QVariant(QStringLiteral("-12345678901234567890.0123456789"))
                                        << "real:-1.23456789012346e+19" << "-12345678901234567890.0123456789";
        QTest::newRow("qint64") << QVariant(qint64(-9223372036854775807LL)) << "integer:-9223372036854775807"
                                << "-9223372036854775807.0000000000";
        // PostgreSQL fills the value up to the column's scale of 10 digits, while SQLite keeps the
        // double as it came.
        QTest::newRow("double") << QVariant(0.1) << "real:0.1" << "0.1000000000";
    }
    void providersTakeEveryDecimalCarrier()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, sqliteStored);
        QFETCH(QString, pgStored);
        // This test works one layer below the dataset and talks to the provider's session and
        // cursor itself, so the field's own conversions play no part.
        ds.reset();
        db::ConnectionProperties props;
        props.insert(QStringLiteral("DATA SOURCE"), fx->dataSource());
        auto session = db::findProvider(fx->providerName())->connect(props, db::ConnectOptions());
        auto cursor = session->openTable(QStringLiteral("k"));
        // The position is searched by name because the two tables have different numbers of
        // columns before big. The type check after it confirms that the column found is a decimal
        // one.
        const int big = int(std::find_if(cursor->columns().cbegin(), cursor->columns().cend(),
                                         [](const db::ColumnInfo &c) { return c.name == u"big"; })
                            - cursor->columns().cbegin());
        QCOMPARE(cursor->columns().value(big).type, db::FieldType::BCD);
        // There is one slot per column, and only the slot for big is filled. No key is given, so
        // the engine numbers the new row itself.
        db::WrittenValues values(cursor->columns().size());
        values[big] = value;
        // The table already has the row from init(), so the key of the returned row is needed to
        // pick out the new one in the query below.
        const db::Row row = cursor->insert(values);
        const QString query = fx->either(QStringLiteral("SELECT typeof(big) || ':' || big FROM k WHERE n = %1"),
                                         QStringLiteral("SELECT big::text FROM k WHERE n = %1"))
                                  .arg(row.key.toLongLong());
        QCOMPARE(fx->scalar(query), fx->either(sqliteStored, pgStored));
        // What comes back is a Decimal, whatever went in.
        QCOMPARE(cursor->value(row, big).metaType(), QMetaType::fromType<rtl::Decimal>());
    }

    // The column kinds the engines' own types give, sizes in characters.
    void columnKinds_data()
    {
        QTest::addColumn<QString>("declared"); // "<SQLite type>|<PostgreSQL type>", "-" for none
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("size");
        using T = db::FieldType;
        // Joins the two type names into one column, such as "VARCHAR(60)|character varying(60)",
        // so kind and size are written once and must hold for both engines. The size defaults to
        // 0, which is what kinds other than short text report.
        auto row = [](const char *tag, const char *sqliteType, const char *pgType, T kind, int size = 0) {
            QTest::newRow(tag) << QStringLiteral("%1|%2").arg(QLatin1String(sqliteType), QLatin1String(pgType))
                               << int(kind) << size;
        };
        row("varchar(1) is short text", "VARCHAR(1)", "varchar(1)", T::String, 1);
        row("char(1) is short text", "CHAR(1)", "char(1)", T::String, 1);
        row("varchar(60)", "VARCHAR(60)", "character varying(60)", T::String, 60);
        row("char(10)", "CHARACTER(10)", "character(10)", T::String, 10);
        // The quoted "char" is a type of its own in PostgreSQL, not another way to write char(1).
        // SQLite has no counterpart, so its half is "-" and the row is skipped there.
        row("one-byte char", "-", "\"char\"", T::String, 1);
        row("varchar without a size is long text", "VARCHAR", "varchar", T::Memo);
        row("text is long text", "TEXT", "text", T::Memo);
        row("smallint", "SMALLINT", "smallint", T::SmallInt);
        row("integer", "INT", "integer", T::Integer);
        // Bigint gets the same kind as integer, which matches the 32-bit limit the bigint rows of
        // kindTable() expect.
        row("bigint", "BIGINT", "bigint", T::Integer);
        row("float", "DOUBLE", "double precision", T::Float);
        row("numeric", "NUMERIC(30,10)", "numeric(30,10)", T::BCD);
        row("decimal", "DECIMAL", "decimal", T::BCD);
        row("money", "MONEY", "money", T::Currency);
        row("date", "DATE", "date", T::Date);
        row("timestamp", "DATETIME", "timestamp", T::DateTime);
        row("time", "TIME", "time", T::Time);
        row("boolean", "BOOLEAN", "boolean", T::Boolean);
    }
    void columnKinds()
    {
        QFETCH(QString, declared);
        QFETCH(int, kind);
        QFETCH(int, size);
        // Takes the part before the bar on SQLite and the part after it on PostgreSQL: from
        // "DOUBLE|double precision" the first gets DOUBLE, the second double precision.
        const QString type = declared.section(u'|', fx->engine == Engine::SQLite ? 0 : 1, fx->engine == Engine::SQLite ? 0 : 1);
        if (type == QLatin1String("-"))
            QSKIP("no such type on this engine");
        // init() left ds editing the row of k. That edit is dropped, and the dataset is made anew
        // for the table with the column under test.
        ds.reset();
        fx->sql(QStringLiteral("DROP TABLE IF EXISTS kinds; CREATE TABLE kinds (n integer PRIMARY KEY, c %1)").arg(type));
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("kinds"));
        const db::TField *f = ds->table.findField(QStringLiteral("c"));
        QVERIFY(f);
        QCOMPARE(int(f->dataType()), kind);
        QCOMPARE(f->size(), size);
    }

    // A stored value the column's kind cannot hold shows as what it is,
    // and an edit of another column leaves it as it was.
    void storedValuesTheKindCannotHold_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("sqliteValue"); // SQL; "-": not on this engine
        QTest::addColumn<QString>("pgValue");
        QTest::addColumn<QString>("shown");

        // As julianday() gives it: midnight, half a day before the day number.
        const QString after = QString::number(QDate(10000, 1, 1).toJulianDay()) + QStringLiteral(" - 0.5");
        QTest::newRow("REAL too big for an integer") << "i" << "1e300" << "-" << "1E300";
        QTest::newRow("REAL too big for a smallint") << "si" << "-1e300" << "-" << "-1E300";
        // 9223372036854775808 is 2 to the power 63, one more than the largest 64-bit integer, so
        // it cannot be turned into one. It is shown as a real with 15 significant digits.
        QTest::newRow("REAL just past a 64-bit integer") << "i8" << "9223372036854775808.0" << "-"
                                                         << "9,22337203685478E18";
        QTest::newRow("fraction in an integer") << "i" << "1.5" << "-" << "1,5";
        // Such a date is shown in year-month-day order, not in the day.month.year form of ordinary
        // dates. The day number and the text '10000-01-01' two rows below have to look the same.
        QTest::newRow("day number past year 9999") << "d" << after << "-" << "10000-01-01";
        QTest::newRow("day number past any calendar") << "d" << "1e300" << "-" << "1E300";
        QTest::newRow("date past year 9999") << "d" << "'10000-01-01'" << "'10000-01-01'" << "10000-01-01";
        QTest::newRow("numeric NaN") << "dc" << "-" << "'NaN'" << "NaN";
    }
    void storedValuesTheKindCannotHold()
    {
        QFETCH(QString, column);
        QFETCH(QString, sqliteValue);
        QFETCH(QString, pgValue);
        QFETCH(QString, shown);
        const QString value = fx->either(sqliteValue, pgValue);
        if (value == QLatin1String("-"))
            QSKIP("this engine does not store such a value in such a column");
        // init() opened the table before the odd value was there. The dataset is closed, the value
        // is written straight into the database, and a new dataset then reads it.
        ds.reset();
        // The value goes in as a piece of SQL, not as a bound parameter, so the rows bring their
        // own quotes where needed and may hold an expression such as the day number minus 0.5.
        fx->sql(QStringLiteral("UPDATE k SET %1 = %2").arg(column, value));
        const QString check = fx->either(QStringLiteral("SELECT typeof(%1) || ':' || %1 FROM k"),
                                         QStringLiteral("SELECT %1::text FROM k")).arg(column);
        const QString before = fx->scalar(check);
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("k"));
        QCOMPARE(ds->table.findField(column)->asString(), shown);
        ds->table.edit();
        // Changes a different column, so the post has a real change to save. The stored value
        // compared afterwards must be the same as before, which fails if the post writes back a
        // converted form of the odd value.
        ds->table.findField(QStringLiteral("s"))->setAsString(QStringLiteral("другое"));
        ds->table.post();
        QCOMPARE(ds->table.findField(column)->asString(), shown);
        QCOMPARE(fx->scalar(check), before);
    }
};

QTEST_GUILESS_MAIN(TestFields)
#include "test_fields.moc"

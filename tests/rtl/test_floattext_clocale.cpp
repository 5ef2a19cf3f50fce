// The number texts do not depend on the C library's locale: QApplication
// sets it from the environment, and a Russian one writes "%e" with a comma.
#include <QtTest>
#include <clocale>

#include "platform/rtl/convert.h"

class TestFloatTextCLocale : public QObject {
    Q_OBJECT
private slots:
    void sameTextUnderEveryCLocale_data()
    {
        QTest::addColumn<QByteArray>("locale");
        for (const char *l : {"C", "ru_RU.UTF-8", "en_US.UTF-8"})
            QTest::newRow(l) << QByteArray(l);
    }
    void sameTextUnderEveryCLocale()
    {
        QFETCH(QByteArray, locale);
        const QByteArray before = std::setlocale(LC_ALL, nullptr);
        QVERIFY2(std::setlocale(LC_ALL, locale.constData()), "locale not generated on this machine");
        const struct {
            double v;
            QChar sep;
            const char *text;
        } cases[] = {
            {-1234.5, u',', "-1234,5"}, {17.75, u'.', "17.75"}, {-0.25, u',', "-0,25"},
            {1e20, u',', "1E20"},       {1.5e-7, u'.', "1.5E-7"}, {1000000, u',', "1000000"},
        };
        QStringList got, want;
        for (const auto &c : cases) {
            got << rtl::floatToStrG(c.v, c.sep);
            want << QString::fromLatin1(c.text);
        }
        std::setlocale(LC_ALL, before.constData());
        QCOMPARE(got, want);
    }
};

QTEST_APPLESS_MAIN(TestFloatTextCLocale)
#include "test_floattext_clocale.moc"

// The desktop session the real-window tests run in: a window manager frames
// and activates a shown window. When this fails, the tests after it cannot
// tell anything.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QtTest>

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void windowIsFramedAndActivated()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QWidget w;
        w.resize(200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 5000));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w, 5000));
        // The frame is the window manager's; without one it is empty.
        QTRY_VERIFY_WITH_TIMEOUT(w.frameGeometry().height() > w.geometry().height(), 5000);
    }
};

QTEST_MAIN(TestSession)
#include "test_session.moc"

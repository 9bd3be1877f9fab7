#include "mapview/compositing.h"

#include <QtTest>

using namespace tarnwick;

class TestCompositing : public QObject {
    Q_OBJECT

private slots:
    void browserWithoutGpu_data() {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withoutGpu");
        QTest::newRow("none") << QString() << QStringList() << false;
        QTest::newRow("in the flags") << "--no-sandbox --disable-gpu --disable-sync" << QStringList() << true;
        QTest::newRow("in the arguments") << "--no-sandbox" << QStringList{"--disable-gpu"} << true;
        QTest::newRow("with a value") << "--disable-gpu=1" << QStringList() << true;
        // Other switches only begin the same way: the GPU still draws.
        QTest::newRow("compositing only")
            << "--disable-gpu-compositing --disable-gpu-rasterization" << QStringList{"--disable-gpu-sandbox"} << false;
    }
    void browserWithoutGpu() {
        QFETCH(QString, flags);
        QFETCH(QStringList, arguments);
        QFETCH(bool, withoutGpu);
        QCOMPARE(BrowserDrawsWithoutGpu(flags, arguments), withoutGpu);
    }

    // The environment's own choice stays; otherwise both are set, and only without the GPU.
    void softwareCompositionKeepsGivenValues() {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QT_XCB_GL_INTEGRATION");
        char name[] = "tarnwick";
        char* argv[] = {name, nullptr};
        ComposeInSoftwareWhenBrowserDoes(1, argv);
        QVERIFY(!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"));
        QVERIFY(!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"));

        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        qputenv("QT_QUICK_BACKEND", "rhi");
        ComposeInSoftwareWhenBrowserDoes(1, argv);
        QCOMPARE(qgetenv("QT_QUICK_BACKEND"), QByteArray("rhi"));
        QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("none"));

        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QT_XCB_GL_INTEGRATION");
        ComposeInSoftwareWhenBrowserDoes(1, argv);
        QCOMPARE(qgetenv("QT_QUICK_BACKEND"), QByteArray("software"));
        QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("none"));
    }
};

QTEST_APPLESS_MAIN(TestCompositing)
#include "test_compositing.moc"

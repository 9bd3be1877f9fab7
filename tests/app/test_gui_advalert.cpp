#include "app/advalert.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace tarnwick;

class TestAdvAlert : public QObject {
    Q_OBJECT
private slots:
    void messageHtml_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("server setup alert")
            << "서버설정"
            << "서버정보를 입력하세요."
            << "<P align=\"center\"></P>[서버설정]<br/><br/>서버정보를 입력하세요.<br/>";
        QTest::newRow("empty title and text") << ""
                                              << ""
                                              << "<P align=\"center\"></P>[]<br/><br/><br/>";
        // The title is escaped as well as the text, so "a&b" comes out as "a&amp;b" and the img
        // tag never becomes an element.
        QTest::newRow("markup in the text shows as written")
            << "a&b"
            << "<img src=\"x\">"
            << "<P align=\"center\"></P>[a&amp;b]<br/><br/>&lt;img src=&quot;x&quot;&gt;<br/>";
    }
    void messageHtml() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, html);
        AlertWindow alert;
        ShowAlert(alert, title, text);
        QCOMPARE(alert.lastMessageHtml(), html);
        QCOMPARE(alert.messages().size(), 1);
    }

    void showsOnTopCentredThenFadesAndForgets() {
        AlertWindow alert;
        alert.setTimes(100, 100);
        ShowAlert(alert, QStringLiteral("서버설정"), QStringLiteral("설정할 수 없습니다."));
        QVERIFY(alert.isVisible());
        QVERIFY(alert.isWindow());
        QVERIFY(alert.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(alert.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(alert.font().family(), QStringLiteral("굴림체"));
        QCOMPARE(alert.font().pixelSize(), 15);
        QCOMPARE(alert.closeButton()->text(), QStringLiteral("닫 기"));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // QRect::center() rounds to whole pixels, so an exactly centred window may still be one
        // pixel off.
        QVERIFY(qAbs(alert.geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(alert.geometry().center().y() - screen.center().y()) <= 1);
        QCOMPARE(alert.windowOpacity(), 1.0);

        // It fades before it hides, then the message is gone.
        QTRY_VERIFY_WITH_TIMEOUT(alert.windowOpacity() < 1.0, 2000);
        QVERIFY(alert.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!alert.isVisible(), 2000);
        QVERIFY(alert.messages().isEmpty());
        // Opacity is back at full once hidden, so the next message does not start out transparent.
        QCOMPARE(alert.windowOpacity(), 1.0);
    }

    void newMessageWhileFadingShowsAgain() {
        AlertWindow alert;
        // A short stay and a long fade, so the second message arrives while the first is still
        // fading.
        alert.setTimes(50, 2000);
        ShowAlert(alert, QStringLiteral("a"), QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(alert.windowOpacity() < 1.0, 2000);
        // With a minute's stay the second message cannot begin its own fade before the checks
        // below.
        alert.setTimes(60000, 2000);
        ShowAlert(alert, QStringLiteral("b"), QStringLiteral("second"));
        QCOMPARE(alert.windowOpacity(), 1.0);
        QVERIFY(alert.isVisible());
        QCOMPARE(alert.lastMessageHtml(), AlertHtml(QStringLiteral("b"), QStringLiteral("second")));
    }

    void closeButtonHidesAtOnce() {
        AlertWindow alert;
        ShowAlert(alert, QStringLiteral("서버설정"), QStringLiteral("서버정보를 입력하세요."));
        QVERIFY(alert.isVisible());
        // No event loop runs between the click and the checks, so it is the click itself that
        // hides the window, not a timer.
        alert.closeButton()->click();
        QVERIFY(!alert.isVisible());
        QVERIFY(alert.messages().isEmpty());
    }
};

QTEST_MAIN(TestAdvAlert)
#include "test_gui_advalert.moc"

/*
 * Checks how link lines, connection changes, list tallies and sign-in data become the short Korean
 * texts of the status panels. Lines are parsed by ReadLinkLine and then either described directly
 * or noted in a StationStatus, whose texts() is read panel by panel. Time comes from a scoped
 * clock that starts at the same moment for every data row and is moved by hand, so durations and
 * rates can be compared exactly. Rider names come through lookups the tests can change between
 * steps, which shows at which step a name is read.
 */
#include "map/companylist.h"
#include "map/sawonlistmodel.h"
#include "station/plaintext.h"
#include "station/stationstatus.h"
#include "tests/support/scopedclock.h"

#include <QHash>
#include <QtTest>

#include <optional>

using namespace tarnwick;

namespace {

// Clock texts in the expectations are offsets from this moment: 30 seconds on reads 14:03:30, and
// 249 seconds on reads 14:07:09.
const QDateTime kStart(QDate(2024, 3, 1), QTime(14, 3, 0));

// Names as the rider list would give them; tests change them to show when a name is read.
struct Names {
    QHash<QString, QString> byPhone{{"01011112222", QStringLiteral("김민수")}};
    QHash<QString, QString> byCode{{"77", QStringLiteral("김민수")}};
    // The lambdas hold this object's address, so a Names must outlive every StationStatus given
    // its lookups; the tests declare it first. A missing key yields an empty string, which makes
    // the description fall back to the phone or the code.
    SawonNames lookups() {
        return {[this](const QString& p) { return byPhone.value(p); },
                [this](const QString& c) { return byCode.value(c); }};
    }
};

// Name and phone are derived from the code: code 2 becomes 이름2 with phone 01010002. The name
// lookups at the end of the tally test rely on that.
SawonCells rider(const QString& code, const QString& state, const QString& x, const QString& y) {
    return {code, "이름" + code, "0101000" + code, state, x, y, "2024-03-01 08:00:00", "01"};
}

} // namespace

class TestStationStatus : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;
    // Seconds count from kStart, not from the previous call, so a smaller number than before sets
    // the clock back.
    void at(qint64 seconds) { m_clock->set(kStart.addSecs(seconds)); }

private slots:
    // Qt Test calls this before every data row as well as every plain test, so no row sees the
    // time another one left behind.
    void init() { m_clock.emplace(kStart); }
    void cleanup() { m_clock.reset(); }

    void describeLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("delivering") << "ZM5501|01011112222|2|301000|541000|0" << QStringLiteral("김민수 배달중");
        QTest::newRow("waiting, ZM5502") << "ZM5502|01011112222|1|0|0" << QStringLiteral("김민수 대기");
        QTest::newRow("off the link, ZM5503") << "ZM5503|01011112222|0|0|0" << QStringLiteral("김민수 접속종료");
        QTest::newRow("phone not listed") << "ZM5501|01099990000|2|1|1" << QStringLiteral("01099990000 배달중");
        // A state without a wording of its own is shown as its number.
        QTest::newRow("other state") << "ZM5501|01011112222|7" << QStringLiteral("김민수 상태 7");
        // Without a state field there is nothing to say about the rider, so the text names the
        // line's code instead, even though the phone is listed.
        QTest::newRow("rider line without a state") << "ZM5501|01011112222" << QStringLiteral("불완전한 줄 ZM5501");
        QTest::newRow("row refresh by code") << "ZM5504|77|1" << QStringLiteral("김민수 대기");
        // An unlisted code gets a prefix, while an unlisted phone is shown bare.
        QTest::newRow("code not listed") << "ZM5504|88|2" << QStringLiteral("코드 88 배달중");
        QTest::newRow("rider removed") << "ZM5505|77" << QStringLiteral("김민수 목록 삭제");
        QTest::newRow("removal without a code") << "ZM5505" << QStringLiteral("불완전한 줄 ZM5505");
        QTest::newRow("map centred") << "ZM5506|300000|550000" << QStringLiteral("센터 요청: 지도 이동");
        QTest::newRow("agency filter") << "ZM6307|1" << QStringLiteral("대리점 범위 변경");
        QTest::newRow("centre asked for") << "ZM6381" << QStringLiteral("지도 중심 요청");
        QTest::newRow("area drawn") << "ZM6382|1,2;3,4" << QStringLiteral("구역 표시");
        // The trailing carriage return must not become part of the code, or the line would read as
        // unknown.
        QTest::newRow("area removed") << "ZM6383\r" << QStringLiteral("구역 삭제");
        QTest::newRow("code with blanks") << " ZM5506 |1|2" << QStringLiteral("센터 요청: 지도 이동");
        // Codes match by case: the lower-case form is reported as unknown and quoted as received.
        QTest::newRow("lower-case code") << "zm5506|1|2" << QStringLiteral("알 수 없는 코드 zm5506");
        QTest::newRow("empty line") << "" << QStringLiteral("빈 줄");
        QTest::newRow("separators only") << "||" << QStringLiteral("빈 줄");
    }
    void describeLine() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        Names names;
        QCOMPARE(DescribeLinkLine(ReadLinkLine(line), names.lookups()), expected);
    }

    // Steps "up S" / "down S" at S seconds after the start, then the texts at `now`.
    void linkPanel_data() {
        // Durations show their largest whole unit, rounded down: 12 * 60 + 59 = 779 seconds reads
        // 12 minutes, and one second short of three hours reads 2 hours.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("now");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not started") << QStringList{} << 500 << QStringLiteral("연결 전");
        QTest::newRow("up 59 seconds") << QStringList{"up 0"} << 59 << QStringLiteral("연결 59초");
        QTest::newRow("up just under 13 minutes") << QStringList{"up 0"} << 12 * 60 + 59 << QStringLiteral("연결 12분");
        QTest::newRow("down 3 seconds") << QStringList{"up 0", "down 100"} << 103 << QStringLiteral("끊김 3초");
        // At 80 seconds the loss of second 10 is 70 seconds old, hence 1 minute. Counting from the
        // last failed retry at 70 would give 10 seconds.
        QTest::newRow("failed retries keep the first loss")
            << QStringList{"up 0", "down 10", "down 20", "down 70"} << 80 << QStringLiteral("끊김 1분");
        QTest::newRow("up again counts anew") << QStringList{"down 0", "up 500"} << 505 << QStringLiteral("연결 5초");
        QTest::newRow("hours") << QStringList{"up 0"} << 3 * 3600 - 1 << QStringLiteral("연결 2시간");
        QTest::newRow("days") << QStringList{"up 0"} << 3 * 86400 << QStringLiteral("연결 3일");
        // The link came up at 100 and the clock now says 50; the negative age of -50 seconds is
        // shown as 0.
        QTest::newRow("clock set back") << QStringList{"up 100"} << 50 << QStringLiteral("연결 0초");
    }
    void linkPanel() {
        QFETCH(QStringList, steps);
        QFETCH(int, now);
        QFETCH(QString, expected);
        StationStatus status;
        for (const QString& step : steps) {
            const QStringList parts = step.split(u' ');
            // The clock has to move before the link call, since the status takes the time of the
            // change from it.
            at(parts[1].toInt());
            if (parts[0] == "up")
                status.linkUp();
            else
                status.linkDown();
        }
        at(now);
        QCOMPARE(status.texts()[StationStatus::LinkPanel], expected);
    }

    void linesPerMinute() {
        StationStatus status;
        QCOMPARE(status.texts()[StationStatus::LinePanel], QStringLiteral("수신 없음"));
        // 30 lines fall in second 0 and 60 in second 30, which makes the 90 expected below.
        for (int i = 0; i < 30; ++i)
            status.noteLine(ReadLinkLine("ZM5506|1|2"));
        at(30);
        for (int i = 0; i < 60; ++i)
            status.noteLine(ReadLinkLine("ZM5506|1|2"));
        QCOMPARE(status.texts()[StationStatus::LinePanel], QStringLiteral("최근 14:03:30 · 90줄/분"));
        at(59);
        QCOMPARE(status.linesPerMinute(), 90);
        // The count covers the current second and the 59 before it. At 59 that is seconds 0 to 59;
        // at 60 it is 1 to 60, so the first 30 lines drop out.
        at(60); // the first second has left the minute
        QCOMPARE(status.linesPerMinute(), 60);
        at(89);
        QCOMPARE(status.linesPerMinute(), 60);
        // Seconds 31 to 90 hold no line, so the rate is 0 while the time of the last line stays.
        at(90);
        QCOMPARE(status.texts()[StationStatus::LinePanel], QStringLiteral("최근 14:03:30 · 0줄/분"));

        // One line a second for longer than the ring holds: a reused second starts from zero.
        for (int s = 100; s < 250; ++s) {
            at(s);
            status.noteLine(ReadLinkLine("ZM5506|1|2"));
        }
        QCOMPARE(status.linesPerMinute(), 60);
        QCOMPARE(status.texts()[StationStatus::LinePanel], QStringLiteral("최근 14:07:09 · 60줄/분"));
    }

    void lastEvent() {
        Names names;
        StationStatus status(names.lookups());
        QCOMPARE(status.texts()[StationStatus::EventPanel], QString());
        status.linkUp();
        QCOMPARE(status.texts()[StationStatus::EventPanel], QStringLiteral("서버 연결됨"));
        status.noteLine(ReadLinkLine("ZM5501|01011112222|2|301000|541000|0"));
        QCOMPARE(status.texts()[StationStatus::EventPanel], QStringLiteral("김민수 배달중"));
        status.linkUp(); // no change of state: the line stays the last event
        QCOMPARE(status.texts()[StationStatus::EventPanel], QStringLiteral("김민수 배달중"));
        status.noteEvent(QStringLiteral("직원 목록 새로 읽음"));
        QCOMPARE(status.texts()[StationStatus::EventPanel], QStringLiteral("직원 목록 새로 읽음"));

        // A departing rider is named from the row that the line's handling then removes; the code is
        // read as the dispatcher reads it, after separators and blanks.
        status.noteLine(ReadLinkLine("| ZM5505 |77"));
        // Removing the name after the line was noted proves that the text was fixed inside
        // noteLine. A lookup made only when the texts are read would find no name for code 77.
        names.byCode.remove("77");
        QCOMPARE(status.texts()[StationStatus::EventPanel], QStringLiteral("김민수 목록 삭제"));
        status.linkDown();
        QCOMPARE(status.texts()[StationStatus::EventPanel], QStringLiteral("서버 연결 끊김"));
    }

    void countsAndAccount_data() {
        QTest::addColumn<int>("sawonsListed");
        QTest::addColumn<int>("sawonsOnMap");
        QTest::addColumn<bool>("sawonsShown");
        QTest::addColumn<int>("shopsOnMap");
        QTest::addColumn<bool>("shopsShown");
        // The dash stands for setAccount not being called at all, which an empty user cannot
        // express because signing in with an empty ID is a case of its own.
        QTest::addColumn<QString>("user"); // "-": nobody signed in
        QTest::addColumn<QString>("center");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QStringList>("expected"); // rider, shop and account panels
        QTest::newRow("before sign-in") << 0 << 0 << true << 0 << true << "-"
                                        << ""
                                        << "" << QStringList{"지도 0 / 목록 0", "업소 0", "로그인 전"};
        QTest::newRow("signed in") << 302 << 12 << true << 1000 << true << "demo"
                                   << "C001"
                                   << "01012345678"
                                   << QStringList{"지도 12 / 목록 302", "업소 1000", "demo · 센터 C001"};
        // Hiding the markers replaces the map figure with a word, but the number of listed riders
        // stays visible.
        QTest::newRow("markers hidden") << 302 << 0 << false << 0 << false << "agent02"
                                        << ""
                                        << "" << QStringList{"지도 숨김 / 목록 302", "업소 숨김", "agent02"};
        // The account panel takes the user, then the phone, and says that account details are
        // missing when both are empty; a center is appended when there is one.
        QTest::newRow("signed in with an empty ID")
            << 0 << 0 << true << 0 << true << ""
            << "C001"
            << "01012345678" << QStringList{"지도 0 / 목록 0", "업소 0", "01012345678 · 센터 C001"};
        QTest::newRow("signed in, the answer named nothing")
            << 0 << 0 << true << 0 << true << ""
            << ""
            << "" << QStringList{"지도 0 / 목록 0", "업소 0", "계정 정보 없음"};
    }
    void countsAndAccount() {
        QFETCH(int, sawonsListed);
        QFETCH(int, sawonsOnMap);
        QFETCH(bool, sawonsShown);
        QFETCH(int, shopsOnMap);
        QFETCH(bool, shopsShown);
        QFETCH(QString, user);
        QFETCH(QString, center);
        QFETCH(QString, phone);
        QFETCH(QStringList, expected);
        StationStatus status;
        status.setSawons({sawonsListed, sawonsOnMap, sawonsShown});
        // The shop panel shows a single number, so the same figure serves as both the listed and
        // the on-map count.
        status.setCompanies({shopsOnMap, shopsOnMap, shopsShown});
        if (user != QLatin1String("-"))
            status.setAccount(user, center, phone);
        const StationStatus::Texts t = status.texts();
        QCOMPARE(
            (QStringList{t[StationStatus::SawonPanel], t[StationStatus::CompanyPanel], t[StationStatus::AccountPanel]}),
            expected);
    }

    // A name, phone or account from outside reaches its panel as one short line, markup as written;
    // the panels show it as plain text.
    void outsideTextIsOneShortLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("account"); // the account panel with text as the user
        QTest::addColumn<QString>("event");   // the event panel with text as the rider's name
        const QString nestedTables = QStringLiteral("<table><tr><td>").repeated(20) + QStringLiteral("x");
        // The repeated piece has 15 characters, so the text has 20 * 15 + 1 = 301. Cutting keeps
        // 199 and adds the ellipsis, 200 in all.
        const QString cutTables = nestedTables.left(199) + u'…';
        QTest::newRow("markup as written") << "<b>김</b>&amp;<img src=x>"
                                           << "<b>김</b>&amp;<img src=x>"
                                           << "<b>김</b>&amp;<img src=x> 배달중";
        QTest::newRow("twenty nested tables") << nestedTables << cutTables << cutTables;
        // Each control or separator character turns into one blank and runs are not merged: the
        // carriage return and line feed leave two, the tab one, the escape and U+2028 two.
        QTest::newRow("line breaks, tab and escape become blanks")
            << QStringLiteral("김\r\n민\t수\x1b\u2028끝") << QStringLiteral("김  민 수  끝")
            << QStringLiteral("김  민 수  끝 배달중");
        // As an account the text just fits. As a rider's name it is followed by a blank and three
        // more characters, 204 in all, so the event is cut.
        QTest::newRow("exactly 200 characters stay whole")
            << QString(200, u'가') << QString(200, u'가') << QString(199, u'가') + u'…';
        QTest::newRow("201 characters are cut")
            << QString(201, u'가') << QString(199, u'가') + u'…' << QString(199, u'가') + u'…';
        QTest::newRow("a megabyte is cut")
            << QString(1 << 20, u'a') << QString(199, u'a') + u'…' << QString(199, u'a') + u'…';
        // Each emoji takes two UTF-16 units, 202 in total. Keeping 199 would split the first pair,
        // so the cut moves back to 198 and the result is 199 units long.
        QTest::newRow("never half a character")
            << QString(198, u'a') + QStringLiteral("😀😀") << QString(198, u'a') + u'…' << QString(198, u'a') + u'…';
    }
    void outsideTextIsOneShortLine() {
        QFETCH(QString, text);
        QFETCH(QString, account);
        QFETCH(QString, event);
        Names names;
        // The same text goes in by both routes, as the listed rider's name and as the signed-in
        // user, so one row checks both panels.
        names.byPhone.insert("01011112222", text);
        StationStatus status(names.lookups());
        status.setAccount(text, QString());
        status.noteLine(ReadLinkLine("ZM5501|01011112222|2"));
        const StationStatus::Texts t = status.texts();
        QCOMPARE(t[StationStatus::AccountPanel], account);
        QCOMPARE(t[StationStatus::EventPanel], event);
        for (const QString& panel : t)
            QVERIFY(panel.size() <= kShownChars);
    }

    void talliesFromTheLists() {
        SawonListModel riders;
        QCOMPARE(TallySawons(riders, true).listed, 0); // the blank row is no rider
        // Riders 1 and 2 alone count as on the map. Rider 3 has state 0, rider 4 no coordinates,
        // rider 5 an x of 0 and rider 6 state 3; all six still count as listed.
        riders.replaceAll({rider("1", "1", "301000", "541000"), rider("2", "2", "301000", "541000"),
                           rider("3", "0", "301000", "541000"), rider("4", "1", "", ""), rider("5", "2", "0", "541000"),
                           rider("6", "3", "301000", "541000")});
        const SawonTally shown = TallySawons(riders, true);
        QCOMPARE(shown.listed, 6);
        QCOMPARE(shown.onMap, 2);
        const SawonTally hidden = TallySawons(riders, false);
        QCOMPARE(hidden.listed, 6);
        QCOMPARE(hidden.onMap, 0);
        QVERIFY(!hidden.shown);

        CompanyListModel shops;
        QCOMPARE(TallyCompanies(shops, true).listed, 0);
        // The second shop has a y but no x, so three are listed and two are on the map.
        shops.replaceAll({{"1", "가게", "", "", "301000", "541000", "", "01"},
                          {"2", "나게", "", "", "", "541000", "", "01"},
                          {"3", "다게", "", "", "301000", "541000", "", "01"}});
        QCOMPARE(TallyCompanies(shops, true).listed, 3);
        QCOMPARE(TallyCompanies(shops, true).onMap, 2);
        QCOMPARE(TallyCompanies(shops, false).onMap, 0);

        const SawonNames names = SawonNamesOf(riders);
        QCOMPARE(names.byPhone("01010002"), QStringLiteral("이름2"));
        QCOMPARE(names.byCode("3"), QStringLiteral("이름3"));
        // An unknown code gives an empty string, the same answer the Names helper gives, so
        // descriptions fall back alike.
        QCOMPARE(names.byCode("9"), QString());
    }
};

// The guiless main starts a core application only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestStationStatus)
#include "test_stationstatus.moc"

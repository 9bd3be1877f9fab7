// StationLink tells which rider each rider line was about, after the line has been handled.
#include "common/func.h"
#include "common/stationfields.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"
#include "station/stationlink.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// The two riders the list can hold. Lines ZM5501 to ZM5503 name a rider by the phone in the third
// column, ZM5504 and ZM5505 by the code in the first, so the test lines must match these values
// exactly.
const std::vector<SawonRecord> kSawons{
    {"101", "김철수", "01011112222", "1", "309947", "552096", "2026-12-15 08:00:00", "01"},
    {"102", "박영희", "01033334444", "0", "309950", "552100", "2026-12-15 08:00:00", "01"},
};

// Members are built in the order written: the lists need fields and page, the link needs both
// lists, and the dispatcher needs the link. Moving one up would hand out an object that is not
// built yet.
struct Sawons {
    TStationFields fields;
    RecordingMapPage page;
    // A code of 0 or less gives both rows and a positive one just its own row: 102 gives the
    // second rider, 999 an empty result.
    SawonList sawon{fields, page, [](const AgencyFilter&, qint64 code) {
                        std::vector<SawonRecord> out;
                        for (const SawonRecord& r : kSawons)
                            if (code <= 0 || ToInt64(r.code) == code)
                                out.push_back(r);
                        return out;
                    }};
    CompanyList company{fields, page, [](const AgencyFilter&) { return std::vector<CompanyRecord>{}; }};
    StationLink link{sawon,
                     company,
                     page,
                     fields,
                     [](const QString&, const QString&, const QString&) { return true; },
                     [](const QString&) {}};
    LinkDispatcher dispatcher{link};
    QStringList told; // "<phone>:<row still listed>"

    // The list is filled before the hook is set. The hook looks the phone up at the moment it is
    // called, so the suffix shows whether the row was still there after the line was handled.
    Sawons() {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        sawon.LoadSawonList(QString());
        link.setSawonHandled([this](const QString& phone) {
            told.append(phone + (sawon.model().firstRowWithPhone(phone) >= 0 ? QStringLiteral(":listed")
                                                                             : QStringLiteral(":gone")));
        });
    }
};

} // namespace

class TestStationLinkSawons : public QObject {
    Q_OBJECT
private slots:
    void riderLinesTellTheirRider_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("ZM5501 position") << "ZM5501|01011112222|2|310000|552000|0" << QStringList{"01011112222:listed"};
        QTest::newRow("ZM5502 state") << "ZM5502|01033334444|1|0|0|0" << QStringList{"01033334444:listed"};
        QTest::newRow("ZM5503 unknown phone")
            << "ZM5503|01099999999|1|310000|552000|0" << QStringList{"01099999999:gone"};
        // A state of -1 takes the rider off the list. The hook is expected twice here, both times
        // with the row already gone.
        QTest::newRow("ZM5501 leaving") << "ZM5501|01011112222|-1|0|0|0"
                                        << QStringList{"01011112222:gone", "01011112222:gone"};
        QTest::newRow("ZM5504 by code") << "ZM5504|102|1" << QStringList{"01033334444:listed"};
        QTest::newRow("ZM5505 by code") << "ZM5505|101" << QStringList{"01011112222:gone"};
        // No row has code 999, so there is no phone to tell; the hook still runs once, with an
        // empty one.
        QTest::newRow("ZM5505 unknown code") << "ZM5505|999" << QStringList{":gone"};
        QTest::newRow("not a rider line") << "ZM6383" << QStringList{};
    }
    void riderLinesTellTheirRider() {
        QFETCH(QString, line);
        QFETCH(QStringList, told);
        Sawons r;
        r.dispatcher.IPPort_MapDataIn(line, true);
        QCOMPARE(r.told, told);
    }

    // A hook that throws ends nothing: the line's handling is complete.
    void failingHookIsSwallowed() {
        // Both lines make the hook throw. The second rider's stored x must still become 310100, so
        // neither throw may stop the later line or undo its own position.
        Sawons r;
        r.link.setSawonHandled([](const QString&) { throw std::runtime_error("hook"); });
        r.dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5501|01011112222|2|310000|552000|0"), true);
        r.dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5501|01033334444|2|310100|552100|0"), true);
        QCOMPARE(r.sawon.model().cell(r.sawon.model().firstRowWithPhone(QStringLiteral("01033334444")), SawonX),
                 QStringLiteral("310100"));
    }
};

QTEST_GUILESS_MAIN(TestStationLinkSawons)
#include "test_stationlink_sawons.moc"

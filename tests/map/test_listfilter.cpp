/*
 * Checks that ListFilter, a proxy over the rider and shop lists, shows the rows matching a search
 * text in the list's own order and keeps doing so while the list changes. Small fixed lists pin
 * what a query should find; two random runs then edit a source model and compare after each step
 * with rows picked by MatchesSearch straight from the source. SignalMirror stands in for a view
 * that learns of changes through signals, so a filter with correct rows but wrong signals still
 * fails. The random generators have fixed seeds, which makes a failing step repeatable.
 */
#include "common/hangulsearch.h"
#include "map/companylist.h"
#include "map/listfilter.h"
#include "map/sawonlistmodel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QStringListModel>
#include <QtTest>

using namespace tarnwick;

namespace {

// Name, phone, state and agency vary because searching and sorting depend on them; position and
// time are constant. The defaults put a rider in state "1" of agency "01".
SawonCells rider(const QString& code, const QString& name, const QString& phone, const QString& state = "1",
                 const QString& agent = "01") {
    return {code, name, phone, state, "301000", "541000", "2024-03-01 08:00:00", agent};
}

// Names of the rows the filter shows, in its order.
QStringList shownNames(const QAbstractItemModel& m) {
    QStringList names;
    for (int r = 0; r < m.rowCount(); ++r)
        names << m.index(r, SawonName).data().toString();
    return names;
}

// What the filter must show: every source row the query matches, in source order.
QStringList expectedNames(const SawonListModel& source, const QString& query) {
    // Works from the source's cells and never asks the filter, so an error in the filter's row
    // mapping can't leak into the expectation.
    QStringList names;
    for (int r = 0; r < source.rowCount(); ++r)
        if (MatchesSearch(query, source.cell(r, SawonName), source.cell(r, SawonPhone)))
            names << source.cell(r, SawonName);
    return names;
}

// The rows a view would hold if it knew only the filter's signals: every insert, removal, move and
// change is replayed on a plain list. Stale or misplaced signals leave it different from the filter.
class SignalMirror : public QObject {
public:
    QStringList rows;

    // Takes the model's present rows as its start and changes them by signals from then on. It
    // keeps a reference, so the model must outlive it; the tests declare it after the filter,
    // which destroys it first.
    SignalMirror(QAbstractItemModel& m, int column) : m_model(m), m_column(column) {
        reread();
        connect(&m, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            // Ascending order matters: each name goes in at its final index, with the new rows
            // above it already in place.
            for (int r = first; r <= last; ++r)
                rows.insert(r, nameAt(r));
        });
        connect(&m, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { rows.remove(first, last - first + 1); });
        connect(&m, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int first, int last, const QModelIndex&, int dest) {
                    // The moved names come from the mirror's own rows and aren't read again from
                    // the model, so a move signal with wrong numbers leaves a visible difference.
                    const QStringList block = rows.mid(first, last - first + 1);
                    rows.remove(first, block.size());
                    // Qt gives the destination in row numbers from before the move. Moving down,
                    // the block's own rows no longer count once it is taken out: rows 1 to 2 of a
                    // b c d e f moved to 5 go in at 5 - 2 = 3, giving a d e b c f. Moving up needs
                    // no correction.
                    const int at = dest > last ? dest - int(block.size()) : dest;
                    for (int i = 0; i < block.size(); ++i)
                        rows.insert(at + i, block[i]);
                });
        connect(&m, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& tl, const QModelIndex& br) {
            for (int r = tl.row(); r <= br.row(); ++r)
                rows[r] = nameAt(r);
        });
        // A layout change or a reset doesn't say which rows went where, so the whole list is read
        // again.
        connect(&m, &QAbstractItemModel::layoutChanged, this, [this] { reread(); });
        connect(&m, &QAbstractItemModel::modelReset, this, [this] { reread(); });
    }

private:
    QString nameAt(int r) const { return m_model.index(r, m_column).data().toString(); }
    void reread() {
        rows.clear();
        for (int r = 0; r < m_model.rowCount(); ++r)
            rows << nameAt(r);
    }
    QAbstractItemModel& m_model;
    const int m_column;
};

// Gives one to three syllables. The length is drawn once, in the loop's initialiser; in the
// condition it would be drawn anew on each pass. All randomness comes from the caller's generator,
// so a seed fixes the names.
QString randomName(QRandomGenerator& rng) {
    // A small alphabet so that short queries hit many rows and names repeat.
    static const QString syllables = QStringLiteral("김이박민수영가나");
    QString name;
    for (int i = 0, n = 1 + int(rng.bounded(3u)); i < n; ++i)
        name += syllables[int(rng.bounded(quint32(syllables.size())))];
    return name;
}

} // namespace

class TestListFilter : public QObject {
    Q_OBJECT
private slots:
    void showsMatchingRowsInListOrder_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Source order: agency, state descending, name.
        QTest::newRow("empty query shows all") << "" << QStringList{"김민수", "박민수", "김민준", "Alex Kim", "이수진"};
        // A lone consonant stands for a syllable beginning with it: ㄱㅁ fits 김민 in both names,
        // while 박민수 begins with ㅂ.
        QTest::newRow("initials") << QStringLiteral("ㄱㅁ") << QStringList{"김민수", "김민준"};
        // The match may start inside the name. 민ㅅ is found in 민수, but not in 민준, whose last
        // syllable begins with ㅈ.
        QTest::newRow("syllable and initials") << QStringLiteral("민ㅅ") << QStringList{"김민수", "박민수"};
        QTest::newRow("latin any case") << "kim" << QStringList{"Alex Kim"};
        // Phones are matched by their digits: 11112 lies across the dash of 010-1111-2222. The
        // next row shows the reverse, a query without dashes against phones that have them.
        QTest::newRow("phone across dashes") << "1111-2" << QStringList{"김민준"};
        QTest::newRow("phone digits shared") << "0102222" << QStringList{"박민수", "이수진"};
        QTest::newRow("no match") << QStringLiteral("ㅎ") << QStringList{};
    }
    void showsMatchingRowsInListOrder() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        SawonListModel source;
        // Given out of order on purpose. The first rider belongs to agency "02" and must end up
        // last, and the two in state "2" must come first, so the expected lists hold only if the
        // filter keeps the model's sorting.
        source.replaceAll({rider("1", "이수진", "010-2222-9999", "1", "02"), rider("2", "김민준", "010-1111-2222", "1"),
                           rider("3", "김민수", "010-3333-4444", "2"), rider("4", "박민수", "010-2222-3333", "2"),
                           rider("5", "Alex Kim", "010-5555-6666", "0")});
        ListFilter filter(SawonName, {SawonPhone});
        // Attached before the source is set, so it also watches the filter being filled. A breach
        // of the item model's rules fails the test at once.
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        filter.setListModel(source);
        filter.setQuery(query);
        QCOMPARE(shownNames(filter), expected);
        QCOMPARE(filter.headerData(SawonName, Qt::Horizontal).toString(), QStringLiteral("이름"));
        // Mapping a shown row to the source and back must return the same index; a view relies on
        // this to act on the row that was clicked.
        for (int r = 0; r < filter.rowCount(); ++r)
            QCOMPARE(filter.mapFromSource(filter.mapToSource(filter.index(r, 2))), filter.index(r, 2));

        // The same list attached through setSourceModel, not setListModel, must give the same
        // rows: both ways in have to agree.
        ListFilter throughData(SawonName, {SawonPhone});
        throughData.setSourceModel(&source);
        throughData.setQuery(query);
        QCOMPARE(shownNames(throughData), expected);
    }

    void shopsMatchEitherPhone() {
        CompanyListModel shops;
        shops.replaceAll({{"1", "역전식당", "02-555-0100", "1", "", "", "010-7777-1234", "01"},
                          {"2", "BBQ 치킨", "02-555-0200", "1", "", "", "", "01"}});
        ListFilter filter(CompanyName, {CompanyTel, CompanyHtel});
        filter.setListModel(shops);
        // "7777" occurs just in the first shop's second phone column, so it is found only if both
        // columns are searched. The next query finds the other shop by its first phone, written
        // without dashes.
        filter.setQuery("7777");
        QCOMPARE(filter.rowCount(), 1);
        QCOMPARE(filter.index(0, CompanyName).data().toString(), QStringLiteral("역전식당"));
        filter.setQuery("5550200");
        QCOMPARE(filter.index(0, CompanyName).data().toString(), QStringLiteral("BBQ 치킨"));
    }

    void singleMatch_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("expected");
        QTest::newRow("no query, one rider") << "" << -1;
        // The result is a row of the source, not of the filter: 박민수 is the filter's row 0 here,
        // yet 1 is expected. Two matches or none give -1, so a caller must test for that before
        // using it as a row.
        QTest::newRow("one match") << QStringLiteral("ㅂ") << 1;
        QTest::newRow("one match by phone") << "4444" << 0;
        QTest::newRow("two matches") << QStringLiteral("민수") << -1;
        QTest::newRow("no match") << QStringLiteral("ㅎ") << -1;
    }
    void singleMatch() {
        QFETCH(QString, query);
        QFETCH(int, expected);
        SawonListModel source;
        source.replaceAll({rider("3", "김민수", "010-3333-4444"), rider("4", "박민수", "010-2222-3333")});
        ListFilter filter(SawonName, {SawonPhone});
        filter.setSourceModel(&source);
        filter.setQuery(query);
        QCOMPARE(filter.singleMatch(), expected);
    }

    void blankListShowsNothingWhenSearched() {
        // Without a query the blank row is passed through. It has no name or digits to match, so
        // any search hides it, and the headers must remain although no rows are left.
        SawonListModel source; // one blank row
        ListFilter filter(SawonName, {SawonPhone});
        filter.setSourceModel(&source);
        QCOMPARE(filter.rowCount(), 1);
        filter.setQuery("0");
        QCOMPARE(filter.rowCount(), 0);
        QCOMPARE(filter.singleMatch(), -1);
        QCOMPARE(filter.headerData(SawonPhone, Qt::Horizontal).toString(), QStringLiteral("전화번호"));
    }

    void selectionFollowsItsRider() {
        SawonListModel source;
        source.replaceAll({rider("1", "김민수", "010-1111-0001", "1"), rider("2", "김영희", "010-1111-0002", "1"),
                           rider("3", "박철수", "010-1111-0003", "1")});
        ListFilter filter(SawonName, {SawonPhone});
        filter.setSourceModel(&source);
        filter.setQuery(QStringLiteral("ㄱ"));
        // Stands for a view's selection, which Qt also keeps as persistent indexes. They survive
        // proper row removals and moves but are invalidated by a model reset, so the steps below
        // fail if the filter answers a change by resetting itself.
        QPersistentModelIndex selected(filter.index(1, SawonName));
        QCOMPARE(selected.data().toString(), QStringLiteral("김영희"));

        // 김영희 starts a delivery: state "2" sorts first, so she moves above 김민수.
        const int row = source.firstRowWithCode("2");
        // setRow changes the cells where the row stands, and placeRow then moves it to its sorted
        // place. The row number is valid for both calls because the first moves nothing.
        SawonCells c = source.row(row);
        c[SawonState] = "2";
        source.setRow(row, c);
        source.placeRow(row);
        QCOMPARE(selected.row(), 0);
        QCOMPARE(selected.data().toString(), QStringLiteral("김영희"));

        // Narrowing to ㄱㅇ drops 김민수 from below her, so her index has to stay at row 0. The last
        // query hides her, and the index must then turn invalid and not slide to another rider.
        filter.setQuery(QStringLiteral("ㄱㅇ"));
        QCOMPARE(selected.row(), 0);
        QCOMPARE(selected.data().toString(), QStringLiteral("김영희"));
        filter.setQuery(QStringLiteral("ㅂ"));
        QVERIFY(!selected.isValid());
    }

    // Random link-style updates (a row rewritten and moved to its sorted place, a rider removed or
    // added, a full reload) under changing queries; after each one the filter and a view fed only
    // by its signals must both show exactly the matching rows in list order.
    void followsSourceUpdates() {
        QRandomGenerator rng(20240301);
        // The empty query shows the whole list. "0102" is in none of the starting phones, which
        // run from 0101000000 to 0101000059; an added rider with code 1020 gets 0109001020, the
        // first to contain it. That query therefore covers an empty result and rare hits.
        const QStringList queries{QStringLiteral("ㄱ"),  QStringLiteral("김ㅁ"), QStringLiteral("민"), "0102", "",
                                  QStringLiteral("ㅇㅅ")};
        std::vector<SawonCells> rows;
        for (int i = 0; i < 60; ++i)
            rows.push_back(rider(QString::number(100 + i), randomName(rng),
                                 QStringLiteral("0101%1").arg(i, 6, 10, QChar('0')), QString::number(rng.bounded(3u)),
                                 QStringLiteral("0%1").arg(1 + rng.bounded(3u))));
        SawonListModel source;
        source.replaceAll(rows);
        ListFilter filter(SawonName, {SawonPhone});
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        filter.setListModel(source);
        // Made once the filter has its source, and kept through the run: it is never rebuilt, so
        // one wrong signal would show in later steps too.
        SignalMirror mirror(filter, SawonName);
        // Starts above the first riders' codes, 100 to 159, and isn't set back on a reload, so an
        // added rider never reuses a code or phone.
        int nextCode = 1000;
        QString query;
        for (int step = 0; step < 3000; ++step) {
            // Of 100 values, 3 change the query, 72 rewrite a row, 12 remove one, 12 add one and 1
            // reloads. The filter thus mostly lives through long stretches of small updates under
            // one query.
            const quint32 op = rng.bounded(100u);
            if (op < 3) {
                query = queries[int(rng.bounded(quint32(queries.size())))];
                filter.setQuery(query);
            } else if (op < 75) {
                // A state change, sometimes a new name (a row refresh), then the row's sorted place.
                const int row = int(rng.bounded(quint32(source.rowCount())));
                SawonCells c = source.row(row);
                c[SawonState] = QString::number(rng.bounded(3u));
                if (rng.bounded(4u) == 0)
                    c[SawonName] = randomName(rng);
                // Two changes reach the filter: the new cells at the old place, then the move. A
                // new name can make the row enter or leave the result at the first, while the list
                // is still out of order.
                source.setRow(row, c);
                source.placeRow(row);
            } else if (op < 87) {
                source.deleteRow(int(rng.bounded(quint32(source.rowCount()))));
            } else if (op < 99) {
                // The row arrives blank, is filled and then placed, so a filter with a query has
                // to let it in when its cells change, not when it is inserted.
                const int row = source.appendBlankRow();
                source.setRow(row, rider(QString::number(nextCode), randomName(rng),
                                         QStringLiteral("0109%1").arg(nextCode, 6, 10, QChar('0')),
                                         QString::number(rng.bounded(3u))));
                ++nextCode;
                source.placeRow(row);
            } else {
                // Goes back to the 60 starting riders and undoes the edits so far. The query stays
                // in force across the reload.
                source.replaceAll(rows);
            }
            const QStringList expected = expectedNames(source, query);
            QCOMPARE(shownNames(filter), expected);
            QCOMPARE(mirror.rows, expected);
        }
    }

    // Blocks of rows inserted, removed and moved anywhere, which the lists themselves never do.
    void followsBlockChangesOfAnyModel() {
        QRandomGenerator rng(7);
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names << randomName(rng);
        QStringListModel source(names);
        // A filter over column 0 with no phone columns, so just the text itself is searched.
        ListFilter filter(0, {});
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        filter.setSourceModel(&source);
        filter.setQuery(QStringLiteral("ㄱ"));
        SignalMirror mirror(filter, 0);
        for (int step = 0; step < 1000; ++step) {
            const int n = source.rowCount();
            // n itself is a possible value, because inserting after the last row is allowed. For
            // removals and moves it may reach past the end, which the checks below skip; such a
            // step changes nothing and is still compared.
            const int at = int(rng.bounded(quint32(n + 1)));
            const int count = 1 + int(rng.bounded(3u));
            switch (rng.bounded(3u)) {
            case 0: {
                // QStringListModel inserts empty strings, which don't match; each name then
                // arrives as a change of its own. A block inserted at once thus enters the filter
                // row by row, or not at all.
                source.insertRows(at, count);
                for (int r = at; r < at + count; ++r)
                    source.setData(source.index(r, 0), randomName(rng));
                break;
            }
            case 1:
                if (at + count <= n)
                    source.removeRows(at, count);
                break;
            default: {
                const int dest = int(rng.bounded(quint32(n + 1)));
                // Qt refuses a move to a place within the block or right at its edges, since
                // nothing would move. With at = 2 and count = 3, destinations 2 to 5 are skipped,
                // so moveRows has to succeed for the rest.
                if (at + count <= n && (dest < at || dest > at + count))
                    QVERIFY(source.moveRows({}, at, count, {}, dest));
                break;
            }
            }
            QStringList expected;
            for (const QString& name : source.stringList())
                if (MatchesSearch(QStringLiteral("ㄱ"), name, {}))
                    expected << name;
            // Compared through the mirror, so the signals must have described each block change
            // correctly, in order and with the right row numbers.
            QCOMPARE(mirror.rows, expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestListFilter)
#include "test_listfilter.moc"

#pragma once

#include "map/sawonlistmodel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <vector>

namespace tarnwick {

// One rider of the nearest list, with the texts the panel shows.
struct NearSawon {
    QString phone; // the rider's key on the map
    QString name;
    QString state;
    QString x; // position as the list holds it
    QString y;
    double metres = 0;    // straight-line distance to the shop in plane metres
    QString distanceText; // "850 m", "2.3 km"
    QString ageText;      // "방금", "3분 전"
    bool old = false;     // the position counts as old (dimmed on the map)
    friend bool operator==(const NearSawon&, const NearSawon&) = default;
};

// "850 m" below a kilometre, "2.3 km" from there, rounded to whole metres first.
QString DistanceText(double metres);
// "방금" within the first minute, then as the list says it ("3분 전", "2시간 전").
QString PositionAgeText(qint64 seconds);

// The five riders nearest to the selected shop, kept up to date as the rider list changes.
//
// A rider counts when its state is shown on the map ("1" or "2"; only "1" with the switch) and
// both its coordinates are positive numbers; the distance is taken in the plane, from the
// coordinates as they are. Closer comes first; at equal distance the lower phone. A phone on
// several rows counts once, with its first row in list order (the row its marker shows).
//
// It follows the list only while a shop is selected; selecting one reads the list afresh. Each
// change of the list then re-reads only the changed riders and the five: every rider outside the
// five is known to be farther than the fifth, so only a member that moves past the old fifth or
// drops out sends it back to a whole scan, which waits for the end of the turn (the rows kept
// meanwhile) so that a turn of lines costs one at most. changed() is emitted only when what the
// panel shows (members, order, texts) differs.
//
// The list's changes and the news of riders update the five at once, but what the panel shows is
// worked out and told once per turn of the event loop, however many lines the turn handled: the
// texts and changed() then give what handling each line on its own would have left. sawons() and
// flush() give it at once.
//
// The age of a position is the later of the row's "접속일시" and the last sawonUpdated() about it
// (or, with a heard-time source, the time it gives); it is old by the rule of StaleTracker with the
// given threshold. The texts are refreshed every
// kTickMs while a shop is selected (or by tick()).
class NearestSawons : public QObject, private SawonListModel::RowWatcher {
    Q_OBJECT
public:
    static constexpr int kCount = 5;
    static constexpr int kTickMs = 15000;

    NearestSawons(const SawonListModel& model, qint64 staleThresholdSeconds, QObject* parent = nullptr);
    ~NearestSawons() override;

    // Selects the shop; false (and no shop selected) when its coordinates are not positive numbers.
    bool setShop(const QString& key, const QString& x, const QString& y);
    void clearShop();
    bool hasShop() const { return m_hasShop; }
    const QString& shopKey() const { return m_shopKey; }
    qint64 shopX() const { return m_shopX; }
    qint64 shopY() const { return m_shopY; }

    // Where the time of a rider's last news comes from (-1: none), instead of the notes of
    // sawonUpdated(): news then costs nothing here while no shop is selected. Empty: noted here.
    using HeardSource = std::function<qint64(const QString& phone)>;
    void setHeardSource(HeardSource source) { m_heardSource = std::move(source); }

    // Only riders in state "1".
    void setStateOneOnly(bool on);
    bool stateOneOnly() const { return m_stateOneOnly; }

    // News of this rider has been handled: its position is fresh as of now (or atMs, ms since the
    // epoch, when the caller has read the clock already).
    void sawonUpdated(const QString& phone);
    void sawonUpdated(const QString& phone, qint64 atMs);
    // The same, row being the phone's first row in the list as the caller has just found it (-1: none).
    void sawonUpdated(const QString& phone, qint64 atMs, int row);
    // Recomputes the age texts as of now.
    void tick();

    // What the panel shows, with every change so far.
    const std::vector<NearSawon>& sawons() const;
    // Works out and tells now what the changes of this turn have changed, if anything.
    void flush();
    // Whole scans of the list so far, for tests and benchmarks.
    int scanCount() const { return m_scans; }
    QTimer& tickTimer() { return m_tick; }

signals:
    void changed();

private:
    struct Candidate {
        double d2 = 0; // squared distance
        QString phone;
    };
    // What the rule reads of a list row, read once when the row changes.
    struct RowInfo {
        QString phone;
        qint64 x = 0; // 0 when not a positive number
        qint64 y = 0;
        char state = 0; // '1' or '2' when shown on the map, else 0
    };
    static bool closer(const Candidate& a, const Candidate& b);
    RowInfo readRow(int row) const;

    // The squared distance of the rider, or -1 when the rider does not count.
    double distanceOf(const RowInfo& r) const;
    bool candidateAt(int row, Candidate& out) const;
    bool candidateFor(const QString& phone, Candidate& out) const;
    void scan();
    // Asked twice for every line: inline, the bits of the five rule out most phones before any compare.
    bool shown(const QString& phone) const { return (m_topBits & PhoneBit(phone)) && amongTop(phone); }
    bool amongTop(const QString& phone) const;
    void noteTop();
    void update(const QList<QString>& phones);
    void updateOne(const QString& phone);
    // Takes these candidates, closest first, as the five, and tells whether the five changed in
    // members, order or distances; false (a scan due) when they cannot tell the five.
    bool takeTop(std::vector<Candidate> list, bool& changed);
    void rowChanged(int row) override;
    void rowMoved(int from, int to) override;
    void rowsChanged(int first, int last);
    void rowsInserted(int first, int last);
    void aboutToRemove(int first, int last);
    void rowsRemoved();
    void rowsMoved(int start, int end, int destination);
    void reloaded();
    void listen();
    void stopListening();
    void publish();
    void publishSoon();
    qint64 heardAtMs(int row) const;

    const SawonListModel& m_model;
    qint64 m_thresholdSeconds;
    QString m_shopKey;
    qint64 m_shopX = 0;
    qint64 m_shopY = 0;
    bool m_hasShop = false;
    bool m_stateOneOnly = false;
    std::vector<Candidate> m_top; // the nearest, closest first, at most kCount
    quint64 m_topBits = 0;        // PhoneBit of each of m_top, ORed: kept with every change of m_top
    std::vector<NearSawon> m_shown;
    // Each list row as last read, by the row's id (SawonListModel::rowId), so that a row moving in
    // the list moves nothing here. A whole scan reads these, not the texts; a row whose phone
    // changes re-reads the old phone as well (another row of it may now count). Empty without a shop.
    std::vector<RowInfo> m_rows;
    std::vector<QMetaObject::Connection> m_listening; // to the list, while a shop is selected
    bool m_watching = false;                          // told of one-row changes, likewise
    bool m_modelGone = false;
    QList<QString> m_removing;      // phones of rows about to be removed
    std::vector<int> m_removingIds; // and their ids
    QHash<QString, qint64> m_heard; // last sawonUpdated() per phone, ms since the epoch
    HeardSource m_heardSource;      // when set, m_heard stays empty
    QTimer m_tick;
    QTimer m_flush;            // zero-time: the end of this turn
    bool m_publishDue = false; // the five or their news changed since the last publish
    bool m_scanDue = false;    // a member left: the five are read from the rows when next needed
    int m_scans = 0;
};

// The nearest riders as a list for the panel: the display text "name  distance  age", the state
// colour of the rider list as background, greyed text for an old position, and the fields as roles.
class NearestSawonsModel : public QAbstractListModel {
public:
    enum Role {
        PhoneRole = Qt::UserRole + 1,
        NameRole,
        StateRole,
        DistanceRole,
        AgeRole,
        OldRole,
    };

    NearestSawonsModel(const NearestSawons& nearest, const SawonListModel& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void follow();

    const NearestSawons& m_nearest;
    const SawonListModel& m_list;
    std::vector<NearSawon> m_rows;
};

} // namespace tarnwick

#pragma once

#include "map/phonekey.h"
#include "map/stalemarkers.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>

namespace tarnwick {

class MapPage;
class SawonListModel;

// Following a rider: a double click on a rider keeps the map centred on that rider, each news of
// its position moving the map there (setPointCenter with its position, phone and name), until the
// operator moves the map or double-clicks a rider again. The page marks the followed rider's marker
// (setFollowMan) and tells of the operator's moves (takeMapMoved), when it offers those functions;
// without takeMapMoved only a double click ends following.
//
// Whether the operator moved the map is asked every kPollMs while a rider is followed. Each start
// first takes the page's answer once without looking at it, so a move made before it does not end
// it. A rider whose row goes away is no longer followed.
class FollowMode : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 500;

    FollowMode(SawonListModel& model, MapPage& page, QObject* parent = nullptr);

    // A double click on a row of the rider list: follows that rider, or ends following when it is
    // the one followed; a row without a rider ends it too.
    void toggleRow(int row);
    void stop();
    // The map was moved by the center, not the operator: following ends there, since the rider's
    // next news would undo that move unasked. The name of the rider followed until now; empty
    // (and nothing changes) when none was.
    QString yieldToCentreMove();
    // News of the rider with this phone has been handled (its row holds the news).
    void sawonUpdated(const QString& phone);
    // A page has loaded: what it offers; it shows no rider as followed yet.
    void pageLoaded(const PageExtras& extras);

    const QString& followedKey() const { return m_key; }
    // Asked of every rider line: one inline compare, from the phone's last digit.
    bool follows(const QString& key) const { return !m_key.isEmpty() && SamePhone(key, m_key); }
    QTimer& pollTimer() { return m_poll; }

signals:
    // Another rider, or none, is followed now.
    void changed();

private:
    void follow(const QString& key);
    void centreOnRow(int row);
    void poll();
    void markOnPage();
    void listReloaded();

    SawonListModel& m_model;
    MapPage& m_page;
    PageExtras m_extras;
    QString m_key;
    QTimer m_poll;
    int m_ticket = 0;      // changes with every start, stop and page load; older answers count for nothing
    bool m_asking = false; // a question about the operator's moves is waiting for its answer
};

} // namespace tarnwick

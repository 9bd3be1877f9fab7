#pragma once

#include <QDateTime>
#include <QString>

namespace tarnwick {

// Whether the feed (the line server's link and the center database) has been away long enough to
// ask for the operator's attention: a red panel alone is easily missed by someone looking away.
// The session tells it what happens; the window asks it on its timer and only applies the answer.
// Times come from Clock.
class FeedWatch {
public:
    // alertSeconds: how long the feed may be away before it is told; 0: never.
    explicit FeedWatch(int alertSeconds) : m_alertSeconds(alertSeconds) {}

    void linkUp();
    void linkDown();
    void databaseConnected();
    void databaseLost();
    // Signed out: nothing counts as away any more.
    void stop();

    struct Notice {
        int minutesAway = 0;       // whole minutes away (at least 1) once past the setting; 0: nothing to tell
        bool askAttention = false; // the first notice of a loss past the setting, and only that one
    };
    Notice poll();

    // The window title: the caption, with "연결 끊김 N분" after it while there is something to tell.
    static QString title(const QString& caption, const Notice& notice);

private:
    void update();

    int m_alertSeconds;
    bool m_linkDown = false;
    bool m_databaseDown = false;
    // Since the first part went away while the other was still there; null while both are there.
    QDateTime m_awaySince;
    bool m_asked = false;
};

} // namespace tarnwick

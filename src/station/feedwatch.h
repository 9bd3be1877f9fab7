#pragma once

#include "common/clock.h"

#include <QDateTime>
#include <QString>

namespace tarnwick {

// Whether the feed (the line server's link and the center database) has been away long enough to
// ask for the operator's attention: a red panel alone is easily missed by someone looking away.
// The session tells it what happens; the window asks it on its timer and only applies the answer.
// It also tells a quiet feed: a link that is up but has brought no line for quietSeconds (a line
// server that stopped on the far end), which needs no reconnect, only the operator's knowing.
// Times come from Clock.
class FeedWatch {
public:
    // alertSeconds: how long the feed may be away before it is told; quietSeconds: how long the link
    // may bring nothing; 0: never.
    explicit FeedWatch(int alertSeconds, int quietSeconds = 0)
        : m_alertSeconds(alertSeconds), m_quietSeconds(quietSeconds) {}

    void linkUp();
    void linkDown();
    // A line came: the feed is not quiet. Cheap, for every line.
    void lineIn() { m_lastLineMs = Clock::nowMs(); }
    void databaseConnected();
    void databaseLost();
    // Signed out: nothing counts as away any more.
    void stop();

    struct Notice {
        int minutesAway = 0;       // whole minutes away (at least 1) once past the setting; 0: nothing to tell
        bool askAttention = false; // the first notice of a loss past the setting, and only that one
        int minutesQuiet = 0;      // whole minutes without a line (at least 1) once past the setting; 0: none
    };
    Notice poll();
    // Whole minutes (at least 1) the link has been up without a line, once past the setting; 0 otherwise.
    int minutesQuiet() const;

    // The window title: the caption, with "연결 끊김 N분" after it while the feed is away, else
    // "조용함 N분" while it is quiet.
    static QString title(const QString& caption, const Notice& notice);
    // The status bar's link panel while the feed is quiet: "조용함 N분".
    static QString quietText(int minutesQuiet);

private:
    void update();

    int m_alertSeconds;
    int m_quietSeconds;
    bool m_linkDown = false;
    bool m_linkUp = false;   // up and not down since; before the first connect it is neither
    qint64 m_lastLineMs = 0; // the last line, or the link's coming up when later
    bool m_databaseDown = false;
    // Since the first part went away while the other was still there; null while both are there.
    QDateTime m_awaySince;
    bool m_asked = false;
};

} // namespace tarnwick

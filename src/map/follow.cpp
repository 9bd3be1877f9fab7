#include "map/follow.h"

#include "common/guard.h"

#include "map/mappage.h"
#include "map/markerlist.h"
#include "map/sawonlistmodel.h"

#include <QPointer>

namespace tarnwick {

FollowMode::FollowMode(SawonListModel& model, MapPage& page, QObject* parent)
    : QObject(parent), m_model(model), m_page(page) {
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &FollowMode::poll);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &FollowMode::listReloaded);
}

void FollowMode::toggleRow(int row) {
    const QString key = row >= 0 && row < m_model.rowCount() ? m_model.cell(row, SawonPhone) : QString();
    if (key.isEmpty() || key == m_key) {
        stop();
        return;
    }
    follow(key);
    centreOnRow(row);
}

void FollowMode::follow(const QString& key) {
    m_key = key;
    ++m_ticket;
    m_asking = false;
    if (m_extras.mapMoved) {
        // Whatever the operator did before this start does not end it.
        m_page.RunQuery(QStringLiteral("takeMapMoved()"), [](const QVariant&) {});
        m_poll.start();
    }
    markOnPage();
    emit changed();
}

void FollowMode::stop() {
    // Polling ends and pending answers expire even when nobody is followed; the page call and
    // changed() happen only if a rider was.
    m_poll.stop();
    ++m_ticket;
    m_asking = false;
    if (m_key.isEmpty())
        return;
    m_key.clear();
    markOnPage();
    emit changed();
}

QString FollowMode::yieldToCentreMove() {
    if (m_key.isEmpty())
        return QString();
    const int row = m_model.firstRowWithPhone(m_key);
    QString name = row < 0 ? m_key : m_model.cell(row, SawonName);
    if (name.isEmpty())
        name = m_key;
    stop();
    return name;
}

void FollowMode::centreOnRow(int row) {
    const SawonCells& c = m_model.row(row);
    if (IsPositiveNumber(c[SawonX]) && IsPositiveNumber(c[SawonY]))
        RunPageFunction(m_page, QStringLiteral("setPointCenter"), {c[SawonX], c[SawonY], c[SawonPhone], c[SawonName]});
}

void FollowMode::sawonUpdated(const QString& phone) {
    if (!follows(phone))
        return;
    try {
        const int row = m_model.firstRowWithPhone(phone);
        if (row < 0)
            stop();
        else
            centreOnRow(row);
    } catch (...) {
        NoteFailure("FollowMode::sawonUpdated");
    }
}

void FollowMode::listReloaded() {
    if (!m_key.isEmpty() && m_model.firstRowWithPhone(m_key) < 0)
        stop();
}

void FollowMode::pageLoaded(const PageExtras& extras) {
    m_extras = extras;
    ++m_ticket;
    // The previous page may never answer, and a flag left set would block every later poll.
    m_asking = false;
    if (m_key.isEmpty())
        return;
    markOnPage();
    if (m_extras.mapMoved)
        m_poll.start();
    else
        m_poll.stop();
}

void FollowMode::markOnPage() {
    if (!m_extras.followMan)
        return;
    try {
        RunPageFunction(m_page, QStringLiteral("setFollowMan"), {m_key});
    } catch (...) {
        NoteFailure("FollowMode::markOnPage");
    }
}

// One question at a time: if an answer takes 1200 ms, the ticks 500 and 1000 ms after the question
// are skipped and the next one asks at 1500 ms.
void FollowMode::poll() {
    if (m_key.isEmpty() || m_asking || !m_extras.mapMoved)
        return;
    m_asking = true;
    const int ticket = m_ticket;
    m_page.RunQuery(QStringLiteral("takeMapMoved()"),
                    [self = QPointer<FollowMode>(this), ticket](const QVariant& moved) {
                        // An outdated answer leaves m_asking alone, since the flag may already
                        // belong to a newer question.
                        if (!self || ticket != self->m_ticket)
                            return;
                        self->m_asking = false;
                        if (moved.typeId() == QMetaType::Bool && moved.toBool())
                            self->stop();
                    });
}

} // namespace tarnwick

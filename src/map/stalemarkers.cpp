#include "map/stalemarkers.h"

#include "common/guard.h"

#include "common/clock.h"
#include "map/mappage.h"
#include "map/sawonlistmodel.h"

#include <QVariantList>

namespace tarnwick {

PageExtras PageExtrasFrom(const QVariant& answer) {
    const QVariantList flags = answer.toList();
    const auto flag = [&](int i) {
        return i < flags.size() && flags[i].typeId() == QMetaType::Bool && flags[i].toBool();
    };
    return {flag(0), flag(1), flag(2), flag(3), flag(4), flag(5)};
}

StaleMarkers::StaleMarkers(SawonListModel& model, MapPage& page, qint64 thresholdSeconds, QObject* parent)
    : QObject(parent), m_model(model), m_page(page), m_tracker(thresholdSeconds) {
    m_timer.setInterval(kSweepMs);
    connect(&m_timer, &QTimer::timeout, this, &StaleMarkers::sweep);
    // Without a threshold the timer stays off, though resets and page loads still sweep.
    if (thresholdSeconds > 0)
        m_timer.start();
    connect(&m_model, &QAbstractItemModel::modelReset, this, &StaleMarkers::listReloaded);
    m_tracker.resetFrom(m_model);
}

void StaleMarkers::sawonUpdated(const QString& phone) {
    const int row = m_model.firstRowWithPhone(phone);
    if (row < 0) {
        m_tracker.forget(phone);
        return;
    }
    const QString& state = m_model.cell(row, SawonState);
    m_tracker.touch(phone, Clock::nowMs(), state == QLatin1String("1") || state == QLatin1String("2"));
}

void StaleMarkers::listReloaded() {
    m_tracker.resetFrom(m_model);
    // The reload sends its markers after the list has taken its rows; the set follows them.
    if (m_sweepQueued)
        return;
    // Resets arriving before the event loop runs again share one sweep.
    m_sweepQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_sweepQueued = false;
        sweep();
    });
}

void StaleMarkers::pageLoaded(bool offersStaleMan) {
    m_pageOffers = offersStaleMan;
    m_tracker.pageForgot();
    sweep();
}

void StaleMarkers::sweep() {
    try {
        const bool changed = m_tracker.sweep(Clock::nowMs());
        if (changed && m_pageOffers) {
            ++m_pageCalls;
            // A call that fails leaves the set unsent, so the next sweep tries again.
            RunPageFunction(m_page, QStringLiteral("setStaleMan"), {m_tracker.staleKeyList()});
            m_tracker.markSent();
        }
    } catch (...) {
        NoteFailure("StaleMarkers::sweep");
    }
    // Emitted after a failed page call as well, since the stale set may have changed.
    emit swept();
}

} // namespace tarnwick

/*
 * Counts the listed and mapped rows of the rider and shop lists, and keeps the link state, recent
 * line traffic, last event and account from which the panel texts are built. Feeding mostly stores
 * values and bumps counters; texts() does the wording later, finding rider names through the two
 * lookups given at construction. A line that removes a rider is the exception and is worded on
 * arrival. Link changes, lines and other events share one last-event slot, so the latest call
 * wins.
 */
#include "station/stationstatus.h"

#include "common/clock.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/markerlist.h"
#include "map/sawonlistmodel.h"
#include "station/feedwatch.h"
#include "station/plaintext.h"

#include <QStringList>

namespace tarnwick {

namespace {

bool isShownState(const QString& state) {
    return state == QLatin1String("1") || state == QLatin1String("2");
}

// Falls back to the phone both when no lookup was supplied and when it finds no name; calling an
// empty std::function would throw.
QString sawonByPhone(const SawonNames& names, const QString& phone) {
    const QString name = names.byPhone ? names.byPhone(phone) : QString();
    return name.isEmpty() ? phone : name;
}

QString sawonByCode(const SawonNames& names, const QString& code) {
    const QString name = names.byCode ? names.byCode(code) : QString();
    return name.isEmpty() ? QStringLiteral("코드 ") + code : name;
}

} // namespace

SawonTally TallySawons(const SawonListModel& model, bool markersShown) {
    SawonTally t{0, 0, markersShown};
    for (int r = 0; r < model.rowCount(); ++r) {
        const SawonCells& c = model.row(r);
        // A row counts as a rider as soon as it has either a code or a phone; only a row lacking
        // both is passed over.
        if (c[SawonCode].isEmpty() && c[SawonPhone].isEmpty())
            continue;
        ++t.listed;
        if (markersShown && isShownState(c[SawonState]) && IsPositiveNumber(c[SawonX]) && IsPositiveNumber(c[SawonY]))
            ++t.onMap;
    }
    return t;
}

CompanyTally TallyCompanies(const CompanyListModel& model, bool markersShown) {
    CompanyTally t{0, 0, markersShown};
    for (int r = 0; r < model.rowCount(); ++r) {
        // Unlike a rider row, a shop row is judged by its ID alone, and no state limits what
        // counts as on the map.
        if (model.cell(r, CompanyId).isEmpty())
            continue;
        ++t.listed;
        if (markersShown && IsPositiveNumber(model.cell(r, CompanyX)) && IsPositiveNumber(model.cell(r, CompanyY)))
            ++t.onMap;
    }
    return t;
}

// Both lookups hold the model by reference, so it must outlive the returned object and its copies.
// They read the row at the moment of the call, so a renamed rider shows the new name and a removed
// one yields an empty answer.
SawonNames SawonNamesOf(const SawonListModel& model) {
    return {[&model](const QString& phone) {
                const int row = model.firstRowWithPhone(phone);
                return row < 0 ? QString() : model.cell(row, SawonName);
            },
            [&model](const QString& code) {
                const int row = model.firstRowWithCode(code);
                return row < 0 ? QString() : model.cell(row, SawonName);
            }};
}

QString SawonStateWords(const QString& state) {
    if (state == QLatin1String("0"))
        return QStringLiteral("접속종료");
    if (state == QLatin1String("1"))
        return QStringLiteral("대기");
    if (state == QLatin1String("2"))
        return QStringLiteral("배달중");
    return QStringLiteral("상태 ") + state;
}

QString DescribeLinkLine(const LinkLine& line, const SawonNames& names) {
    const QStringList& f = line.fields;
    if (f.isEmpty())
        return QStringLiteral("빈 줄");
    const QString& code = line.code;
    const auto incomplete = [&] { return QStringLiteral("불완전한 줄 ") + code; };
    if (code == QLatin1String("ZM5501") || code == QLatin1String("ZM5502") || code == QLatin1String("ZM5503")) {
        // The rider is in f[1] and the state in f[2], so with fewer than three fields the line
        // below would index past the end of the list.
        if (f.size() < 3)
            return incomplete();
        return sawonByPhone(names, f[1]) + u' ' + SawonStateWords(f[2]);
    }
    // ZM5504 carries a rider code in f[1] where the three codes above carry a phone, hence the
    // other lookup.
    if (code == QLatin1String("ZM5504")) {
        if (f.size() < 3)
            return incomplete();
        return sawonByCode(names, f[1]) + u' ' + SawonStateWords(f[2]);
    }
    if (code == QLatin1String("ZM5505")) {
        if (f.size() < 2)
            return incomplete();
        return sawonByCode(names, f[1]) + QStringLiteral(" 목록 삭제");
    }
    if (code == QLatin1String("ZM5506"))
        return CentreMoveWords();
    if (code == QLatin1String("ZM6307"))
        return QStringLiteral("대리점 범위 변경");
    if (code == QLatin1String("ZM6381"))
        return QStringLiteral("지도 중심 요청");
    if (code == QLatin1String("ZM6382"))
        return QStringLiteral("구역 표시");
    if (code == QLatin1String("ZM6383"))
        return QStringLiteral("구역 삭제");
    return QStringLiteral("알 수 없는 코드 ") + code;
}

QString CentreMoveWords(const QString& followedName) {
    const QString words = QStringLiteral("센터 요청: 지도 이동");
    return followedName.isEmpty() ? words
                                  : words + QStringLiteral(" · ") + followedName + QStringLiteral(" 따라가기 끝");
}

// Picks the largest unit that fits at least once and drops the rest by integer division: 3599
// gives 59분, 3600 gives 1시간 and 90000 gives 1일. A negative span, as after the clock is set back,
// reads as 0초.
QString SpanText(qint64 seconds) {
    if (seconds < 0)
        seconds = 0;
    if (seconds < 60)
        return QStringLiteral("%1초").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1분").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1시간").arg(seconds / 3600);
    return QStringLiteral("%1일").arg(seconds / 86400);
}

StationStatus::StationStatus(SawonNames names) : m_names(std::move(names)) {}

void StationStatus::setLink(Link state, const QString& words) {
    if (m_link == state)
        return;
    m_link = state;
    m_linkSince = Clock::now();
    noteEvent(words);
}

void StationStatus::linkUp() {
    setLink(Link::Up, QStringLiteral("서버 연결됨"));
}

void StationStatus::linkDown() {
    setLink(Link::Down, QStringLiteral("서버 연결 끊김"));
}

void StationStatus::noteLine(const LinkLine& line) {
    m_lastLineAt = Clock::now();
    const qint64 second = m_lastLineAt.toSecsSinceEpoch();
    // The second modulo 60, made non-negative for times before 1970, picks the slot. Seconds 65
    // and 125 share slot 5, so a slot stamped with another second is restarted at zero before it
    // counts.
    const size_t slot = size_t(((second % kSeconds) + kSeconds) % kSeconds);
    if (m_bucketSecond[slot] != second) {
        m_bucketSecond[slot] = second;
        m_bucketCount[slot] = 0;
    }
    ++m_bucketCount[slot];
    ++m_lines;
    // Its row goes with the line's handling, so the departing rider is named now.
    if (line.code == QLatin1String("ZM5505")) {
        noteEvent(DescribeLinkLine(line, m_names));
        return;
    }
    m_lastLine = line;
    m_lastIsLine = true;
}

void StationStatus::noteEvent(const QString& words) {
    m_lastWords = words;
    m_lastIsLine = false;
    m_lastLine = {};
}

void StationStatus::setAccount(const QString& userId, const QString& centerId, const QString& smartPhone) {
    m_signedIn = true;
    m_user = userId.isEmpty() ? smartPhone : userId;
    m_center = centerId;
}

int StationStatus::linesPerMinute() const {
    return linesInMinuteTo(Clock::now().toSecsSinceEpoch());
}

int StationStatus::linesInMinuteTo(qint64 now) const {
    int sum = 0;
    // Stamps decide, not slots: for now = 125 the seconds 66 to 125 count, and a slot last used at
    // 65 or earlier is left out although nothing has cleared it. The upper bound drops stamps that
    // lie in the future after the clock is set back.
    for (int i = 0; i < kSeconds; ++i)
        if (m_bucketSecond[size_t(i)] > now - kSeconds && m_bucketSecond[size_t(i)] <= now)
            sum += m_bucketCount[size_t(i)];
    return sum;
}

StationStatus::Texts StationStatus::texts(int minutesQuiet) const {
    const QDateTime now = Clock::now();
    Texts t;
    switch (m_link) {
    case Link::NotStarted:
        t[LinkPanel] = QStringLiteral("연결 전");
        break;
    case Link::Up:
        t[LinkPanel] = minutesQuiet > 0 ? FeedWatch::quietText(minutesQuiet)
                                        : QStringLiteral("연결 ") + SpanText(m_linkSince.secsTo(now));
        break;
    case Link::Down:
        t[LinkPanel] = QStringLiteral("끊김 ") + SpanText(m_linkSince.secsTo(now));
        break;
    }
    t[SawonPanel] = (m_sawons.shown ? QStringLiteral("지도 %1").arg(m_sawons.onMap) : QStringLiteral("지도 숨김")) +
                    QStringLiteral(" / 목록 %1").arg(m_sawons.listed);
    t[CompanyPanel] =
        m_companies.shown ? QStringLiteral("업소 %1").arg(m_companies.onMap) : QStringLiteral("업소 숨김");
    t[LinePanel] = m_lines == 0 ? QStringLiteral("수신 없음")
                                : QStringLiteral("최근 %1 · %2줄/분")
                                      .arg(m_lastLineAt.toString(QStringLiteral("HH:mm:ss")))
                                      .arg(linesInMinuteTo(now.toSecsSinceEpoch()));
    // A stored line is worded afresh on each call, so its rider's name follows the list as it is
    // now; stored words stay as they were.
    t[EventPanel] = m_lastIsLine ? DescribeLinkLine(m_lastLine, m_names) : m_lastWords;
    const QString user = m_user.isEmpty() ? QStringLiteral("계정 정보 없음") : m_user;
    if (!m_signedIn)
        t[AccountPanel] = QStringLiteral("로그인 전");
    else if (m_center.isEmpty())
        t[AccountPanel] = user;
    else
        t[AccountPanel] = user + QStringLiteral(" · 센터 ") + m_center;
    // Names, phones, codes and the account come from outside: one short line each, whatever they hold.
    for (QString& text : t)
        text = ShortPlainText(text);
    return t;
}

} // namespace tarnwick

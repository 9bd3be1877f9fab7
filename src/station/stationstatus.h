#pragma once

#include "link/linkmessages.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace tarnwick {

class CompanyListModel;
class SawonListModel;

// Riders in the list and those with a marker on the map: state "1" or "2" with a valid position,
// while the rider markers are shown. The blank row of an empty list is no rider.
struct SawonTally {
    int listed = 0;
    int onMap = 0;
    bool shown = true;
};
SawonTally TallySawons(const SawonListModel& model, bool markersShown);

// Shops in the list and those with a marker: every shop with a valid position, while shown.
struct CompanyTally {
    int listed = 0;
    int onMap = 0;
    bool shown = true;
};
CompanyTally TallyCompanies(const CompanyListModel& model, bool markersShown);

// Finds a rider's name for the last-event panel; an empty answer when there is no such rider.
struct SawonNames {
    std::function<QString(const QString& phone)> byPhone;
    std::function<QString(const QString& code)> byCode;
};
SawonNames SawonNamesOf(const SawonListModel& model);

// A rider's state in words: "0" 접속종료, "1" 대기, "2" 배달중; any other value "상태 X".
QString SawonStateWords(const QString& state);

// One link line in words, for the operator:
//   ZM5501-ZM5503, ZM5504  "<rider> <state in words>"     ZM5505  "<rider> 목록 삭제"
//   ZM5506  "센터 요청: 지도 이동"    ZM6307  "대리점 범위 변경"    ZM6381  "지도 중심 요청"
//   ZM6382  "구역 표시"         ZM6383  "구역 삭제"
// The rider is named by the list, else by the phone or "코드 <code>" from the line. A rider line
// without its state is "불완전한 줄 <code>", any other code "알 수 없는 코드 <code>", a line
// without fields "빈 줄".
QString DescribeLinkLine(const LinkLine& line, const SawonNames& names);

// The center's move of the map (ZM5506) in words, "센터 요청: 지도 이동"; with the rider that was
// followed until then: "센터 요청: 지도 이동 · <rider> 따라가기 끝".
QString CentreMoveWords(const QString& followedName = QString());

// A span the way the status bar says it: "45초", "12분", "3시간", "2일" (whole units, rounded down).
QString SpanText(qint64 seconds);

// What the status bar's six panels say. The window tells it what happens, as it happens; its
// timer (a few times a second) asks for the texts. Feeding costs a few counters and no text work,
// whatever the line rate: a line is put into words only when the texts are asked for. Times come
// from Clock.
//
//     IPPort_MapConnected (status 0):      m_status.linkUp();
//     disconnected, error, failed attempt: m_status.linkDown();
//     a complete line read (dispatcher):   m_status.noteLine(line); then its handlers
//     after a list changes:                m_status.setSawons(TallySawons(model, FSawonView == "1"));
//     after sign-in:                       m_status.setAccount(FUserId, FCenterId, FSmartPhone);
//     status timer:                        texts()[i] into statusPanels[i]
class StationStatus {
public:
    enum Panel { LinkPanel, SawonPanel, CompanyPanel, LinePanel, EventPanel, AccountPanel, PanelCount };
    using Texts = std::array<QString, PanelCount>;

    explicit StationStatus(SawonNames names = {});

    // The link came up or went down; the time it has been so counts from the change, so repeated
    // reports of the same state (each failed retry) keep it. A change is also the last event.
    void linkUp();
    void linkDown();
    // A complete line from the link, as the dispatcher read it. Feed it before the line is handled:
    // a departing rider's name is read while its row still stands.
    void noteLine(const LinkLine& line);
    // Anything else worth telling, in words ("직원 목록 새로 읽음").
    void noteEvent(const QString& words);
    void setSawons(const SawonTally& tally) { m_sawons = tally; }
    void setCompanies(const CompanyTally& tally) { m_companies = tally; }
    // Someone signed in: the account panel names the account by its ID, or by the smartphone of the
    // sign-in answer when the ID was empty.
    void setAccount(const QString& userId, const QString& centerId, const QString& smartPhone = QString());

    // "연결 12분" / "끊김 3초" / "연결 전"; "지도 12 / 목록 302"; "업소 1000"; "최근 14:03:05 · 120줄/분";
    // the last event in words; "demo · 센터 C001" / "로그인 전" (/ "계정 정보 없음" when the sign-in named
    // nothing). Each is one line of at most
    // kShownChars characters (ShortPlainText), to be shown as plain text. While the link is up but
    // quiet (minutesQuiet from FeedWatch, > 0) its panel says "조용함 N분" instead.
    Texts texts(int minutesQuiet = 0) const;
    // Lines received in the minute up to now.
    int linesPerMinute() const;

private:
    enum class Link { NotStarted, Up, Down };
    static constexpr int kSeconds = 60;

    void setLink(Link state, const QString& words);
    int linesInMinuteTo(qint64 second) const;

    SawonNames m_names;
    Link m_link = Link::NotStarted;
    QDateTime m_linkSince;
    SawonTally m_sawons{0, 0, true};
    CompanyTally m_companies{0, 0, true};
    bool m_signedIn = false;
    QString m_user;
    QString m_center;

    qint64 m_lines = 0;
    QDateTime m_lastLineAt;
    // Lines per second over the last minute, as a ring indexed by the second.
    std::array<qint64, kSeconds> m_bucketSecond{};
    std::array<int, kSeconds> m_bucketCount{};

    // The last event: a line still to be put into words, or words already.
    LinkLine m_lastLine;
    QString m_lastWords;
    bool m_lastIsLine = false;
};

} // namespace tarnwick

#include "map/legend.h"

#include "map/followlook.h"
#include "map/sawonlist.h"
#include "map/sawonlistmodel.h"
#include "map/stale.h"
#include "map/stalelook.h"

namespace tarnwick {

namespace {

const QString kSampleName = QStringLiteral("김민수");
const QString kSampleTime = QStringLiteral("2026-12-15 14:03:05");

QColor rgba(int r, int g, int b, qreal a) {
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}

LegendEntry row(const QString& state, const QString& meaning) {
    LegendEntry e;
    e.kind = LegendSampleKind::ListRow;
    e.text = kSampleName;
    e.background = SawonListModel::stateColour(state).value<QColor>();
    e.meaning = meaning;
    return e;
}

LegendEntry rider(const QString& meaning) {
    LegendEntry e;
    e.kind = LegendSampleKind::RiderMarker;
    e.text = kSampleName;
    e.marker = DemoPageLooks().rider;
    e.foreground = DemoPageLooks().label;
    e.bold = true;
    e.meaning = meaning;
    return e;
}

LegendEntry ring(std::vector<PageRingLook> rings, const QString& meaning) {
    LegendEntry e = rider(meaning);
    e.kind = LegendSampleKind::Ring;
    e.rings = std::move(rings);
    return e;
}

} // namespace

const PageLooks& DemoPageLooks() {
    static const PageLooks looks = [] {
        PageLooks l;
        l.rider = {QColor(0x0d, 0x47, 0xa1), QColor(0xff, 0xff, 0xff), 7};
        l.staleRider = {rgba(13, 71, 161, 0.35), rgba(255, 255, 255, 0.6), 7};
        l.staleLabelOpacity = 0.5;
        l.shop = {QColor(0x6a, 0x9f, 0x6d), QColor(0xff, 0xff, 0xff), 8};
        l.selected = {QColor(0xe6, 0x51, 0x00), 11, 3};
        l.followedInner = {QColor(0x2e, 0x7d, 0x32), 10, 2};
        l.followedOuter = {QColor(0x2e, 0x7d, 0x32), 14, 2};
        l.followedText = QStringLiteral("따라가기");
        l.nearest = {QColor(0xad, 0x14, 0x57), 11, 2};
        l.nearestFirst = {QColor(0xad, 0x14, 0x57), 11, 3};
        l.nearestShop = {QColor(0xad, 0x14, 0x57), 12, 3};
        l.trail = QColor(0x6a, 0x1b, 0x9a);
        l.label = QColor(0x0b, 0x25, 0x45);
        return l;
    }();
    return looks;
}

LampLook ConnectedLampLook() {
    return {QColor(0xFF, 0xFF, 0x00), QStringLiteral("연결성공")};
}

LampLook WaitingLampLook() {
    return {QColor(0xFF, 0x00, 0x00), QStringLiteral("연결대기")};
}

std::vector<LegendSection> MapLegend(int staleMinutes) {
    const PageLooks& page = DemoPageLooks();
    std::vector<LegendSection> out;

    LegendSection list{QStringLiteral("직원목록"), {}};
    list.entries.push_back(row(QStringLiteral("2"), QStringLiteral("상태 2: 접속, 지도에 표시 (목록 맨 위)")));
    list.entries.push_back(row(QStringLiteral("1"), QStringLiteral("상태 1: 접속, 지도에 표시")));
    list.entries.push_back(row(QStringLiteral("0"), QStringLiteral("상태 0: 미접속, 지도에 없음")));
    {
        const qint64 minutes = staleMinutes > 0 ? staleMinutes + 2 : 7;
        LegendEntry e = row(QStringLiteral("1"), QString());
        e.text = kSampleTime; // the list's "접속일시" column
        e.suffix = u' ' + AgoText(minutes * 60);
        e.foreground = StaleLook::staleTextColor();
        e.italic = true;
        e.meaning =
            staleMinutes > 0
                ? QStringLiteral("위치가 오래됨: %1분 넘게 소식 없음, \"N분 전\"은 마지막 소식").arg(staleMinutes)
                : QStringLiteral("위치가 오래됨: 이 설정에서는 꺼짐 (stale_minutes 0)");
        list.entries.push_back(e);
    }
    {
        LegendEntry e = row(QStringLiteral("1"), QStringLiteral("따라가는 직원 (두 번 클릭, 지도를 움직이면 끝)"));
        e.text = FollowLook::mark() + kSampleName;
        e.bold = true;
        list.entries.push_back(e);
    }
    out.push_back(std::move(list));

    LegendSection map{QStringLiteral("지도"), {}};
    map.entries.push_back(rider(QStringLiteral("접속한 직원 (상태 1, 2)")));
    {
        LegendEntry e = rider(QStringLiteral("빨간 (N): 센터가 알려 준 건수"));
        e.suffix = SawonCountText(3);
        e.suffixColour = QColor(QLatin1String(kSawonCountColour));
        map.entries.push_back(e);
    }
    {
        LegendEntry e =
            rider(staleMinutes > 0 ? QStringLiteral("위치가 오래된 직원 (%1분 넘게 소식 없음)").arg(staleMinutes)
                                   : QStringLiteral("위치가 오래된 직원 (stale_minutes 0: 표시 안 함)"));
        e.marker = page.staleRider;
        e.opacity = page.staleLabelOpacity;
        map.entries.push_back(e);
    }
    {
        LegendEntry e;
        e.kind = LegendSampleKind::ShopMarker;
        e.text = QStringLiteral("가게");
        e.marker = page.shop;
        e.foreground = page.label;
        e.meaning = QStringLiteral("업소");
        map.entries.push_back(e);
    }
    map.entries.push_back(ring({page.selected}, QStringLiteral("목록에서 고른 직원이나 업소 (주황 고리, 굵은 이름)")));
    {
        LegendEntry e = ring({page.followedInner, page.followedOuter}, QStringLiteral("따라가는 직원"));
        e.ringText = page.followedText;
        map.entries.push_back(e);
    }
    map.entries.push_back(
        ring({page.nearestFirst}, QStringLiteral("고른 업소에서 가장 가까운 직원 (굵은 고리), 업소도 같은 색 고리")));
    map.entries.push_back(ring({page.nearest}, QStringLiteral("그다음으로 가까운 직원 (다섯째까지)")));
    {
        LegendEntry e;
        e.kind = LegendSampleKind::Trail;
        e.lineColour = page.trail;
        e.meaning = QStringLiteral("따라가거나 가까운 직원이 지나온 길 (10분, 오래될수록 흐림)");
        map.entries.push_back(e);
    }
    out.push_back(std::move(map));

    LegendSection switches{QStringLiteral("보기 스위치"), {}};
    for (const auto& [caption, meaning] :
         {std::pair{QStringLiteral(" 직원보기"), QStringLiteral("켜면 접속한 직원의 마커를 보이고, 끄면 숨김")},
          std::pair{QStringLiteral(" 업소보기"), QStringLiteral("켜면 업소 마커를 보이고, 끄면 숨김")}}) {
        LegendEntry e;
        e.kind = LegendSampleKind::ViewSwitch;
        e.text = caption;
        e.meaning = meaning;
        switches.entries.push_back(e);
    }
    out.push_back(std::move(switches));

    LegendSection lamp{QStringLiteral("연결 상태"), {}};
    for (const auto& [look, meaning] :
         {std::pair{ConnectedLampLook(), QStringLiteral("데이터베이스와 라인 서버가 모두 연결됨")},
          std::pair{WaitingLampLook(), QStringLiteral("어느 하나라도 끊김: 5초마다 다시 연결")}}) {
        LegendEntry e;
        e.kind = LegendSampleKind::Lamp;
        e.text = look.caption;
        e.background = look.colour;
        e.meaning = meaning;
        lamp.entries.push_back(e);
    }
    out.push_back(std::move(lamp));
    return out;
}

} // namespace tarnwick

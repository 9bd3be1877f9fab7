// The window's widgets and where they sit; the handlers and their wiring live in mainu.cpp.
#include "app/mainu.h"

#include "map/legend.h"
#include "mapview/listgrid.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// kTopBar reaches beyond the top bar: the centre panel, the map panel and the browser page's
// background use it too, so a new value recolours the area around and behind the map.
const QColor kTopBar(0xC4, 0xE1, 0xFD);
const QColor kButtonFace(0x1D, 0x48, 0x98);
const QColor kStatusBar(0xDC, 0xD9, 0xCF);
// The same blue as kButtonFace and as the #1D4898 in the label style of buildListPanel; to keep
// the look uniform, change all three together.
const QColor kPanelCaption(0x1D, 0x48, 0x98);

} // namespace

using namespace tarnwick;

void Tmainf::buildLayout(const QList<QSslCertificate>& caCertificates) {
    setObjectName("mainf");
    QFont f(QStringLiteral("나눔고딕"));
    f.setPixelSize(13);
    setFont(f);
    setWindowTitle(QStringLiteral("Tarnwick"));

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildTopBar();
    outer->addWidget(AdvPanel3);

    // The lists and the map side by side; the operator widens a list at the splitter's handle to its
    // right (ListWidthKeeper keeps the widths), the map takes what they leave.
    AdvPanel2 = new ColorPanel(kTopBar, central);
    AdvPanel2->setObjectName("AdvPanel2");
    auto* centre = new QHBoxLayout(AdvPanel2);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    splitter_lists = new QSplitter(Qt::Horizontal, AdvPanel2);
    splitter_lists->setObjectName("splitter_lists");
    splitter_lists->setChildrenCollapsible(false);
    centre->addWidget(splitter_lists);
    pnl_company = buildListPanel(QStringLiteral("업소목록"), edt_company_search, grid_company,
                                 {QStringLiteral(" 상호"), QStringLiteral(" 전화"), QStringLiteral(" 핸드폰")},
                                 edt_company_name, edt_company_tel1, edt_company_tel2);
    pnl_company->setObjectName("pnl_company");
    edt_company_search->setObjectName("edt_company_search");
    grid_company->setObjectName("grid_company");
    splitter_lists->addWidget(pnl_company);
    pnl_sawon = buildListPanel(QStringLiteral("직원목록"), edt_sawon_search, grid_sawon,
                               {QStringLiteral(" 이름"), QStringLiteral(" 전화"), QStringLiteral(" 접속")},
                               edt_sawon_name, edt_sawon_tel, edt_sawon_datetime);
    pnl_sawon->setObjectName("pnl_sawon");
    edt_sawon_search->setObjectName("edt_sawon_search");
    grid_sawon->setObjectName("grid_sawon");
    splitter_lists->addWidget(pnl_sawon);
    splitter_lists->addWidget(buildNearPanel());
    pnl_map = new ColorPanel(kTopBar, AdvPanel2);
    pnl_map->setObjectName("pnl_map");
    // However wide the lists, some of the map stays.
    pnl_map->setMinimumWidth(200);
    pnl_map->installEventFilter(this);
    map_browser1 = new MapBrowser(m_deployment.webHost, caCertificates, pnl_map);
    map_browser1->setObjectName("map_browser1");
    map_browser1->setHangTimeoutMs(m_deployment.pageHangSeconds * 1000);
    map_browser1->page()->setBackgroundColor(kTopBar);
    splitter_lists->addWidget(pnl_map);
    for (int i = 0; i < splitter_lists->count(); ++i)
        splitter_lists->setStretchFactor(i, splitter_lists->widget(i) == pnl_map ? 1 : 0);
    outer->addWidget(AdvPanel2, 1);
    setCentralWidget(central);

    buildServerSetup();
    buildStatusBar();
    outer->addWidget(StatusBar1);
    AdvAlert = new tarnwick::AlertWindow(this);
    AdvAlert->setObjectName("AdvAlert");

    // Client area 1008 x 729, centred on the screen.
    resize(1008, 729);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(1008 / 2, 729 / 2));
    }
}

void Tmainf::buildTopBar() {
    AdvPanel3 = new ColorPanel(kTopBar, this);
    AdvPanel3->setObjectName("AdvPanel3");
    AdvPanel3->setFixedHeight(49);

    btn_sawon = new GlassButton(QStringLiteral("직원목록"), kButtonFace, AdvPanel3);
    btn_sawon->setObjectName("btn_sawon");
    btn_sawon->setGeometry(16, 8, 80, 32);
    btn_company = new GlassButton(QStringLiteral("업소목록"), kButtonFace, AdvPanel3);
    btn_company->setObjectName("btn_company");
    btn_company->setGeometry(118, 8, 80, 32);
    chk_sawon_view = new CheckLamp(QStringLiteral(" 직원보기"), AdvPanel3);
    chk_sawon_view->setObjectName("chk_sawon_view");
    chk_sawon_view->setGeometry(218, 12, 80, 24);
    chk_company_view = new CheckLamp(QStringLiteral(" 업소보기"), AdvPanel3);
    chk_company_view->setObjectName("chk_company_view");
    chk_company_view->setGeometry(330, 12, 80, 24);
    btn_removepolygon = new GlassButton(QStringLiteral("구역삭제"), kButtonFace, AdvPanel3);
    btn_removepolygon->setObjectName("btn_removepolygon");
    btn_removepolygon->setGeometry(430, 8, 80, 32);
    btn_legend = new GlassButton(QStringLiteral("범례"), kButtonFace, AdvPanel3);
    btn_legend->setObjectName("btn_legend");
    btn_legend->setGeometry(520, 8, 60, 32);

    // Right-aligned: the connection status at the edge, the setup button's panel left of it.
    Panel1 = new ColorPanel(kTopBar, AdvPanel3);
    Panel1->setObjectName("Panel1");
    btn_server_setup = new GlassButton(QStringLiteral("서버설정"), kButtonFace, Panel1);
    btn_server_setup->setObjectName("btn_server_setup");
    btn_server_setup->setGeometry(5, 8, 80, 32);
    pnl_server_connect = new ColorPanel(WaitingLampLook().colour, AdvPanel3);
    pnl_server_connect->setObjectName("pnl_server_connect");
    pnl_server_connect->setCaption(WaitingLampLook().caption);

    ProgressBar1 = new QProgressBar(AdvPanel3);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    AdvPanel3->installEventFilter(this);
}

// The panel is a child of the window and in no layout, so it floats over the content. Its x is
// worked out anew at each opening, while the y of 42 given here stays.
void Tmainf::buildServerSetup() {
    pnl_server_setup = new QFrame(this);
    pnl_server_setup->setObjectName("pnl_server_setup");
    pnl_server_setup->setFrameShape(QFrame::Box);
    // Without a filled background the widgets beneath would show through the floating frame.
    pnl_server_setup->setAutoFillBackground(true);
    pnl_server_setup->setGeometry(0, 42, 170, 103);
    auto* strip = new ColorPanel(kPanelCaption, pnl_server_setup);
    strip->setCaption(QStringLiteral("서버연결설정"));
    strip->setStyleSheet("color: white;");
    strip->setGeometry(0, 0, 170, 24);
    edt_server = new QLineEdit(pnl_server_setup);
    edt_server->setObjectName("edt_server");
    edt_server->setGeometry(10, 28, 150, 28);
    btn_server_setup_save = new QPushButton(QStringLiteral("입 력"), pnl_server_setup);
    btn_server_setup_save->setObjectName("btn_server_setup_save");
    btn_server_setup_save->setGeometry(10, 62, 70, 28);
    btn_server_setup_close = new QPushButton(QStringLiteral("닫 기"), pnl_server_setup);
    btn_server_setup_close->setObjectName("btn_server_setup_close");
    // The two buttons span the edit's width: 10 to 80 and 90 to 160, with a gap of 10 between
    // them.
    btn_server_setup_close->setGeometry(90, 62, 70, 28);
    pnl_server_setup->hide();
}

QWidget* Tmainf::buildNearPanel() {
    // The riders nearest the selected shop; shown once a shop is picked.
    pnl_near = new QWidget(this);
    pnl_near->setObjectName("pnl_near");
    pnl_near->setMinimumWidth(kNearPanelWidth);
    auto* v = new QVBoxLayout(pnl_near);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* strip = new ColorPanel(kPanelCaption, pnl_near);
    strip->setCaption(QStringLiteral("가까운 기사"));
    strip->setStyleSheet("color: white;");
    strip->setFixedHeight(24);
    v->addWidget(strip);
    lbl_near_shop = new QLabel(pnl_near);
    lbl_near_shop->setObjectName("lbl_near_shop");
    lbl_near_shop->setTextFormat(Qt::PlainText);
    lbl_near_shop->setContentsMargins(4, 2, 4, 2);
    v->addWidget(lbl_near_shop);
    chk_near_free = new QCheckBox(QStringLiteral("대기(1)만"), pnl_near);
    chk_near_free->setObjectName("chk_near_free");
    v->addWidget(chk_near_free);
    lst_near = new QListView(pnl_near);
    lst_near->setObjectName("lst_near");
    lst_near->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lst_near->setItemDelegate(new CutTextTipDelegate(lst_near));
    v->addWidget(lst_near, 1);
    btn_near_close = new QPushButton(QStringLiteral("닫기"), pnl_near);
    btn_near_close->setObjectName("btn_near_close");
    v->addWidget(btn_near_close);
    pnl_near->hide();
    return pnl_near;
}

QWidget* Tmainf::buildListPanel(const QString& caption, QLineEdit*& search, QTableView*& grid,
                                const QStringList& detailLabels, QLineEdit*& edit1, QLineEdit*& edit2,
                                QLineEdit*& edit3) {
    auto* panel = new QWidget(this);
    panel->setMinimumWidth(kListPanelWidth);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* strip = new ColorPanel(kPanelCaption, panel);
    strip->setCaption(caption);
    strip->setStyleSheet("color: white;");
    strip->setFixedHeight(24);
    v->addWidget(strip);

    // Name, initial consonants or phone; Enter on a single match picks it as a click would.
    search = new QLineEdit(panel);
    search->setPlaceholderText(QStringLiteral("검색"));
    search->setClearButtonEnabled(true);
    search->setFixedHeight(26);
    v->addWidget(search);

    // Its list's model and column widths come with the list (SetupListGrid).
    grid = new QTableView(panel);
    v->addWidget(grid, 1);

    auto* details = new QWidget(panel);
    details->setFixedHeight(125);
    auto* g = new QGridLayout(details);
    g->setContentsMargins(4, 8, 4, 8);
    QLineEdit** edits[3] = {&edit1, &edit2, &edit3};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(detailLabels[i], details);
        label->setTextFormat(Qt::PlainText);
        label->setAutoFillBackground(true);
        label->setStyleSheet("background: #1D4898; color: white;");
        label->setFixedSize(56, 28);
        *edits[i] = new QLineEdit(details);
        (*edits[i])->setReadOnly(true);
        g->addWidget(label, i, 0);
        g->addWidget(*edits[i], i, 1);
    }
    v->addWidget(details);
    panel->hide();
    return panel;
}

void Tmainf::buildStatusBar() {
    // Six panels in a row that fits the default width: five of fixed width, the last event's taking
    // what they leave. A text wider than its panel is cut with "…"; the bar never widens the window,
    // so on a narrower one the last panels are cut off instead.
    StatusBar1 = new ColorPanel(kStatusBar, this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setFixedHeight(31);
    // The Ignored policy keeps the panels' fixed widths out of the window's minimum width.
    StatusBar1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(StatusBar1);
    row->setContentsMargins(1, 3, 1, 2);
    row->setSpacing(2);
    // A width of 0 marks the panel that stretches. The others add up to 708, and margins and gaps
    // take 12, so a bar 1008 wide leaves it 288.
    const int widths[] = {80, 162, 96, 180, 0, 190};
    for (int i = 0; i < 6; ++i) {
        // The panels show names, phones and codes from the link and the database, as plain text.
        auto* panel = new StatusPanel(StatusBar1);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        if (i < 4)
            panel->setAlignment(Qt::AlignCenter);
        if (widths[i] > 0) {
            panel->setFixedWidth(widths[i]);
        } else {
            // The floor of 80 applies whatever the text; above it the Ignored policy lets the row,
            // not the text's length, decide the width.
            panel->setMinimumWidth(80);
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        row->addWidget(panel, widths[i] > 0 ? 0 : 1);
        // The order of appending is the index by which StatusTimerTimer hands out its texts, so
        // panels and texts must be reordered together.
        statusPanels.append(panel);
    }
}

// Lays out the right-hand part from the edge inwards. In a bar 1008 wide the connection panel
// starts at 920 and the setup button's panel at 830; the 88 appears in both lines and must stay
// equal.
void Tmainf::placeTopBarRight() {
    const int w = AdvPanel3->width();
    pnl_server_connect->setGeometry(w - 88, 0, 88, 49);
    Panel1->setGeometry(w - 88 - 90, 0, 90, 49);
    // The lowest 6 pixels of the bar's 49, across the full width. Created after its siblings, the
    // progress bar lies on top of them.
    ProgressBar1->setGeometry(0, 49 - 6, w, 6);
}

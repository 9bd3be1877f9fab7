#include "mapview/listgrid.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPalette>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

namespace tarnwick {

namespace {

// The most of a cell's text a tooltip shows; far beyond any name or phone the lists hold.
constexpr qsizetype kMaxTipChars = 500;

// Tooltips guess whether their text is markup: this one always is, with the text escaped in it.
QString plainTip(const QString& text) {
    QString shown = text.left(kMaxTipChars);
    if (text.size() > kMaxTipChars)
        shown += u'…';
    return QStringLiteral("<p style=\"white-space:pre\">") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

bool CutTextTipDelegate::isCut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty())
        return false;
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The room the style gives the text, less the margins it draws it within.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return QFontMetricsF(opt.font).horizontalAdvance(opt.text) > textRect.width() - 2 * margin;
}

bool CutTextTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event && event->type() == QEvent::ToolTip && index.isValid() && isCut(option, index)) {
        QToolTip::showText(event->globalPos(), plainTip(index.data(Qt::DisplayRole).toString()), view, option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void SetupListGrid(QTableView& view, QAbstractItemModel& model, const QList<int>& widths) {
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setFixedHeight(22);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view.horizontalHeader()->setSectionsClickable(false);
    view.setSortingEnabled(false);
    view.setWordWrap(false);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selected row in white on a deep blue, focused or not: the style's lighter highlights leave
    // white text too faint to read.
    QPalette palette = view.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(0x1D, 0x48, 0x98));
        palette.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
    }
    view.setPalette(palette);
    view.setItemDelegate(new CutTextTipDelegate(&view));
    for (int c = 0; c < widths.size(); ++c) {
        const bool hidden = widths[c] == 0;
        view.setColumnHidden(c, hidden);
        if (!hidden)
            view.setColumnWidth(c, widths[c]);
    }
}

} // namespace tarnwick

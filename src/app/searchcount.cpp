/*
 * Keeps a count label inside a search field in step with a filtered list. Changes in the filter
 * and in the list behind it lead to update(), which writes the text anew and reserves room for it
 * in the field. The label, its layout and this object are children of the field and go with it.
 */
#include "app/searchcount.h"

#include "common/guard.h"
#include "map/listfilter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace tarnwick {

SearchCount::SearchCount(QLineEdit& field, ListFilter& filter, std::function<int()> listed)
    : QObject(&field), m_field(field), m_filter(filter), m_listed(std::move(listed)), m_label(new QLabel(&field)) {
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x55, 0x55, 0x55));
    m_label->setPalette(palette);
    auto* row = new QHBoxLayout(&field);
    // Without this the layout would impose the label's minimum size on the field.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->setContentsMargins(0, 0, 6, 0);
    row->addStretch(1);
    row->addWidget(m_label);
    const auto changed = [this] { Guarded("SearchCount", [this] { update(); }); };
    connect(&filter, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&filter, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&filter, &QAbstractItemModel::modelReset, this, changed);
    connect(&filter, &QAbstractItemModel::layoutChanged, this, changed);
    // Rows that do not match still change the list's count.
    if (const QAbstractItemModel* list = filter.sourceModel()) {
        connect(list, &QAbstractItemModel::rowsInserted, this, changed);
        connect(list, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(list, &QAbstractItemModel::modelReset, this, changed);
    }
    // No signal has come yet, so the first count is written here.
    update();
}

void SearchCount::update() {
    const QString text = SearchCountText(m_filter, m_listed());
    m_label->setText(text);
    m_label->setVisible(!text.isEmpty());
    // The 10 extra pixels cover the layout's right margin of 6 and a gap of 4: a text 42 wide
    // reserves 52. Without a text the field gets its full width back.
    const int room = text.isEmpty() ? 0 : m_label->fontMetrics().horizontalAdvance(text) + 10;
    m_field.setTextMargins(0, 0, room, 0);
}

} // namespace tarnwick

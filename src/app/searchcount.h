#pragma once

#include <QObject>

#include <functional>

class QLabel;
class QLineEdit;

namespace tarnwick {

class ListFilter;

// The count at the right end of a list's search field ("3 / 297", SearchCountText), kept up to date
// as the query or the list changes; the typed text stops short of it.
class SearchCount : public QObject {
public:
    // listed counts the list's rows; the filter has its list already. The field owns this; the
    // filter and what listed reads outlive it.
    SearchCount(QLineEdit& field, ListFilter& filter, std::function<int()> listed);

    QLabel* label() const { return m_label; }
    void update();

private:
    QLineEdit& m_field;
    ListFilter& m_filter;
    std::function<int()> m_listed;
    QLabel* m_label = nullptr;
};

} // namespace tarnwick

#pragma once
// The History window's content: every kept dictation and voice edit, newest first, with a
// search field, the week's word count, and per entry "Show what I said", "Copy" and delete.
// Rows are made as they scroll into view, so a long history opens and filters quickly.
#include "store/Store.h"

#include <QWidget>
#include <map>
#include <set>
#include <string>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick {

class HistoryView : public QWidget {
public:
    static constexpr int minimumWindowWidth = 560;
    static constexpr int minimumWindowHeight = 460;
    static constexpr int rowsPerPage = 60;

    explicit HistoryView(Store& store, QWidget* parent = nullptr);

    // The entries listed for the current search, in history order.
    std::vector<const HistoryItem*> filtered() const;
    void setQuery(const QString& query);
    QString query() const;
    bool showsRaw(const std::string& id) const { return showRaw_.count(id) > 0; }
    void toggleRaw(const std::string& id);
    void copy(const std::string& id);
    void remove(const std::string& id);
    // The text the header shows under the title.
    QString weekLine() const;
    bool showsEmptyState() const;
    // The row widget of an entry, when it is listed and made.
    QWidget* rowFor(const std::string& id) const;

private:
    void reload(bool keepPosition);
    void showMore();
    QWidget* makeRow(const HistoryItem& item);
    void updateRow(QWidget* row, const HistoryItem& item);
    const HistoryItem* find(const std::string& id) const;

    Store& store_;
    Subscription observer_;
    std::set<std::string> showRaw_;
    std::vector<const HistoryItem*> listed_;  // into the store's history; rebuilt on every change of it
    size_t made_ = 0;

    QLabel* weekLabel_;
    QLineEdit* search_;
    QStackedWidget* stack_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* rows_;
    std::map<std::string, QWidget*> rowById_;
};

// "Dec 16, 2026, 9:33 AM" in the user's locale.
QString formatHistoryDate(Date date);

}  // namespace tarnwick

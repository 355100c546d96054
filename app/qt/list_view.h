// What the Qt list draws besides its rows' text: a colour band per dropped
// file at each row's left, the find's highlight in the rows, and the
// overview strip beside the list. What they show comes from the core
// (app/window_view.h); these widgets only draw it and pass clicks back.
#pragma once

#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace PlaitorQt {

class RowModel;

// Width of the colour band at each row's left, in pixels.
inline constexpr int BandWidth = 5;

// Draws a row: the band in its file's colour, then its text with every
// place that holds the find's text highlighted.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(RowModel* rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}
    void SetHighlight(const QString& text, bool matchCase);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    RowModel* rows_;
    QString highlight_;
    bool matchCase_ = false;
};

// The strip beside the list: where each file's rows lie in the merged list,
// top to bottom; a click scrolls the list there.
class OverviewStrip : public QWidget {
public:
    static constexpr int Width = 10;
    explicit OverviewStrip(QWidget* parent);
    // Whether the rows the list shows tell their files (the strip is worth
    // showing); draws the strip anew, a few milliseconds of it at each turn
    // of the event loop.
    bool Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Works out pixels from `next_` on for a few milliseconds, then again at
    // the next turn of the event loop until all are known.
    void Continue();

    std::vector<std::uint64_t> strip_;
    int next_ = 0;
    bool pending_ = false;
};

}  // namespace PlaitorQt

/*
 * Draws what the core decides for the list. RowDelegate has the style paint each row's background,
 * then draws its file's colour band, the find's highlights and the text, asking the RowModel for
 * the row's file. OverviewStrip keeps one bit mask of files per pixel row of its height. It fills
 * the masks from Window::OverviewPixel in slices of about 8 ms per turn of the event loop, paints
 * each pixel row shared among the files set in it, and passes left clicks back to the core.
 */
#include "qt/list_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <bit>
#include <utility>

#include "qt/row_model.h"
#include "window_view.h"

namespace PlaitorQt {

namespace {

// Unpacks a 0xRRGGBB value: 0x3366CC gives red 0x33, green 0x66 and blue 0xCC.
QColor ColourOf(std::int64_t file) {
    const std::uint32_t rgb = Window::FileColour(file);
    return QColor(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}

constexpr int TextMargin = 3;  // between the band and the text

}  // namespace

void RowDelegate::SetHighlight(const QString& text, bool matchCase) {
    highlight_ = text;
    matchCase_ = matchCase;
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    // The style draws the background and selection without text; the text is drawn last, over the
    // highlights.
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const QRect area = option.rect;
    const std::int64_t file = rows_->FileOf(index.row());
    if (file >= 0) painter->fillRect(QRect(area.left(), area.top(), BandWidth, area.height()), ColourOf(file));

    QRect textArea = area.adjusted(BandWidth + TextMargin, 0, 0, 0);
    const QFontMetrics metrics(item.font);
    painter->save();
    painter->setFont(item.font);
    painter->setClipRect(textArea);
    // The find's places: a highlight behind the characters.
    if (!highlight_.isEmpty()) {
        const Qt::CaseSensitivity cs = matchCase_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // Matches are looked for only while they start inside the visible width, and each search
        // resumes after the last match, so overlaps are skipped: 'aa' in 'aaa' is highlighted
        // once.
        for (qsizetype at = text.indexOf(highlight_, 0, cs);
             at >= 0 && metrics.horizontalAdvance(text.left(at)) < textArea.width();
             at = text.indexOf(highlight_, at + highlight_.size(), cs)) {
            const int x = textArea.left() + metrics.horizontalAdvance(text.left(at));
            const int w = metrics.horizontalAdvance(text.mid(at, highlight_.size()));
            painter->fillRect(QRect(x, area.top() + 1, w, area.height() - 2), QColor(255, 214, 0, 170));
        }
    }
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->setPen(item.palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    painter->restore();
}

OverviewStrip::OverviewStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OverviewStrip"));
    setCursor(Qt::PointingHandCursor);
}

bool OverviewStrip::Refresh() {
    const bool known = Window::OverviewKnown();
    // An unknown overview leaves the strip empty and paintEvent draws only the background;
    // otherwise there is one entry per pixel of height.
    strip_.assign(known ? static_cast<std::size_t>(std::max(height(), 0)) : 0, 0);
    next_ = 0;
    Continue();
    return known;
}

void OverviewStrip::Continue() {
    QElapsedTimer spent;
    spent.start();
    const int pixels = static_cast<int>(strip_.size());
    const int from = next_;
    for (; next_ < pixels && spent.elapsed() < 8; ++next_)
        strip_[static_cast<std::size_t>(next_)] = Window::OverviewPixel(next_, pixels);
    if (next_ > from) update(0, from, width(), next_ - from);
    // std::exchange keeps at most one continuation queued, and it runs Continue again on the next
    // turn.
    if (next_ < pixels && !std::exchange(pending_, true))
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            Continue();
        });
}

void OverviewStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The pixels depend on the height, so a strip that is shown is worked out anew.
    if (!strip_.empty()) Refresh();
}

void OverviewStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(110));
    for (int y = 0; y < static_cast<int>(strip_.size()); ++y) {
        const std::uint64_t files = strip_[static_cast<std::size_t>(y)];
        const int count = std::popcount(files);
        if (count == 0) continue;
        // The files present share the width, in their order.
        int i = 0;
        for (std::uint64_t rest = files; rest != 0; rest &= rest - 1, ++i) {
            // Bit n is file n. The lowest set bit goes first, and rest &= rest - 1 clears it.
            const int file = std::countr_zero(rest);
            // Integer division shares the width: a width of 10 and 3 files give 0 to 3, 3 to 6 and
            // 6 to 10.
            const int left = width() * i / count, right = width() * (i + 1) / count;
            painter.fillRect(QRect(left, y, right - left, 1), ColourOf(file));
        }
    }
}

void OverviewStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Window::OverviewClick(event->position().toPoint().y(), height());
}

}  // namespace PlaitorQt

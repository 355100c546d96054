/*
 * Backs a list view with rows held either in a vector of owned strings or in a shared row source,
 * never both at once. While source_ is set, the view sees sourceCount_ rows read on demand; any
 * Append or Replace first copies them into rows_ and drops the source. Counts past INT_MAX are
 * kept, but the view is told only of the first INT_MAX rows. Shown text is decoded from bytes and
 * flattened to one line, while drags carry each full row.
 */
#include "qt/row_model.h"

#include <QMimeData>
#include <QStringDecoder>
#include <algorithm>
#include <climits>

#include "window_view.h"

namespace PlaitorQt {
namespace {

// Longest text shown for one row; a drag carries the whole row.
constexpr qsizetype ShownLength = 2000;

// One line on screen: inner line ends become a pilcrow.
QString OneLine(QString text) {
    // Truncating first can split a \r\n pair, leaving a lone \r that the following replace still
    // turns into a pilcrow.
    if (text.size() > ShownLength) text.truncate(ShownLength);
    // \r\n goes first so one Windows line end becomes one pilcrow, not two.
    text.replace(QLatin1String("\r\n"), QStringLiteral(" \u00B6 "));
    text.replace(QLatin1Char('\r'), QStringLiteral(" \u00B6 "));
    text.replace(QLatin1Char('\n'), QStringLiteral(" \u00B6 "));
    return text;
}

}  // namespace

QString ToQString(const std::string& bytes) {
    QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(view);
    // On any invalid sequence the whole row is decoded again as Latin-1, which maps every byte to
    // one character.
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(view);
}

// While a source is shown this is the count the view was told of, not the source's live count;
// rows gained since stay hidden until Grew.
std::int64_t RowModel::Count() const { return source_ ? sourceCount_ : static_cast<std::int64_t>(rows_.size()); }

std::string RowModel::Row(std::int64_t index) const {
    // Out of range gives an empty string, the same as an empty row.
    if (index < 0 || index >= Count()) return {};
    return source_ ? source_->Row(index) : rows_[static_cast<std::size_t>(index)];
}

void RowModel::Clear() {
    beginResetModel();
    rows_.clear();
    // Releases the vector's capacity so a cleared large list frees its memory.
    rows_.shrink_to_fit();
    source_.reset();
    endResetModel();
}

void RowModel::Append(const std::string& text) {
    // Runs before rowCount so the new position is counted from the copied rows.
    Materialise();
    int at = rowCount();
    // A view's int rows cannot address a row past INT_MAX, so it is stored without an insert
    // notice and rowCount stays capped.
    if (rows_.size() < static_cast<std::size_t>(INT_MAX)) {
        beginInsertRows(QModelIndex(), at, at);
        rows_.push_back(text);
        endInsertRows();
    } else {
        rows_.push_back(text);  // kept, though a view cannot show it
    }
}

bool RowModel::Replace(std::int64_t index, const std::string& text) {
    if (index < 0 || index >= Count()) return false;
    Materialise();
    rows_[static_cast<std::size_t>(index)] = text;
    // Rows past INT_MAX have no model index, so no change is signalled for them.
    if (index < INT_MAX) {
        QModelIndex changed = this->index(static_cast<int>(index));
        emit dataChanged(changed, changed);
    }
    return true;
}

void RowModel::Assign(std::shared_ptr<const Platform::RowSource> rows) {
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    source_ = std::move(rows);
    sourceCount_ = source_ ? source_->Count() : 0;
    endResetModel();
}

void RowModel::Grew() {
    if (!source_) return;
    const std::int64_t count = source_->Count();
    // An unchanged or shrunk source is ignored; no rows are removed from the view.
    if (count <= sourceCount_) return;
    if (sourceCount_ >= INT_MAX) {
        sourceCount_ = count;  // kept, though a view cannot show them
        return;
    }
    // E.g. sourceCount_ 10 and count 15 announce rows 10 to 14; the last row is capped at INT_MAX
    // - 1 to fit an int.
    beginInsertRows(QModelIndex(), static_cast<int>(sourceCount_),
                    static_cast<int>(std::min<std::int64_t>(count, INT_MAX) - 1));
    // Set before endInsertRows so rowCount already reports the new rows when the view is notified.
    sourceCount_ = count;
    endInsertRows();
}

void RowModel::Materialise() {
    if (!source_) return;
    std::int64_t n = sourceCount_;
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    // Only the sourceCount_ rows the view knows of are copied, one Row call each, so the first
    // edit of a large assigned list costs time linear in its size.
    for (std::int64_t i = 0; i < n; ++i) rows.push_back(source_->Row(i));
    rows_ = std::move(rows);
    source_.reset();
}

int RowModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min<std::int64_t>(Count(), INT_MAX));
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return OneLine(ToQString(Row(index.row())));
        case Qt::ToolTipRole:
            // Where the row came from, and its text.
            return ToQString(Window::RowToolTip(index.row()));
        default:
            return {};
    }
}

Qt::ItemFlags RowModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList RowModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* RowModel::mimeData(const QModelIndexList& indexes) const {
    std::string text;
    for (const QModelIndex& index : indexes) {
        if (!index.isValid()) continue;
        // Rows are joined in the order of indexes, with \r\n between them; invalid indices are
        // skipped.
        if (!text.empty()) text += "\r\n";
        text += Row(index.row());
    }
    auto* mime = new QMimeData;
    // The joined text is decoded as a whole, so one invalid row makes the entire drag Latin-1.
    mime->setText(ToQString(text));
    return mime;
}

Qt::DropActions RowModel::supportedDragActions() const { return Qt::CopyAction; }

}  // namespace PlaitorQt

// The list control's rows as a Qt item model: a QListView shows only the rows
// in sight, so a list of a million entries stays responsive.
//
// Rows are 8-bit texts, as the merge reads them. They are shown as UTF-8 when
// they are valid UTF-8 and as Latin-1 otherwise, with their inner line ends
// shown as a pilcrow, and they are dragged out as plain text.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace PlaitorQt {

// The text of 8-bit bytes: UTF-8 when valid, else Latin-1.
QString ToQString(const std::string& bytes);

class RowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    std::int64_t Count() const;
    std::string Row(std::int64_t index) const;
    void Clear();
    void Append(const std::string& text);
    bool Replace(std::int64_t index, const std::string& text);
    // Shows the rows of the source without copying them.
    void Assign(std::shared_ptr<const Platform::RowSource> rows);
    // The source has more rows at its end now: the view is told of them.
    void Grew();
    // The source shown, while no row was added or changed since; else null.
    std::shared_ptr<const Platform::RowSource> Source() const { return source_; }
    // The dropped file a row came from; -1: not known.
    std::int64_t FileOf(std::int64_t index) const { return source_ ? source_->FileOf(index) : -1; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    // Rows given by Assign become plain rows once one of them is changed.
    void Materialise();

    std::vector<std::string> rows_;
    std::shared_ptr<const Platform::RowSource> source_;
    std::int64_t sourceCount_ = 0;  // the source's rows the view knows of
};

}  // namespace PlaitorQt

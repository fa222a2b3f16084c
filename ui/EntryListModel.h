#pragma once
// The rows of the archive list for every display mode. Rows are appended in batches on the
// user-interface thread and carry a process-wide identity that never repeats.

#include "operations/EntryRow.h"
#include "operations/OperationReport.h"
#include "app/String.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a test or a repair found wrong with one entry.
// NotChecked and the password states are not damage: the data may well be good.
enum class RowDamage { None, CorruptData, CutShort, WrongPassword, MissingPassword, Failed, NotChecked };

class EntryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The six sortable columns; the state column after them shows what a test or repair found.
    static constexpr int kColumnCount = 6;
    static constexpr int kStateColumn = kColumnCount;

    struct Row {
        EntryRow entry;
        std::uint64_t id = 0;
        bool corrupt = false; // any damage at all
        RowDamage damage = RowDamage::None;
        String reason; // why it failed, when the worker said
        // What an extract or a repair got back of a corrupt row, when one ran.
        bool salvageKnown = false;
        std::uint64_t size = 0;
        std::uint64_t salvaged = 0;
        std::uint64_t afterDamage = 0;
        std::uint64_t gaps = 0;
    };

    explicit EntryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Rows can be dragged out (the view extracts them and hands over the files).
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // How an icon index of a row becomes a picture, for the small and the large lists.
    void SetIconSource(std::function<QIcon(int)> source) { m_iconSource = std::move(source); }

    // A sort in three steps, so the middle one can run away from the user-interface thread:
    // the rows' sort keys are copied out, their order is worked out, and the order is applied
    // unless the rows changed in between.
    struct SortJob {
        struct Key {
            std::string text;
            std::int64_t number = 0;
            std::string tie;
        };
        int key = 0;
        bool descending = false;
        std::uint64_t generation = 0;
        std::vector<Key> keys;
    };
    SortJob PrepareSort(int key, bool descending) const;
    static std::vector<std::uint32_t> ComputeOrder(const SortJob& job);
    bool ApplyOrder(const SortJob& job, const std::vector<std::uint32_t>& order);

    void Append(std::vector<EntryRow>&& rows);
    void Clear();
    // Stable sort by one of the six keys; selection is the caller's business.
    void Sort(int key, bool descending);

    // Shown rows: those whose full name matches the filter, in sort order.
    const Row& At(int row) const { return m_rows[Shown(row)]; }
    // The entry's full stored name: the Path text, a separator when it lacks one, the Name.
    String FullName(int row) const;
    static String FullNameOf(const EntryRow& entry);
    // Every row's full name in sort order, shown or filtered out.
    std::vector<String> AllFullNames() const;
    std::size_t TotalRows() const { return m_rows.size(); }

    // Narrows the shown rows to full names holding `text` (any case); * and ? are wildcards.
    // An empty text shows every row.
    void SetFilter(const QString& text);
    const QString& Filter() const { return m_filterText; }
    static bool FilterMatches(const QString& filter, const String& fullName);

    // Marks the rows whose full names are listed; returns how many rows were marked.
    int MarkCorrupt(const std::vector<String>& names);
    // Marks one row (by full name) with what was found; false when no row has that name.
    bool MarkDamage(const String& fullName, RowDamage damage, const String& reason = String());
    // Adds how many bytes of each corrupt row came back; returns how many rows were marked.
    int MarkSalvaged(const std::vector<DamagedEntry>& damaged);
    int CorruptCount() const;
    int CountOf(RowDamage damage) const;
    void ClearMarks();
    static QString DamageText(RowDamage damage);
    // The state column: the damage, and what came back of it.
    static QString StateText(const Row& row);
    // A row a repair salvaged (its entry comment says so), while nothing newer is known of it.
    static bool IsSalvagedCopy(const Row& row) { return row.damage == RowDamage::None && !row.entry.salvageNote.IsEmpty(); }
    int SalvagedCopyCount() const;

    static const char* ColumnHeader(int column);
    static int ColumnWidth(int column);
    static QColor Background() { return QColor(255, 250, 232); }

private:
    static QString SalvageTip(const Row& row);
    std::uint32_t Shown(int row) const
    {
        return m_filtering ? m_visible[static_cast<std::size_t>(row)] : m_order[static_cast<std::size_t>(row)];
    }
    bool Matches(const Row& row) const;
    void RebuildVisible();
    void EmitAllChanged();

    // Rows stay where they were appended; m_order lists them in display order, so a sort
    // moves numbers, not rows. m_visible is the part of m_order the filter lets through.
    std::vector<Row> m_rows;
    std::vector<std::uint32_t> m_order;
    std::vector<std::uint32_t> m_visible;
    bool m_filtering = false;
    QString m_filterText;
    QRegularExpression m_filterPattern;
    std::uint64_t m_generation = 0; // changes whenever the rows or their order change
    std::function<QIcon(int)> m_iconSource;
};

/*
 * Holds the archive list's rows and presents them to Qt sorted, filtered and marked with damage.
 * Rows stay in m_rows in order of arrival; m_order lists their positions in sort order, and
 * m_visible is the part of m_order that passes the filter, used while m_filtering is set. Sorting
 * runs in three steps, PrepareSort, ComputeOrder and ApplyOrder, and m_generation lets the last
 * step refuse an order worked out for rows that have since changed. Marks are matched by full name
 * and reach hidden rows too.
 */
#include "ui/EntryListModel.h"
#include "ui/QtText.h"

#include "ui/RowSorting.h"

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <array>
#include <atomic>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

// Never reset while the program runs, so a row's identity outlives any sort or refill.
std::atomic<std::uint64_t> g_nNextRowId{1};

struct ColumnInfo {
    const char* header;
    int width;
};
// The State column has no entry here: headerData names it itself, and columnCount adds one for it.
constexpr std::array<ColumnInfo, EntryListModel::kColumnCount> kColumns = {{
    {"Name", 120},
    {"Type", 80},
    {"Size (bytes)", 95},
    {"Rate", 70},
    {"Packed", 80},
    {"Path", 80},
}};

// Any column not listed yields the path, so data must deal with the State column before it calls
// this.
const String& ColumnText(const EntryRow& row, int column)
{
    switch (column) {
    case 0:
        return row.name;
    case 1:
        return row.type;
    case 2:
        return row.size;
    case 3:
        return row.rate;
    case 4:
        return row.packed;
    default:
        return row.path;
    }
}

} // namespace

EntryListModel::EntryListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat, so a valid parent has no children. While filtering, the count is that of
// m_visible, and the insert notices in Append must use the same numbering.
int EntryListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_filtering ? m_visible.size() : m_rows.size());
}

int EntryListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount + 1;
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = At(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == kStateColumn)
            return StateText(row);
        return ToQt(ColumnText(row.entry, index.column()));
    case Qt::ForegroundRole:
        if (index.column() == kStateColumn && (row.damage != RowDamage::None || IsSalvagedCopy(row)))
            return QColor(150, 20, 0);
        return {};
    case Qt::DecorationRole:
        if (index.column() == 0 && m_iconSource)
            return m_iconSource(row.entry.icon);
        return {};
    case Qt::BackgroundRole:
        switch (row.damage) {
        // The salvaged tint shows just on rows without a damage mark; a mark's own colour takes
        // precedence. CorruptData, CutShort and Failed share the default colour below.
        case RowDamage::None:
            return IsSalvagedCopy(row) ? QVariant(QColor(255, 222, 190)) : QVariant();
        case RowDamage::WrongPassword:
        case RowDamage::MissingPassword:
        case RowDamage::NotChecked:
            return QColor(255, 232, 170); // not damage: the data may be fine
        default:
            return QColor(255, 205, 195);
        }
    case Qt::ToolTipRole:
        switch (row.damage) {
        case RowDamage::None:
            if (IsSalvagedCopy(row))
                return tr("A repair salvaged this file from a damaged entry: only part of it may be here (%1).")
                    .arg(ToQt(row.entry.salvageNote));
            return {};
        case RowDamage::CorruptData:
            return tr("This file failed its test: its data is damaged.") + SalvageTip(row);
        case RowDamage::CutShort:
            return tr("This file failed its test: the Zip File ends before its data does.") + SalvageTip(row);
        case RowDamage::WrongPassword:
            return tr("This file could not be read: the password is wrong.");
        case RowDamage::MissingPassword:
            return tr("This file could not be read: it needs a password.");
        case RowDamage::Failed:
            return row.reason.IsEmpty() ? tr("This file could not be written.")
                                        : tr("This file could not be written: %1.").arg(ToQt(row.reason));
        case RowDamage::NotChecked:
            return tr("This file was not checked: %1. It is not known to be damaged.").arg(ToQt(row.reason));
        }
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags EntryListModel::flags(const QModelIndex& index) const
{
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

QVariant EntryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section > kStateColumn)
        return {};
    if (role == Qt::DisplayRole)
        return section == kStateColumn ? tr("State") : QString::fromLatin1(ColumnHeader(section));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// New rows go to the end of m_order whatever the current sort, so they stay last until the next
// sort. The entries are moved out of the caller's vector.
void EntryListModel::Append(std::vector<EntryRow>&& rows)
{
    if (rows.empty())
        return;
    if (m_filtering) {
        // Only the rows the filter lets through appear; the rest wait behind it.
        std::vector<std::uint32_t> shown;
        for (auto& entry : rows) {
            const auto position = static_cast<std::uint32_t>(m_rows.size());
            m_order.push_back(position);
            m_rows.push_back(Row{std::move(entry), g_nNextRowId++, false, RowDamage::None, String()});
            if (Matches(m_rows.back()))
                shown.push_back(position);
        }
        // Raised even when the filter hides every new row, because a sort prepared earlier no
        // longer covers all rows.
        ++m_generation;
        if (!shown.empty()) {
            // Views count visible rows, so the notice does too: with 10 rows showing and 3 of 5
            // new ones matching, rows 10 to 12 are announced. m_visible may change only between
            // begin and end.
            const int first = rowCount();
            beginInsertRows(QModelIndex(), first, first + static_cast<int>(shown.size()) - 1);
            m_visible.insert(m_visible.end(), shown.begin(), shown.end());
            endInsertRows();
        }
        return;
    }
    const int first = rowCount();
    // Without a filter rowCount follows m_rows directly, so the notice must come before the first
    // push_back.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    m_rows.reserve(m_rows.size() + rows.size());
    m_order.reserve(m_rows.size() + rows.size());
    for (auto& entry : rows) {
        m_order.push_back(static_cast<std::uint32_t>(m_rows.size()));
        m_rows.push_back(Row{std::move(entry), g_nNextRowId++, false, RowDamage::None, String()});
    }
    ++m_generation;
    endInsertRows();
}

// The filter survives: m_filtering and its pattern are left as they are, so rows appended
// afterwards are still filtered.
void EntryListModel::Clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    m_order.clear();
    m_visible.clear();
    ++m_generation;
    endResetModel();
}

// Copies everything the comparison needs into the job, so ComputeOrder can work without touching
// the model. The current generation goes with it for ApplyOrder to check.
EntryListModel::SortJob EntryListModel::PrepareSort(int key, bool descending) const
{
    SortJob job;
    job.key = key;
    job.descending = descending;
    job.generation = m_generation;
    // Rows are heavy to move, and comparing their texts afresh each time is slow: each row's
    // sort key is made once (upper-cased texts, numbers read), then positions are sorted and
    // each row is moved once. The order is the one RowLess defines.
    const auto upper = [](const String& text) {
        // Folds ASCII letters alone; bytes of other characters keep their value and compare as
        // they are.
        std::string out(text.View());
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    };
    std::vector<SortJob::Key>& keys = job.keys;
    keys.resize(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Keys follow the present sort order, not storage order. The stable sort then leaves full
        // ties as they stood, and ApplyOrder has to translate the result through m_order.
        const EntryRow& e = m_rows[m_order[i]].entry;
        SortJob::Key& k = keys[i];
        switch (key) {
        case SortName:
            k.text = upper(e.name);
            break;
        case SortType:
            k.text = upper(e.type);
            break;
        case SortSize:
            k.number = ReadListNumber(e.size.View());
            break;
        case SortRate:
            k.number = ReadListNumber(e.rate.View());
            break;
        case SortPacked:
            k.number = ReadListNumber(e.packed.View());
            break;
        default:
            k.text = upper(e.path);
            break;
        }
        // The tie-break is the path, or the name when the path is itself the key: two files called
        // a.txt are ordered by their folders.
        k.tie = upper(key == SortPath ? e.name : e.path);
    }
    return job;
}

// Returns, for each new place, the index of the key that belongs there: sizes 30, 10, 20 in
// ascending order give 1, 2, 0.
std::vector<std::uint32_t> EntryListModel::ComputeOrder(const SortJob& job)
{
    const std::vector<SortJob::Key>& keys = job.keys;
    const bool numeric = job.key == SortSize || job.key == SortRate || job.key == SortPacked;
    const bool descending = job.descending;
    std::vector<std::uint32_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&keys, numeric, descending](std::uint32_t a, std::uint32_t b) {
        const SortJob::Key& x = keys[a];
        const SortJob::Key& y = keys[b];
        int primary = 0;
        if (numeric)
            primary = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
        else
            primary = x.text.compare(y.text);
        // Just the primary comparison is reversed, so rows with equal keys keep an ascending
        // tie-break in a descending sort.
        if (descending)
            primary = -primary;
        if (primary != 0)
            return primary < 0;
        return x.tie.compare(y.tie) < 0;
    });
    return order;
}

// Installs a computed order while keeping selections and other persistent indexes on their rows.
// Returns false and changes nothing if the job is stale.
bool EntryListModel::ApplyOrder(const SortJob& job, const std::vector<std::uint32_t>& order)
{
    if (job.generation != m_generation || order.size() != m_rows.size())
        return false; // the rows changed while the order was worked out
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal, since its receivers may create persistent indexes in response. The
    // identities must be read while the old order still stands, as the row numbers refer to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint64_t> ids;
    ids.reserve(static_cast<std::size_t>(before.size()));
    for (const auto& index : before)
        ids.push_back(At(index.row()).id);

    std::vector<std::uint32_t> sorted;
    sorted.reserve(m_order.size());
    // The order indexes the old m_order, not m_rows: an m_order of 2, 0, 1 with the order 1, 2, 0
    // becomes 0, 1, 2.
    for (const std::uint32_t i : order)
        sorted.push_back(m_order[i]);
    m_order.swap(sorted);
    // m_visible copies the sequence of m_order, so it has to be rebuilt before rows are looked up
    // by their new numbers.
    RebuildVisible();

    if (!before.isEmpty()) {
        // Rows are found again by their identity, as the list has always found them.
        std::unordered_map<std::uint64_t, int> where;
        where.reserve(m_rows.size());
        for (int i = 0; i < rowCount(); ++i)
            where.emplace(At(i).id, i);
        QModelIndexList after;
        after.reserve(before.size());
        // The lookup finds every identity because sorting changes neither the rows nor the filter,
        // so the same rows are visible as before.
        for (qsizetype i = 0; i < before.size(); ++i)
            after.push_back(index(where.at(ids[static_cast<std::size_t>(i)]), before[i].column()));
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // Any other job prepared against the previous order is now stale, because its indexes refer to
    // that order.
    ++m_generation;
    return true;
}

void EntryListModel::Sort(int key, bool descending)
{
    if (!IsSortKey(key))
        return;
    const SortJob job = PrepareSort(key, descending);
    ApplyOrder(job, ComputeOrder(job));
}

String EntryListModel::FullName(int row) const
{
    return FullNameOf(At(row).entry);
}

String EntryListModel::FullNameOf(const EntryRow& entry)
{
    if (entry.path.IsEmpty())
        return entry.name;
    String name = entry.path;
    name.AddTrailingBackslash();
    name += entry.name;
    return name;
}

// Names must match exactly. The result counts rows, not names, so two rows with one full name add
// two.
int EntryListModel::MarkCorrupt(const std::vector<String>& names)
{
    // The views point into the caller's names, which outlive this set.
    std::unordered_set<std::string_view> wanted;
    for (const auto& name : names)
        wanted.insert(name.View());
    int marked = 0;
    for (auto& row : m_rows) {
        if (wanted.count(FullNameOf(row.entry).View()) != 0) {
            row.corrupt = true;
            row.damage = RowDamage::CorruptData;
            ++marked;
        }
    }
    if (marked > 0)
        EmitAllChanged();
    return marked;
}

bool EntryListModel::MarkDamage(const String& fullName, RowDamage damage, const String& reason)
{
    bool found = false;
    for (auto& row : m_rows) {
        if (FullNameOf(row.entry).View() == fullName.View()) {
            // Password problems and unchecked files leave corrupt false, which keeps them out of
            // CorruptCount. A new mark replaces the earlier one and its reason.
            row.corrupt = damage == RowDamage::CorruptData || damage == RowDamage::CutShort ||
                          damage == RowDamage::Failed;
            row.damage = damage;
            row.reason = reason;
            found = true;
        }
    }
    if (found)
        EmitAllChanged();
    return found;
}

int EntryListModel::MarkSalvaged(const std::vector<DamagedEntry>& damaged)
{
    std::unordered_map<std::string_view, const DamagedEntry*> byName;
    // If a name occurs twice, the later record supplies the figures.
    for (const auto& entry : damaged)
        byName[entry.name.View()] = &entry;
    int marked = 0;
    for (auto& row : m_rows) {
        const auto found = byName.find(FullNameOf(row.entry).View());
        if (found == byName.end())
            continue;
        row.corrupt = true;
        // A more exact earlier verdict such as CutShort is kept; an unmarked row becomes
        // CorruptData.
        if (row.damage == RowDamage::None)
            row.damage = RowDamage::CorruptData;
        row.salvageKnown = true;
        row.size = found->second->size;
        row.salvaged = found->second->salvaged;
        row.afterDamage = found->second->afterDamage;
        row.gaps = found->second->gaps;
        ++marked;
    }
    if (marked > 0)
        EmitAllChanged();
    return marked;
}

int EntryListModel::SalvagedCopyCount() const
{
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& r) { return IsSalvagedCopy(r); }));
}

QString EntryListModel::StateText(const Row& row)
{
    if (IsSalvagedCopy(row)) {
        // The comment's own words up to the user's original comment after "; ", which are
        // the figures of the salvage, whatever they are.
        QString said = ToQt(row.entry.salvageNote);
        const qsizetype end = said.indexOf(QStringLiteral("; "));
        if (end >= 0)
            said.truncate(end);
        // Drops the 8 characters of the leading word, then the punctuation after it: "salvaged: 10
        // of 20 bytes; hello" ends up as "10 of 20 bytes".
        said = said.mid(int(std::strlen("salvaged")));
        while (said.startsWith(QLatin1Char(',')) || said.startsWith(QLatin1Char(':')) || said.startsWith(QLatin1Char(' ')))
            said.remove(0, 1);
        return said.isEmpty() ? tr("salvaged by a repair") : tr("salvaged by a repair: %1").arg(said);
    }
    QString text = DamageText(row.damage);
    const bool damaged = row.damage == RowDamage::CorruptData || row.damage == RowDamage::CutShort;
    if (damaged && row.salvageKnown) {
        const QLocale locale;
        // Deep recovery writes the whole size, lost stretches as gaps: those did not come back.
        const std::uint64_t recovered = row.salvaged - std::min(row.gaps, row.salvaged);
        text += tr(", %1 of %2 bytes salvaged").arg(locale.toString(qulonglong(recovered)),
                                                  locale.toString(qulonglong(row.size)));
        if (row.gaps > 0)
            text += tr(", %1 lost").arg(locale.toString(qulonglong(row.size > recovered ? row.size - recovered : 0)));
    }
    return text;
}

// Unlike StateText, the salvaged figure here includes the gaps, which the last line then reports
// separately.
QString EntryListModel::SalvageTip(const Row& row)
{
    if (!row.salvageKnown)
        return {};
    const QLocale locale;
    QString tip = tr("\n%1 of its %2 bytes were salvaged.")
                      .arg(locale.toString(qulonglong(row.salvaged)), locale.toString(qulonglong(row.size)));
    if (row.afterDamage > 0)
        tip += tr("\n%1 of them came back after the damaged spot.").arg(locale.toString(qulonglong(row.afterDamage)));
    if (row.gaps > 0)
        tip += tr("\n%1 of them are gaps where data was lost.").arg(locale.toString(qulonglong(row.gaps)));
    return tip;
}

void EntryListModel::ClearMarks()
{
    bool changed = false;
    for (auto& row : m_rows) {
        changed = changed || row.corrupt || row.damage != RowDamage::None;
        row.corrupt = false;
        row.damage = RowDamage::None;
        row.reason = String();
        // The old salvage figures may stay in the row, since StateText and SalvageTip ignore them
        // while this is false.
        row.salvageKnown = false;
    }
    if (changed)
        EmitAllChanged();
}

int EntryListModel::CountOf(RowDamage damage) const
{
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [damage](const Row& r) { return r.damage == damage; }));
}

QString EntryListModel::DamageText(RowDamage damage)
{
    switch (damage) {
    case RowDamage::None:
        return {};
    case RowDamage::CorruptData:
        return tr("corrupt data");
    case RowDamage::CutShort:
        return tr("cut short");
    case RowDamage::WrongPassword:
        return tr("wrong password");
    case RowDamage::MissingPassword:
        return tr("password missing");
    case RowDamage::Failed:
        return tr("failed");
    case RowDamage::NotChecked:
        return tr("not checked");
    }
    return {};
}

// One notice spans all visible rows and columns. With no visible rows there is no valid index to
// send, so nothing is emitted.
void EntryListModel::EmitAllChanged()
{
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, kStateColumn));
}

// Walks m_order rather than m_visible, so names hidden by the filter are included, in sort order.
std::vector<String> EntryListModel::AllFullNames() const
{
    std::vector<String> names;
    names.reserve(m_order.size());
    for (const std::uint32_t i : m_order)
        names.push_back(FullNameOf(m_rows[i].entry));
    return names;
}

namespace {
// A filter with * or ? is a wildcard pattern anywhere in the name; otherwise plain text.
QRegularExpression FilterPattern(const QString& filter)
{
    // An empty pattern is the signal to NameMatches that the filter is plain text.
    if (!filter.contains(QLatin1Char('*')) && !filter.contains(QLatin1Char('?')))
        return {};
    return QRegularExpression(
        QRegularExpression::wildcardToRegularExpression(filter, QRegularExpression::UnanchoredWildcardConversion),
        QRegularExpression::CaseInsensitiveOption);
}

bool NameMatches(const QString& filter, const QRegularExpression& pattern, const QString& name)
{
    if (pattern.pattern().isEmpty())
        return name.contains(filter, Qt::CaseInsensitive);
    return pattern.match(name).hasMatch();
}
} // namespace

// Applies the list's own filter rule to a single name, building the pattern on each call; an empty
// or blank filter matches everything.
bool EntryListModel::FilterMatches(const QString& filter, const String& fullName)
{
    const QString trimmed = filter.trimmed();
    return trimmed.isEmpty() || NameMatches(trimmed, FilterPattern(trimmed), ToQt(fullName));
}

bool EntryListModel::Matches(const Row& row) const
{
    return NameMatches(m_filterText, m_filterPattern, ToQt(FullNameOf(row.entry)));
}

// Leaves m_visible empty when no filter is set, as rowCount then goes by m_rows.
void EntryListModel::RebuildVisible()
{
    m_visible.clear();
    if (!m_filtering)
        return;
    for (const std::uint32_t i : m_order)
        if (Matches(m_rows[i]))
            m_visible.push_back(i);
}

void EntryListModel::SetFilter(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_filterText)
        return;
    // A reset, because any number of rows may come or go; views lose their selection and
    // persistent indexes. The text, flag and pattern must be set before RebuildVisible reads them.
    beginResetModel();
    m_filterText = trimmed;
    m_filtering = !trimmed.isEmpty();
    m_filterPattern = FilterPattern(trimmed);
    RebuildVisible();
    ++m_generation;
    endResetModel();
}

int EntryListModel::CorruptCount() const
{
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& r) { return r.corrupt; }));
}

// The column is not range-checked, and the State column must not be passed, since kColumns has no
// entry for it.
const char* EntryListModel::ColumnHeader(int column)
{
    return kColumns[static_cast<std::size_t>(column)].header;
}

int EntryListModel::ColumnWidth(int column)
{
    return kColumns[static_cast<std::size_t>(column)].width;
}

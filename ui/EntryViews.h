#pragma once
// The two faces of the archive list in one stack: the table (details) and the list widget in
// its three icon and list modes. Only the face on screen follows the model.

#include "ui/EntryItemView.h"
#include "ui/EntryListModel.h"

#include <QStackedWidget>

#include <array>
#include <vector>

class EntryViews : public QStackedWidget {
public:
    EntryViews(EntryListModel& model, EntryTable::TextSource emptyText, EntryTable::DragStarter drag,
               QWidget* parent);

    // The one-time setup at the first attachment to the document: the shared look, the table's
    // header and fixed rows, the list's uniform cells.
    void Initialise();

    // "view" values: 0 large icons, 1 table, 2 small icons, 3 list. False (and nothing
    // changes) for a value that is not a mode.
    bool SetMode(int view);
    int Mode() const { return m_nMode; }

    QTableView* Table() const { return m_table; }
    QListView* List() const { return m_list; }
    QAbstractItemView* Active() const;
    std::array<QAbstractItemView*, 2> Both() const { return {m_table, m_list}; }

    // The header's arrow for a sort key (1..6; other values leave the arrow as it is).
    void ShowSortArrow(int key, bool descending);
    // Widens the state column to its texts (never narrows it) while the table is on screen.
    void FitStateColumn();
    // The model rows selected in the face on screen, ascending and each once.
    std::vector<int> SelectedRows() const;
    void RepaintRows();

private:
    void RestoreColumnWidths();

    EntryListModel& m_model;
    EntryTable* m_table;
    EntryList* m_list;
    std::array<int, EntryListModel::kColumnCount> m_columnWidths{};
    int m_nMode = 1;
};

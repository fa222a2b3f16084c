#pragma once
// The texts and icon of one row of the archive list.

#include "app/String.h"

struct EntryRow {
    String name;    // the part of the entry name after its last separator
    String type;    // the desktop's type name for the name's extension
    String size;    // uncompressed size with thousands separators
    String rate;    // compression rate followed by " %"
    String packed;  // compressed size with thousands separators
    String path;    // the folder part with its trailing separator, or empty
    int icon = -1;  // index into the view's icon lists
    String salvageNote; // the entry comment a repair writes on an entry it salvaged; empty else
};

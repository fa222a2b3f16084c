#pragma once
// The messages with which workers drive the user interface. Numbers are fixed: the
// front ends and the tests match on them.

#include <cstdint>

constexpr unsigned WM_USER = 0x0400;

constexpr unsigned WM_OPERATION_START = WM_USER + 10;   // 1034, sent
constexpr unsigned WM_OPERATION_END = WM_USER + 11;     // 1035, sent
constexpr unsigned WM_SHOW_REPORT = WM_USER + 12;       // 1036, posted, text = report
constexpr unsigned WM_CONFIRM_OVERWRITE = WM_USER + 14; // 1038, sent, text = path, renameTo
constexpr unsigned WM_RESORT_LIST = WM_USER + 16;       // 1040, sent
// The report as data only, when the user asked not to be shown reports: the list still marks
// what was found.
constexpr unsigned WM_REPORT_DATA = WM_USER + 17;       // 1041, posted

// Progress-bar control messages.
constexpr unsigned PBM_SETPOS = 1026;
constexpr unsigned PBM_SETSTEP = 1028;
constexpr unsigned PBM_STEPIT = 1029;
constexpr unsigned PBM_SETRANGE32 = 1030;

// List control: remove every row.
constexpr unsigned LVM_DELETEALLITEMS = 4105;

// Answers to WM_CONFIRM_OVERWRITE.
enum OverwriteAnswer : int {
    OVERWRITE_YES = 1,
    OVERWRITE_YES_TO_ALL = 2,
    OVERWRITE_NO = 3,
    OVERWRITE_CANCEL = 4,
    OVERWRITE_NO_TO_ALL = 5, // keep this file and every existing one after it, unasked
    OVERWRITE_RENAME = 6,    // write the entry under the name put in the message's renameTo
};

#pragma once
// The scrollback's bounds in bytes besides its bound in lines: each window's lines, and all
// windows' lines together, stay within a budget, the oldest lines going first; one stored line
// is bounded too. UI thread.
#include <QtGlobal>

class CTextWnd;

// Characters one stored line keeps: a received line (at most 16,384 bytes) and its prefix fit.
// A longer one is shown cut; its log entry stays whole.
inline constexpr qsizetype StoredLineLimit = 20000;

struct ScrollbackBytes {
    qint64 PerWindow = qint64(32) << 20;
    qint64 Total = qint64(128) << 20;
};
ScrollbackBytes ScrollbackBudget();
// Tests and benchmarks: other budgets (0 keeps the usual one).
void SetScrollbackBudgetForTests(qint64 perWindow, qint64 total);

// Every text window is known while it lives, so the overall budget can take the oldest lines
// wherever they are.
void JoinScrollback(CTextWnd* window);
void LeaveScrollback(CTextWnd* window);
// Past the overall budget: drops the oldest lines of all windows until they fit again with a
// little room, each window keeping its newest line.
void TrimScrollback();

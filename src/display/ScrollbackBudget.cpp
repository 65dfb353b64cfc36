#include "display/ScrollbackBudget.h"

#include "display/TextWnd.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

namespace {

ScrollbackBytes g_budgetForTests;
bool g_budgetSet = false;
std::vector<CTextWnd*> g_windows;

} // namespace

ScrollbackBytes ScrollbackBudget()
{
    ScrollbackBytes budget;
    if (g_budgetSet) {
        if (g_budgetForTests.PerWindow > 0)
            budget.PerWindow = g_budgetForTests.PerWindow;
        if (g_budgetForTests.Total > 0)
            budget.Total = g_budgetForTests.Total;
    }
    return budget;
}

void SetScrollbackBudgetForTests(qint64 perWindow, qint64 total)
{
    g_budgetForTests = {perWindow, total};
    g_budgetSet = perWindow > 0 || total > 0;
}

void JoinScrollback(CTextWnd* window)
{
    g_windows.push_back(window);
}

void LeaveScrollback(CTextWnd* window)
{
    g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), window), g_windows.end());
}

void TrimScrollback()
{
    const qint64 budget = ScrollbackBudget().Total;
    qint64 total = CLineStore::AllByteCount();
    if (total <= budget)
        return;
    // A little below the budget, so a flood trims now and then rather than at every line.
    const qint64 target = budget - budget / 32;
    // The windows by the age of their oldest line still kept; the oldest line anywhere goes next.
    using Entry = std::pair<quint64, size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> oldest;
    std::vector<int> drops(g_windows.size(), 0);
    for (size_t i = 0; i < g_windows.size(); ++i)
        if (g_windows[i]->Lines.GetCount() > 1)
            oldest.push({g_windows[i]->Lines.GetAt(0)->Order, i});
    while (total > target && !oldest.empty()) {
        const size_t i = oldest.top().second;
        oldest.pop();
        const CLineStore& lines = g_windows[i]->Lines;
        total -= CLineStore::BytesOf(*lines.GetAt(drops[i]));
        ++drops[i];
        if (lines.GetCount() - drops[i] > 1)
            oldest.push({lines.GetAt(drops[i])->Order, i});
    }
    // Copied first: a window's drop may repaint, never open or close a window.
    const std::vector<CTextWnd*> windows = g_windows;
    for (size_t i = 0; i < windows.size(); ++i)
        if (drops[i] > 0)
            windows[i]->ShedOldestLines(drops[i]);
}

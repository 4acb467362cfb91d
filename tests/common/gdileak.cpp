/*
 * Fills the process's GDI table with small regions so that a leak of a few hundred handles shows.
 * RunsWithoutGdiLeak warms the operation up, fills the table, and compares the number of free
 * entries before and after the repeats. The filler must live through both counts, as its
 * destructor empties the table.
 */
#include "tests/common/gdileak.h"

namespace {

// More than any process table holds; the loop ends at the first refusal.
const int kTableLimit = 1 << 20;

HGDIOBJ NewRegion() {
    return CreateRectRgn(0, 0, 1, 1);
}

}  // namespace

GdiTableFiller::GdiTableFiller(int spare) {
    m_regions.reserve(70000);
    for (int i = 0; i < kTableLimit; ++i) {
        HGDIOBJ region = NewRegion();
        if (!region)
            break;
        m_regions.push_back(region);
    }
    // Stops early when fewer regions were made than are to be freed.
    for (int i = 0; i < spare && !m_regions.empty(); ++i) {
        DeleteObject(m_regions.back());
        m_regions.pop_back();
    }
}

GdiTableFiller::~GdiTableFiller() {
    for (HGDIOBJ region : m_regions)
        DeleteObject(region);
}

// Takes every entry left, then gives all back, so the table is as full afterwards as before.
int GdiTableFiller::CountFree() {
    std::vector<HGDIOBJ> made;
    for (int i = 0; i < kTableLimit; ++i) {
        HGDIOBJ region = NewRegion();
        if (!region)
            break;
        made.push_back(region);
    }
    for (HGDIOBJ region : made)
        DeleteObject(region);
    return static_cast<int>(made.size());
}

::testing::AssertionResult RunsWithoutGdiLeak(const std::function<bool()>& op, int repeats, int spare) {
    for (int i = 0; i < 3; ++i)
        if (!op())
            return ::testing::AssertionFailure() << "the operation fails before the table is filled (run " << i
                                                 << ")";
    GdiTableFiller filler(spare);
    // A refusal this early does not show a full table, so the check would prove nothing.
    if (filler.Filled() < 1000)
        return ::testing::AssertionFailure() << "the GDI table took only " << filler.Filled() << " objects";
    const int before = GdiTableFiller::CountFree();
    // With 300 entries free, an operation leaking one handle per run fails at about run 300.
    for (int i = 0; i < repeats; ++i)
        if (!op())
            return ::testing::AssertionFailure() << "run " << i << " of " << repeats << " failed with "
                                                 << GdiTableFiller::CountFree() << " of " << before
                                                 << " GDI entries still free (" << filler.Filled()
                                                 << " taken by the filler)";
    const int after = GdiTableFiller::CountFree();
    // Catches slower leaks: one handle in ten runs loses 100 of 300 entries in 1000 runs without a
    // failure.
    if (after < before)
        return ::testing::AssertionFailure() << repeats << " runs left " << after << " of " << before
                                             << " GDI entries free";
    return ::testing::AssertionSuccess() << repeats << " runs with " << before << " entries free";
}

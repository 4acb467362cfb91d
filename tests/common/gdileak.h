// GDI leak check. GetGuiResources answers 0 under Wine, so the check fills the process's GDI handle table
// (about 65,000 entries under Wine, the per-process quota on Windows) until only a few hundred entries are
// free, then repeats the operation: one that leaks runs out of handles and fails, and the free entries are
// counted before and after.
//
//     EXPECT_TRUE(RunsWithoutGdiLeak([&] { XBrush brush(RGB(1, 2, 3), dc); return brush.GetHandle() != nullptr; }));
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

class GdiTableFiller {
public:
    // Creates one-pixel regions until the system refuses, then deletes spare of them again.
    explicit GdiTableFiller(int spare = 300);
    GdiTableFiller(const GdiTableFiller&) = delete;
    GdiTableFiller& operator=(const GdiTableFiller&) = delete;
    // Deletes every region it made.
    ~GdiTableFiller();

    // GDI objects that can still be made now (made and deleted again to count them).
    static int CountFree();
    int Filled() const { return static_cast<int>(m_regions.size()); }

private:
    std::vector<HGDIOBJ> m_regions;
};

// Runs op three times to settle caches, fills the table to spare free entries and runs op repeats times.
// Fails when an op returns false or when fewer entries are free afterwards than before.
::testing::AssertionResult RunsWithoutGdiLeak(const std::function<bool()>& op, int repeats = 1000, int spare = 300);

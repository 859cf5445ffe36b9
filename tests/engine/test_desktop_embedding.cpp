/*
 * Checks, on a simulated window tree, how a player window is found and placed behind the desktop
 * icons. The first part feeds listing text to parse_view_ids. The rest builds a desktop layer in
 * the tree, adds a player window and calls find_worker_w or attach_window_to_desktop, then reads
 * the result back from the tree's window state, its recorded position calls and the captured log.
 * Attaching runs in a fixed order: check the handle, find the worker, re-parent, strip the frame,
 * then cover the worker. The failure tests break single steps of that chain.
 */
#include "engine/desktop_embedding.h"

#include "platform/simulated/simulated_window_tree.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <array>

using namespace velloria;
using velloria::test::LogCapture;
using Layer = SimulatedWindowTree::WallpaperLayer;
using Call = SimulatedWindowTree::Call;

namespace {

// The name becomes the test's suffix, so it may hold only letters and digits.
struct ListingCase {
    const char* name;
    const char* listing;
    QStringList ids;
};

class ViewIds : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ViewIds, AreTheEightDigitIdsOfPlayerLines)
{
    EXPECT_EQ(parse_view_ids(QString::fromUtf8(GetParam().listing)), GetParam().ids);
}

// An id counts when exactly eight hex digits stand in brackets and mpv follows on the same line.
// Seven or nine digits, a G among them, or mpv before the brackets or on the next line give
// nothing. Ids keep their letter case and the order of the listing.
INSTANTIATE_TEST_SUITE_P(Listings, ViewIds,
                         ::testing::Values(ListingCase{"PlayerTitle", "[0001A2B3] mpv_wallpaper_0\n", {"0001A2B3"}},
                                           ListingCase{"LowerCaseHex", "  [00c0ffee] title mpv\n", {"00c0ffee"}},
                                           ListingCase{"SevenDigits", "[001A2B3] mpv_wallpaper_0\n", {}},
                                           ListingCase{"NineDigits", "[0001A2B3F] mpv_wallpaper_0\n", {}},
                                           ListingCase{"NotHex", "[0001G2B3] mpv_wallpaper_0\n", {}},
                                           ListingCase{"NoPlayerOnTheLine", "[0001A2B3] explorer\nmpv\n", {}},
                                           ListingCase{"PlayerBeforeTheBrackets", "mpv [0001A2B3] explorer\n", {}},
                                           ListingCase{
                                               "SeveralInOrder",
                                               "[00000002] a mpv\n[0BADF00D] explorer\r\n[00000001] b (mpv)\r\n",
                                               {"00000002", "00000001"}},
                                           ListingCase{"Empty", "", {}}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

class Embedding : public ::testing::Test {
protected:
    // The handle is fixed so that tests can compare whole log messages. These print it without
    // leading zeros: 0x0001A2B3 appears as 0x1A2B3.
    WindowHandle player()
    {
        return tree.add_window(QStringLiteral("mpv"), QStringLiteral("mpv_wallpaper_0"), 0, {10, 20, 650, 380},
                               0x0001A2B3);
    }

    SimulatedWindowTree tree;
};

TEST_F(Embedding, FindsTheWorkerAfterTheIconHostNotTheHostItself)
{
    // An unrelated top-level window ahead of the layer, which the search has to pass over.
    tree.add_window(QStringLiteral("Shell_TrayWnd"));
    const WindowHandle worker = tree.add_wallpaper_layer({0, 0, 1920, 1080}, Layer::IconHostThenWorker);
    const auto found = find_worker_w(tree);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, worker);
    // Having no children tells the worker apart from the icon host, which the search meets first.
    EXPECT_TRUE(tree.children(*found).empty());
}

TEST_F(Embedding, FallsBackToProgmansWorker)
{
    const WindowHandle worker = tree.add_wallpaper_layer({0, 0, 1920, 1080}, Layer::WorkerUnderProgman);
    LogCapture log;
    const auto found = find_worker_w(tree);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, worker);
    // Only the start is compared, because the tree picks the worker's handle and the message ends
    // with it.
    EXPECT_EQ(log.count_starting(LogLevel::Info, QStringLiteral("WorkerW found via Progman fallback: 0x")), 1);
}

TEST_F(Embedding, AttachReparentsRemovesTheFrameAndCoversTheWorker)
{
    const WindowHandle worker = tree.add_wallpaper_layer({0, 0, 3840, 1080}, Layer::IconHostThenWorker);
    const WindowHandle hwnd = player();
    LogCapture log;
    ASSERT_TRUE(attach_window_to_desktop(tree, hwnd));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Attaching hwnd=0x1A2B3 to desktop")));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Window 0x1A2B3 successfully attached to desktop")));

    // A copy of the window's state after the attach, so the checks below all look at the same
    // snapshot.
    const auto w = *tree.window(hwnd);
    EXPECT_EQ(w.parent, worker);
    EXPECT_EQ(w.style & 0x00C00000, 0) << "no caption";
    // The same bit value is tested again in ex_style below, where it has another meaning: here the
    // sizing frame, there the taskbar button.
    EXPECT_EQ(w.style & 0x00040000, 0) << "no sizing frame";
    EXPECT_NE(w.style & 0x40000000, 0) << "a child window: re-parenting and placing it activate nothing";
    EXPECT_EQ(w.style & 0x80000000, 0) << "no pop-up";
    // The style must be edited bit by bit. Writing a fresh value would pass the checks above but
    // lose the visible bit.
    EXPECT_NE(w.style & SimulatedWindowTree::kVisible, 0) << "other style bits stay";
    EXPECT_EQ(w.ex_style & 0x00040000, 0) << "no taskbar button";
    EXPECT_NE(w.ex_style & 0x00000080, 0) << "a tool window";
    EXPECT_NE(w.ex_style & SimulatedWindowTree::kExWindowEdge, 0);

    const auto& calls = tree.position_calls();
    // An ASSERT, because the lines below index both entries and would read out of bounds if a call
    // were missing.
    ASSERT_EQ(calls.size(), 2u);
    // Neither call may activate the player: it would take the foreground from the user's window.
    EXPECT_EQ(calls[0].flags, win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_FRAMECHANGED |
                                  win32::SWP_NOACTIVATE);
    // Unlike the first call, this one carries neither SWP_NOMOVE nor SWP_NOSIZE, so its rectangle
    // takes effect. The first only makes the changed frame style apply.
    EXPECT_EQ(calls[1].flags, win32::SWP_NOZORDER | win32::SWP_NOACTIVATE);
    EXPECT_EQ(calls[1].insert_after, 0u);
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ((std::array{calls[1].x, calls[1].y, calls[1].cx, calls[1].cy}), (std::array{0, 0, 3840, 1080}));
}

TEST_F(Embedding, AWorkerAtNegativeCoordinatesPlacesThePlayerThere)
{
    // A monitor left of and above the main one.
    tree.add_wallpaper_layer({-1920, -200, 1920, 1080}, Layer::IconHostThenWorker);
    const WindowHandle hwnd = player();
    ASSERT_TRUE(attach_window_to_desktop(tree, hwnd));
    // The last recorded call is the one that places the window; the frame change comes before it.
    const auto& placed = tree.position_calls().back();
    // The worker's rectangle is given as edges, the call takes a size: 1920 - (-1920) = 3840 wide
    // and 1080 - (-200) = 1280 high. The negative origin is passed on as it is.
    EXPECT_EQ((std::array{placed.x, placed.y, placed.cx, placed.cy}), (std::array{-1920, -200, 3840, 1280}));
}

TEST_F(Embedding, RefusesNoWindowAndWindowsThatDoNotExist)
{
    // A usable worker is present, so the refusals below can only come from the handle.
    tree.add_wallpaper_layer({0, 0, 1920, 1080}, Layer::IconHostThenWorker);
    LogCapture log;
    EXPECT_FALSE(attach_window_to_desktop(tree, 0));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Invalid hwnd: 0")));
    EXPECT_FALSE(attach_window_to_desktop(tree, 0xABCDEF));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Invalid or inaccessible window handle: 0xABCDEF")));
    // Both handles are turned down before any window is moved.
    EXPECT_TRUE(tree.position_calls().empty());
}

TEST_F(Embedding, WithoutAWorkerNothingIsReparented)
{
    // Progman alone, with no worker under it, so the main search and the fallback both come up
    // empty.
    tree.add_window(QStringLiteral("Progman"));
    const WindowHandle hwnd = player();
    LogCapture log;
    EXPECT_FALSE(attach_window_to_desktop(tree, hwnd));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("WorkerW window not found")));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Cannot attach window \u2014 WorkerW not found")));
    // The worker is looked up before the player is touched, so the player remains a top-level
    // window.
    EXPECT_EQ(tree.window(hwnd)->parent, 0u);
}

struct FailureCase {
    const char* name;
    Call call;
    const char* logged;
};

// Embedding already brings the test base class, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second one.
class PostParentFailure : public Embedding, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PostParentFailure, AnswersFalseAndLeavesTheWindowReparented)
{
    const WindowHandle worker = tree.add_wallpaper_layer({0, 0, 1920, 1080}, Layer::IconHostThenWorker);
    const WindowHandle hwnd = player();
    // The failing call is made on the player for every kind but the rectangle, read from the worker.
    tree.fail_call(GetParam().call, GetParam().call == Call::GetWindowRect ? worker : hwnd);
    LogCapture log;
    EXPECT_FALSE(attach_window_to_desktop(tree, hwnd));
    EXPECT_TRUE(log.has(LogLevel::Error, QString::fromUtf8(GetParam().logged)));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Failed during post-parent configuration for hwnd=0x1A2B3")));
    // There is no rollback: the window was re-parented before the failing step and stays under the
    // worker.
    EXPECT_EQ(tree.window(hwnd)->parent, worker);
}

// Reading and writing the style belong to the same border step and share its message. The
// rectangle is needed only for the resize that follows, so its failure is logged under that step.
INSTANTIATE_TEST_SUITE_P(
    Calls, PostParentFailure,
    ::testing::Values(FailureCase{"ReadStyle", Call::GetWindowLong, "Failed to remove window borders for hwnd=0x1A2B3"},
                      FailureCase{"WriteStyle", Call::SetWindowLong,
                                  "Failed to remove window borders for hwnd=0x1A2B3"},
                      FailureCase{"Rectangle", Call::GetWindowRect, "Failed to resize/move hwnd=0x1A2B3 to WorkerW"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(Embedding, AFailedPlacementIsReportedAfterTheFrameChange)
{
    tree.add_wallpaper_layer({0, 0, 1920, 1080}, Layer::IconHostThenWorker);
    const WindowHandle hwnd = player();
    // The border step and the placement both go through SetWindowPos. Both errors are expected
    // below, so a failed border step must not keep the placement from being tried.
    tree.fail_call(Call::SetWindowPos, hwnd, 2);
    LogCapture log;
    EXPECT_FALSE(attach_window_to_desktop(tree, hwnd));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Failed to remove window borders for hwnd=0x1A2B3")));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Failed to resize/move hwnd=0x1A2B3 to WorkerW")));
}

} // namespace

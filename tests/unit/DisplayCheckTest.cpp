/*
 * Checks CDisplayCheck, which decides from environment variables and two display probes whether
 * the window can start, returning "" or a message that points to --headless. Each row supplies its
 * own environment through a lookup, and both probes answer only for ":0" and "wayland-0", so any
 * other name stands for a display where nothing answers. The rows show the rules: without
 * QT_QPA_PLATFORM either answering display is enough; "xcb" checks only DISPLAY and "wayland" or
 * "wayland-egl" only WAYLAND_DISPLAY, even when the other answers; "offscreen" needs no display.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/DisplayCheck.h"

namespace {

TEST(DisplayCheck, OnlyADisplayThatAnswersLetsTheWindowStart) {
    const std::set<std::string> answering = {":0", "wayland-0"};
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string problem;  // "" when the window may start
    };
    const Case cases[] = {
        {"X server there", {{"DISPLAY", ":0"}}, ""},
        {"stale DISPLAY",
         {{"DISPLAY", ":987"}},
         "cannot open the display :987: no X server answers there; use --headless to update "
         "without a window"},
        {"nothing set",
         {},
         "no display to show the window on; use --headless to update without one"},
        {"empty DISPLAY",
         {{"DISPLAY", ""}},
         "no display to show the window on; use --headless to update without one"},
        {"Wayland there, X stale", {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "wayland-0"}}, ""},
        {"Wayland stale, no X",
         {{"WAYLAND_DISPLAY", "wayland-9"}},
         "cannot open the Wayland display wayland-9: no compositor answers there; use --headless "
         "to update without a window"},
        {"Wayland stale, X there", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-9"}}, ""},
        {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, ""},
        {"X11 asked for, stale",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         "cannot open the display :987: no X server answers there; use --headless to update "
         "without a window"},
        {"X11 asked for, DISPLAY unset",
         {{"QT_QPA_PLATFORM", "xcb"}},
         "QT_QPA_PLATFORM asks for X11, but DISPLAY is not set; use --headless to update without "
         "a window"},
        {"Wayland asked for, there",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         ""},
        {"Wayland with EGL asked for, stale, X there",
         {{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-9"}},
         "cannot open the Wayland display wayland-9: no compositor answers there; use --headless "
         "to update without a window"},
        {"Wayland with EGL asked for, WAYLAND_DISPLAY unset",
         {{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":0"}},
         "QT_QPA_PLATFORM asks for Wayland, but WAYLAND_DISPLAY is not set; use --headless to "
         "update without a window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns nullopt for an unset variable, so an empty DISPLAY and a missing one are
        // separate inputs, though both get the same message.
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // One probe serves for both X and Wayland, which works because the answering names of the
        // two never overlap.
        const auto probe = [&](const std::string& display) { return answering.count(display) > 0; };
        EXPECT_EQ(CDisplayCheck(lookup, probe, probe).Problem(), c.problem);
    }
}

}  // namespace

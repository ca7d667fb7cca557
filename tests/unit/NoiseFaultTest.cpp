// Noise on the line from the module's side: random bytes while the window waits for the
// boot loader, between pages, and in place of the replies. Whatever comes, the update ends
// with a clear message, the window is usable again, the port is closed, and the host wrote
// nothing the protocol does not allow.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HostStreamChecker.h"
#include "LineUpdateRig.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Random bytes that are none of the given ones.
Bytes Noise(std::mt19937& rng, size_t n, const std::string& avoid) {
    // Draws bytes one at a time from the low eight bits of rng() and discards any byte found in
    // `avoid`. The same seed therefore gives the same noise.
    Bytes out;
    while (out.size() < n) {
        const auto b = static_cast<uint8_t>(rng());
        if (avoid.find(static_cast<char>(b)) == std::string::npos)
            out.push_back(b);
    }
    return out;
}

std::string Image() {
    // 5*256-40 = 1240 bytes: four full pages plus 216 bytes, so Paged() pads the last page with 40
    // bytes of 0xFF.
    std::string image(5 * 256 - 40, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 3);
    return image;
}

// A lone '!' is the reply that the cases count as an accept.
const Bytes kAccept = {'!'};

}  // namespace

TEST(NoiseOnTheLine, EndsCleanlyWithAClearMessage) {
    const std::string product = "Pellicon ATZB Mobile Module";
    struct Case {
        const char* name;
        // Rewrites the module's n-th send (from 0) with its own random source.
        std::function<Bytes(const Bytes& reply, int n, int acceptsSoFar, std::mt19937& rng)> alter;
        bool noiseWhileWaiting;
        std::string reason;  // empty: the update succeeds
    };
    const Case cases[] = {
        {"random bytes while waiting for the start byte",
         [](const Bytes& r, int, int, std::mt19937&) { return r; }, true, ""},
        {"random bytes in place of the version reply",
         [](const Bytes& r, int, int, std::mt19937& rng) {
             // The version reply is recognised as at least 11 bytes that start with 'P'. It is
             // replaced by 11 noise bytes with no '\r', followed by '\r', so its length and ending
             // still fit and only its content is wrong.
             if (r.size() < 11 || r[0] != 'P')
                 return r;
             Bytes out = Noise(rng, 11, "\r");
             out.push_back('\r');
             return out;
         },
         false, "Invalid version response from the " + product + ".     "},
        {"a random byte in place of the ready byte",
         [](const Bytes& r, int, int accepts, std::mt19937& rng) {
             // accepts == 0 picks the module's first '!', which becomes one byte that is not '!'.
             return r == kAccept && accepts == 0 ? Noise(rng, 1, "!") : r;
         },
         false, "Invalid ready response from the " + product + ".     "},
        {"a random byte in place of a page's reply",
         [](const Bytes& r, int, int accepts, std::mt19937& rng) {
             return r == kAccept && accepts == 2 ? Noise(rng, 1, "!@") : r;
         },
         false, "Invalid ready response from the " + product + ".     "},
        {"random bytes between two pages",
         [](const Bytes& r, int, int accepts, std::mt19937& rng) {
             // The second '!' (accepts == 1) is kept, and five noise bytes that are neither '!'
             // nor '@' are sent right after it.
             if (r != kAccept || accepts != 1)
                 return r;
             Bytes out = kAccept;
             const Bytes noise = Noise(rng, 5, "!@");
             out.insert(out.end(), noise.begin(), noise.end());
             return out;
         },
         false, "Invalid ready response from the " + product + ".     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LineUpdateRig rig(Image());
        sim::SimOptions options;
        options.requireSetup = true;
        if (c.noiseWhileWaiting) {
            // The module takes 6000 ms to start and sends noise every 37 ms until then, so the
            // window waits through the noise.
            options.startDelayMs = 6000;
            options.noiseIntervalMs = 37;
        }
        sim::SimModule module(options);
        sim::SimVirtualLink link(rig.line, module);
        // A fixed seed makes every run see the same noise.
        std::mt19937 rng(7);
        int sends = 0, accepts = 0;
        auto send = module.onSend;
        // Wraps the module's own sender. `accepts` is raised only after `alter` has run, and it is
        // judged on the unaltered bytes, so an accept replaced by noise still counts.
        module.onSend = [&](const Bytes& bytes) {
            const Bytes out = c.alter(bytes, sends++, accepts, rng);
            if (bytes == kAccept)
                ++accepts;
            send(out);
        };
        rig.Create();
        link.PowerOn();
        ASSERT_TRUE(rig.PressBeginOrCancel());
        // 120000 ms is virtual time, driven by the host, not wall time.
        ASSERT_TRUE(rig.RunUntilIdle(120000));

        const auto& boxes = rig.host.messageBoxes();
        ASSERT_FALSE(boxes.empty());
        if (c.reason.empty()) {
            EXPECT_EQ(boxes.back().caption, "Firmware Update Complete");
            EXPECT_TRUE(module.loader().completed());
            EXPECT_TRUE(std::string(module.loader().image().begin(),
                                    module.loader().image().end()) == rig.Paged());
            // Port 5 is stored only after a success; after a failure the setting stays absent and
            // the default -1 comes back.
            EXPECT_EQ(rig.settings.GetProfileInt("Settings", "ComPort", -1), 5);
        } else {
            EXPECT_EQ(boxes.back().caption, "Firmware Update Error");
            EXPECT_EQ(boxes.back().text.substr(0, c.reason.size()), c.reason);
            EXPECT_EQ(rig.Text(IDC_RESULT), "Firmware update failed");
            EXPECT_FALSE(module.loader().completed());
            EXPECT_EQ(rig.settings.GetProfileInt("Settings", "ComPort", -1), -1);
        }
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(rig.Unusable(), std::vector<std::string>{});
        struct stat st {};
        // A non-zero lstat result means the page file no longer exists.
        EXPECT_NE(::lstat(rig.PagePath().c_str(), &st), 0) << "page file left behind";
        testing_support::HostStreamChecker checker(rig.Paged());
        EXPECT_EQ(checker.Check(rig.line.events()), std::vector<std::string>{});
        // The host's end marker may appear once after a success and never after a failure.
        EXPECT_EQ(checker.endMarkers(), c.reason.empty() ? 1 : 0);
    }
}

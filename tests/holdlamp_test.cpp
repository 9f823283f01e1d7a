// The HOLD button through the panel host: records, the install and kill
// sequences, the status word, the first-resolve delay, clicks and bitmaps.
#include <cstring>

#include "gauge_test_support.h"

using host::GaugeCallbackId;
using host::PanelHost;
using host::Rgb;
using test::address;
using test::services_during;
using test::words;

namespace {

// The gauge looks the first up to choose its look. A click reads the second and, if that is not 0,
// writes 1 to the third. The first name is a prefix of the other two, which matters when searching
// the log.
constexpr const char* status_name = "TARVELLO_FLY_HOLDING";
constexpr const char* possible_name = "TARVELLO_FLY_HOLDING_POSSIBLE";
constexpr const char* toggle_name = "TARVELLO_FLY_HOLDING_TOGGLE";

enum class Look { dark, dim, bright };

// Gives each test a host of its own with the module loaded but not started, so a test can either
// make the callbacks one by one or let start() and run_frames() make them.
class HoldLamp : public ::testing::Test {
  protected:
    void SetUp() override {
        h.load(GAUGE_HOLDLAMP);
        h.world().addon.enabled = false; // the tests play the add-on themselves
    }
    // A fault the host recorded fails the test even if its own checks passed. The message is
    // evaluated only on failure, so front() is not called on an empty list.
    void TearDown() override { EXPECT_TRUE(h.faults().empty()) << h.faults().front(); }

    // This cast and the next rely on the header being the first member of an element record, so a
    // pointer to the header is also a pointer to the element.
    StaticImageElement& root() { return *reinterpret_cast<StaticImageElement*>(h.root()); }
    IconElement& icon() { return *reinterpret_cast<IconElement*>(root().header.child_list[0]); }
    double icon_value() { return h.call_value_callback(icon().value_callback, &icon().variable); }
    size_t lookups_of(const std::string& name) {
        size_t n = 0;
        // Counts lookups whether or not they found the variable. The closing quote is part of the
        // match: without it, a search for TARVELLO_FLY_HOLDING would also count the POSSIBLE and
        // TOGGLE lookups.
        for (const auto& r : h.log().records())
            n += r.name == "lookup_named_variable" && r.result.find('"' + name + '"') == 0;
        return n;
    }
    MouseRect* mouse_rects() {
        // The rectangles are registered during install, so the gauge has to be started before
        // there is a pointer to return.
        h.start();
        return const_cast<MouseRect*>(h.registered_mouse_rects());
    }

    // What the panel shows, read off the drawn picture, the icon and its value.
    Look look() {
        // The hidden flag is tested before the value, because the icon's value is 0.0 for dark as
        // well as for dim.
        bool hidden = icon().header.image_flags & image_hidden;
        Look expected = hidden ? Look::dark : icon_value() == 1.0 ? Look::bright : Look::dim;
        const host::Bitmap& shown = h.bitmap(expected == Look::dark  ? 0x1000
                                             : expected == Look::dim ? 0x2000
                                                                     : 0x2003);
        // Stays inside the margin that in_margin describes and skips the bitmap's pure black
        // pixels, so only the button's own pixels are compared. A picture that disagrees with the
        // flag and the value fails here, though the look is still returned.
        for (int y = 1; y < 21; ++y)
            for (int x = 1; x < 36; ++x) {
                if (!shown.at(x, y).pure_black()) {
                    EXPECT_EQ(h.picture().at(x, y), shown.at(x, y)) << x << "," << y;
                }
            }
        return expected;
    }

    PanelHost h;
};

TEST_F(HoldLamp, RecordsHoldTheGaugesValues) {
    const GaugeHeader& g = h.header();
    EXPECT_EQ(g.header_version, 610u);
    EXPECT_STREQ(g.gauge_name, "Tarvo Fly Holding");
    EXPECT_EQ(g.host_parameter, 40u);
    EXPECT_EQ(g.reserved, 0u);
    EXPECT_EQ(words(g.host_area, 10), std::vector<uint32_t>(10, 0));
    EXPECT_EQ(g.root_cell[1], nullptr); // the root cell reads as a one-entry list
    EXPECT_EQ(h.linkage().linkage_code, 0x13u);
    EXPECT_EQ(h.linkage().gauge_headers[1], nullptr);

    const ElementHeader& r = root().header;
    EXPECT_EQ(r.element_type, element_static_image);
    EXPECT_EQ(r.resource_id, 0x1000u);
    EXPECT_EQ(r.image_flags, 0x5u);
    EXPECT_EQ(r.failure_list, nullptr);
    EXPECT_EQ(r.child_list[1], nullptr);

    const IconElement& i = icon();
    EXPECT_EQ(i.header.element_type, element_icon);
    EXPECT_EQ(i.header.resource_id, 0x2000u);
    // The high bit set here is gone once the icon is shown, when the flags read 0x7: the record
    // starts out hidden.
    EXPECT_EQ(i.header.image_flags, 0x40000007u);
    EXPECT_EQ(i.header.child_list, nullptr);
    EXPECT_EQ(i.header.gauge_header, &g);
    EXPECT_EQ(words(i.header.failure_list, 6), (std::vector<uint32_t>{1, 3, 0, 0, 0, 0}));
    EXPECT_EQ(words(&i.variable, 7), std::vector<uint32_t>(7, 0));
    EXPECT_EQ(i.image_count, 2u);
    EXPECT_EQ(words(i.host_area, 5), std::vector<uint32_t>(5, 0));
    EXPECT_EQ(words(i.host_area_tail, 5), std::vector<uint32_t>(5, 0));

    const MouseRect* m = mouse_rects();
    // The callback's address depends on where the module was loaded, so it is read from the record
    // and checked to lie inside the module.
    uint32_t click = address(reinterpret_cast<void*>(m[1].callback));
    EXPECT_TRUE(h.contains(reinterpret_cast<void*>(m[1].callback)));
    // Four records of eleven words. Only the second has a box and a callback; clicks at 1,1 and at
    // 35,21 both fall inside that box.
    EXPECT_EQ(words(m, 44),
              (std::vector<uint32_t>{1, 0, 0, 0,  0,  0xFFFFFFFF, 0, 0,          0, 0,     0, //
                                     2, 1, 1, 35, 21, 5,          0, 0x20000000, 0, click, 0, //
                                     3, 0, 0, 0,  0,  0xFFFFFFFF, 0, 0,          0, 0,     0, //
                                     0, 0, 0, 0,  0,  0xFFFFFFFF, 0, 0,          0, 0,     0}));
}

TEST_F(HoldLamp, InstallAndKillHandTheMouseRectanglesOver) {
    // The callbacks are made by hand instead of through start(), so that the services logged
    // during install can be captured on their own.
    h.call_module_init();
    h.call(GaugeCallbackId::query);
    auto install = services_during(h, [&] { h.call(GaugeCallbackId::install, 0x80000001); });
    ASSERT_EQ(test::names_of(install),
              (std::vector<std::string>{"install_element_list", "install_mouse_rects",
                                        "register_mouse_rects"}));
    // The address of the rectangles is not known beforehand. It is taken from one call, and the
    // later calls and the host's own record must agree with it.
    uint32_t first = install[1].args[0];
    uint32_t header = address(&h.header());
    EXPECT_EQ(install[0].args, (std::vector<uint32_t>{address(h.root()), 0x80000001}));
    // address() gives a plain number, so + 4 means four bytes past the start of the root's image
    // reference, which is its second 32-bit word.
    EXPECT_EQ(install[1].args,
              (std::vector<uint32_t>{first, header, address(root().image_reference) + 4}));
    EXPECT_EQ(install[2].args, (std::vector<uint32_t>{first, header}));
    EXPECT_EQ(address(h.registered_mouse_rects()), first);

    // The mouse rectangles are withdrawn before the element list is killed, the reverse of the
    // order at install.
    auto kill = services_during(h, [&] { h.call(GaugeCallbackId::kill); });
    ASSERT_EQ(test::names_of(kill),
              (std::vector<std::string>{"unregister_mouse_rects", "kill_element_list"}));
    EXPECT_EQ(kill[0].args, (std::vector<uint32_t>{first, header}));
    EXPECT_EQ(kill[1].args, (std::vector<uint32_t>{address(h.root())}));
    EXPECT_EQ(h.registered_mouse_rects(), nullptr);
}

// Bit 0 decides whether the letters show at all, so 0, 2 and 4 are dark. Bright needs the whole
// word to equal 3: 7 and 0xFFFFFFFF also have the two low bits set, yet they are dim.
TEST_F(HoldLamp, TheStatusWordPicksTheLook) {
    const struct {
        uint32_t status;
        Look look;
    } cases[] = {{3, Look::bright},       {1, Look::dim},  {5, Look::dim},  {7, Look::dim},
                 {0xFFFFFFFF, Look::dim}, {0, Look::dark}, {2, Look::dark}, {4, Look::dark}};
    h.world().named.publish(status_name, 0);
    h.run_frames(1); // resolves
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.status));
        *h.world().named.cell(status_name) = c.status;
        h.run_frames(1);
        EXPECT_EQ(look(), c.look);
        EXPECT_EQ(icon_value(), c.look == Look::bright ? 1.0 : 0.0);
    }
    EXPECT_EQ(lookups_of(status_name), 1u);
}

// The first three updates look the name up in vain. The fourth finds it but still draws dark
// letters, and the value first shows in the update after that.
TEST_F(HoldLamp, TheUpdateThatResolvesTheStatusStillShowsDarkLetters) {
    h.start();
    h.run_frames(3); // the add-on is absent: a lookup every update
    EXPECT_EQ(look(), Look::dark);
    EXPECT_EQ(lookups_of(status_name), 3u);
    h.world().named.publish(status_name, 3);
    h.run_frames(1);
    EXPECT_EQ(look(), Look::dark);
    EXPECT_EQ(lookups_of(status_name), 4u);
    h.run_frames(3);
    EXPECT_EQ(look(), Look::bright);
    EXPECT_EQ(lookups_of(status_name), 4u); // none once resolved
}

TEST_F(HoldLamp, GaugeInitializeMakesTheNextUpdateLookTheStatusUpAgain) {
    h.world().named.publish(status_name, 1);
    // One update to find the variable and one to show its value.
    h.run_frames(2);
    EXPECT_EQ(look(), Look::dim);
    h.call(GaugeCallbackId::initialize);
    // The letters are still shown at this point; it is the next update, the one that looks the
    // name up again, that hides them.
    EXPECT_EQ(icon().header.image_flags, 0x7u); // gauge_initialize leaves the flags alone
    h.run_frames(1);
    EXPECT_EQ(lookups_of(status_name), 2u);
    EXPECT_EQ(look(), Look::dark);
    h.run_frames(1);
    EXPECT_EQ(look(), Look::dim);
}

TEST_F(HoldLamp, TheIconFlagChangesOnlyItsHiddenBit) {
    h.world().named.publish(status_name, 3);
    h.run_frames(2);
    EXPECT_EQ(icon().header.image_flags, 0x7u);
    icon().header.image_flags |= 0x100; // a bit of the simulator's own
    // Starting from shown letters, the values hide them, hide them again, show them, keep them
    // shown and hide them. The repeated 0 would catch code that flips the bit instead of setting
    // it.
    for (uint32_t status : {0u, 0u, 1u, 3u, 2u}) {
        *h.world().named.cell(status_name) = status;
        h.run_frames(1);
        uint32_t hidden = status & 1 ? 0 : image_hidden;
        EXPECT_EQ(icon().header.image_flags, 0x107u | hidden) << status;
    }
}

// One click with its starting values and what it should leave behind. In toggle_after, nothing
// means that the click must not bring the variable into being.
struct ClickCase {
    const char* what;
    std::optional<uint32_t> possible; // nothing: not published
    std::optional<uint32_t> toggle;
    bool toggle_looked_up;
    std::optional<uint32_t> toggle_after;
};

TEST_F(HoldLamp, AClickSendsARequestOnlyWhileAHoldingIsPossible) {
    // Any POSSIBLE other than 0 allows the request, and the request stores 1 whatever was there: a
    // TOGGLE of 7 becomes 1, not 8 or 0.
    const ClickCase cases[] = {
        {"POSSIBLE absent", {}, 0u, false, 0u},
        {"POSSIBLE 0", 0u, 0u, false, 0u},
        {"POSSIBLE 1", 1u, 0u, true, 1u},
        {"POSSIBLE all ones, TOGGLE 7", 0xFFFFFFFFu, 7u, true, 1u},
        {"TOGGLE absent", 1u, {}, true, {}},
    };
    h.start();
    h.run_frames(1); // the add-on's status stays absent: dark letters
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.what));
        // Both variables are set or withdrawn in each case, so nothing carries over from the case
        // before.
        for (auto [name, value] : {std::pair{possible_name, c.possible}, {toggle_name, c.toggle}})
            value ? h.world().named.publish(name, *value) : h.world().named.withdraw(name);
        // The log grows through the whole test, so each case compares the count before its click
        // with the count after.
        size_t toggles_before = lookups_of(toggle_name);
        // The callback returns 1 even when no request was sent, so the return value does not tell
        // whether the click had an effect.
        EXPECT_EQ(h.click(18, 11), 1);
        EXPECT_EQ(lookups_of(toggle_name) - toggles_before, c.toggle_looked_up ? 1u : 0u);
        EXPECT_EQ(h.world().named.value(toggle_name), c.toggle_after);
    }
    EXPECT_EQ(look(), Look::dark);
}

// The two clicks land on opposite corners of the box. Each looks both names up afresh, unlike the
// status, which is kept once found. The value stays 1 because a click stores 1 rather than adding
// or flipping.
TEST_F(HoldLamp, TwoClicksWithoutAResetLeaveTheRequestAtOne) {
    h.world().named.publish(possible_name, 1);
    h.world().named.publish(toggle_name, 0);
    EXPECT_EQ(h.click(1, 1), 1);
    EXPECT_EQ(h.click(35, 21), 1);
    EXPECT_EQ(h.world().named.value(toggle_name), 1u);
    EXPECT_EQ(lookups_of(possible_name), 2u);
    EXPECT_EQ(lookups_of(toggle_name), 2u);
}

TEST_F(HoldLamp, TheAddOnTogglesTheHoldingOnRequest) {
    h.world().addon.enabled = true;
    h.world().named.publish(status_name, 1);
    h.world().named.publish(possible_name, 1);
    h.world().named.publish(toggle_name, 0);
    h.run_frames(2);
    EXPECT_EQ(look(), Look::dim);
    // The click only stores 1 in TOGGLE. The add-on answers it in the next frame by clearing
    // TOGGLE and changing the status, which the same update then shows.
    h.click(18, 11);
    h.run_frames(1); // the add-on takes the request before this update
    EXPECT_EQ(look(), Look::bright);
    EXPECT_EQ(h.world().named.value(toggle_name), 0u);
    h.click(18, 11);
    h.run_frames(1);
    EXPECT_EQ(look(), Look::dim);
}

TEST_F(HoldLamp, AClickOutsideTheChildBoxCallsNothing) {
    h.world().named.publish(possible_name, 1);
    h.world().named.publish(toggle_name, 0);
    // Points just past each side of the box and past three of its corners. No value means that no
    // callback ran, which differs from a callback that returned 1.
    for (auto [x, y] : {std::pair{0, 0}, {36, 11}, {18, 0}, {18, 22}, {0, 21}, {36, 22}})
        EXPECT_EQ(h.click(x, y), std::nullopt) << x << "," << y;
    EXPECT_EQ(h.log().count("mouse callback"), 0u);
    EXPECT_EQ(lookups_of(possible_name), 0u);
    EXPECT_EQ(h.world().named.value(toggle_name), 0u);
}

TEST_F(HoldLamp, CallbacksReturnTheirConstantsForANullPosition) {
    MouseRect* m = mouse_rects();
    h.world().named.publish(possible_name, 1);
    for (uint32_t flags : {0u, 0x20000000u, 0xFFFFFFFFu})
        EXPECT_EQ(h.call_mouse_callback(m[1].callback, nullptr, flags), 1);
    EXPECT_EQ(h.call_value_callback(icon().value_callback, nullptr), 0.0);
    // The null position is tried again with the variable found and the letters showing, in case
    // the callback takes another path then.
    h.world().named.publish(status_name, 5);
    h.run_frames(2);
    EXPECT_EQ(h.call_value_callback(icon().value_callback, nullptr), 0.0);
}

// The pixels around the button: the top row, the two bottom rows, the outer columns and the four
// rounded corners. In a picture of 37 x 23 that is 37 + 74 + 40 + 4 = 155, the count checked
// below.
bool in_margin(int x, int y) {
    return y == 0 || y >= 21 || x == 0 || x == 36 || ((x == 1 || x == 35) && (y == 1 || y == 20));
}

TEST_F(HoldLamp, BitmapsAreThreeLooksOfOneButton) {
    const host::Bitmap* looks[] = {&h.bitmap(0x1000), &h.bitmap(0x2000), &h.bitmap(0x2003)};
    for (const host::Bitmap* b : looks) {
        EXPECT_EQ(b->width, 37);
        EXPECT_EQ(b->height, 23);
        // A 40-byte header, 256 palette entries of 4 bytes and 920 bytes of pixels: 40 + 1024 +
        // 920 = 1984. Each row of 37 pixels is padded to 40 bytes, because bitmap rows end on a
        // multiple of four.
        EXPECT_EQ(b->resource_size, 1984u);
        EXPECT_EQ(b->info.biSizeImage, 40u * 23);
        EXPECT_EQ(b->info.biClrUsed, 256u);
        EXPECT_EQ(b->info.biClrImportant, 256u);
        EXPECT_TRUE(b->palette[0].pure_black());
        int margin = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                // Black is checked both as a colour and as palette index 0, so a button pixel that
                // used another black entry would be caught.
                EXPECT_EQ(b->at(x, y).pure_black(), in_margin(x, y)) << x << "," << y;
                EXPECT_EQ(b->index_at(x, y) == 0, in_margin(x, y)) << x << "," << y;
                margin += in_margin(x, y);
            }
        EXPECT_EQ(margin, 155);
    }
    EXPECT_NE(looks[0]->palette, looks[1]->palette);
    EXPECT_NE(looks[1]->palette, looks[2]->palette);
    EXPECT_NE(looks[0]->palette, looks[2]->palette);

    // Outside the legend and its soft edges the three are the same button.
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            if (y < 5 || y > 16 || x < 4 || x > 34) {
                for (const host::Bitmap* b : looks)
                    EXPECT_EQ(b->at(x, y), looks[0]->at(x, y)) << x << "," << y;
            }

    // Stroke pixels of H, O, L and D in each tone.
    const struct {
        const host::Bitmap* bmp;
        int low, high;
    } tones[] = {{looks[0], 30, 71}, {looks[1], 159, 174}, {looks[2], 219, 253}};
    // The three ranges do not overlap, so a stroke pixel taken from the wrong look fails in each
    // channel.
    for (const auto& t : tones)
        for (auto [x, y] : {std::pair{6, 7}, {10, 14}, {8, 10}, {13, 10}, {21, 14}, {27, 7}})
            for (uint8_t channel : {t.bmp->at(x, y).r, t.bmp->at(x, y).g, t.bmp->at(x, y).b})
                EXPECT_TRUE(channel >= t.low && channel <= t.high)
                    << x << "," << y << ": " << t.bmp->at(x, y);
    // The face between the letters stays blue-grey; the bright look glows on it.
    EXPECT_EQ(looks[0]->at(12, 16), looks[1]->at(12, 16));
    EXPECT_GT(looks[2]->at(11, 10).r, looks[1]->at(11, 10).r);
}

TEST_F(HoldLamp, ResourcesAreUsEnglishWithTheVersionOfTheGauge) {
    // The sets must be equal, so an extra resource fails the test as surely as a missing one. Type
    // #2 is a bitmap and #16 a version resource.
    std::set<test::ResourceKey> expected = {
        {"#2", 0x1000, 0x0409}, {"#2", 0x2000, 0x0409}, {"#2", 0x2003, 0x0409}, {"#16", 1, 0x0409}};
    EXPECT_EQ(test::list_resources(h.module()), expected);
    // The high word is the major version and the low word the minor: 0x00010000 is 1.0.
    test::expect_version_resource(GAUGE_HOLDLAMP, 0x00010000, "040904B0",
                                  {{"FileDescription", "Flight Simulator 98 Gauge"},
                                   {"FileVersion", "1.0.0"},
                                   {"ProductVersion", "1.0.0"}});
}

// Runs the trace command without the fixture, so the add-on is not switched off here: TOGGLE is
// written as 1 but reads 0 at the end. The status is not named, so it is looked up again at every
// update, three times in all.
TEST(HoldLampTrace, ShowsTheLookupsAndTheClick) {
    std::ostringstream out, err;
    int rc =
        host::run_panelhost({"trace", GAUGE_HOLDLAMP, "--named", std::string(possible_name) + "=1",
                             "--named", std::string(toggle_name) + "=0", "--click", "18,11"},
                            out, err);
    ASSERT_EQ(rc, 0) << err.str();
    std::string trace = out.str();
    // Each piece is searched for on its own, so the order of the pieces is not checked; only the
    // last one, which spans several lines, fixes an order.
    for (const char* line : {"install_mouse_rects(", "register_mouse_rects(", "# click at 18,11",
                             "\"TARVELLO_FLY_HOLDING_POSSIBLE\" found",
                             "\"TARVELLO_FLY_HOLDING_TOGGLE\" found", ", 0x20000000) -> 1",
                             "\"TARVELLO_FLY_HOLDING\" not published", "unregister_mouse_rects(",
                             "\n  # wrote TARVELLO_FLY_HOLDING_TOGGLE = 1 (was 0)\n",
                             "\nnamed variables:\n  TARVELLO_FLY_HOLDING_POSSIBLE: looked up 1 time, "
                             "found, not written, now 1\n  TARVELLO_FLY_HOLDING_TOGGLE: looked up "
                             "1 time, found, written by 1 of the gauge's calls, now 0\n  "
                             "TARVELLO_FLY_HOLDING: looked up 3 times, not published at the last "
                             "lookup\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

} // namespace

// The climb tape through the panel host: records, callbacks, values, bitmaps.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "gauge_test_support.h"

using host::GaugeCallbackId;
using host::PanelHost;
using host::Rgb;
using test::address;
using test::services_during;

namespace {

// GoogleTest builds a new fixture for each test, so a change one test makes to the import table,
// the world or the services table is not carried into the next. SetUp only loads the module; tests
// that need a started gauge call start() themselves.
class ClimbTape : public ::testing::Test {
  protected:
    void SetUp() override { h.load(GAUGE_CLIMBTAPE); }
    StaticImageElement& root() { return *reinterpret_cast<StaticImageElement*>(h.root()); }
    // Follows child_list without a null check, so the list must be known to exist first; the
    // records test asserts that before it calls this.
    MovingImageElement& tape() {
        return *reinterpret_cast<MovingImageElement*>(root().header.child_list[0]);
    }
    // The callback gets its number from the fourth member, which lies at byte 12 of the variable.
    // The id 65 is the one the tape's own y axis record carries.
    double y_value(double v) {
        ModuleVariable variable{65, nullptr, 0, v, 0.0};
        return h.call_value_callback(tape().y_axis.value_callback, &variable);
    }
    double x_value(double v) {
        ModuleVariable variable{0, nullptr, 0, v, 0.0};
        return h.call_value_callback(tape().x_axis.value_callback, &variable);
    }
    PanelHost h;
};

// Compares doubles by representation: 0.0 and -0.0 count as different, and a NaN equals itself
// when the payload matches. Plain == would get both the other way round.
uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST_F(ClimbTape, RecordsHoldTheGaugesValues) {
    const ModuleLinkage& l = h.linkage();
    EXPECT_EQ(l.linkage_code, 0x13u);
    EXPECT_EQ(l.gauge_headers[0], &h.header());
    EXPECT_EQ(l.gauge_headers[1], nullptr);
    EXPECT_NE(l.module_init, nullptr);
    EXPECT_NE(l.module_deinit, nullptr);
    // The OR is zero only when all three words are zero.
    EXPECT_EQ(l.reserved[0] | l.reserved[1] | l.reserved[2], 0u);
    EXPECT_EQ(h.import_table()[0].code, 0x0Fu);
    EXPECT_EQ(h.import_table()[1].code, 0u);
    EXPECT_EQ(h.import_table()[1].table, nullptr);

    const GaugeHeader& g = h.header();
    EXPECT_EQ(g.header_version, 610u);
    EXPECT_STREQ(g.gauge_name, "climbtape");
    EXPECT_EQ(g.host_parameter, 57u);
    EXPECT_EQ(g.reserved, 0u);
    for (uint32_t w : g.host_area)
        EXPECT_EQ(w, 0u);

    const ElementHeader& r = root().header;
    EXPECT_EQ(r.element_type, element_static_image);
    EXPECT_EQ(r.resource_id, 0x1000u);
    EXPECT_EQ(r.image_flags, 0x3u);
    EXPECT_EQ(r.failure_list, nullptr);
    EXPECT_EQ(r.gauge_header, &g);
    EXPECT_EQ(root().image_reference, nullptr); // not yet installed
    // ASSERT rather than EXPECT, because the next line and tape() read through this pointer and a
    // null one would crash the test.
    ASSERT_NE(r.child_list, nullptr);
    EXPECT_EQ(r.child_list[1], nullptr);

    const MovingImageElement& t = tape();
    EXPECT_EQ(t.header.element_type, element_moving_image);
    EXPECT_EQ(t.header.resource_id, 0x2000u);
    EXPECT_EQ(t.header.image_flags, 0x7u);
    EXPECT_EQ(t.header.gauge_header, &g);
    EXPECT_EQ(t.header.child_list, nullptr);
    // The list is compared as six raw 32-bit words, so the zeros after 1 and 3 are checked as
    // well.
    const uint32_t* failures = reinterpret_cast<const uint32_t*>(t.header.failure_list);
    EXPECT_EQ(std::vector<uint32_t>(failures, failures + 6),
              (std::vector<uint32_t>{1, 3, 0, 0, 0, 0}));
    EXPECT_EQ(t.x_axis.variable.variable_id, 0u);
    EXPECT_EQ(t.y_axis.variable.variable_id, 65u);
    EXPECT_EQ(t.x_axis.first_bound, 0.0);
    EXPECT_EQ(t.x_axis.second_bound, 41.0);
    // The first bound is the larger one: this axis runs downward from 6000 to -6000. The
    // callback's own clamp at 2800 either way stays well inside it.
    EXPECT_EQ(t.y_axis.first_bound, 6000.0);
    EXPECT_EQ(t.y_axis.second_bound, -6000.0);
    // The nine header words a module leaves to the simulator, in both elements.
    for (const ElementHeader* e : {&r, &t.header})
        for (int32_t w :
             {e->position_x, e->position_y, e->previous_position_x, e->previous_position_y,
              e->offset_x, e->offset_y, int32_t(address(e->previous_element)),
              int32_t(e->special_instrumentation_flags), int32_t(e->reserved)})
            EXPECT_EQ(w, 0);
}

struct CallbackCase {
    GaugeCallbackId callback;
    const char* service;
};

TEST_F(ClimbTape, EachCallbackMakesExactlyOneServiceCallWithTheRoot) {
    const CallbackCase cases[] = {
        {GaugeCallbackId::query, "query_element_list"},
        {GaugeCallbackId::install, "install_element_list"},
        {GaugeCallbackId::initialize, "initialize_element_list"},
        {GaugeCallbackId::update, "update_element_list"},
        {GaugeCallbackId::generate, "generate_element_list"},
        {GaugeCallbackId::draw, "plot_element_list"},
        {GaugeCallbackId::kill, "kill_element_list"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, host::gauge_callback_name(c.callback)));
        auto calls = services_during(h, [&] { h.call(c.callback, 0); });
        // Stops here unless there is exactly one call, since calls[0] is read next.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, c.service);
        EXPECT_EQ(calls[0].args[0], address(h.root()));
    }
    EXPECT_TRUE(h.faults().empty()) << h.faults().front();
}

TEST_F(ClimbTape, InstallAndGenerateValuesReachTheServicesBitForBit) {
    for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        auto install = services_during(h, [&] { h.call(GaugeCallbackId::install, value); });
        auto generate = services_during(h, [&] { h.call(GaugeCallbackId::generate, value); });
        ASSERT_EQ(install.size(), 1u);
        ASSERT_EQ(generate.size(), 1u);
        // Comparing the whole vector fixes the number of arguments and their order too: the root
        // first, then the value unchanged, with the top bit set or clear.
        EXPECT_EQ(install[0].args, (std::vector<uint32_t>{address(h.root()), value}));
        EXPECT_EQ(generate[0].args, (std::vector<uint32_t>{address(h.root()), value}));
    }
}

TEST_F(ClimbTape, ANewServicesTableTakesTheNextCall) {
    h.start();
    const void* before = h.services_table();
    h.replace_services_table();
    EXPECT_NE(h.services_table(), before);
    EXPECT_EQ(h.import_table()[0].table, h.services_table());
    // The old table now traps: a module that kept its address would fault here.
    h.run_frames(2);
    // Replaced once more before stop(), so that whatever the module calls while stopping must also
    // fetch the table's address afresh. The count of 2 below comes from the two frames run on the
    // previous table.
    h.replace_services_table();
    h.stop();
    EXPECT_TRUE(h.faults().empty()) << h.faults().front();
    EXPECT_EQ(h.log().count("update_element_list"), 2u);
}

TEST_F(ClimbTape, OnlyTheTableOfImportEntryZeroIsRead) {
    h.start();
    ImportEntry* imports = h.import_table();
    imports[0].code = 0xFFFFFFFF;
    // The address 0x10 is not mapped, so any call through the second entry would fault. Both
    // entries keep their odd values through stop() and are put back only afterwards, before the
    // fixture tears the host down.
    imports[1] = {0xDEADBEEF, reinterpret_cast<PanelServices*>(uintptr_t(0x10))};
    h.run_frames(3);
    h.stop();
    imports[0].code = 0x0F;
    imports[1] = {0, nullptr};
    EXPECT_TRUE(h.faults().empty()) << h.faults().front();
    EXPECT_EQ(h.log().count("update_element_list"), 3u);
}

// The algorithm in strict 64-bit arithmetic (the tests are built for SSE2).
double expected_tape_y(double v) {
    // Two separate products, each rounded to a double; folding them into one constant could change
    // the last bit. For 1000: 375, then 1230.315, then -1230.315.
    double y = -((v * 0.375) * 3.28084);
    if (y > 2800.0)
        y = 2800.0;
    // A NaN fails the comparison with 2800 above and would fail this one too, so it needs its own
    // test to end at -2800.
    if (y < -2800.0 || std::isnan(y))
        y = -2800.0;
    return y;
}

// Each case is checked twice: bit for bit against expected_tape_y, and loosely against a written
// number, so an error in the helper itself would show. The limit falls between 2275 (853.125 *
// 3.28084 = 2798.97) and 2276 (2800.20, clamped).
TEST_F(ClimbTape, TapeYValueScalesNegatesAndClamps) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double v;
        double about;
    } cases[] = {
        {0.0, 0.0},         {1000.0, -1230.315}, {-2000.0, 2460.63},   {3000.0, -2800.0},
        {-3000.0, 2800.0},  {nan, -2800.0},      {inf, -2800.0},       {-inf, 2800.0},
        {2275.0, -2798.97}, {-2275.0, 2798.97},  {2276.0, -2800.0},    {0.1, -0.1230315},
        {1e300, -2800.0},   {-1e300, 2800.0},    {123.456, -151.8897}, {-0.0, 0.0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.v));
        double y = y_value(c.v);
        EXPECT_EQ(bits(y), bits(expected_tape_y(c.v))) << y;
        EXPECT_NEAR(y, c.about, 0.01);
    }
    EXPECT_TRUE(h.faults().empty());
}

// x87 control words: precision control in bits 8-9, rounding in 10-11, all
// exceptions masked.
constexpr uint16_t x87_24_bit = 0x007F, x87_53_bit = 0x027F, x87_64_bit = 0x037F;
// In order: to nearest, down, up, toward zero.
constexpr uint16_t rounding_controls[] = {0x0000, 0x0400, 0x0800, 0x0C00};

uint16_t x87_control_word() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_x87_control_word(uint16_t cw) {
    asm volatile("fldcw %0" ::"m"(cw));
}

// The routine called as the simulator would, under the caller's control word,
// which the routine must leave as it found it.
double y_value_under(const void* routine, double v, uint16_t cw, uint16_t& left) {
    ModuleVariable variable{65, nullptr, 0, v, 0.0};
    // The test's own control word is saved and put back around the call, so the chosen one does
    // not leak into later code. What the routine left must be read before that, or the result
    // would just be the word restored here.
    uint16_t mine = x87_control_word();
    set_x87_control_word(cw);
    auto outcome = host::call_module_routine(routine, {test::address(&variable)}, true, "y");
    left = x87_control_word();
    set_x87_control_word(mine);
    return outcome.f64;
}

// Sixteen speeds under twelve control words. The expected values come from SSE2 arithmetic, which
// ignores the x87 control word. Three times the smallest subnormal shows why each product must
// round by itself: 3 * 0.375 = 1.125 units rounds to 1, then 3.28 rounds to 3, while a single
// rounding at the end would turn 3.69 into 4.
TEST_F(ClimbTape, TapeYValueIsIeeeDoubleArithmeticUnderEveryControlWord) {
    // Where 64-bit precision rounds twice, where 24-bit keeps a float, and
    // where the product is subnormal.
    const double cases[] = {912.500650341965,
                            1000.0,
                            -2000.0,
                            0.1,
                            123.456,
                            2275.8,
                            4.9406564584124654e-324,
                            -4.9406564584124654e-324,
                            1e-310,
                            -2.5e-308,
                            0x1p-1022,
                            0x1.8p-1021,
                            0x1.fffffffffffffp-1020,
                            3 * 0x1p-1074,
                            0x1.0000000000001p-1040,
                            std::numeric_limits<double>::denorm_min() * 12345};
    const void* routine = reinterpret_cast<void*>(tape().y_axis.value_callback);
    for (uint16_t precision : {x87_24_bit, x87_53_bit, x87_64_bit})
        for (uint16_t rounding : rounding_controls) {
            // The two fields do not overlap, so OR joins them: 0x027F with 0x0400 gives 0x067F.
            uint16_t cw = precision | rounding;
            for (size_t i = 0; i < std::size(cases); ++i) {
                SCOPED_TRACE(test::row(i, cases[i]) + " under control word " + std::to_string(cw));
                uint16_t left = 0;
                double y = y_value_under(routine, cases[i], cw, left);
                EXPECT_EQ(bits(y), bits(expected_tape_y(cases[i])))
                    << y << " is not " << expected_tape_y(cases[i]);
                EXPECT_EQ(left, cw) << "the caller's control word was not left as it was";
            }
        }
    // Written results, independent of expected_tape_y, for the two speeds where 64-bit and 24-bit
    // precision would otherwise show.
    uint16_t left = 0;
    EXPECT_EQ(y_value_under(routine, 912.500650341965, x87_64_bit, left), -1122.6632376254745);
    EXPECT_EQ(y_value_under(routine, 1000.0, x87_24_bit, left), -1230.315);
}

TEST_F(ClimbTape, TapeYValueSweepMatchesIeeeDoubleArithmetic) {
    // Vertical speeds of every scale, a third of them subnormal.
    std::mt19937_64 random(20261218);
    std::uniform_int_distribution<uint64_t> any_bits;
    std::uniform_real_distribution<double> speed(-3000.0, 3000.0);
    const void* routine = reinterpret_cast<void*>(tape().y_axis.value_callback);
    // Rounding stays at nearest here; the test above covers the other modes. The generator is not
    // reseeded, so each control word meets different values, but the fixed seed makes every run
    // repeat them.
    for (uint16_t cw : {x87_24_bit, x87_53_bit, x87_64_bit}) {
        int wrong = 0;
        double first_wrong = 0;
        for (int i = 0; i < 60000; ++i) {
            double v;
            uint64_t b = any_bits(random);
            // The thirds are: exponent bits cleared with sign and fraction kept, ordinary speeds
            // within 3000 either way, and raw bit patterns, which may also be infinities or NaNs.
            if (i % 3 == 0)
                b &= 0x800FFFFFFFFFFFFFull; // subnormal, or zero
            std::memcpy(&v, &b, 8);
            if (i % 3 == 1)
                v = speed(random);
            uint16_t left = 0;
            // The increment runs only on a mismatch, because of the &&, so first_wrong keeps the
            // first failing speed and a broken routine gives one message instead of thousands.
            if (bits(y_value_under(routine, v, cw, left)) != bits(expected_tape_y(v)) &&
                wrong++ == 0)
                first_wrong = v;
        }
        EXPECT_EQ(wrong, 0) << "under control word " << cw << ", first at v = " << first_wrong;
    }
}

TEST_F(ClimbTape, TapeXValuePassesEveryValueThrough) {
    // Values far beyond the axis's bound of 41 show that this callback does not clamp.
    for (double v : {0.0, 41.0, -7.25, 1e308, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(bits(x_value(v)), bits(v));
    EXPECT_TRUE(std::isnan(x_value(std::numeric_limits<double>::quiet_NaN())));
}

// Rows of the 60-row strip that show the tick's green at a vertical speed.
std::vector<int> tick_rows(PanelHost& h) {
    std::vector<int> rows;
    const host::Frame& f = h.picture();
    for (int y = 0; y < f.height; ++y) {
        bool green = true;
        // The tick covers columns 1 to 4 only. Column 0 must keep the strip's grey in every row,
        // which the check below enforces even on the tick's own row.
        for (int x = 1; x < 5; ++x)
            green = green && f.at(x, y) == Rgb{0, 255, 0};
        if (green)
            rows.push_back(y);
        EXPECT_EQ(f.at(0, y), (Rgb{40, 40, 40})) << "column 0, row " << y;
    }
    return rows;
}

// The rows fit 100 units to a row, counted from row 29: 1000 gives -1230.315, 12 rows up to 17,
// and 3000 is clamped to -2800, 28 rows up to 1. That is why 5000 lands on the same row.
TEST_F(ClimbTape, TheTickSitsOnTheCrossBarAtZeroAndClimbsWithTheSpeed) {
    const struct {
        double speed;
        int row;
    } cases[] = {{0.0, 29}, {1000.0, 17}, {-1000.0, 41}, {3000.0, 1}, {-3000.0, 57}, {5000.0, 1}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.speed));
        h.world().vertical_speed = c.speed;
        h.run_frames(1);
        // Equality with a one-element vector also fails if the tick of the previous case is still
        // in the picture.
        EXPECT_EQ(tick_rows(h), std::vector<int>{c.row});
    }
}

TEST_F(ClimbTape, BitmapsAreAsDrawn) {
    const host::Bitmap& strip = h.bitmap(0x1000);
    const host::Bitmap& tape = h.bitmap(0x2000);
    std::string error;
    auto frame = host::load_bitmap_resource(h.module(), 0x2003, error);
    ASSERT_TRUE(frame) << error;
    const struct {
        const host::Bitmap* bmp;
        int width, height;
        uint32_t resource_size;
    } sizes[] = {{&strip, 5, 60, 1544}, {&tape, 5, 180, 2504}, {&*frame, 5, 60, 1544}};
    for (const auto& s : sizes) {
        const BITMAPINFOHEADER& i = s.bmp->info;
        EXPECT_EQ(i.biSize, 40u);
        EXPECT_EQ(i.biWidth, s.width);
        EXPECT_EQ(i.biHeight, s.height);
        EXPECT_EQ(i.biPlanes, 1);
        EXPECT_EQ(i.biBitCount, 8);
        EXPECT_EQ(i.biCompression, 0u);
        // Rows of five one-byte pixels are padded to a multiple of four, hence 8. The resource
        // size follows: 40 for the header, 1024 for the palette and 8 * 60 = 480 make 1544.
        EXPECT_EQ(i.biSizeImage, 8u * s.height);
        EXPECT_EQ(i.biClrUsed, 256u);
        EXPECT_EQ(i.biClrImportant, 256u);
        EXPECT_EQ(s.bmp->resource_size, s.resource_size);
        EXPECT_TRUE(s.bmp->palette[0].pure_black());
        // Pure black may appear only through index 0, which is why the frame's dark pixels are
        // 1,1,1 and not 0,0,0.
        for (uint8_t index : s.bmp->indices)
            EXPECT_TRUE(index == 0 || !s.bmp->palette[index].pure_black());
    }
    EXPECT_EQ(strip.palette, tape.palette);

    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(strip.at(x, y), (Rgb{40, 40, 40}));
            bool green = x == 0 || x == 4 || y == 0 || y == 29 || y == 41 || y == 59;
            EXPECT_EQ(frame->at(x, y), (green ? Rgb{40, 193, 6} : Rgb{1, 1, 1})) << x << "," << y;
        }
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 5; ++x) {
            // With the tick resting on row 29 of the 60-row strip at zero speed, tape row 60 is
            // then the top row in view.
            bool tick = y == 89 && x >= 1;
            EXPECT_EQ(tape.index_at(x, y) == 0, !tick);
            EXPECT_EQ(tape.at(x, y), (tick ? Rgb{0, 255, 0} : Rgb{0, 0, 0}));
        }
}

TEST_F(ClimbTape, ResourcesAreUsEnglishWithTheVersionOfTheGauge) {
    std::set<test::ResourceKey> expected = {
        {"#2", 0x1000, 0x0409}, {"#2", 0x2000, 0x0409}, {"#2", 0x2003, 0x0409}, {"#16", 1, 0x0409}};
    // Set equality, so an extra resource fails as surely as a missing one.
    EXPECT_EQ(test::list_resources(h.module()), expected);

    test::expect_version_resource(GAUGE_CLIMBTAPE, 0x00000009, "040904B0",
                                  {{"FileDescription", "Flight Simulator 98 Gauge"},
                                   {"FileVersion", "0.9.0"},
                                   {"ProductVersion", "0.9.0"},
                                   {"ProductName", "climbtape"}});
}

// Without the fixture's host: one host at a time holds a module.
TEST(ClimbTapeTrace, ShowsTheWholeDrive) {
    std::ostringstream out, err;
    int rc = host::run_panelhost({"trace", GAUGE_CLIMBTAPE, "--vertical-speed", "1000"}, out, err);
    EXPECT_EQ(rc, 0) << err.str();
    std::string trace = out.str();
    // Each piece is searched for on its own, so their order in the trace is not checked. The
    // service names stop at the parenthesis because the addresses after it can vary.
    for (const char* line :
         {"module_init()\n", "gauge_install(0x00000000)\n", "  install_element_list(",
          "-> -1230.315", "gauge_kill()\n", "  kill_element_list(", "module_deinit()\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

} // namespace

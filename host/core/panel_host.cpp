/*
 * Drives one gauge of a loaded module through its life: loading fills in the records, start runs
 * the first callbacks, run_frames and click start the gauge themselves if needed, and stop ends
 * it. Hosts that load beside each other share one module instance and its count of started gauges,
 * which decides when the module-wide init and deinit run. Faults only gather in a list while
 * callbacks run; the end of a start, frame, click or stop throws the first of them.
 */
#include "core/panel_host.h"
#include "common/names.h"

#include "common/worker_channel.h"
#include "module/pe_file.h"
#include "services/direct_sound_trace.h"

namespace host {

// A module instance and the hosts of its gauges that have started.
struct PanelHost::SharedModule {
    std::unique_ptr<ModuleImage> image;
    // Going from 0 to 1 runs module_init, and from 1 to 0 in stop runs module_deinit.
    int gauges_started = 0;
};

PanelHost::PanelHost(SimulatedWorld& world) : world_(world) {
    guard_module_calls();
}

// The world can be bound here because own_world_ is declared before world_ and so is constructed
// first.
PanelHost::PanelHost() : own_world_(std::make_unique<SimulatedWorld>()), world_(*own_world_) {
    guard_module_calls();
}

// Gives back this host's place in the count without calling into the module. With two gauges
// started, destroying one leaves 1, so the other's stop still reaches 0 and runs module_deinit.
PanelHost::~PanelHost() {
    stop_tracing_direct_sound(*this);
    if (started_)
        --module_->gauges_started; // a gauge that faulted is not stopped
}

void PanelHost::load(const std::string& path, const std::string& gauge_name) {
    set_worker_step("loading " + path);
    // Kept in a local until the records have been read, so a file or gauge that is refused leaves
    // the previous module and records in place.
    auto loaded = std::make_shared<SharedModule>();
    loaded->image = std::make_unique<ModuleImage>(read_pe_file(path));
    records_ = read_gauge_records(*loaded->image, gauge_name);
    module_ = std::move(loaded);
    log_.set_module(image().base(), image().size());
    trace_direct_sound(image(), *this);
    // Applies a choice made before loading. The qualifier is needed because the member of the same
    // name hides the free function.
    host::silence_direct_sound(*this, silenced_);
    // The module reaches the services through this entry, so it must be filled before the first
    // callback runs.
    records_.import_table[0].table = tables_.live();
}

void PanelHost::load_beside(const PanelHost& loaded, const std::string& gauge_name) {
    set_worker_step("loading gauge \"" + gauge_name + "\" beside \"" + loaded.records_.gauge_name +
                    "\"");
    records_ = read_gauge_records(loaded.image(), gauge_name);
    module_ = loaded.module_;
    log_.set_module(image().base(), image().size());
    // The module's ImportTable holds `loaded`'s table, whose entries serve
    // whichever host is calling.
}

// Needs a loaded module, unlike module() and contains(), which also answer without one.
const ModuleImage& PanelHost::image() const {
    return *module_->image;
}

HMODULE PanelHost::module() const {
    return module_ ? module_->image->handle() : nullptr;
}

void PanelHost::silence_direct_sound(bool silenced) {
    silenced_ = silenced;
    if (module_)
        host::silence_direct_sound(*this, silenced);
}

bool PanelHost::contains(const void* address, size_t size) const {
    return module_ && module_->image->readable(address, size);
}

void PanelHost::step(const std::string& what) const {
    set_worker_step("gauge \"" + records_.gauge_name + "\": " + what);
}

void PanelHost::start(uint32_t install_value) {
    step("starting");
    // The test sees the count before the increment: the first host finds 0 and runs module_init, a
    // second finds 1 and skips it.
    if (module_->gauges_started++ == 0)
        call_module_init();
    call(GaugeCallbackId::query);
    call(GaugeCallbackId::install, install_value);
    call(GaugeCallbackId::initialize);
    // Set before faults are thrown, so a host whose start faulted still gives back its count
    // later.
    started_ = true;
    throw_if_faults();
}

void PanelHost::run_frames(int count, uint32_t generate_value) {
    if (!started_)
        start();
    step("frames");
    for (int i = 0; i < count; ++i) {
        // The world moves on before each frame, the first included, so the callbacks see its new
        // state.
        if (auto happened = world_.between_frames())
            note(*happened);
        call(GaugeCallbackId::update);
        call(GaugeCallbackId::generate, generate_value);
        call(GaugeCallbackId::draw);
        // Checked once a frame: a fault in update still lets generate and draw run, but no further
        // frame.
        throw_if_faults();
    }
}

void PanelHost::stop() {
    if (!started_)
        return;
    step("stopping");
    call(GaugeCallbackId::kill);
    if (--module_->gauges_started == 0)
        call_module_deinit();
    // Cleared before faults are thrown; otherwise the destructor would lower the count a second
    // time.
    started_ = false;
    throw_if_faults();
}

std::optional<int32_t> PanelHost::click(int x, int y) {
    if (!started_)
        start();
    // A click area may reach past the picture, and takes clicks there too.
    const MouseRect* area = area_at(mouse_.areas(), x, y);
    // For a 100 x 80 picture the last point inside is 99,79; a point at 100,79 is accepted only if
    // a click area holds it.
    if (!area && (x < 0 || y < 0 || x >= gauge_width() || y >= gauge_height()))
        throw bad_input("point " + std::to_string(x) + "," + std::to_string(y) +
                        " is outside the gauge picture (" + std::to_string(gauge_width()) + " x " +
                        std::to_string(gauge_height()) + ") and its click areas");
    std::string point = std::to_string(x) + "," + std::to_string(y);
    step("a click at " + point);
    std::optional<int32_t> result;
    if (area) {
        MousePoint position{x, y};
        // Logged ahead of the call, so whatever the callback logs comes after the click that
        // caused it.
        note("click at " + point);
        result = call_mouse_callback(area->callback, &position, mouse_flags_child, area);
    } else {
        note("click at " + point + " hits no mouse area");
    }
    throw_if_faults();
    return result;
}

void PanelHost::replace_services_table() {
    tables_.replace();
    records_.import_table[0].table = tables_.live();
    note("PanelServices table replaced: now at " + hex(word(tables_.live())));
}

// Records without throwing, so the module call in progress can finish; throw_if_faults raises it
// later.
void PanelHost::fault(const std::string& what) {
    faults_.push_back(what);
    count_worker_fault();
    log_.add({CallRecord::Kind::note, "FAULT: " + what, {}, "", depth_});
}

// The list is not emptied, so once a fault is recorded each later check throws that same first
// one.
void PanelHost::throw_if_faults() {
    if (!faults_.empty())
        throw gauge_fault(faults_.front());
}

void PanelHost::note(const std::string& what) {
    log_.add({CallRecord::Kind::note, what, {}, "", depth_});
}

void PanelHost::log_platform_call(const char* name, std::vector<uint32_t> args,
                                  std::string result) {
    log_.add({CallRecord::Kind::platform, name, std::move(args), std::move(result), depth_});
}

void PanelHost::log_service(const char* name, std::vector<uint32_t> args, std::string result) {
    log_.add({CallRecord::Kind::service, name, std::move(args), std::move(result), depth_});
}

} // namespace host

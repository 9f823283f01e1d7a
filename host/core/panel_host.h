// The panel host: our stand-in for the simulator's panel system. It loads a
// gauge module and checks its records (ModuleImage, GaugeRecords), serves
// its PanelServices table (ServiceTables, and the element, mouse and world
// services), drives its callbacks through the calling-convention check, and
// keeps the call log, the faults found and the gauge's picture. What the
// gauge sees of the simulator is the SimulatedWorld it is given.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/call_log.h"
#include "calls/module_call.h"
#include "common/host_error.h"
#include "module/gauge_records.h"
#include "module/module_image.h"
#include "services/element_services.h"
#include "services/mouse_services.h"
#include "services/service_context.h"
#include "services/service_table.h"
#include "services/world_services.h"
#include "world/simulated_world.h"

namespace host {

enum class GaugeCallbackId { query, install, initialize, update, generate, draw, kill };
const char* gauge_callback_name(GaugeCallbackId id);

// What a click hands the mouse callback as the pointer's position.
struct MousePoint {
    int32_t x, y;
};

class PanelHost final : private ServiceContext {
  public:
    // Serves the gauge from `world`, which must outlive the host.
    explicit PanelHost(SimulatedWorld& world);
    // Serves the gauge from a world of its own.
    PanelHost();
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    // Loads and checks a module and the gauge named (by default the first
    // gauge its Linkage lists); throws HostError with the reason.
    void load(const std::string& path, const std::string& gauge_name = "");
    // Another gauge of the module `loaded` holds, from the same instance, as
    // the simulator runs a module's gauges: the module's data is shared, and
    // module_init runs as the first of its hosts starts, module_deinit as
    // the last one stops. Its DirectSound calls are logged by `loaded`.
    void load_beside(const PanelHost& loaded, const std::string& gauge_name);

    // The simulator's sequence: module_init, gauge_query, gauge_install,
    // gauge_initialize; frames of update, generate and draw; gauge_kill and
    // module_deinit. Each throws a gauge_fault once a fault has been recorded.
    void start(uint32_t install_value = 0);
    void run_frames(int count, uint32_t generate_value = 0);
    void stop();

    // A click at a point of the gauge picture or of a click area (which may
    // reach past it): the callback result of the child area holding the
    // point, or nothing when none does. Throws bad_input for a point in
    // neither.
    std::optional<int32_t> click(int x, int y);

    // Single calls into the module, each through the calling-convention check.
    void call(GaugeCallbackId callback, uint32_t value = 0);
    void call_module_init();
    void call_module_deinit();
    double call_value_callback(ValueCallback callback, ModuleVariable* variable,
                               const ElementHeader* element = nullptr,
                               const char* which = "value callback") override;
    int32_t call_mouse_callback(MouseCallback callback, void* position, uint32_t flags,
                                const MouseRect* area = nullptr);
    // The result, when the routine has one, is logged as a signed 32-bit
    // value, followed by `note` when there is one.
    // `record`, when given, names the record the routine serves in what a
    // fault says ("of the area 1,1 35 x 21").
    uint32_t call_stdcall(const std::string& name, const void* routine, std::vector<uint32_t> args,
                          bool returns_value = true, const std::string& note = "",
                          const std::string& record = "");

    // Stores a new PanelServices table into ImportTable; the old one traps.
    void replace_services_table();
    const void* services_table() const { return tables_.live(); }

    // The module and its checked records, once loaded.
    const ModuleImage& image() const override;
    HMODULE module() const;
    const GaugeRecords& records() const override { return records_; }
    const std::vector<std::string>& gauge_names() const { return records_.gauge_names; }
    ModuleLinkage& linkage() const { return *records_.linkage; }
    ImportEntry* import_table() const { return records_.import_table; }
    GaugeHeader& header() const { return *records_.header; }
    ElementHeader* root() const { return records_.root(); }
    const Bitmap& bitmap(uint32_t resource_id) const { return records_.bitmap(resource_id); }
    int gauge_width() const { return records_.width(); }
    int gauge_height() const { return records_.height(); }
    // Whether the record lies in the module where it can be read.
    bool contains(const void* address, size_t size = 1) const;

    SimulatedWorld& world() override { return world_; }
    // The named variables the gauge has looked up so far.
    const std::set<std::string>& names_looked_up() const {
        return world_services_.names_looked_up();
    }
    const std::vector<NamedVariableUse>& named_variable_uses() const {
        return world_services_.named_variable_uses();
    }

    MouseServices& mouse() { return mouse_; }
    const MouseRect* registered_mouse_rects() const { return mouse_.registered(); }
    const Frame& picture() const { return elements_.picture(); }
    std::optional<uint32_t> icon_image_shown(const ElementHeader* icon) const {
        return elements_.icon_image_shown(icon);
    }
    void force_icon_image(const ElementHeader* icon, std::optional<uint32_t> image) {
        elements_.force_icon_image(icon, image);
    }
    const std::map<const ElementHeader*, MovingRange>& moving_ranges() const {
        return elements_.moving_ranges();
    }
    const std::vector<NonFiniteValue>& non_finite_values() const {
        return elements_.non_finite_values();
    }

    CallLog& log() { return log_; }
    const std::vector<std::string>& faults() const { return faults_; }
    void fault(const std::string& what) override;
    // A call of the module into a platform library, such as DirectSound.
    void log_platform_call(const char* name, std::vector<uint32_t> args,
                           std::string result) override;
    // Silenced, the module's DirectSoundCreate answers DSERR_NODRIVER without
    // asking DirectSound, and a buffer made before plays nothing: for runs
    // that must not be heard. It holds for a module loaded later, too.
    void silence_direct_sound(bool silenced);
    void note(const std::string& what);

  private:
    void log_service(const char* name, std::vector<uint32_t> args,
                     std::string result = "") override;
    void deepen_log(int levels) override { depth_ += levels; }
    bool mouse_rects_registered() const override { return mouse_.registered(); }

    RoutineOutcome call_into_module(const void* routine, const std::vector<uint32_t>& args,
                                    bool returns_double, const char* name);
    bool kept_the_convention(const std::string& name, const RoutineOutcome& outcome);
    // The routine's name in the module's symbol map, when it says more than
    // `name` (a standard callback's own name says it already); "" otherwise.
    std::string symbol_beyond(const std::string& name, const void* routine) const;
    void throw_if_faults();
    void step(const std::string& what) const;

    std::unique_ptr<SimulatedWorld> own_world_;
    SimulatedWorld& world_;
    struct SharedModule;
    std::shared_ptr<SharedModule> module_;
    GaugeRecords records_;
    ServiceTables tables_;
    ElementServices elements_{*this};
    MouseServices mouse_{*this, elements_};
    WorldServices world_services_{*this};
    const ServiceTargets serving_{&elements_, &mouse_, &world_services_, this};
    CallLog log_;
    std::vector<std::string> faults_;
    int depth_ = 0;
    bool started_ = false;
    bool silenced_ = false;
};

} // namespace host

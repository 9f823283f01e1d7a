// The host's calls into its module: each logged, made with this host serving
// the services the module calls meanwhile, and checked against the calling
// convention.
#include <cstdio>

#include "common/names.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"

namespace host {

namespace {

// `left` must not be 0. A cdecl routine given two 4-byte arguments leaves 8, reported as left on
// the stack; one that pops a word too many gives -4, reported as 4 bytes removed beyond its
// arguments.
std::string describe_stack_fault(const std::string& routine, int32_t left) {
    if (left > 0)
        return "calling-convention fault: " + routine + " left " + std::to_string(left) +
               " bytes of arguments on the stack (not stdcall)";
    return "calling-convention fault: " + routine + " removed " + std::to_string(-left) +
           " bytes more than its arguments";
}

} // namespace

// The names are indexed by the enum's value with no range check, so their order must follow
// GaugeCallbackId.
const char* gauge_callback_name(GaugeCallbackId id) {
    static const char* const names[] = {"gauge_query",  "gauge_install",  "gauge_initialize",
                                        "gauge_update", "gauge_generate", "gauge_draw",
                                        "gauge_kill"};
    return names[static_cast<int>(id)];
}

// The one way into the module for the calls below. A call made while another is still running
// finds depth_ above 0 and leaves the watch on named variables alone, so what it wrote is noted
// when the outermost call ends. The check that the module is still mapped comes after every call,
// nested ones too, before a caller can look at the module again.
RoutineOutcome PanelHost::call_into_module(const void* routine, const std::vector<uint32_t>& args,
                                           bool returns_double, const char* name) {
    ServingScope serving(serving_);
    bool outermost = depth_ == 0;
    if (outermost)
        world_services_.module_call_begins();
    ++depth_;
    RoutineOutcome outcome = call_module_routine(routine, args, returns_double, name);
    if (outermost)
        for (const NamedVariableWrite& w : world_services_.module_call_ended())
            note("wrote " + w.name + " = " + std::to_string(w.now) + " (was " +
                 std::to_string(w.was) + ")");
    --depth_;
    // Nothing of the module can be read or called any more.
    if (module_ && !image().still_mapped())
        end_worker("the module's " + std::string(name) +
                   " unloaded the module (a FreeLibrary of its own handle?)");
    return outcome;
}

// The routine's own symbol, where it tells more than `name` does. For "module_init", both
// "module_init" and "x::module_init" give "", while any other symbol comes back as it is.
std::string PanelHost::symbol_beyond(const std::string& name, const void* routine) const {
    if (!module_)
        return "";
    std::string symbol = image().routine_at(routine);
    if (symbol == name || symbol.ends_with("::" + name))
        return "";
    return symbol;
}

// Returns false only for a crash, when there is no result to use. A wrong stack or a broken rule
// is reported as a fault but still returns true, so the caller goes on with the value.
bool PanelHost::kept_the_convention(const std::string& name, const RoutineOutcome& outcome) {
    if (outcome.fault) {
        // The module's base and size let the description place the address in it; with no module
        // loaded both are 0 and no routine is named.
        std::string place = module_ ? image().routine_at(outcome.fault->ExceptionAddress) : "";
        fault(name + " crashed: " +
              describe_exception(*outcome.fault, module_ ? image().base() : 0,
                                 module_ ? image().size() : 0) +
              (place.empty() ? "" : ", in " + place));
        return false;
    }
    if (outcome.stack_left != 0)
        fault(describe_stack_fault(name, outcome.stack_left));
    for (const auto& rule : outcome.broken_rules)
        fault("calling-convention fault: " + name + " " + rule);
    return true;
}

uint32_t PanelHost::call_stdcall(const std::string& name, const void* routine,
                                 std::vector<uint32_t> args, bool returns_value,
                                 const std::string& note, const std::string& served) {
    std::string symbol = symbol_beyond(name, routine);
    // Logged before the call, so the record is there even when the routine crashes; it then simply
    // gets no result. depth_ is read before call_into_module raises it, so an outermost call is
    // logged at depth 0.
    size_t record = log_.add({CallRecord::Kind::module_routine, name, args, "", depth_, symbol});
    RoutineOutcome outcome = call_into_module(routine, args, false, name.c_str());
    std::string named = symbol.empty() ? name : name + " " + symbol;
    if (!served.empty())
        named = "the " + named + " " + served;
    if (!kept_the_convention(named, outcome))
        return 0;
    // Logged as a signed number: 0xFFFFFFFF reads as -1. The caller still gets the raw word.
    if (returns_value)
        log_.set_result(record, std::to_string(static_cast<int32_t>(outcome.value)) + note);
    return outcome.value;
}

void PanelHost::call(GaugeCallbackId id, uint32_t value) {
    const GaugeHeader& h = header();
    // In the order of GaugeCallbackId, like the names above: a new callback needs its place in
    // both tables.
    const void* routines[] = {
        reinterpret_cast<void*>(h.gauge_query),      reinterpret_cast<void*>(h.gauge_install),
        reinterpret_cast<void*>(h.gauge_initialize), reinterpret_cast<void*>(h.gauge_update),
        reinterpret_cast<void*>(h.gauge_generate),   reinterpret_cast<void*>(h.gauge_draw),
        reinterpret_cast<void*>(h.gauge_kill)};
    // Only these two are passed `value`; for the others it is ignored. A stdcall routine removes
    // just the arguments it declares, so a word too many would stay on the stack and be reported
    // as a fault of 4 bytes.
    bool has_value = id == GaugeCallbackId::install || id == GaugeCallbackId::generate;
    std::vector<uint32_t> args;
    if (has_value)
        args.push_back(value);
    call_stdcall(gauge_callback_name(id), routines[int(id)], args, false);
}

void PanelHost::call_module_init() {
    call_stdcall("module_init", reinterpret_cast<void*>(linkage().module_init), {}, false);
}

void PanelHost::call_module_deinit() {
    call_stdcall("module_deinit", reinterpret_cast<void*>(linkage().module_deinit), {}, false);
}

// Does the steps of call_stdcall itself, because the result is a double and is taken from
// outcome.f64. A crash gives 0.0, which the caller cannot tell from a real 0.
double PanelHost::call_value_callback(ValueCallback callback, ModuleVariable* variable,
                                      const ElementHeader* element, const char* which) {
    uint32_t arg = word(variable);
    auto* routine = reinterpret_cast<void*>(callback);
    std::string symbol = symbol_beyond("value callback", routine);
    size_t record =
        log_.add({CallRecord::Kind::module_routine, "value callback", {arg}, "", depth_, symbol});
    RoutineOutcome outcome = call_into_module(routine, {arg}, true, "value callback");
    // "the value callback holdlamp::holding_icon_value of the icon at +0x2200"
    std::string named = std::string(which) + (symbol.empty() ? "" : " " + symbol);
    // The kind and place of the element are added only when both it and a module are there;
    // otherwise a fault is reported under `which` and the symbol alone.
    if (element && module_)
        named = "the " + named + " of the " + element_kind(element->element_type) + " at " +
                image().where(element);
    if (!kept_the_convention(named, outcome))
        return 0.0;
    char text[64];
    // variable->value is read after the call, so the log shows what the callback left there. 17
    // digits tell any two doubles apart, and at up to 24 characters a number both fit in the 64
    // bytes.
    if (variable)
        std::snprintf(text, sizeof text, "%.17g (value %.17g)", outcome.f64, variable->value);
    else
        std::snprintf(text, sizeof text, "%.17g", outcome.f64);
    log_.set_result(record, text);
    return outcome.f64;
}

// `area` serves only to word a fault: a box at 12,8 of 40 by 20 gives "of the area 12,8 40 x 20".
// The events in `flags` are named in the log after the result. A crash returns 0, the same as a
// callback that answers 0.
int32_t PanelHost::call_mouse_callback(MouseCallback callback, void* position, uint32_t flags,
                                       const MouseRect* area) {
    std::string served;
    if (area)
        served = "of the area " + std::to_string(area->box_x) + "," + std::to_string(area->box_y) +
                 " " + std::to_string(area->box_width) + " x " + std::to_string(area->box_height);
    uint32_t result =
        call_stdcall("mouse callback", reinterpret_cast<void*>(callback), {word(position), flags},
                     true, ", for " + mouse_events(flags), served);
    return static_cast<int32_t>(result);
}

} // namespace host

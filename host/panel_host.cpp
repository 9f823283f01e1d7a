/*
 * Loads one gauge module and plays the simulator's part towards it. load checks the module's
 * exported records and element tree and writes a table of service routines into its ImportTable;
 * start, run_frames, click and stop then call its callbacks, which call back into the services
 * during those calls. The static entries find their host through calling_, which call_into_module
 * sets around each call. Services only record a fault; the public steps throw the first one after
 * the module has returned. The update service stores the values that the plot service later draws
 * with.
 */
#include "panel_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "direct_sound_trace.h"
#include "module_call.h"
#include "pe_file.h"
#include "worker_channel.h"

namespace host {

// Static because the service entries receive no host argument: this pair is how they find the host
// that is making the call, and on which thread.
PanelHost* PanelHost::calling_ = nullptr;
DWORD PanelHost::calling_thread_ = 0;

namespace {

// Module addresses are 32 bits wide, so a pointer fits one argument word and prints as one hex
// number.
uint32_t word(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Services are served to the module whose call is in progress; a module
// calling one at any other time, or from a thread of its own, has no host
// to answer it.
PanelHost& host_of(const char* service) {
    // Null here means no call in progress on this thread. There is then no host on which to record
    // a fault, so the worker itself is ended.
    PanelHost* h = PanelHost::calling();
    if (!h)
        end_worker(std::string("the module called the panel service ") + service +
                   " outside any call of the host's, or from a thread of its own");
    return *h;
}

// The stdcall entries of the table.
void __stdcall svc_query_element_list(ElementHeader* root) {
    host_of("query_element_list").query_element_list(root);
}
void __stdcall svc_install_element_list(ElementHeader* root, uint32_t value) {
    host_of("install_element_list").install_element_list(root, value);
}
void __stdcall svc_initialize_element_list(ElementHeader* root) {
    host_of("initialize_element_list").initialize_element_list(root);
}
void __stdcall svc_update_element_list(ElementHeader* root) {
    host_of("update_element_list").update_element_list(root);
}
void __stdcall svc_generate_element_list(ElementHeader* root, uint32_t value) {
    host_of("generate_element_list").generate_element_list(root, value);
}
void __stdcall svc_plot_element_list(ElementHeader* root) {
    host_of("plot_element_list").plot_element_list(root);
}
void __stdcall svc_kill_element_list(ElementHeader* root) {
    host_of("kill_element_list").kill_element_list(root);
}
void __stdcall svc_install_mouse_rects(MouseRect* first, GaugeHeader* header, uint32_t* word_1) {
    host_of("install_mouse_rects").install_mouse_rects(first, header, word_1);
}
void __stdcall svc_register_mouse_rects(MouseRect* first, GaugeHeader* header) {
    host_of("register_mouse_rects").register_mouse_rects(first, header);
}
void __stdcall svc_unregister_mouse_rects(MouseRect* first, GaugeHeader* header) {
    host_of("unregister_mouse_rects").unregister_mouse_rects(first, header);
}
void __stdcall svc_toggle_panel_window(uint32_t window) {
    host_of("toggle_panel_window").toggle_panel_window(window);
}
void __stdcall svc_lookup_named_variable(ModuleVariable* variable, const char* name) {
    host_of("lookup_named_variable").lookup_named_variable(variable, name);
}

// A slot no module may call. The arguments are unknown, so none are removed:
// the caller's calling-convention check reports the call a second time.
template <int slot> void __stdcall unused_slot() {
    host_of("of an unused slot").fault(
        "the module called " +
        std::string(slot < PanelHost::service_slots ? "unused service slot " : "service slot ") +
        std::to_string(slot) +
        (slot < PanelHost::service_slots ? "" : ", outside the panel services table"));
}
// Fills a table that replace_services_table has retired. It also removes no arguments, as the
// slot's signature is not looked at.
template <int slot> void __stdcall stale_slot() {
    host_of("of a replaced table").fault("the module called slot " + std::to_string(slot) +
                           " of a PanelServices table that had been replaced");
}

// Expands to one routine per slot number, because a trap has no other way to learn through which
// slot it was called.
template <std::size_t... slots>
PanelHost::ServiceTable trap_table(std::index_sequence<slots...>, bool stale) {
    return {(stale ? reinterpret_cast<void*>(&stale_slot<slots>)
                   : reinterpret_cast<void*>(&unused_slot<slots>))...};
}

PanelHost::ServiceTable live_table() {
    // Starts with a trap in each slot and then overwrites those that are served, so a slot without
    // a `set` line below reports itself when called.
    auto t = trap_table(std::make_index_sequence<PanelHost::trapped_slots>{}, false);
    auto set = [&](size_t offset, auto* routine) {
        // Table entries are 4 bytes each, so a field at offset 8 is slot 2.
        t[offset / 4] = reinterpret_cast<void*>(routine);
    };
    set(offsetof(PanelServices, query_element_list), &svc_query_element_list);
    set(offsetof(PanelServices, install_element_list), &svc_install_element_list);
    set(offsetof(PanelServices, initialize_element_list), &svc_initialize_element_list);
    set(offsetof(PanelServices, update_element_list), &svc_update_element_list);
    set(offsetof(PanelServices, generate_element_list), &svc_generate_element_list);
    set(offsetof(PanelServices, plot_element_list), &svc_plot_element_list);
    set(offsetof(PanelServices, kill_element_list), &svc_kill_element_list);
    set(offsetof(PanelServices, install_mouse_rects), &svc_install_mouse_rects);
    set(offsetof(PanelServices, register_mouse_rects), &svc_register_mouse_rects);
    set(offsetof(PanelServices, unregister_mouse_rects), &svc_unregister_mouse_rects);
    set(offsetof(PanelServices, toggle_panel_window), &svc_toggle_panel_window);
    set(offsetof(PanelServices, lookup_named_variable), &svc_lookup_named_variable);
    return t;
}

// `left` is the imbalance after the call, and the caller passes no zero: 4 means that four bytes
// were left behind, -8 that eight too many were removed.
std::string describe_stack_fault(const std::string& routine, int32_t left) {
    if (left > 0)
        return "calling-convention fault: " + routine + " left " + std::to_string(left) +
               " bytes of arguments on the stack (not stdcall)";
    return "calling-convention fault: " + routine + " removed " + std::to_string(-left) +
           " bytes more than its arguments";
}

} // namespace

const char* gauge_callback_name(GaugeCallbackId id) {
    switch (id) {
    case GaugeCallbackId::query:
        return "gauge_query";
    case GaugeCallbackId::install:
        return "gauge_install";
    case GaugeCallbackId::initialize:
        return "gauge_initialize";
    case GaugeCallbackId::update:
        return "gauge_update";
    case GaugeCallbackId::generate:
        return "gauge_generate";
    case GaugeCallbackId::draw:
        return "gauge_draw";
    case GaugeCallbackId::kill:
        return "gauge_kill";
    }
    return "?";
}

// The first table is built before a module is loaded, so that load has an address to write into
// the ImportTable.
PanelHost::PanelHost() {
    guard_module_calls();
    tables_.push_back(std::make_unique<ServiceTable>(live_table()));
}

// Tracing ends while the image is still loaded, and only then is the image released; leaving this
// to the members' destruction would not fix that order. The gauge's kill callback does not run
// here, so a caller that wants it must call stop first.
PanelHost::~PanelHost() {
    stop_tracing_direct_sound(*this);
    image_.reset();
}

// Records and returns instead of throwing, because services reach this with module code still on
// the stack. The host's own steps raise it afterwards through throw_if_faults.
void PanelHost::fault(const std::string& what) {
    faults_.push_back(what);
    count_worker_fault();
    log_.add({CallRecord::Kind::note, "FAULT: " + what, {}, "", depth_});
}

void PanelHost::log_platform_call(const char* name, std::vector<uint32_t> args,
                                  std::string result) {
    log_.add({CallRecord::Kind::platform, name, std::move(args), std::move(result), depth_});
}

void PanelHost::note(const std::string& what) {
    log_.add({CallRecord::Kind::note, what, {}, "", depth_});
}

// Throws the first fault, as later ones are often its consequences. The list is not emptied, so a
// host that has faulted throws again at its next check.
void PanelHost::throw_if_faults() {
    if (!faults_.empty())
        throw gauge_fault(faults_.front());
}

// False before a module is loaded, as is is_routine, so neither needs a loaded image.
bool PanelHost::contains(const void* address, size_t size) const {
    return image_ && image_->readable(address, size);
}

bool PanelHost::is_routine(const void* address) const {
    return image_ && image_->executable(address);
}

// The order matters: the exports are located before the linkage is read, and check_linkage picks
// header_, which the element check compares against. None of the module's gauge callbacks runs
// until start.
void PanelHost::load(const std::string& path, const std::string& gauge_name) {
    set_worker_step("loading " + path);
    image_ = std::make_unique<ModuleImage>(read_pe_file(path));
    path_ = path;
    check_exports();
    check_linkage(gauge_name);
    trace_direct_sound(*image_, *this);
    // Tested first, since writing to a read-only page would crash the host rather than report the
    // module.
    if (!image_->writable(&import_table_[0].table, sizeof(PanelServices*)))
        throw gauge_fault(path_ + ": ImportTable is not writable, and the simulator writes into it");
    import_table_[0].table = reinterpret_cast<PanelServices*>(tables_[live_table_]->data());
    // Walks the whole tree once, loading the bitmaps on the way; the later walks have no limits of
    // their own and rely on it.
    check_element(root(), 0);
    throw_if_faults();
}

// The simulator finds both records by name.
void PanelHost::check_exports() {
    auto by_name = [&](const char* name) {
        void* p = image_->export_address(name);
        if (!p)
            throw bad_input(path_ + ": no export named " + name + "; not a gauge module");
        return p;
    };
    import_table_ = static_cast<ImportEntry*>(by_name("ImportTable"));
    linkage_ = static_cast<ModuleLinkage*>(by_name("Linkage"));
    // An export address alone does not show that the whole record is readable, so both are
    // measured before a field is used.
    if (!contains(import_table_, sizeof(ImportTableRecord)) ||
        !contains(linkage_, sizeof(ModuleLinkage)))
        throw gauge_fault(path_ + ": ImportTable or Linkage lies outside the module's readable data");
}

// Checks the two records and each listed gauge header, then chooses the gauge: the one named, or
// the first in the list when the name is empty. One bad header refuses the module, even if another
// gauge was asked for.
void PanelHost::check_linkage(const std::string& gauge_name) {
    auto bad = [&](const std::string& what) { throw gauge_fault(path_ + ": " + what); };
    if (import_table_[0].code != import_code_panel_services)
        bad("ImportTable entry 0 asks for table code " + hex32(import_table_[0].code) +
            ", expected 0x0000000f (panel services)");
    if (linkage_->linkage_code != module_linkage_code)
        bad("wrong linkage code " + hex32(linkage_->linkage_code) + ", expected 0x00000013");
    if (!is_routine(reinterpret_cast<void*>(linkage_->module_init)) ||
        !is_routine(reinterpret_cast<void*>(linkage_->module_deinit)))
        bad("Linkage: module_init or module_deinit lies outside the module");
    // The header list runs on past the record's two words in a module of
    // several gauges, up to its zero word.
    GaugeHeader** list = linkage_->gauge_headers;
    gauge_names_.clear();
    std::vector<GaugeHeader*> headers;
    for (GaugeHeader** h = list;; ++h) {
        // The entry is checked before it is read, and the index limit ends a list whose zero word
        // is missing.
        if (!contains(h, 4) || h - list > 256)
            bad("Linkage: the gauge header list has no zero word within the module");
        if (!*h)
            break;
        check_header(*h);
        headers.push_back(*h);
        std::string name;
        // Each character is checked before it is read, and a name is cut at 256 characters, so an
        // unterminated one cannot run out of the module.
        for (const char* p = (*h)->gauge_name; contains(p) && *p && name.size() < 256; ++p)
            name += *p;
        gauge_names_.push_back(name);
    }
    if (headers.empty())
        bad("Linkage lists no gauge header");
    header_ = headers[0];
    chosen_gauge_ = gauge_names_[0];
    if (!gauge_name.empty()) {
        auto named = std::find(gauge_names_.begin(), gauge_names_.end(), gauge_name);
        if (named == gauge_names_.end()) {
            std::string known;
            for (const auto& n : gauge_names_)
                known += (known.empty() ? "\"" : ", \"") + n + "\"";
            // bad_input and not gauge_fault: the module is well formed, and it is the request that
            // does not match it. The message lists the names that would.
            throw bad_input(path_ + ": no gauge named \"" + gauge_name + "\"; it holds " + known);
        }
        // `headers` and `gauge_names_` are filled in step, so an index into one serves for the
        // other.
        header_ = headers[named - gauge_names_.begin()];
        chosen_gauge_ = gauge_name;
    }
}

void PanelHost::check_header(GaugeHeader* header) {
    auto bad = [&](const std::string& what) { throw gauge_fault(path_ + ": " + what); };
    if (!contains(header, sizeof(GaugeHeader)))
        bad("Linkage: gauge header " + hex32(word(header)) + " lies outside the module");
    if (header->header_version != gauge_header_version)
        bad("gauge header version " + std::to_string(header->header_version) + ", expected 610");
    // In the order of GaugeCallbackId, as the loop below turns the index into an id to name the
    // bad callback.
    const void* callbacks[] = {reinterpret_cast<void*>(header->gauge_query),
                               reinterpret_cast<void*>(header->gauge_install),
                               reinterpret_cast<void*>(header->gauge_initialize),
                               reinterpret_cast<void*>(header->gauge_update),
                               reinterpret_cast<void*>(header->gauge_generate),
                               reinterpret_cast<void*>(header->gauge_draw),
                               reinterpret_cast<void*>(header->gauge_kill)};
    for (int i = 0; i < 7; ++i)
        if (!is_routine(callbacks[i]))
            bad(std::string("gauge header: ") + gauge_callback_name(GaugeCallbackId(i)) + " " +
                hex32(word(callbacks[i])) + " is not a routine of the module");
    if (!contains(header->gauge_name, 1) || !contains(header->root_cell, 4))
        bad("gauge header: gauge_name or root_cell lies outside the module");
}

// `size` is the number of bytes the caller is about to read behind the pointer; `record` only
// serves to say where the pointer was found.
void PanelHost::check_pointer(const void* record, const void* field_value, const char* field,
                              size_t size) {
    if (!contains(field_value, size))
        throw gauge_fault(path_ + ": malformed element tree: record at " + hex32(word(record)) +
                        ", field " + field + " = " + hex32(word(field_value)) +
                        " does not point into the module");
}

// Checks one element and, through its child list, all those below it. A pointer is tested before
// it is followed, and the first defect throws, naming the element and the field.
void PanelHost::check_element(ElementHeader* e, int depth) {
    auto bad = [&](const std::string& field, const std::string& what) {
        throw gauge_fault(path_ + ": malformed element tree: element at " + hex32(word(e)) +
                        ", field " + field + ": " + what);
    };
    // The root has depth 0, so an element at depth 9 is refused. A child list that leads back to
    // an ancestor ends here too, instead of recursing without end.
    if (depth > 8)
        bad("child_list", "the tree is deeper than 8 levels (a cycle?)");
    // The common header has to be readable before its type can be read; the type then gives the
    // full size, which is checked in a second step.
    check_pointer(depth ? static_cast<const void*>(e) : header_->root_cell, e,
                  depth ? "child element" : "root_cell", sizeof(ElementHeader));
    size_t size = e->element_type == element_static_image   ? sizeof(StaticImageElement)
                  : e->element_type == element_icon         ? sizeof(IconElement)
                  : e->element_type == element_moving_image ? sizeof(MovingImageElement)
                                                            : 0;
    // Size 0 stands for a type that is none of the three known ones.
    if (!size)
        bad("element_type", std::to_string(e->element_type) + " is not 0, 4 or 5");
    check_pointer(e, e, "element_type", size);
    // Each element points back to its gauge's header; a tree that belongs to another gauge of the
    // same module is refused here.
    if (e->gauge_header != header_)
        bad("gauge_header",
            hex32(word(e->gauge_header)) + " is not the gauge's header " + hex32(word(header_)));
    if (depth == 0 && e->element_type != element_static_image)
        bad("element_type", "the root element must be a static image");
    std::string error;
    // Loads a bitmap once, however many elements share it. bitmap() only looks ids up and throws
    // for one that was not loaded here.
    auto need_bitmap = [&](uint32_t id) {
        if (bitmaps_.count(id))
            return;
        auto bmp = load_bitmap_resource(image_->handle(), id, error);
        if (!bmp)
            bad("resource_id", error);
        bitmaps_.emplace(id, std::move(*bmp));
    };
    need_bitmap(e->resource_id);
    if (e->element_type == element_icon) {
        auto* icon = reinterpret_cast<IconElement*>(e);
        if (icon->image_count == 0 || icon->image_count > 64)
            bad("image_count", std::to_string(icon->image_count) + " images");
        // Successive icon images lie three resource ids apart: base 100 with 3 images needs 100,
        // 103 and 106. draw picks its image with the same step.
        for (uint32_t i = 0; i < icon->image_count; ++i)
            need_bitmap(e->resource_id + 3 * i);
        if (!is_routine(reinterpret_cast<void*>(icon->value_callback)))
            bad("value_callback", hex32(word(reinterpret_cast<void*>(icon->value_callback))) +
                                      " is not a routine of the module");
    }
    if (e->element_type == element_moving_image) {
        auto* moving = reinterpret_cast<MovingImageElement*>(e);
        for (AxisBlock* axis : {&moving->x_axis, &moving->y_axis}) {
            if (!is_routine(reinterpret_cast<void*>(axis->value_callback)))
                bad("value_callback", "an axis callback is not a routine of the module");
            // draw divides by the distance between the bounds, which would be zero here.
            if (!(axis->first_bound != axis->second_bound))
                bad("first_bound", "an axis whose two bounds are equal");
        }
    }
    if (e->failure_list) {
        check_pointer(e, e->failure_list, "failure_list", sizeof(FailureRecord));
        int n = 0;
        // The record after the current one is checked before the loop moves on to it, so the
        // search for the end record stays inside the module.
        for (FailureRecord* f = e->failure_list; f->failure_key; ++f) {
            if (++n > 64)
                bad("failure_list", "no end record within 64 entries");
            check_pointer(e, f + 1, "failure_list", sizeof(FailureRecord));
        }
    }
    if (e->child_list) {
        check_pointer(e, e->child_list, "child_list", 4);
        int n = 0;
        // Same pattern as the failure list: the next word is checked before the loop reads it. The
        // recursion passes depth + 1, which is what the depth limit counts.
        for (ElementHeader** c = e->child_list; *c; ++c) {
            if (++n > 64)
                bad("child_list", "no end word within 64 entries");
            check_pointer(e, c + 1, "child_list", 4);
            check_element(*c, depth + 1);
        }
    }
}

// Static images have no variable and add nothing. A moving image adds one for each axis, and the
// set merges repeated ids.
std::set<uint32_t> PanelHost::variables_read() const {
    std::set<uint32_t> ids;
    for_each_element(root(), [&](ElementHeader* e) {
        if (e->element_type == element_icon) {
            ids.insert(reinterpret_cast<IconElement*>(e)->variable.variable_id);
        } else if (e->element_type == element_moving_image) {
            auto* moving = reinterpret_cast<MovingImageElement*>(e);
            ids.insert(moving->x_axis.variable.variable_id);
            ids.insert(moving->y_axis.variable.variable_id);
        }
    });
    return ids;
}

// Visits a parent before its children, in list order. It stops only at the zero word, so it must
// run on a tree that check_element has accepted.
template <class F> void PanelHost::for_each_element(ElementHeader* e, F&& visit) const {
    visit(e);
    if (e->child_list)
        for (ElementHeader** c = e->child_list; *c; ++c)
            for_each_element(*c, visit);
}

const Bitmap& PanelHost::bitmap(uint32_t resource_id) const {
    return bitmaps_.at(resource_id);
}
// The root element's bitmap sets the size of the gauge: plot_element_list makes its frame this
// large, and click takes no point outside it.
int PanelHost::gauge_width() const {
    return bitmap(root()->resource_id).width;
}
int PanelHost::gauge_height() const {
    return bitmap(root()->resource_id).height;
}

// ---- Calls into the module ------------------------------------------------

uint32_t PanelHost::call_stdcall(const std::string& name, const void* routine,
                                 std::vector<uint32_t> args, bool returns_value) {
    // Logged before the call, so that the services the routine uses come after it in the log; the
    // result is filled in once it is known.
    size_t record = log_.add({CallRecord::Kind::module_routine, name, args, "", depth_});
    RoutineOutcome outcome = call_into_module(routine, args, false, name.c_str());
    // After a crash there is no value to return, so the caller gets 0 and the fault stands in the
    // list.
    if (!kept_the_convention(name, outcome))
        return 0;
    if (returns_value)
        log_.set_result(record, std::to_string(static_cast<int32_t>(outcome.value)));
    return outcome.value;
}

// The thread is compared as well, so a thread started by the module gets null even while a call of
// the host's is in progress elsewhere.
PanelHost* PanelHost::calling() {
    return calling_thread_ == GetCurrentThreadId() ? calling_ : nullptr;
}

RoutineOutcome PanelHost::call_into_module(const void* routine, const std::vector<uint32_t>& args,
                                           bool returns_double, const char* name) {
    // The outer pair is kept and put back, because calls nest: a service running inside one
    // callback may call another, and the services used after it must still find their host.
    PanelHost* outer = calling_;
    DWORD outer_thread = calling_thread_;
    calling_ = this;
    calling_thread_ = GetCurrentThreadId();
    // Records logged during the call carry the greater depth, which shows what happened inside it.
    ++depth_;
    RoutineOutcome outcome = call_module_routine(routine, args, returns_double, name);
    --depth_;
    calling_ = outer;
    calling_thread_ = outer_thread;
    return outcome;
}

// Returns whether the routine came back at all. A crash gives false; a broken convention is
// recorded as a fault but gives true, since there is still a value to use.
bool PanelHost::kept_the_convention(const std::string& name, const RoutineOutcome& outcome) {
    if (outcome.fault) {
        fault(name + " crashed: " + describe_exception(*outcome.fault, image_->base(), image_->size()));
        return false;
    }
    if (outcome.stack_left != 0)
        fault(describe_stack_fault(name, outcome.stack_left));
    for (const auto& rule : outcome.broken_rules)
        fault("calling-convention fault: " + name + " " + rule);
    return true;
}

void PanelHost::call(GaugeCallbackId id, uint32_t value) {
    const GaugeHeader& h = header();
    // Indexed by the id below, so the order has to follow GaugeCallbackId.
    const void* routines[] = {
        reinterpret_cast<void*>(h.gauge_query),      reinterpret_cast<void*>(h.gauge_install),
        reinterpret_cast<void*>(h.gauge_initialize), reinterpret_cast<void*>(h.gauge_update),
        reinterpret_cast<void*>(h.gauge_generate),   reinterpret_cast<void*>(h.gauge_draw),
        reinterpret_cast<void*>(h.gauge_kill)};
    // Only install and generate take an argument; for the others `value` is ignored, as an extra
    // word would upset the stack check of a stdcall routine.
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

// Runs a callback that returns a double. After a crash it returns 0.0, so the caller always has a
// number to store.
double PanelHost::call_value_callback(ValueCallback callback, ModuleVariable* variable) {
    uint32_t arg = word(variable);
    size_t record =
        log_.add({CallRecord::Kind::module_routine, "value callback", {arg}, "", depth_});
    RoutineOutcome outcome =
        call_into_module(reinterpret_cast<void*>(callback), {arg}, true, "value callback");
    if (!kept_the_convention("value callback", outcome))
        return 0.0;
    // %.17g keeps enough digits to tell any two doubles apart. The variable's value is read after
    // the callback, so the log shows what the callback left there.
    char text[64];
    if (variable)
        std::snprintf(text, sizeof text, "%.17g (value %.17g)", outcome.f64, variable->value);
    else
        std::snprintf(text, sizeof text, "%.17g", outcome.f64);
    log_.set_result(record, text);
    return outcome.f64;
}

// The position is passed as a bare address, so the record it points to must outlive the call;
// click keeps it on its own stack meanwhile.
int32_t PanelHost::call_mouse_callback(MouseCallback callback, void* position, uint32_t flags) {
    uint32_t result =
        call_stdcall("mouse callback", reinterpret_cast<void*>(callback), {word(position), flags});
    return static_cast<int32_t>(result);
}

void PanelHost::step(const std::string& what) const {
    set_worker_step("gauge \"" + chosen_gauge_ + "\": " + what);
}

// The four calls run in this order even if one of them faults, and the first fault is thrown after
// the last.
void PanelHost::start(uint32_t install_value) {
    step("starting");
    call_module_init();
    call(GaugeCallbackId::query);
    call(GaugeCallbackId::install, install_value);
    call(GaugeCallbackId::initialize);
    // Set before the check that may throw, so that after a faulty start stop() still calls the
    // kill callback and module_deinit.
    started_ = true;
    throw_if_faults();
}

// Starts the gauge if need be, with the default install value; a count of 0 does no more than
// that.
void PanelHost::run_frames(int count, uint32_t generate_value) {
    if (!started_)
        start();
    step("frames");
    for (int i = 0; i < count; ++i) {
        // The add-on steps ahead of the gauge's callbacks in each frame, so a request it takes is
        // noted before that frame's update.
        if (addon_.step())
            note("navigation add-on took a toggle request");
        call(GaugeCallbackId::update);
        call(GaugeCallbackId::generate, generate_value);
        call(GaugeCallbackId::draw);
        // Checked once per frame: a faulty frame still finishes its three callbacks, but no
        // further frame runs.
        throw_if_faults();
    }
}

// Does nothing on a gauge that is not started, so a second call is harmless. The flag is cleared
// before the faults are thrown, so the kill callback is not run twice.
void PanelHost::stop() {
    if (!started_)
        return;
    step("stopping");
    call(GaugeCallbackId::kill);
    call_module_deinit();
    started_ = false;
    throw_if_faults();
}

// Takes a point in the gauge's own pixels and returns the callback's answer, or nullopt when no
// area holds the point. A list that was installed but not registered is not searched.
std::optional<int32_t> PanelHost::click(int x, int y) {
    if (x < 0 || y < 0 || x >= gauge_width() || y >= gauge_height())
        throw bad_input("point " + std::to_string(x) + "," + std::to_string(y) +
                         " is outside the gauge picture (" + std::to_string(gauge_width()) + " x " +
                         std::to_string(gauge_height()) + ")");
    if (!started_)
        start();
    step("a click at " + std::to_string(x) + "," + std::to_string(y));
    std::optional<int32_t> result;
    if (registered_mouse_rects_) {
        // The first record is the parent, so the search starts at the second. Boxes leave out
        // their far edge: one at 10 with width 20 holds 10 to 29. Where boxes overlap, the earlier
        // record gets the click.
        for (MouseRect* r = registered_mouse_rects_ + 1; r->kind == mouse_rect_child; ++r) {
            if (x >= r->box_x && x < r->box_x + r->box_width && y >= r->box_y &&
                y < r->box_y + r->box_height) {
                MousePoint point{x, y};
                note("click at " + std::to_string(x) + "," + std::to_string(y));
                result = call_mouse_callback(r->callback, &point, mouse_flags_child);
                break;
            }
        }
    }
    if (!result)
        note("click at " + std::to_string(x) + "," + std::to_string(y) + " hits no mouse area");
    throw_if_faults();
    return result;
}

// Two tables in turn: the one replaced traps until it is live again, so a
// module that kept the old address is caught, and a long run allocates nothing.
void PanelHost::replace_services_table() {
    // The second table is added at the first replacement; after that the same two are reused.
    if (tables_.size() < 2)
        tables_.push_back(std::make_unique<ServiceTable>());
    ServiceTable& old_table = *tables_[live_table_];
    // With table 0 live, table 1 is rebuilt and becomes live, and table 0 is filled with traps;
    // the next replacement swaps them back.
    live_table_ = 1 - live_table_;
    *tables_[live_table_] = live_table();
    old_table = trap_table(std::make_index_sequence<trapped_slots>{}, true);
    // The module finds its services through this word. Left unchanged, it would send even a
    // well-behaved module into the traps just set.
    import_table_[0].table = reinterpret_cast<PanelServices*>(tables_[live_table_]->data());
    note("PanelServices table replaced: now at " + hex32(word(tables_[live_table_]->data())));
}

const void* PanelHost::services_table() const {
    return tables_[live_table_]->data();
}

// Windows count as closed at first, so an odd number of toggles means open: 0 is closed, 1 open, 2
// closed again.
bool PanelHost::window_open(uint32_t window) const {
    return window_toggles(window) % 2 == 1;
}

int PanelHost::window_toggles(uint32_t window) const {
    auto it = window_toggles_.find(window);
    return it == window_toggles_.end() ? 0 : it->second;
}

// ---- Services -------------------------------------------------------------

void PanelHost::log_service(const char* name, std::vector<uint32_t> args, std::string result) {
    log_.add({CallRecord::Kind::service, name, std::move(args), std::move(result), depth_});
}

// A false answer has already been recorded as a fault. A service that goes on to walk the tree
// must return then, because the pointer it was given has not been checked.
bool PanelHost::check_root(ElementHeader* root, const char* service) {
    if (root == this->root())
        return true;
    fault(std::string(service) + " got " + hex32(word(root)) + ", not the root element " +
          hex32(word(this->root())));
    return false;
}

// Has no work to do beyond the log entry and the check, as in initialize_element_list and
// generate_element_list; with no walk to follow, the result of the check can be ignored.
void PanelHost::query_element_list(ElementHeader* root) {
    log_service("query_element_list", {word(root)});
    check_root(root, "query_element_list");
}

// Gives each static image an image record and writes its address into the element, where the
// module can read it. Icons and moving images get none.
void PanelHost::install_element_list(ElementHeader* root, uint32_t install_value) {
    log_service("install_element_list", {word(root), install_value});
    if (!check_root(root, "install_element_list"))
        return;
    for_each_element(root, [&](ElementHeader* e) {
        if (e->element_type != element_static_image)
            return;
        // Keyed by element, so a second install hands out the same record and addresses the module
        // kept stay valid.
        auto& record = image_record_of_[e];
        if (!record) {
            // Each record is allocated on its own: the vector may move its pointers as it grows,
            // but not the records themselves.
            image_records_.push_back(std::make_unique<std::array<uint32_t, 8>>());
            record = image_records_.back()->data();
            record[0] = 0x474d4948; // "HIMG"
            record[1] = e->resource_id;
        }
        reinterpret_cast<StaticImageElement*>(e)->image_reference = record;
    });
    // install_mouse_rects records a fault unless this has been set.
    elements_installed_ = true;
}

void PanelHost::initialize_element_list(ElementHeader* root) {
    log_service("initialize_element_list", {word(root)});
    check_root(root, "initialize_element_list");
}

// Variable id 65 receives the host's vertical speed; the others read 0.
void PanelHost::fill_variable(ModuleVariable& variable) {
    variable.value = variable.variable_id == 65 ? vertical_speed : 0.0;
}

// Refreshes each variable, passes it to its callback and keeps the answer in values_, from which
// draw later places icons and moving images. No drawing happens here.
void PanelHost::update_element_list(ElementHeader* root) {
    log_service("update_element_list", {word(root)});
    if (!check_root(root, "update_element_list"))
        return;
    ++depth_; // the value callbacks run inside this service
    for_each_element(root, [&](ElementHeader* e) {
        auto& values = values_[e];
        if (e->element_type == element_icon) {
            auto* icon = reinterpret_cast<IconElement*>(e);
            fill_variable(icon->variable);
            values.icon = call_value_callback(icon->value_callback, &icon->variable);
        } else if (e->element_type == element_moving_image) {
            auto* moving = reinterpret_cast<MovingImageElement*>(e);
            // Each variable is filled just before its callback, which receives a pointer to it and
            // reads the value there.
            fill_variable(moving->x_axis.variable);
            values.x = call_value_callback(moving->x_axis.value_callback, &moving->x_axis.variable);
            fill_variable(moving->y_axis.variable);
            values.y = call_value_callback(moving->y_axis.value_callback, &moving->y_axis.variable);
        }
    });
    --depth_;
}

void PanelHost::generate_element_list(ElementHeader* root, uint32_t generate_value) {
    log_service("generate_element_list", {word(root), generate_value});
    check_root(root, "generate_element_list");
}

// Paints an element and then its children, so children lie on top of their parent. Positions count
// from the frame's corner and not from the parent's.
void PanelHost::draw(ElementHeader* e, Frame& frame) {
    // The flag hides this element's own picture only; its children are still drawn.
    if (!(e->image_flags & image_hidden)) {
        uint32_t id = e->resource_id;
        int dx = e->position_x, dy = e->position_y;
        const auto& values = values_[e];
        if (e->element_type == element_icon) {
            auto* icon = reinterpret_cast<IconElement*>(e);
            // std::clamp passes a NaN through and rounding it has no defined result, so it becomes
            // 0 first. With 3 images, 1.5 picks image 2, id + 6, and 7 is held at image 2 as well.
            double v = std::isnan(values.icon) ? 0.0 : values.icon;
            long i = std::lround(std::clamp(v, 0.0, double(icon->image_count - 1)));
            id += 3 * i;
        }
        const Bitmap& bmp = bitmap(id);
        if (e->element_type == element_moving_image) {
            auto* moving = reinterpret_cast<MovingImageElement*>(e);
            // Slides the picture under the frame according to where the value lies between the
            // bounds. For bounds -10 and 10, the value 5 gives t = 0.75; a picture 300 wide in a
            // frame of 100 then moves left by 0.75 * 200 = 150.
            auto shift = [](double value, const AxisBlock& axis, int image, int background) {
                double t = (value - axis.first_bound) / (axis.second_bound - axis.first_bound);
                // A callback may answer NaN or infinity; the picture then rests where the first
                // bound puts it.
                if (!std::isfinite(t))
                    t = 0.0;
                return static_cast<int>(std::lround(t * (image - background)));
            };
            dx -= shift(values.x, moving->x_axis, bmp.width, frame.width);
            dy -= shift(values.y, moving->y_axis, bmp.height, frame.height);
        }
        bool transparent = e->image_flags & image_transparent;
        for (int y = 0; y < bmp.height; ++y)
            for (int x = 0; x < bmp.width; ++x) {
                int fx = x + dx, fy = y + dy;
                // Pictures may be larger than the frame or stick out of it, so each pixel is
                // clipped on its own.
                if (fx < 0 || fy < 0 || fx >= frame.width || fy >= frame.height)
                    continue;
                Rgb c = bmp.at(x, y);
                // In a transparent image pure black stands for no pixel, and what was drawn
                // beneath shows through.
                if (transparent && c.pure_black())
                    continue;
                frame.set(fx, fy, c);
            }
    }
    if (e->child_list)
        for (ElementHeader** c = e->child_list; *c; ++c)
            draw(*c, frame);
}

void PanelHost::plot_element_list(ElementHeader* root) {
    log_service("plot_element_list", {word(root)});
    if (!check_root(root, "plot_element_list"))
        return;
    // Each plot starts from a blank frame in the panel colour, so nothing of the last picture
    // remains. picture_ is replaced only when the new one is complete.
    Frame frame(gauge_width(), gauge_height(), panel_colour, false);
    draw(root, frame);
    picture_ = std::move(frame);
}

void PanelHost::kill_element_list(ElementHeader* root) {
    log_service("kill_element_list", {word(root)});
    if (!check_root(root, "kill_element_list"))
        return;
    // The module is expected to unregister its mouse rectangles first. If it did not, the fault is
    // recorded and the elements still count as removed.
    if (registered_mouse_rects_)
        fault("kill_element_list while the mouse rectangles are still registered");
    elements_installed_ = false;
}

// The list must be one parent, at least one child, an end-of-parent record and an end-of-list
// record, in that order. An empty result means that it was refused and the fault recorded; callers
// test for just that.
std::vector<MouseRect*> PanelHost::check_mouse_rects(MouseRect* first) {
    std::vector<MouseRect*> areas;
    auto bad = [&](MouseRect* r, const std::string& what) {
        fault("malformed mouse rectangle list at " + hex32(word(first)) + ": record at " +
              hex32(word(r)) + " " + what);
        return std::vector<MouseRect*>{};
    };
    if (!contains(first, sizeof(MouseRect)))
        return bad(first, "does not lie in the module");
    if (first->kind != mouse_rect_parent)
        return bad(first, "has kind " + std::to_string(first->kind) + ", expected 1 (parent)");
    MouseRect* r = first + 1;
    for (;; ++r) {
        // Checked before the record's kind is read; the limit stops a list that has no end record.
        if (!contains(r, sizeof(MouseRect)) || r - first > 256)
            return bad(r, "runs past the module before the end of the list");
        if (r->kind != mouse_rect_child)
            break;
        if (!is_routine(reinterpret_cast<void*>(r->callback)))
            return bad(r, "has callback " + hex32(word(reinterpret_cast<void*>(r->callback))) +
                              ", not a routine of the module");
        // No point can lie in such a box, so the click search would never reach its callback.
        if (r->box_width <= 0 || r->box_height <= 0)
            return bad(r, "has an empty box");
        areas.push_back(r);
    }
    if (r->kind != mouse_rect_end_of_parent)
        return bad(r, "has kind " + std::to_string(r->kind) + ", expected 3 (end of parent)");
    ++r;
    if (!contains(r, sizeof(MouseRect)) || r->kind != mouse_rect_end_of_list)
        return bad(r, "is not the end of the list (kind 0)");
    // Without this an empty list would look like a refused one to the callers, but with no fault
    // to explain it.
    if (areas.empty())
        return bad(first, "has no child area");
    return areas;
}

// Only remembers the list; clicks reach it after register_mouse_rects. A wrong header or order is
// recorded as a fault, and the list is examined all the same.
void PanelHost::install_mouse_rects(MouseRect* first, GaugeHeader* header, uint32_t* word_1) {
    log_service("install_mouse_rects", {word(first), word(header), word(word_1)});
    if (header != header_)
        fault("install_mouse_rects got header " + hex32(word(header)) + ", not the gauge's");
    if (!elements_installed_)
        fault("install_mouse_rects before install_element_list");
    // The module must pass the address of the second word of the root's image record: for a record
    // at 0x1000, that is 0x1004.
    uint32_t* record = image_record_of_[root()];
    if (word_1 != record + 1)
        fault("install_mouse_rects got " + hex32(word(word_1)) +
              ", not the root image record + 4 (" + hex32(word(record + 1)) + ")");
    // A refused list leaves the one installed earlier in place.
    if (!check_mouse_rects(first).empty())
        installed_mouse_rects_ = first;
}

// Makes the installed list the one that click searches. It is checked again because the records
// lie in the module's memory and may have changed since the install.
void PanelHost::register_mouse_rects(MouseRect* first, GaugeHeader* header) {
    log_service("register_mouse_rects", {word(first), word(header)});
    if (first != installed_mouse_rects_)
        fault("register_mouse_rects got a list that install_mouse_rects did not install");
    else if (!check_mouse_rects(first).empty()) {
        registered_mouse_rects_ = first;
        registered_header_ = header;
    }
}

void PanelHost::unregister_mouse_rects(MouseRect* first, GaugeHeader* header) {
    log_service("unregister_mouse_rects", {word(first), word(header)});
    // Both the list and the header must be those given at registration; otherwise the registration
    // is left as it was.
    if (first != registered_mouse_rects_ || header != registered_header_) {
        fault("unregister_mouse_rects(" + hex32(word(first)) + ", " + hex32(word(header)) +
              ") does not match register_mouse_rects(" + hex32(word(registered_mouse_rects_)) +
              ", " + hex32(word(registered_header_)) + ")");
        return;
    }
    registered_mouse_rects_ = nullptr;
    registered_header_ = nullptr;
    // Forgotten as well, so a module must install its list again before it can register it again.
    installed_mouse_rects_ = nullptr;
}

void PanelHost::toggle_panel_window(uint32_t window) {
    // Counted before logging, so the log gives the state after the toggle: the first one reads
    // "open".
    int toggles = ++window_toggles_[window];
    log_service("toggle_panel_window", {window},
                "window " + std::to_string(window) + " toggled (now " +
                    (toggles % 2 ? "open" : "closed") + ")");
}

void PanelHost::lookup_named_variable(ModuleVariable* variable, const char* name) {
    // Both pointers come from the module, one to be written through and one to be read, so neither
    // is touched before this check. The addresses are still logged.
    if (!contains(variable, sizeof(ModuleVariable)) || !contains(name, 1)) {
        log_service("lookup_named_variable", {word(variable), word(name)});
        fault("lookup_named_variable got a record or name outside the module");
        return;
    }
    std::string text;
    // Read one checked character at a time, up to 256, so that a name without an end does not lead
    // out of the module.
    for (const char* p = name; contains(p) && *p && text.size() < 256; ++p)
        text += *p;
    // Kept whether or not the name is published, so that names nobody supplied can be told as
    // well.
    names_looked_up_.insert(text);
    uint32_t* cell = named_.cell(text);
    // The module gets the address of the cell itself and can use it without a further service
    // call; for a name that is not published the pointer is null.
    variable->value_pointer = cell;
    log_service("lookup_named_variable", {word(variable), word(name)},
                "\"" + text + "\" " + (cell ? "found" : "not published"));
}

} // namespace host

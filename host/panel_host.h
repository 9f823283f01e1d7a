// The panel host: our stand-in for the simulator's panel system. It loads a
// gauge module, serves its PanelServices table, drives its callbacks, checks
// every record and call against what the simulator expects, and draws it.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bitmap_resource.h"
#include "call_log.h"
#include "framework/elements.h"
#include "framework/mouse_rects.h"
#include "host_error.h"
#include "module_call.h"
#include "module_image.h"
#include "named_variables.h"
#include "picture.h"

namespace host {

// What a panel shows where a gauge draws nothing.
inline constexpr Rgb panel_colour{72, 78, 84};

enum class GaugeCallbackId { query, install, initialize, update, generate, draw, kill };
const char* gauge_callback_name(GaugeCallbackId id);

struct MousePoint {
    int32_t x, y;
};

class PanelHost {
  public:
    PanelHost();
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    // Loads and checks a module and the gauge named (by default the first
    // gauge its Linkage lists); throws HostError with the reason.
    void load(const std::string& path, const std::string& gauge_name = "");
    // The names of the gauges Linkage lists, once loaded.
    const std::vector<std::string>& gauge_names() const { return gauge_names_; }

    // The simulator's sequence: module_init, gauge_query, gauge_install,
    // gauge_initialize; frames of update, generate and draw; gauge_kill and
    // module_deinit. Each throws HostError once a fault has been recorded.
    void start(uint32_t install_value = 0);
    void run_frames(int count, uint32_t generate_value = 0);
    void stop();

    // Single calls into the module, each through the calling-convention check.
    void call(GaugeCallbackId callback, uint32_t value = 0);
    void call_module_init();
    void call_module_deinit();
    double call_value_callback(ValueCallback callback, ModuleVariable* variable);
    int32_t call_mouse_callback(MouseCallback callback, void* position, uint32_t flags);
    // The result, when the routine has one, is logged as a signed 32-bit value.
    uint32_t call_stdcall(const std::string& name, const void* routine, std::vector<uint32_t> args,
                          bool returns_value = true);

    // A click at a point of the gauge picture: the callback result of the
    // child area holding the point, or nothing when none does.
    std::optional<int32_t> click(int x, int y);

    // Stores a new PanelServices table into ImportTable; the old one traps.
    void replace_services_table();
    const void* services_table() const;

    HMODULE module() const { return image_ ? image_->handle() : nullptr; }
    const ModuleImage& image() const { return *image_; }
    const std::string& module_path() const { return path_; }
    ModuleLinkage& linkage() const { return *linkage_; }
    ImportEntry* import_table() const { return import_table_; }
    GaugeHeader& header() const { return *header_; }
    ElementHeader* root() const { return *header_->root_cell; }
    const Bitmap& bitmap(uint32_t resource_id) const;
    int gauge_width() const;
    int gauge_height() const;
    // Whether the record lies in the module where it can be read.
    bool contains(const void* address, size_t size = 1) const;
    // Whether the address is code of the module.
    bool is_routine(const void* address) const;

    double vertical_speed = 0.0; // simulator variable 65
    // The simulator variables the gauge's elements read, and the named
    // variables it has looked up so far.
    std::set<uint32_t> variables_read() const;
    const std::set<std::string>& names_looked_up() const { return names_looked_up_; }
    NamedVariables& named() { return named_; }
    NavigationAddon& addon() { return addon_; }
    bool window_open(uint32_t window) const;
    int window_toggles(uint32_t window) const;

    const MouseRect* registered_mouse_rects() const { return registered_mouse_rects_; }
    // The gauge as last drawn: the panel colour and not `drawn` where it
    // painted nothing.
    const Frame& picture() const { return picture_; }
    CallLog& log() { return log_; }
    const std::vector<std::string>& faults() const { return faults_; }
    void clear_faults() { faults_.clear(); }
    void fault(const std::string& what);
    // A call of the module into a platform library, such as DirectSound.
    void log_platform_call(const char* name, std::vector<uint32_t> args, std::string result);
    void note(const std::string& what);

    // The host whose call into its module is in progress on this thread.
    static PanelHost* calling();

    // The services table's slots, and trap words laid after them so that a
    // module reading past the table's end is caught too.
    static constexpr int service_slots = 64;
    static constexpr int trapped_slots = 256;
    using ServiceTable = std::array<void*, trapped_slots>;

    // Service bodies, called by the table's stdcall entries.
    void query_element_list(ElementHeader* root);
    void install_element_list(ElementHeader* root, uint32_t install_value);
    void initialize_element_list(ElementHeader* root);
    void update_element_list(ElementHeader* root);
    void generate_element_list(ElementHeader* root, uint32_t generate_value);
    void plot_element_list(ElementHeader* root);
    void kill_element_list(ElementHeader* root);
    void install_mouse_rects(MouseRect* first, GaugeHeader* header, uint32_t* image_word_1);
    void register_mouse_rects(MouseRect* first, GaugeHeader* header);
    void unregister_mouse_rects(MouseRect* first, GaugeHeader* header);
    void toggle_panel_window(uint32_t window);
    void lookup_named_variable(ModuleVariable* variable, const char* name);

  private:
    struct ElementValues {
        double icon = 0.0;
        double x = 0.0;
        double y = 0.0;
    };

    void check_exports();
    void check_linkage(const std::string& gauge_name);
    void check_header(GaugeHeader* header);
    void check_element(ElementHeader* element, int depth);
    void check_pointer(const void* record, const void* field_value, const char* field, size_t size);
    std::vector<MouseRect*> check_mouse_rects(MouseRect* first);
    bool check_root(ElementHeader* root, const char* service);
    RoutineOutcome call_into_module(const void* routine, const std::vector<uint32_t>& args,
                                    bool returns_double, const char* name);
    bool kept_the_convention(const std::string& name, const RoutineOutcome& outcome);
    void log_service(const char* name, std::vector<uint32_t> args, std::string result = "");
    void throw_if_faults();
    void step(const std::string& what) const;
    void fill_variable(ModuleVariable& variable);
    void draw(ElementHeader* element, Frame& frame);
    template <class F> void for_each_element(ElementHeader* element, F&& visit) const;

    std::unique_ptr<ModuleImage> image_;
    std::string path_;
    ModuleLinkage* linkage_ = nullptr;
    ImportEntry* import_table_ = nullptr;
    GaugeHeader* header_ = nullptr;
    std::vector<std::string> gauge_names_;
    std::string chosen_gauge_;
    std::set<std::string> names_looked_up_;

    std::vector<std::unique_ptr<ServiceTable>> tables_;
    size_t live_table_ = 0;
    std::map<uint32_t, Bitmap> bitmaps_;
    std::vector<std::unique_ptr<std::array<uint32_t, 8>>> image_records_;
    std::map<const ElementHeader*, uint32_t*> image_record_of_;
    std::map<const ElementHeader*, ElementValues> values_;
    bool elements_installed_ = false;
    MouseRect* installed_mouse_rects_ = nullptr;
    MouseRect* registered_mouse_rects_ = nullptr;
    GaugeHeader* registered_header_ = nullptr;
    std::map<uint32_t, int> window_toggles_;
    NamedVariables named_;
    NavigationAddon addon_{named_};
    Frame picture_;
    CallLog log_;
    std::vector<std::string> faults_;
    int depth_ = 0;
    bool started_ = false;

    static PanelHost* calling_;
    static DWORD calling_thread_;
};

} // namespace host

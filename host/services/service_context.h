// What the bodies of the panel services need of the host that serves them:
// the module and its checked records, the simulated world, the call log and
// the fault list, and a way back into the module for value callbacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/elements.h"

namespace host {

class ModuleImage;
struct GaugeRecords;
struct SimulatedWorld;

class ServiceContext {
  public:
    virtual const ModuleImage& image() const = 0;
    virtual const GaugeRecords& records() const = 0;
    virtual SimulatedWorld& world() = 0;
    // A service call, as the log shows it; `result` says what the host did.
    virtual void log_service(const char* name, std::vector<uint32_t> args,
                             std::string result = "") = 0;
    // A call of a platform library's the module made, as the log shows it.
    virtual void log_platform_call(const char* name, std::vector<uint32_t> args,
                                   std::string result) = 0;
    virtual void fault(const std::string& what) = 0;
    // Calls back into the module, one level deeper in the log.
    // `element` and `which` ("value callback", "x axis value callback")
    // name the callback in what a fault says.
    virtual double call_value_callback(ValueCallback callback, ModuleVariable* variable,
                                       const ElementHeader* element = nullptr,
                                       const char* which = "value callback") = 0;
    // Log depth: the value callbacks of a service are logged inside it.
    virtual void deepen_log(int levels) = 0;
    // Whether the gauge's mouse rectangles are registered now.
    virtual bool mouse_rects_registered() const = 0;

  protected:
    ~ServiceContext() = default;
};

} // namespace host

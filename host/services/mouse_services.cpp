/*
 * Follows one mouse rectangle list through install, register and unregister, and records a fault
 * when a step does not match the one before it. The list is read at install and again at register,
 * and areas_ is filled from the second reading. The element list must be installed first, as the
 * root's image record is one of the things checked.
 */
#include "services/mouse_services.h"
#include "common/names.h"

#include "calls/call_log.h"
#include "module/gauge_records.h"
#include "module/module_image.h"
#include "services/element_services.h"
#include "services/service_context.h"

namespace host {

void MouseServices::install_mouse_rects(MouseRect* first, GaugeHeader* header,
                                        uint32_t* image_word_1) {
    context_.log_service("install_mouse_rects", {word(first), word(header), word(image_word_1)});
    const GaugeRecords& records = context_.records();
    if (header != records.header)
        context_.fault("install_mouse_rects got header " + context_.image().where(header) +
                       ", not the gauge's");
    // This fault and its neighbours do not stop the install; only a malformed list leaves
    // installed_ as it was.
    if (!elements_.installed())
        context_.fault("install_mouse_rects before install_element_list");
    uint32_t* record = elements_.image_record(records.root());
    // One uint32_t further is 4 bytes: for a record at 0x1000 the gauge must pass 0x1004.
    if (!record || image_word_1 != record + 1)
        context_.fault("install_mouse_rects got " + context_.image().where(image_word_1) +
                       ", not the root image record + 4 (" +
                       context_.image().where(record ? record + 1 : nullptr) + ")");
    MouseAreas list = read_mouse_rects(context_.image(), first);
    if (!list.malformed.empty())
        context_.fault(list.malformed);
    else
        installed_ = first;
}

void MouseServices::register_mouse_rects(MouseRect* first, GaugeHeader* header) {
    context_.log_service("register_mouse_rects", {word(first), word(header)});
    if (first != installed_) {
        context_.fault("register_mouse_rects got a list that install_mouse_rects did not install");
        return;
    }
    // Read again because the records lie in the module's memory and may have changed since
    // install.
    MouseAreas list = read_mouse_rects(context_.image(), first);
    if (!list.malformed.empty()) {
        context_.fault(list.malformed);
        return;
    }
    registered_ = first;
    registered_header_ = header;
    areas_ = std::move(list.areas);
}

void MouseServices::unregister_mouse_rects(MouseRect* first, GaugeHeader* header) {
    context_.log_service("unregister_mouse_rects", {word(first), word(header)});
    if (first != registered_ || header != registered_header_) {
        context_.fault("unregister_mouse_rects(" + context_.image().where(first) + ", " +
                       context_.image().where(header) + ") does not match register_mouse_rects(" +
                       context_.image().where(registered_) + ", " +
                       context_.image().where(registered_header_) + ")");
        return;
    }
    // installed_ goes too, so a non-null list must be installed again before it can be registered.
    registered_ = nullptr;
    registered_header_ = nullptr;
    installed_ = nullptr;
    areas_.clear();
}

} // namespace host

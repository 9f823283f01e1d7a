/*
 * Holds the request that gets the module its panel services.
 */
#include "panel_services.h"

// Not const, because the simulator overwrites the first nullptr.
constinit ImportTableRecord ImportTable = {{import_code_panel_services, nullptr}, {0, nullptr}};

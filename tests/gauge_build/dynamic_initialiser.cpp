// A global whose value is computed when the program starts: no module runs that.
#include <cstdint>

volatile uint32_t noise;
uint32_t start_value = noise * 3;

// The floors of `make bench`: for each kind of call a module answers, the
// least it could be, written by hand as bare stdcall routines that make the
// same service calls as the gauges' routines and nothing more.
#include "framework/elements.h"

namespace {
ElementHeader* floor_root = nullptr; // the cell a gauge's callbacks read
ModuleVariable possible_var = {};
ModuleVariable toggle_var = {};
char possible_name[] = "TARVELLO_FLY_HOLDING_POSSIBLE";
char toggle_name[] = "TARVELLO_FLY_HOLDING_TOGGLE";
} // namespace

extern "C" {

void __stdcall floor_update() {
    ImportTable[0].table->update_element_list(floor_root);
}

void __stdcall floor_generate(uint32_t value) {
    ImportTable[0].table->generate_element_list(floor_root, value);
}

void __stdcall floor_draw() {
    ImportTable[0].table->plot_element_list(floor_root);
}

double __stdcall floor_value(ModuleVariable*) {
    return 1.0;
}

// tape_y_value's arithmetic by hand for a normal vertical speed: the control
// word set to 53-bit precision and rounding to nearest and put back, the
// check that the products are not subnormal, the two products, the sign,
// the clamp to +-2800.
__attribute__((naked)) double __stdcall floor_tape_y(ModuleVariable*) {
    asm("subl $8, %esp\n"
        "fnstcw (%esp)\n"
        "movzwl (%esp), %eax\n"
        "movl %eax, %edx\n"
        "andl $0xF0FF, %edx\n"
        "orl $0x0200, %edx\n"
        "movw %dx, 4(%esp)\n"
        "cmpl %eax, %edx\n"
        "je 1f\n"
        "fldcw 4(%esp)\n"
        "1: movl 12(%esp), %ecx\n"
        "fldl 12(%ecx)\n"
        "fld %st(0)\n"
        "fabs\n"
        "fldl floor_smallest\n"
        "fcomip %st(1), %st\n" // a subnormal product would take the scaled path
        "fstp %st(0)\n"
        "ja 5f\n" // the floor does the same arithmetic either way
        "5: fmuls floor_three_eighths\n"
        "fmull floor_factor\n"
        "fchs\n"
        "cmpw %dx, (%esp)\n"
        "je 2f\n"
        "fldcw (%esp)\n"
        "2: flds floor_limit\n" // st(0) 2800, st(1) y
        "fcomi %st(1), %st\n"
        "jp 4f\n"
        "jb 3f\n"
        "fchs\n"
        "fcomi %st(1), %st\n"
        "ja 3f\n"
        "fstp %st(0)\n"
        "addl $8, %esp\n"
        "ret $4\n"
        "4: fchs\n"
        "3: fstp %st(1)\n"
        "addl $8, %esp\n"
        "ret $4\n"
        ".data\n"
        "floor_smallest: .quad 0x0040000000000000\n" // 2^-1019
        "floor_three_eighths: .float 0.375\n"
        "floor_factor: .double 3.28084\n"
        "floor_limit: .float 2800.0\n"
        ".text\n");
}

// holding_click's two lookups, one read and one write.
int32_t __stdcall floor_click(void*, uint32_t) {
    ImportTable[0].table->lookup_named_variable(&possible_var, possible_name);
    if (!possible_var.value_pointer ||
        !*static_cast<volatile uint32_t*>(possible_var.value_pointer))
        return 1;
    ImportTable[0].table->lookup_named_variable(&toggle_var, toggle_name);
    if (toggle_var.value_pointer)
        *static_cast<volatile uint32_t*>(toggle_var.value_pointer) = 1;
    return 1;
}

void __stdcall floor_set_root(ElementHeader* root) {
    floor_root = root;
}
}

constinit ModuleLinkage Linkage = {0x13, nullptr, nullptr, {}, {nullptr, nullptr}};
